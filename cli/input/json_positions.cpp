/*
 * Scans JSON text by hand for what a parsed value no longer tells: where keys and values start,
 * which keys repeat, how deep containers nest and where parsing failed. The JsonPositions
 * constructor lists the values as nodes in text order, each with the index of its container, and
 * lookups, pointers and duplicates follow those indexes. Offsets turn into lines and columns only
 * in positionsOfOffsets. The index needs text the parser accepted; findSyntaxError and
 * offsetTooDeep also take text that is not valid JSON.
 */
#include "cli/input/json_positions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zelkpush/base/value.h"

namespace zelk::cli {

namespace {

bool isWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A UTF-8 byte order mark, which the parser skips at the start of a text and editors do not
// show: it is no token and takes no column.
std::size_t byteOrderMarkSize(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// The offset just past the string that opens at `at` (its quote); the text is valid JSON. The
// closing quote is the first one after an even run of backslashes (none, or escaped
// backslashes), found with memchr: strings are most of a payload's text.
std::size_t stringEnd(std::string_view text, std::size_t at) {
  std::size_t from = at + 1;
  while (from < text.size()) {
    const void* found = std::memchr(text.data() + from, '"', text.size() - from);
    if (!found) break;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    // The count stops at the opening quote. In "a\\" it is 2, so the quote closes the string; in
    // "a\"b" it is 1 at the inner quote, and the search goes on behind it.
    std::size_t backslashes = 0;
    while (quote - backslashes > at + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
  // Without a closing quote the string runs to the end of the text, which also ends the loop of
  // the caller; tokenStart can meet this in broken JSON.
  return text.size();
}

unsigned hexValue(std::string_view digits) {
  unsigned value = 0;
  for (const char c : digits) {
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
  }
  return value;
}

// Lead byte first, then six bits in each following byte: U+00E9 becomes C3 A9, because 0xE9 >> 6
// is 3 and 0xE9 & 0x3F is 0x29.
void appendUtf8(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// The text of a string as the parser reads it; `raw` is between the quotes of valid JSON.
std::string decodeString(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    const char escape = raw[++i];
    switch (escape) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // `i` is on the u, so the four digits start one further; adding 4 leaves it on the last
        // digit, and the loop's own step moves past that.
        std::uint32_t point = hexValue(raw.substr(i + 1, 4));
        i += 4;
        // A high surrogate is followed by its low one (the parser refused the text otherwise).
        if (point >= 0xD800 && point < 0xDC00 && i + 6 < raw.size() && raw[i + 1] == '\\' &&
            raw[i + 2] == 'u') {
          // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
          // 0x1F600.
          const std::uint32_t low = hexValue(raw.substr(i + 3, 4));
          point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        appendUtf8(out, point);
        break;
      }
      default:
        out += escape;
        break;  // '"', '\\', '/'
    }
  }
  return out;
}

// A JSON pointer's tokens, "~1" and "~0" read back.
std::vector<std::string> pointerTokens(std::string_view pointer) {
  std::vector<std::string> tokens;
  std::size_t at = 0;
  // An empty pointer gives no tokens and so names the whole text; a lone slash gives one empty
  // token.
  while (at < pointer.size() && pointer[at] == '/') {
    const std::size_t end = std::min(pointer.find('/', at + 1), pointer.size());
    std::string token;
    for (std::size_t i = at + 1; i < end; ++i) {
      if (pointer[i] == '~' && i + 1 < end && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
        token += pointer[++i] == '0' ? '~' : '/';
      } else {
        token += pointer[i];
      }
    }
    tokens.push_back(std::move(token));
    at = end;
  }
  return tokens;
}

std::string escapeToken(std::string_view token) {
  std::string out;
  for (const char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

bool isStructural(char c) {
  return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':';
}

// The start of the token that ends at or after `end` (a string, a structural character, or a
// run of other bytes such as a number or a literal); the end of the text when none does.
std::size_t tokenStart(std::string_view text, std::size_t end) {
  // For {"a" 1} and an `end` of 6 the tokens end at 1, 4 and 6, so the result is 5, the start of
  // the number.
  std::size_t i = byteOrderMarkSize(text);
  while (i < text.size()) {
    if (isWhitespace(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (text[i] == '"') {
      i = stringEnd(text, i);
    } else if (isStructural(text[i])) {
      ++i;
    } else {
      while (i < text.size() && !isWhitespace(text[i]) && !isStructural(text[i]) &&
             text[i] != '"') {
        ++i;
      }
    }
    if (i >= end) return start;
  }
  return text.size();
}

// A SAX reader that builds nothing and keeps where and why the parser stopped.
struct SyntaxErrorCatcher {
  JsonSyntaxError error;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Value::number_integer_t) { return true; }
  bool number_unsigned(Value::number_unsigned_t) { return true; }
  bool number_float(Value::number_float_t, const Value::string_t&) { return true; }
  bool string(Value::string_t&) { return true; }
  bool binary(Value::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(Value::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t position, const std::string&, const Value::exception& ex) {
    error.offset = position;  // bytes read, up to the end of the token it could not take
    std::string message = ex.what();
    if (const auto end = message.find("] "); end != std::string::npos) {
      message.erase(0, end + 2);
    }
    if (message.rfind("parse error", 0) == 0) {
      if (const auto colon = message.find(": "); colon != std::string::npos) {
        message.erase(0, colon + 2);
      }
    }
    error.message = std::move(message);
    return false;
  }
};

}  // namespace

std::vector<TextPosition> positionsOfOffsets(std::string_view text,
                                             const std::vector<std::size_t>& offsets) {
  std::vector<std::size_t> order(offsets.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
  std::vector<TextPosition> positions(offsets.size());
  TextPosition position;
  std::size_t at = byteOrderMarkSize(text);
  for (const std::size_t index : order) {
    const std::size_t offset = std::min(offsets[index], text.size());
    for (; at < offset; ++at) {
      const auto byte = static_cast<unsigned char>(text[at]);
      if (byte == '\n') {
        ++position.line;
        position.column = 1;
      } else if ((byte & 0xC0) != 0x80) {
        // Only a byte that starts a character gets here; continuation bytes (10xxxxxx) add no
        // column, so a two-byte character counts once.
        ++position.column;
      }
    }
    positions[index] = position;
  }
  return positions;
}

TextPosition positionOfOffset(std::string_view text, std::size_t offset) {
  return positionsOfOffsets(text, {offset}).front();
}

// One forward scan with a stack of open containers. {"a":[1,2]} gives node 0 for the object, node
// 1 under key a with parent 0, and nodes 2 and 3 with parent 1 and elements 0 and 1.
JsonPositions::JsonPositions(std::string_view text) {
  struct Frame {
    std::size_t node;
    bool object;
    std::size_t elements = 0;
  };
  std::vector<Frame> open;
  open.reserve(8);
  // Tells a key from a string value: true after an opening brace and after a comma directly inside
  // an object, false once the key is read.
  bool expectKey = false;
  std::string_view key;
  std::size_t keyOffset = 0;
  // About one node per 8 bytes of a compact payload: most texts need no second allocation.
  nodes_.reserve(text.size() / 8 + 4);
  const auto addValue = [&](std::size_t at) {
    Node node{open.empty() ? 0 : open.back().node, {}, false, at, at, 0};
    if (!open.empty() && open.back().object) {
      node.key = key;
      node.hasKey = true;
      node.keyOffset = keyOffset;
    } else if (!open.empty()) {
      node.element = open.back().elements++;
    }
    nodes_.push_back(node);
  };
  std::size_t i = byteOrderMarkSize(text);
  while (i < text.size()) {
    const char c = text[i];
    if (isWhitespace(c) || c == ':') {
      ++i;
    } else if (c == ',') {
      expectKey = !open.empty() && open.back().object;
      ++i;
    } else if (c == '"') {
      const std::size_t end = stringEnd(text, i);
      if (expectKey) {
        key = text.substr(i + 1, end - i - 2);
        if (key.find('\\') != std::string_view::npos)
          key = decoded_.emplace_front(decodeString(key));
        keyOffset = i;
        expectKey = false;
      } else {
        addValue(i);
      }
      i = end;
    } else if (c == '{' || c == '[') {
      addValue(i);
      // The stack keeps an index rather than a pointer, since nodes_ may move as it grows.
      open.push_back({nodes_.size() - 1, c == '{'});
      expectKey = c == '{';
      ++i;
    } else if (c == '}' || c == ']') {
      if (!open.empty()) open.pop_back();
      expectKey = false;
      ++i;
    } else {
      addValue(i);
      while (i < text.size() && !isWhitespace(text[i]) && text[i] != ',' && text[i] != '}' &&
             text[i] != ']') {
        ++i;
      }
    }
  }
  // A text without a value still gets a root, because offsetOf reads nodes_[0] without a test.
  if (nodes_.empty()) nodes_.push_back({0, {}, false, 0, 0, 0});
}

// Children come after their container, so the scan starts behind `parent`. It goes on to the last
// node instead of stopping at a match, which is what makes the last of a repeated key win.
std::optional<std::size_t> JsonPositions::child(std::size_t parent, std::string_view token) const {
  std::optional<std::size_t> found;
  for (std::size_t i = parent + 1; i < nodes_.size(); ++i) {
    const Node& node = nodes_[i];
    if (node.parent != parent) continue;
    if (node.hasKey ? node.key == token : std::to_string(node.element) == token) found = i;
  }
  return found;
}

std::size_t JsonPositions::offsetOf(std::string_view pointer, bool key) const {
  std::size_t current = 0;
  for (const std::string& token : pointerTokens(pointer)) {
    const auto next = child(current, token);
    // The pointer leaves the text here: "/aps/alert" in a payload whose "aps" has no alert gives
    // the offset of the "aps" key.
    if (!next) return current == 0 ? nodes_[0].valueOffset : nodes_[current].keyOffset;
    current = *next;
  }
  return key && current != 0 ? nodes_[current].keyOffset : nodes_[current].valueOffset;
}

std::string JsonPositions::pointerOf(std::size_t node) const {
  std::vector<std::size_t> chain;
  for (std::size_t at = node; at != 0; at = nodes_[at].parent) chain.push_back(at);
  std::string pointer;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Node& step = nodes_[*it];
    pointer += "/" + (step.hasKey ? escapeToken(step.key) : std::to_string(step.element));
  }
  return pointer;
}

// Sorting by container, key and then text order puts repeats side by side, so comparing neighbours
// finds them. A key held three times gives two entries, each naming the occurrence just before it.
std::vector<JsonPositions::Duplicate> JsonPositions::duplicates() const {
  std::vector<std::size_t> keyed;
  for (std::size_t i = 1; i < nodes_.size(); ++i) {
    if (nodes_[i].hasKey) keyed.push_back(i);
  }
  std::sort(keyed.begin(), keyed.end(), [&](std::size_t a, std::size_t b) {
    const Node& x = nodes_[a];
    const Node& y = nodes_[b];
    if (x.parent != y.parent) return x.parent < y.parent;
    if (x.key != y.key) return x.key < y.key;
    return a < b;
  });
  std::vector<Duplicate> found;
  for (std::size_t i = 1; i < keyed.size(); ++i) {
    const Node& before = nodes_[keyed[i - 1]];
    const Node& node = nodes_[keyed[i]];
    if (node.parent == before.parent && node.key == before.key) {
      found.push_back(
          {pointerOf(keyed[i]), std::string(node.key), node.keyOffset, before.keyOffset});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Duplicate& a, const Duplicate& b) { return a.offset < b.offset; });
  return found;
}

// The result of sax_parse is dropped because the catcher holds what is needed; for a text that
// parses, the message stays empty.
JsonSyntaxError findSyntaxError(std::string_view text) {
  SyntaxErrorCatcher catcher;
  Value::sax_parse(text.begin(), text.end(), &catcher);
  catcher.error.offset = tokenStart(text, catcher.error.offset);
  return catcher.error;
}

// Counts brackets outside strings and checks no grammar, so it needs no parsed text; a stray
// closer does not take the depth below 0. With a limit of 1, [[1]] gives offset 1.
std::optional<std::size_t> offsetTooDeep(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = stringEnd(text, i) - 1;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace zelk::cli
