// The size of JSON text as a push service counts it: every byte of the text as written except
// the whitespace between tokens. Measured while the text streams in, before any parse, in
// constant memory. A counter belongs to one thread at a time; the function is stateless.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelk {

// Feed the text in pieces of any size, in order. Space, tab, line feed and carriage return
// outside strings are not counted; everything else is, as written: numbers keep their spelling
// ("1e9" is 3 bytes), escapes their sequence ("\u00e9" is 6), UTF-8 its bytes. Text that is not
// JSON is measured all the same (a string left open counts to the end); refusing it is the
// parser's part.
class JsonSizeCounter {
 public:
  void feed(std::string_view piece);
  // Bytes counted so far.
  std::uint64_t size() const { return size_; }
  // Bytes fed so far that were not counted.
  std::uint64_t whitespace() const { return whitespace_; }

 private:
  std::uint64_t size_ = 0;
  std::uint64_t whitespace_ = 0;
  bool inString_ = false;
  bool escaped_ = false;  // inside a string, the previous byte was an unescaped backslash
};

// The size of a whole text.
std::uint64_t jsonTextSize(std::string_view text);

}  // namespace zelk
