/*
 * Turns the bytes of a strings file into a key-to-text map and fills the argument places of the
 * texts found in it. The leading bytes choose the reader: property list signatures are tested on
 * the raw bytes, then the input is decoded to UTF-8 and goes to the JSON parser if it opens with a
 * brace, else to the text parser. Both dictionary forms end in the same filter, which keeps string
 * values alone. The text parser is a single forward pass over one cursor, and its helpers rely on
 * where the previous one left that cursor.
 */
#include "zelkpush/base/strings_table.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <utility>

#include "zelkpush/base/property_list.h"

namespace zelk {

namespace {

// Appends one code point as one to four UTF-8 bytes, six bits to each continuation byte. For
// example 0x20AC takes the three-byte branch and gives E2 82 AC. Surrogates are not checked here,
// so callers replace them with U+FFFD first.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Xcode writes strings files as UTF-16 with a byte order mark as often as UTF-8.
std::string utf8Text(const Bytes& bytes) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const bool little = bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE;
  const bool big = bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF;
  // Without a UTF-16 mark the bytes are taken as UTF-8 unchanged. The UTF-8 mark is dropped
  // because it would otherwise stand in front of the first key or brace.
  if (!little && !big) {
    std::string text(bytes.begin(), bytes.end());
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
  }
  std::string text;
  // Starts after the two mark bytes and reads whole 16-bit units; an odd last byte is dropped.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    std::uint32_t unit = little ? (at(i) | (at(i + 1) << 8)) : ((at(i) << 8) | at(i + 1));
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const std::uint32_t low =
          little ? (at(i + 2) | (at(i + 3) << 8)) : ((at(i + 2) << 8) | at(i + 3));
      if (low >= 0xDC00 && low < 0xE000) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step of two skips the low half, which the loop would otherwise read again as a
        // lone surrogate.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // a lone surrogate
    appendUtf8(text, unit);
  }
  return text;
}

// The text format: `"key" = "value";` entries with C-style comments; quoted strings take the
// escapes \" \\ \n \t \r and \Uxxxx; a key or value may also be a bare word, and `"key";` alone
// maps the key to itself.
class StringsTextParser {
 public:
  explicit StringsTextParser(const std::string& text) : text_(text) {}

  // Reads entries until the text ends. One malformed entry fails the whole parse, so no partial
  // map is returned; empty text gives an empty map. When a key occurs twice, the later entry wins.
  std::optional<std::map<std::string, std::string>> parse(std::string* error) {
    std::map<std::string, std::string> entries;
    while (skipSpaceAndComments()) {
      std::optional<std::string> key = token();
      if (!key) return fail(error, "a key");
      skipSpaceAndComments();
      // The key serves as the value unless an '=' follows. It is copied, since the key is still
      // needed to store the entry.
      std::string value = *key;
      if (peek() == '=') {
        ++pos_;
        skipSpaceAndComments();
        std::optional<std::string> read = token();
        if (!read) return fail(error, "a value");
        value = std::move(*read);
        skipSpaceAndComments();
      }
      if (peek() != ';') return fail(error, "';'");
      ++pos_;
      entries[*key] = std::move(value);
    }
    // The loop ends both at the end of the text and at an unclosed comment; the flag tells the two
    // apart, so a cut-off file is not accepted as complete.
    if (failed_) return fail(error, "the end of a comment");
    return entries;
  }

 private:
  // Gives '\0' past the end, which matches none of the characters the parser waits for, so callers
  // need no bounds check of their own.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  // False at the end of the text (or inside an unclosed comment).
  bool skipSpaceAndComments() {
    while (pos_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        ++pos_;
      } else if (text_.compare(pos_, 2, "//") == 0) {
        const auto end = text_.find('\n', pos_);
        pos_ = end == std::string::npos ? text_.size() : end + 1;
      } else if (text_.compare(pos_, 2, "/*") == 0) {
        const auto end = text_.find("*/", pos_ + 2);
        if (end == std::string::npos) {
          failed_ = true;
          // Moving to the end makes later peeks and tokens fail too, when the comment opened in
          // the middle of an entry.
          pos_ = text_.size();
          return false;
        }
        pos_ = end + 2;
      } else {
        return true;
      }
    }
    return false;
  }

  // Reads a quoted string or a bare word at the cursor. A quoted string may be empty, but an empty
  // bare word means that no token starts here.
  std::optional<std::string> token() {
    if (peek() == '"') return quoted();
    std::string word;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (!std::isalnum(static_cast<unsigned char>(c)) &&
          std::string_view("_.$:/-").find(c) == std::string_view::npos) {
        break;
      }
      word += c;
      ++pos_;
    }
    if (word.empty()) return std::nullopt;
    return word;
  }

  std::optional<std::string> quoted() {
    std::string out;
    // Steps over the opening quote first. On success the cursor is left after the closing quote,
    // ready for the next skip.
    for (++pos_; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++pos_ >= text_.size()) break;
      switch (const char escaped = text_[pos_]) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'U':
        case 'u':
          // The escape reader stops on its last digit because the loop's own increment moves past
          // it; going one further would lose the character after the escape.
          out += unicodeEscape();
          break;
        // Covers \" and \\, and keeps the character of an unknown escape without its backslash.
        default:
          out += escaped;
      }
    }
    return std::nullopt;  // no closing quote
  }

  // Up to four hex digits after \U; the position stays on the last one read.
  std::string unicodeEscape() {
    std::uint32_t code = 0;
    int digits = 0;
    while (digits < 4 && pos_ + 1 < text_.size() &&
           std::isxdigit(static_cast<unsigned char>(text_[pos_ + 1]))) {
      const char digit =
          static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_ + 1])));
      code = code * 16 + static_cast<std::uint32_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
      ++pos_;
      ++digits;
    }
    std::string out;
    // With no hex digit after it, the escape falls back to a plain "U", just as an unknown escape
    // keeps its letter.
    if (digits == 0) return "U";
    appendUtf8(out, code >= 0xD800 && code < 0xE000 ? 0xFFFD : code);
    return out;
  }

  std::nullopt_t fail(std::string* error, const std::string& expected) const {
    if (error) {
      const auto line =
          1 + std::count(text_.begin(),
                         text_.begin() + static_cast<std::ptrdiff_t>(std::min(pos_, text_.size())),
                         '\n');
      *error = "strings file: expected " + expected + " on line " + std::to_string(line);
    }
    return std::nullopt;
  }

  // Held by reference, so the text must outlive the parser.
  const std::string& text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Expects an object, which fromBytes checks before calling. Numbers, nested dictionaries and other
// kinds are skipped without an error.
std::map<std::string, std::string> textEntries(const Value& dictionary) {
  std::map<std::string, std::string> entries;
  for (const auto& [key, value] : dictionary.items()) {
    if (value.is_string()) entries[key] = value.get<std::string>();
  }
  return entries;
}

// A text shorter than the prefix compares unequal, so short and empty input need no separate
// check.
bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

StringsTable::StringsTable(std::map<std::string, std::string> entries)
    : entries_(std::move(entries)) {}

Result<StringsTable> StringsTable::fromBytes(const Bytes& bytes) {
  const auto unreadable = [](std::string why) {
    return Status::failure(StatusCode::kUnreadable, std::move(why));
  };
  const std::string raw(bytes.begin(), bytes.end());
  // Tested before decoding, because a binary property list is not text and must reach its reader
  // byte for byte.
  if (startsWith(raw, "bplist") || startsWith(raw, "<?xml") || startsWith(raw, "<plist")) {
    const std::optional<Value> list = propertyListFromBytes(bytes);
    if (!list || !list->is_object()) {
      return unreadable("strings file: not a property list of one dictionary");
    }
    return StringsTable(textEntries(*list));
  }
  const std::string text = utf8Text(bytes);
  const auto first = text.find_first_not_of(" \t\r\n");
  // A brace can start neither a quoted string nor a bare word, so this test takes no valid
  // text-format file away from the parser below.
  if (first != std::string::npos && text[first] == '{') {
    // With exceptions off, malformed JSON comes back as a discarded value, which also fails the
    // object test.
    const Value json = Value::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) {
      return unreadable("strings file: not a JSON object");
    }
    return StringsTable(textEntries(json));
  }
  std::string error;
  auto entries = StringsTextParser(text).parse(&error);
  if (!entries) return unreadable(std::move(error));
  return StringsTable(std::move(*entries));
}

std::optional<std::string> StringsTable::lookup(const std::string& key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// A missing key is itself used as the format, so "%@" places in it are filled as well.
std::string StringsTable::localized(const std::string& key,
                                    const std::vector<std::string>& args) const {
  return formatLocalizedString(lookup(key).value_or(key), args);
}

// Makes one pass over the format. Arguments go straight to the output and are not scanned again,
// so a "%@" inside an argument stays as it is.
std::string formatLocalizedString(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0;  // the argument a plain "%@" takes
  const auto argument = [&](std::size_t index) {
    return index < args.size() ? args[index] : std::string();
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    if (format[i + 1] == '@') {
      // Only plain places advance the counter: "%@ %1$@ %@" with the arguments a and b gives "a a
      // b".
      out += argument(next++);
      ++i;
      continue;
    }
    // "%<n>$@": the n-th argument, counted from 1.
    std::size_t end = i + 1;
    while (end < format.size() && std::isdigit(static_cast<unsigned char>(format[end]))) ++end;
    // Allows one to three digits, which also keeps std::stoul within range. For "%12$@" at i = 0,
    // end is 3, the position is 12 and the scan resumes after index 4.
    if (end > i + 1 && end - i <= 4 && end + 1 < format.size() && format[end] == '$' &&
        format[end + 1] == '@') {
      const std::size_t position = std::stoul(format.substr(i + 1, end - i - 1));
      // Position 0 names no argument and adds nothing; the check also stops the subtraction from
      // wrapping around.
      if (position > 0) out += argument(position - 1);
      i = end + 1;
      continue;
    }
    // Not a known place: just the percent sign is written, and the loop copies the characters
    // after it as ordinary text.
    out += '%';
  }
  return out;
}

}  // namespace zelk
