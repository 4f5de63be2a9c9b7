// Where keys and values are in a JSON text: lines and columns in characters (multi-byte UTF-8
// counts once), keys found by their decoded spelling (escapes, surrogate pairs), the last of a
// repeated key, the nearest enclosing key for what is absent, repeated keys listed, and the
// place where a parser stops on text that is not JSON or nests too deep.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "cli/input/json_positions.h"
#include "zelkpush/base/value.h"

namespace zelk::cli {
namespace {

TextPosition at(std::string_view text, std::size_t offset) {
  return positionOfOffset(text, offset);
}

std::string placeOf(const std::string& text, const JsonPositions& positions,
                    const std::string& pointer, bool key) {
  const TextPosition position = at(text, positions.offsetOf(pointer, key));
  return std::to_string(position.line) + ":" + std::to_string(position.column);
}

TEST(JsonPositionsTest, KeysAndValuesAreFoundByLineAndCharacterColumn) {
  // "é" is two bytes, "😀" four and "中" three: each is one column. Keys are spelled with
  // escapes: "\u0061ps" is "aps", "\ud83d\ude00" is "😀", "a\/b" is "a/b".
  const std::string text =
      "{\n"
      "  \"note\": \"été 中\", \"\\u0061ps\": {\n"
      "\t\"badge\": 5,\n"
      "    \"alert\": {\"loc-args\": [\"x\", {\"k\": null}]}\n"
      "  },\n"
      "  \"\\ud83d\\ude00\": true, \"😀x\": 1, \"a\\/b\": [], \"t~n\": \"v\"\n"
      "}";
  const JsonPositions positions(text);
  struct Case {
    const char* pointer;
    bool key;
    const char* place;
  };
  const Case cases[] = {
      {"", false, "1:1"},
      {"/note", true, "2:3"},
      {"/note", false, "2:11"},
      {"/aps", true, "2:20"},
      {"/aps", false, "2:32"},
      {"/aps/badge", true, "3:2"},
      {"/aps/badge", false, "3:11"},
      {"/aps/alert/loc-args", false, "4:27"},
      {"/aps/alert/loc-args/0", false, "4:28"},
      {"/aps/alert/loc-args/1", true, "4:33"},  // an element has no key: its value
      {"/aps/alert/loc-args/1/k", false, "4:39"},
      {"/\xF0\x9F\x98\x80", true, "6:3"},
      {"/\xF0\x9F\x98\x80", false, "6:19"},
      {"/\xF0\x9F\x98\x80x", false, "6:31"},
      {"/a~1b", true, "6:34"},
      {"/t~0n", false, "6:53"},
      // Absent: the nearest enclosing key, or the whole text at the top.
      {"/aps/sound", false, "2:20"},
      {"/aps/alert/title", true, "4:5"},
      {"/rid64", false, "1:1"},
      {"/aps/alert/loc-args/7", false, "4:15"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placeOf(text, positions, c.pointer, c.key), c.place) << c.pointer;
  }
  EXPECT_TRUE(positions.duplicates().empty());
}

TEST(JsonPositionsTest, AByteOrderMarkIsNeitherATokenNorAColumn) {
  const std::string text = "\xEF\xBB\xBF{\"aps\": {\"badge\": 1}}";
  const JsonPositions positions(text);
  EXPECT_EQ(placeOf(text, positions, "", false), "1:1");
  EXPECT_EQ(placeOf(text, positions, "/aps/badge", true), "1:10");
  const std::string broken = "\xEF\xBB\xBF{\"a\" 1}";
  EXPECT_EQ(at(broken, findSyntaxError(broken).offset).column, 6u);
}

// A value of every kind, nested, with keys that need escapes or are not ASCII.
Value randomValue(std::mt19937& random, int depth) {
  // A string ends at the first quote after an even run of backslashes: keys that end in one
  // ("ends\\" is written "ends\\\\") and one whose quote follows an escaped backslash.
  static const char* const keys[] = {
      "aps",         "a/b", "t~n", "é",          "中文",  "\xF0\x9F\x98\x80", "q\"t",
      "back\\slash", "",    "0",   "line\nfeed", "tab\t", "ends\\",           "\\\"q"};
  constexpr int kKeys = static_cast<int>(std::size(keys));
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  switch (depth > 3 ? pick(5) : pick(7)) {
    case 0:
      return nullptr;
    case 1:
      return pick(2) == 1;
    case 2:
      return pick(100000) - 50000;
    case 3:
      return pick(1000) / 7.0;
    case 4:
      return std::string(keys[pick(kKeys)]) + "\u00e9 text";
    case 5: {
      Value object = Value::object();
      for (int i = pick(5); i > 0; --i) object[keys[pick(kKeys)]] = randomValue(random, depth + 1);
      return object;
    }
    default: {
      Value array = Value::array();
      for (int i = pick(5); i > 0; --i) array.push_back(randomValue(random, depth + 1));
      return array;
    }
  }
}

// The value that starts at an offset of the text (a key is a string value).
Value valueAt(const std::string& text, std::size_t offset) {
  std::istringstream in(text.substr(offset));
  Value value;
  in >> value;  // reads one value and stops after it
  return value;
}

TEST(JsonPositionsTest, EveryPointerOfAnyValueFindsItsKeyAndValueInEveryWriting) {
  std::mt19937 random(25);
  std::size_t escapedKeys = 0;  // keys found that are written with an escape
  for (int round = 0; round < 300; ++round) {
    Value value = {{"root", randomValue(random, 0)}};
    const bool ascii = round % 2 == 0;  // escapes for everything not ASCII, or UTF-8 as is
    const std::string text = value.dump(round % 3 == 0 ? -1 : 2, ' ', ascii);
    const JsonPositions positions(text);
    EXPECT_TRUE(positions.duplicates().empty());
    const Value leaves = value.flatten();
    for (const auto& [pointer, leaf] : leaves.items()) {
      // Every prefix of a leaf's pointer names a value of the text, and a key where it has one.
      Value::json_pointer at(pointer);
      for (; !at.empty(); at = at.parent_pointer()) {
        const std::string path = at.to_string();
        ASSERT_EQ(valueAt(text, positions.offsetOf(path, false)), value[at]) << path << text;
        if (value[at.parent_pointer()].is_object()) {
          const std::size_t key = positions.offsetOf(path, true);
          ASSERT_EQ(valueAt(text, key), at.back()) << path << text;
          const std::string written = Value(at.back()).dump(-1, ' ', ascii);
          escapedKeys += text.substr(key, written.size()).find('\\') != std::string::npos;
        }
      }
      (void)leaf;
    }
  }
  EXPECT_GT(escapedKeys, 100u);
}

TEST(JsonPositionsTest, RepeatedKeysAreListedAndTheLastIsTheOneFound) {
  const std::string text =
      R"({"a": 1, "b": {"c": 1, "\u0063": 2, "c": 3}, "a": {"x": 0}, "b2": [{"a": 1, "a": 2}]})";
  const JsonPositions positions(text);
  const auto duplicates = positions.duplicates();
  ASSERT_EQ(duplicates.size(), 4u);
  EXPECT_EQ(duplicates[0].pointer, "/b/c");
  EXPECT_EQ(duplicates[0].key, "c");
  EXPECT_EQ(duplicates[0].offset, text.find("\"\\u0063\""));
  EXPECT_EQ(duplicates[0].previous, text.find("\"c\""));
  EXPECT_EQ(duplicates[1].pointer, "/b/c");
  EXPECT_EQ(duplicates[1].previous, text.find("\"\\u0063\""));
  EXPECT_EQ(duplicates[2].pointer, "/a");
  EXPECT_EQ(duplicates[2].offset, text.find("\"a\": {"));
  EXPECT_EQ(duplicates[3].pointer, "/b2/0/a");
  // The parser keeps the last: so does the index.
  EXPECT_EQ(positions.offsetOf("/a/x", true), text.find("\"x\""));
  EXPECT_EQ(positions.offsetOf("/b/c", false), text.find("3}"));
}

TEST(JsonPositionsTest, TextThatIsNotJsonSaysWhereTheParserStopped) {
  struct Case {
    std::string text;
    std::size_t offset;
  };
  const Case cases[] = {
      {"{\"aps\": }", 8}, {"{\"a\": 1,\n \"b\" 2}", 14}, {"", 0}, {"{\"a\": tru}", 9}, {"[1, 2", 5},
  };
  for (const Case& c : cases) {
    const JsonSyntaxError error = findSyntaxError(c.text);
    EXPECT_EQ(error.offset, c.offset) << c.text << ": " << error.message;
    EXPECT_EQ(error.message.find("parse error"), std::string::npos) << error.message;
    EXPECT_EQ(error.message.find("json.exception"), std::string::npos) << error.message;
    EXPECT_NE(error.message.find("syntax error"), std::string::npos) << error.message;
  }
  const TextPosition second = at("{\"a\": 1,\n \"b\" 2}", 14);
  EXPECT_EQ(second.line, 2u);
  EXPECT_EQ(second.column, 6u);

  EXPECT_EQ(offsetTooDeep(R"({"a": [[["[[[["]]]})", 4), std::nullopt);
  EXPECT_EQ(offsetTooDeep(R"({"a": [[[1]]]})", 3), 8u);
  EXPECT_EQ(offsetTooDeep("[[]]", 2), std::nullopt);
}

}  // namespace
}  // namespace zelk::cli
