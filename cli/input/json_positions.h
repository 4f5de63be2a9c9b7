// Where the keys and values of a JSON text are, for findings that name a line and a column: an
// index built in one pass over text already accepted by the parser, keys decoded (escapes read)
// so they compare as the parsed value's keys do; also the keys an object holds twice, which the
// parsed value no longer shows. A value of one thread at a time; the functions are pure.
#pragma once

#include <cstddef>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::cli {

// 1-based. Columns count characters (Unicode code points) from the start of the line, a tab as
// one, a byte that is not UTF-8 as one; lines end at a line feed.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

// The line and column of a byte offset of the text (the end of the text for a larger offset).
TextPosition positionOfOffset(std::string_view text, std::size_t offset);
// The same for many offsets, in one pass over the text: one per offset, in their order.
std::vector<TextPosition> positionsOfOffsets(std::string_view text,
                                             const std::vector<std::size_t>& offsets);

class JsonPositions {
 public:
  // `text` must be valid JSON (the parser accepted it); the index refers to it, so the text must
  // outlive the index.
  explicit JsonPositions(std::string_view text);
  // The nodes view the text and the decoded keys: a copy would view the original's.
  JsonPositions(const JsonPositions&) = delete;
  JsonPositions& operator=(const JsonPositions&) = delete;

  // The byte offset of what a JSON pointer names: the value, or its key when `key` (an array
  // element has none, so its value). Of a key that appears twice, the last (the one the parsed
  // value holds). What the pointer names is not in the text: the nearest enclosing key (or the
  // value, for the whole text) that is.
  std::size_t offsetOf(std::string_view pointer, bool key) const;

  struct Duplicate {
    std::string pointer;   // of the key (the same for every occurrence)
    std::string key;       // decoded
    std::size_t offset;    // of this occurrence's key, a later one
    std::size_t previous;  // of the occurrence before it
  };
  // Every key that repeats an earlier key of the same object, in the order of the text.
  std::vector<Duplicate> duplicates() const;

 private:
  struct Node {
    std::size_t parent;    // index of the enclosing container's node (the root is its own)
    std::string_view key;  // decoded (in the text, or in decoded_); empty without a key
    bool hasKey = false;
    std::size_t keyOffset;  // of the key's opening quote (of the value when there is no key)
    std::size_t valueOffset;
    std::size_t element = 0;  // position in an array
  };
  std::optional<std::size_t> child(std::size_t parent, std::string_view token) const;
  std::string pointerOf(std::size_t node) const;

  std::vector<Node> nodes_;
  // The keys written with an escape, decoded: a list, so that the views of earlier ones stay, and
  // that allocates nothing for a text without them.
  std::forward_list<std::string> decoded_;
};

// The byte offset where a parser stops reading a text that is not JSON (for its finding's place)
// and its message without nlohmann's prefix and position ("syntax error while parsing ...").
struct JsonSyntaxError {
  std::size_t offset = 0;
  std::string message;
};
JsonSyntaxError findSyntaxError(std::string_view text);

// The byte offset of the first array or object opened deeper than `maxDepth` containers, or none.
std::optional<std::size_t> offsetTooDeep(std::string_view text, std::size_t maxDepth);

}  // namespace zelk::cli
