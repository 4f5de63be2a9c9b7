// The lines of a stream, each handed over in pieces, so a line of any length costs the memory of
// one read (64 KiB): the JSON Lines inputs of `check` and of a batch `run` read through it. One
// thread per reader.
#pragma once

#include <cstddef>
#include <cstring>
#include <istream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace zelk::cli {

class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in), buffer_(kReadBytes) {}

  // Calls piece(view) for each piece of the next line (without its line feed); false when no
  // line is left. Throws std::runtime_error when the stream fails.
  template <class Piece>
  bool next(Piece&& piece) {
    bool any = false;
    for (;;) {
      if (at_ == end_ && !fill()) return any;
      any = true;
      const char* start = buffer_.data() + at_;
      const std::size_t left = end_ - at_;
      const auto* feed = static_cast<const char*>(std::memchr(start, '\n', left));
      if (feed) {
        const auto length = static_cast<std::size_t>(feed - start);
        piece(std::string_view(start, length));
        at_ += length + 1;
        return true;
      }
      piece(std::string_view(start, left));
      at_ = end_;
    }
  }

 private:
  static constexpr std::size_t kReadBytes = 64 * 1024;

  bool fill() {
    if (done_) return false;
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    end_ = static_cast<std::size_t>(in_.gcount());
    at_ = 0;
    if (in_.bad()) throw std::runtime_error("the input could not be read");
    if (end_ < buffer_.size()) done_ = true;
    return end_ > 0;
  }

  std::istream& in_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
};

// A line that holds only spaces, tabs or carriage returns: no payload.
inline bool isBlankLine(std::string_view text) {
  return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace zelk::cli
