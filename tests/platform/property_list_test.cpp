// Property lists: both file forms, every value kind, corrupt files and refused values.
#include "zelkpush/platform/property_list_store.h"

#include <gtest/gtest.h>

#include <bit>

#include "tests/support/deep_values.h"
#include "tests/support/temp_home.h"
#include "zelkpush/platform/linux/linux_file_system.h"

namespace zelk {
namespace {

using testing::testDataPath;

class PropertyListTest : public testing::TempHomeTest {
 protected:
  LinuxFileSystem files;
};

void expectSampleContents(const Value& dict) {
  EXPECT_EQ(dict["text"], "h\xc3\xa9llo & bye");
  EXPECT_EQ(dict["integer"], 42);
  EXPECT_TRUE(dict["integer"].is_number_integer());
  EXPECT_EQ(dict["negative"], -7);
  EXPECT_TRUE(dict["huge"].is_number_unsigned());
  EXPECT_EQ(dict["huge"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(dict["real"].is_number_float());
  EXPECT_EQ(dict["real"], 1.5);
  EXPECT_EQ(dict["yes"], true);
  EXPECT_TRUE(dict["yes"].is_boolean());
  EXPECT_EQ(dict["no"], false);
  ASSERT_TRUE(isDateValue(dict["date"])) << dict["date"].dump();
  EXPECT_EQ(dateSeconds(dict["date"]), 978307200.0 + 86400);
  ASSERT_TRUE(dict["data"].is_binary());
  EXPECT_EQ(static_cast<const Bytes&>(dict["data"].get_binary()), (Bytes{0, 1, 2, 255}));
  EXPECT_EQ(dict["list"], Value({"a", 1}));
  EXPECT_EQ(dict["nested"], Value({{"inner", "x"}}));
}

TEST_F(PropertyListTest, ReadsXmlAndBinaryFixtures) {
  for (const char* name : {"plist/sample.xml.plist", "plist/sample.binary.plist"}) {
    SCOPED_TRACE(name);
    const auto dict = readPropertyListDictionary(files, testDataPath(name));
    ASSERT_TRUE(dict);
    expectSampleContents(*dict);
  }
}

TEST_F(PropertyListTest, MissingCorruptEmptyOrNonDictionaryReadAsNone) {
  ASSERT_TRUE(files.writeFileAtomically(homePath("empty.plist"), {}));
  for (const std::string& path :
       {testDataPath("plist/corrupt.plist"), testDataPath("plist/array_root.plist"),
        homePath("missing.plist"), homePath("empty.plist"), home()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(readPropertyListDictionary(files, path));
  }
}

TEST_F(PropertyListTest, WriteThenReadKeepsEveryKind) {
  const auto original = readPropertyListDictionary(files, testDataPath("plist/sample.xml.plist"));
  ASSERT_TRUE(original);
  const std::string path = homePath("out.plist");
  ASSERT_TRUE(writePropertyListDictionary(files, path, *original));
  const auto bytes = files.readFile(path);
  ASSERT_TRUE(bytes);
  EXPECT_NE(stringFromBytes(*bytes).find("<?xml"), std::string::npos);
  const auto reread = readPropertyListDictionary(files, path);
  ASSERT_TRUE(reread);
  expectSampleContents(*reread);
}

TEST_F(PropertyListTest, SignedAndUnsignedExtremesSurviveARoundTrip) {
  const Value dict = {{"min", std::numeric_limits<std::int64_t>::min()},
                      {"max", std::numeric_limits<std::int64_t>::max()},
                      {"umax", std::numeric_limits<std::uint64_t>::max()},
                      {"minus1", -1}};
  const auto bytes = xmlPropertyListFromValue(dict);
  ASSERT_TRUE(bytes);
  const auto back = propertyListFromBytes(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["min"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ((*back)["max"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE((*back)["umax"].is_number_unsigned());
  EXPECT_EQ((*back)["umax"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ((*back)["minus1"].get<std::int64_t>(), -1);
}

TEST_F(PropertyListTest, NullAnywhereRefusesTheWriteAndKeepsTheOldFile) {
  const std::string path = homePath("keep.plist");
  ASSERT_TRUE(writePropertyListDictionary(files, path, {{"a", 1}}));
  const auto before = files.readFile(path);
  for (const Value& bad :
       {Value{{"n", nullptr}}, Value{{"list", {1, nullptr}}}, Value{{"d", {{"deep", nullptr}}}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(writePropertyListDictionary(files, path, bad));
    EXPECT_EQ(files.readFile(path), before);
  }
  EXPECT_FALSE(writePropertyListDictionary(files, path, Value::array({1})));
  EXPECT_FALSE(xmlPropertyListFromValue(Value()));
}

// A date is read as a date (not its seconds as a number) and written back as one, in a list or
// a dictionary; a binary list's date keeps its fraction of a second.
TEST_F(PropertyListTest, DatesStayDatesThroughAWrite) {
  // A binary list {"k": date}: the date is a double of seconds since 2001-01-01.
  std::string date("\x33", 1);
  const double since2001 = 725760000.5;  // 2024-01-01T00:00:00.5Z
  zelk::testing::detail::appendBigEndian(date, std::bit_cast<std::uint64_t>(since2001), 8);
  const std::string binary = zelk::testing::detail::binaryPlist(
      {std::string("\xD1\0\0\0\x01\0\0\0\x02", 9), std::string("\x51k", 2), date});
  const auto read = propertyListFromBytes(bytesFromString(binary));
  ASSERT_TRUE(read) << "the binary list was not read";
  EXPECT_EQ(dateSeconds((*read)["k"]), 1704067200.5);

  const Value dict = {{"when", dateValue(1704067200)},
                      {"list", Value::array({dateValue(0), 1.0})},
                      {"data", Value::binary({1, 2})}};
  const auto xml = xmlPropertyListFromValue(dict);
  ASSERT_TRUE(xml);
  const std::string text = stringFromBytes(*xml);
  EXPECT_NE(text.find("<date>2024-01-01T00:00:00Z</date>"), std::string::npos) << text;
  EXPECT_NE(text.find("<date>1970-01-01T00:00:00Z</date>"), std::string::npos) << text;
  const auto back = propertyListFromBytes(*xml);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, dict);
  EXPECT_TRUE((*back)["list"][1].is_number_float());
}

// Nesting past the depth limit: libplist itself recursed once per level on binary lists (100,000
// levels: SIGSEGV) and copied out every reference of a shared container (2^40 values from 200
// bytes: no end), and so did the conversion. All read as no property list, saying why, and a
// value too deep is never written.
TEST_F(PropertyListTest, NestingPastTheDepthLimitReadsAsNoPropertyList) {
  using namespace zelk::testing;
  const std::size_t limit = Limits{}.maxValueDepth;
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t depth;  // of the value read; 0: unreadable
    std::string problem = "it nests deeper than 512 levels";
  };
  // Each file's root is a dictionary holding the nested arrays.
  const std::vector<Case> cases = {
      {"XML at the limit", deepXmlPlist(limit - 1), limit},
      {"XML one level past it", deepXmlPlist(limit), 0},
      {"XML nested 50,000 levels", deepXmlPlist(50000), 0},
      {"binary at the limit", deepBinaryPlist(limit - 1), limit},
      {"binary one level past it", deepBinaryPlist(limit), 0},
      {"binary nested 100,000 levels", deepBinaryPlist(100000), 0},
      {"binary standing for 2^40 values", repeatedReferenceBinaryPlist(40), 0, "it refers to"},
      {"binary sharing a container a few times", repeatedReferenceBinaryPlist(4), 5},
      // libplist reads on past a reference to no object, so the scan must refuse the file.
      {"binary with a stray reference above 2^40 values", repeatedReferenceBinaryPlist(40, true), 0,
       "it is not a property list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Value> read = readPropertyList(bytesFromString(c.bytes));
    ASSERT_EQ(read.hasValue(), c.depth > 0) << read.status().reason();
    if (read) {
      EXPECT_EQ(valueDepth(*read, 100000), c.depth);
    } else {
      EXPECT_EQ(read.status().reason().rfind(c.problem, 0), 0u) << read.status().reason();
      const bool deep = c.problem.starts_with("it nests deeper");
      EXPECT_EQ(read.status().code(), deep ? StatusCode::kTooDeep : StatusCode::kUnreadable);
    }
  }

  Value atLimit = Value::object();
  atLimit["k"] = deepValue(limit - 1);
  EXPECT_TRUE(xmlPropertyListFromValue(atLimit));
  for (const std::size_t levels : {limit, std::size_t{100000}}) {
    Value tooDeep = Value::object();
    tooDeep["k"] = deepValue(levels, levels % 2 == 0);
    EXPECT_FALSE(xmlPropertyListFromValue(tooDeep)) << levels;
    EXPECT_FALSE(writePropertyListDictionary(files, homePath("deep.plist"), tooDeep));
  }
  EXPECT_FALSE(files.fileExists(homePath("deep.plist")));
}

// Texts in a binary list hold any character, NUL included, in keys as in values (a reader that
// takes texts as C strings cuts them short or stops on such a key); they are read whole and
// written back whole.
TEST_F(PropertyListTest, BinaryTextsHoldingANulAreReadWhole) {
  using zelk::testing::detail::binaryPlist;
  const std::string dict("\xD1\0\0\0\x01\0\0\0\x02", 9);  // {object 1: object 2}
  struct Case {
    std::string name;
    std::string key;
    std::string value;
    Value expected;
  };
  const Case cases[] = {
      {"ASCII key with a NUL", std::string("\x52k\0", 3), "\x51v", {{std::string("k\0", 2), "v"}}},
      {"UTF-16 key with a NUL",
       std::string("\x62\0k\0\0", 5),
       "\x51v",
       {{std::string("k\0", 2), "v"}}},
      {"UTF-16 key without one", std::string("\x61\0k", 3), "\x51v", {{"k", "v"}}},
      {"ASCII value with a NUL",
       "\x51k",
       std::string("\x52v\0", 3),
       {{"k", std::string("v\0", 2)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Value> read =
        readPropertyList(bytesFromString(binaryPlist({dict, c.key, c.value})));
    ASSERT_TRUE(read) << read.status().reason();
    EXPECT_EQ(*read, c.expected);
    const auto again = propertyListBytes(*read, PropertyListFormat::Binary);
    ASSERT_TRUE(again.bytes);
    EXPECT_EQ(propertyListFromBytes(*again.bytes), c.expected);
  }
}

// What a store read says is wrong with a file, so a tool can name it.
TEST_F(PropertyListTest, AStoreReadSaysWhatIsWrong) {
  ASSERT_TRUE(
      files.writeFileAtomically(homePath("text.plist"), bytesFromString("no property list")));
  struct Case {
    std::string path;
    StatusCode code;
    std::string problem;
  };
  const Case cases[] = {
      {homePath("missing.plist"), StatusCode::kNotFound, "it does not exist"},
      {homePath("text.plist"), StatusCode::kUnreadable, "it is not a property list"},
      {testDataPath("plist/array_root.plist"), StatusCode::kUnreadable,
       "its root is an array, not a dictionary"},
      {testDataPath("plist/sample.xml.plist"), StatusCode::kOk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<Value> read = readPropertyListStore(files, c.path);
    EXPECT_EQ(read.status().code(), c.code);
    EXPECT_EQ(read.status().reason(), c.problem);
  }
}

TEST_F(PropertyListTest, WriteIntoMissingDirectoryFails) {
  EXPECT_FALSE(writePropertyListDictionary(files, homePath("no/such/dir/x.plist"), {{"a", 1}}));
}

}  // namespace
}  // namespace zelk
