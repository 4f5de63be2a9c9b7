#include "zelkpush/base/json_size.h"

namespace zelk {

namespace {

bool isJsonWhitespace(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

}  // namespace

void JsonSizeCounter::feed(std::string_view piece) {
  const char* at = piece.data();
  const char* const end = at + piece.size();
  while (at < end) {
    if (inString_) {
      // A string's bytes all count; only its closing quote ends it. Jump from one quote or
      // backslash to the next, so long texts cost a memchr-like scan.
      if (escaped_) {
        escaped_ = false;
        ++size_;
        ++at;
        continue;
      }
      const char* stop = at;
      while (stop < end && *stop != '"' && *stop != '\\') ++stop;
      size_ += static_cast<std::uint64_t>(stop - at);
      if (stop == end) return;
      ++size_;
      if (*stop == '"') {
        inString_ = false;
      } else {
        escaped_ = true;
      }
      at = stop + 1;
      continue;
    }
    const char byte = *at++;
    if (isJsonWhitespace(byte)) {
      ++whitespace_;
      continue;
    }
    ++size_;
    if (byte == '"') inString_ = true;
  }
}

std::uint64_t jsonTextSize(std::string_view text) {
  JsonSizeCounter counter;
  counter.feed(text);
  return counter.size();
}

}  // namespace zelk
