// Regressions for what the fuzz targets found, each kept as a plain test.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "tests/support/extension_graph.h"
#include "tests/support/temp_home.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/host/service_host.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::testing {
namespace {

const std::string kNul("\0", 1);
const std::string kReplacement = "\xEF\xBF\xBD";

// A NUL used to cut stored text short (keys too), so different texts could come back equal. The
// binary form keeps every character; XML cannot hold a NUL, so a write in XML is refused rather
// than storing another text.
TEST(PropertyListText, ANulIsKeptInsteadOfCuttingTheTextShort) {
  const Value value{{"key" + kNul + "tail", "5" + kNul + "7"}, {"5", "5"}};
  const auto binary = propertyListBytes(value, PropertyListFormat::Binary);
  ASSERT_TRUE(binary.bytes) << binary.problem;
  EXPECT_EQ(propertyListFromBytes(*binary.bytes), value);
  const auto xml = propertyListBytes(value, PropertyListFormat::Xml);
  EXPECT_FALSE(xml.bytes);
  EXPECT_EQ(xml.problem, "XML cannot hold the character U+0000");
}

// A badge far beyond the 64-bit range was cast as it came (undefined behaviour); it is clamped
// like every other number read as an integer.
TEST(ServiceHostBadge, BadgesBeyondTheIntegerRangeAreClamped) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::pair<Value, std::int64_t> cases[] = {
      {Value(3e300), kMax}, {Value(-3e300), kMin}, {Value(UINT64_MAX), kMax}, {Value(2.9), 2}};
  for (const auto& [badge, expected] : cases) {
    SCOPED_TRACE(badge.dump());
    const Value payload = {{"aps", {{"badge", badge}}}};
    EXPECT_EQ(ServiceHost::requestFromPayload(payload, "badge").content.badge, expected);
  }
}

class FuzzFindingsTest : public TempHomeTest {
 protected:
  ExtensionGraph graph{home()};
};

// A revoke push whose "revoke_id" holds a NUL must not withdraw the push named by the text
// before the NUL.
TEST_F(FuzzFindingsTest, ARevokeIdWithANulWithdrawsNoShorterPushId) {
  ZELKPushExtension& extension = *graph.extension;
  extension.pushRevokeWithPayload(Value{{"revoke_id", "5" + kNul + "7"}, {"ts", 10}});
  const Value ordinary = {{"rid64", "5"}, {"ts", 11}};
  EXPECT_EQ(extension.pushRevokeWithPayload(ordinary), ordinary);
}

// A log identifier with a NUL keeps its whole text as the entry's key.
TEST_F(FuzzFindingsTest, ALogIdentifierWithANulKeepsItsWholeText) {
  ASSERT_TRUE(graph.platform.device->suiteDefaults("group.com.zelk.push")
                  ->setObject(Value("enable"), ZELKPushEnableNSELogKey));
  graph.retrieve->setAppGroupsIdentifier("group.com.zelk.push");
  auto log = ZELKNSELog::initWithLogIdentifier("a" + kNul + "b", graph.retrieve, graph.platform);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->flushLogToDisk());
  const auto stored = readPropertyListDictionary(
      *graph.platform.files,
      appendPathComponent(*graph.retrieve->containerPath(), kZELKNSELogFileName));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->contains("a" + kReplacement + "b")) << stored->dump();
}

}  // namespace
}  // namespace zelk::testing
