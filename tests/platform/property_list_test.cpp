// Property lists: both file forms, every value kind, corrupt files and refused values.
#include "zelkpush/platform/property_list.h"

#include <gtest/gtest.h>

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
  EXPECT_DOUBLE_EQ(dict["date"].get<double>(), 978307200.0 + 86400);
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
  files.writeFileAtomically(homePath("empty.plist"), {});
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

TEST_F(PropertyListTest, WriteIntoMissingDirectoryFails) {
  EXPECT_FALSE(writePropertyListDictionary(files, homePath("no/such/dir/x.plist"), {{"a", 1}}));
}

}  // namespace
}  // namespace zelk
