// Property-list stores read and written through a file system: both file forms, missing, corrupt
// and non-dictionary files, and refused values that leave the old file as it was (the bytes
// themselves: tests/base/property_list_test.cpp).
#include "zelkpush/platform/property_list_store.h"

#include <gtest/gtest.h>

#include "tests/support/deep_values.h"
#include "tests/support/temp_home.h"
#include "zelkpush/platform/linux/internal/linux_file_system.h"

namespace zelk {
namespace {

using testing::testDataPath;

// Runs the store functions against real files: fixtures from the test data directory are only
// read, and what a test writes goes under the temporary home that the base class supplies. One
// file system object both stages the files and is handed to the functions under test, so a test
// can compare raw bytes with what the store reports. Contents are judged by one shared helper,
// which lets the XML form, the binary form and a rewritten copy be held to the same values.
class PropertyListStoreTest : public testing::TempHomeTest {
 protected:
  LinuxFileSystem files;
};

// Kinds are checked apart from values because JSON numbers compare across kinds: 42 equals 42.0,
// so equality alone would miss an integer that came back as a real.
void expectSampleContents(const Value& dict) {
  EXPECT_EQ(dict["text"], "h\xc3\xa9llo & bye");
  EXPECT_EQ(dict["integer"], 42);
  EXPECT_TRUE(dict["integer"].is_number_integer());
  EXPECT_EQ(dict["negative"], -7);
  EXPECT_TRUE(dict["huge"].is_number_unsigned());
  // This is 2^64 - 1, beyond the signed 64-bit range, so it survives only if it is kept unsigned.
  EXPECT_EQ(dict["huge"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(dict["real"].is_number_float());
  EXPECT_EQ(dict["real"], 1.5);
  EXPECT_EQ(dict["yes"], true);
  EXPECT_TRUE(dict["yes"].is_boolean());
  EXPECT_EQ(dict["no"], false);
  // A failed ASSERT leaves this helper only; the calling test carries on after it.
  ASSERT_TRUE(isDateValue(dict["date"])) << dict["date"].dump();
  // 978307200 is 2001-01-01T00:00:00Z in Unix seconds, so one day more gives 2001-01-02.
  EXPECT_EQ(dateSeconds(dict["date"]), 978307200.0 + 86400);
  ASSERT_TRUE(dict["data"].is_binary());
  EXPECT_EQ(static_cast<const Bytes&>(dict["data"].get_binary()), (Bytes{0, 1, 2, 255}));
  // A braced list becomes a dictionary only when each element is a pair led by a string: this one
  // stays an array, while the next line's is a dictionary.
  EXPECT_EQ(dict["list"], Value({"a", 1}));
  EXPECT_EQ(dict["nested"], Value({{"inner", "x"}}));
}

TEST_F(PropertyListStoreTest, ReadsXmlAndBinaryFixtures) {
  for (const char* name : {"plist/sample.xml.plist", "plist/sample.binary.plist"}) {
    SCOPED_TRACE(name);
    const auto dict = readPropertyListDictionary(files, testDataPath(name));
    ASSERT_TRUE(dict);
    expectSampleContents(*dict);
  }
}

TEST_F(PropertyListStoreTest, MissingCorruptEmptyOrNonDictionaryReadAsNone) {
  ASSERT_TRUE(files.writeFileAtomically(homePath("empty.plist"), {}));
  // The last path is the home directory itself, which exists but is no file to read.
  for (const std::string& path :
       {testDataPath("plist/corrupt.plist"), testDataPath("plist/array_root.plist"),
        homePath("missing.plist"), homePath("empty.plist"), home()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(readPropertyListDictionary(files, path));
  }
}

TEST_F(PropertyListStoreTest, WriteThenReadKeepsEveryKind) {
  const auto original = readPropertyListDictionary(files, testDataPath("plist/sample.xml.plist"));
  ASSERT_TRUE(original);
  const std::string path = homePath("out.plist");
  ASSERT_TRUE(writePropertyListDictionary(files, path, *original));
  const auto bytes = files.readFile(path);
  ASSERT_TRUE(bytes);
  // A path with no earlier file gets the XML form.
  EXPECT_NE(stringFromBytes(*bytes).find("<?xml"), std::string::npos);
  const auto reread = readPropertyListDictionary(files, path);
  ASSERT_TRUE(reread);
  expectSampleContents(*reread);
}

TEST_F(PropertyListStoreTest, NullAnywhereRefusesTheWriteAndKeepsTheOldFile) {
  const std::string path = homePath("keep.plist");
  ASSERT_TRUE(writePropertyListDictionary(files, path, {{"a", 1}}));
  const auto before = files.readFile(path);
  // The nulls sit directly under a key, inside a list and inside a nested dictionary, so a check
  // of the top level alone would not pass.
  for (const Value& bad :
       {Value{{"n", nullptr}}, Value{{"list", {1, nullptr}}}, Value{{"d", {{"deep", nullptr}}}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(writePropertyListDictionary(files, path, bad));
    EXPECT_EQ(files.readFile(path), before);
  }
  EXPECT_FALSE(writePropertyListDictionary(files, path, Value::array({1})));
  EXPECT_FALSE(xmlPropertyListFromValue(Value()));
}

// What a store read says is wrong with a file, so a tool can name it.
TEST_F(PropertyListStoreTest, AStoreReadSaysWhatIsWrong) {
  ASSERT_TRUE(
      files.writeFileAtomically(homePath("text.plist"), bytesFromString("no property list")));
  // The dictionary reader gives none for each of these failures; here the status keeps a missing
  // file apart from an unreadable one.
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

// A value nested past the depth limit is refused before a file is made.
TEST_F(PropertyListStoreTest, AValueTooDeepIsNeverWritten) {
  const std::size_t limit = Limits{}.maxValueDepth;
  for (const std::size_t levels : {limit, std::size_t{100000}}) {
    Value tooDeep = Value::object();
    // The root dictionary counts as a level, so a value of exactly the limit makes the whole one
    // level too deep. At 100000 levels, a check that recursed without stopping at the limit could
    // exhaust the stack.
    tooDeep["k"] = testing::deepValue(levels, levels % 2 == 0);
    EXPECT_FALSE(writePropertyListDictionary(files, homePath("deep.plist"), tooDeep)) << levels;
  }
  EXPECT_FALSE(files.fileExists(homePath("deep.plist")));
}

TEST_F(PropertyListStoreTest, WriteIntoMissingDirectoryFails) {
  // The writer does not create parent directories, so a caller must make them first.
  EXPECT_FALSE(writePropertyListDictionary(files, homePath("no/such/dir/x.plist"), {{"a", 1}}));
}

}  // namespace
}  // namespace zelk
