// Fuzz target: the host application's shared settings through the shared settings reader and
// the common request parameters built from them. The first byte picks the store
// ("push_extension.plist" or the suite's user defaults) and the form: the raw bytes as the file
// (garbage, truncated, binary or XML property lists) or a decoded value written as a property
// list (every kind under every key). Reading must never crash, and a file that is not a
// dictionary must read as absent.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/features/value_cleanup.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/base/property_list.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::fuzz {
namespace {

const std::vector<std::string> kKeys = {ZELKPushExtensionAppIDKey,
                                        ZELKPushExtensionDeviceIDKey,
                                        ZELKPushExtensionEncryptedUserIDKey,
                                        ZELKPushExtensionHistoricalUserIDsKey,
                                        ZELKPushExtensionDeviceTokenKey,
                                        ZELKPushExtensionLanguageKey,
                                        ZELKPushExtensionCarrierRegionKey,
                                        ZELKPushExtensionAppLanguageKey,
                                        ZELKPushExtensionAppRegionKey,
                                        ZELKPushExtensionLocalUIDFlagKey,
                                        ZELKPushEnableNSELogKey,
                                        "PushHost"};

struct Graph {
  Graph() : fuzzPlatform(makeFuzzPlatform()) {
    container = *fuzzPlatform.platform.device->containerPathForGroup(kGroup);
    settingsFile = appendPathComponent(container, kZELKPushSettingsFileName);
    suiteFile = fuzzPlatform.platform.device->suiteDefaults(kGroup)->path();
    ExtensionGraph graph = makeExtensionGraph(fuzzPlatform.platform, CommunicationParts::kNone);
    retrieve = graph.retrieve;
    extension = graph.extension;
    extension->setHostURLString("http://127.0.0.1:9");
  }
  FuzzPlatform fuzzPlatform;
  std::string container;
  std::string settingsFile;
  std::string suiteFile;
  std::shared_ptr<ZELKPushRetrieve> retrieve;
  std::shared_ptr<ZELKPushExtension> extension;
};

Graph& graph() {
  static Graph* const instance = new Graph();  // lives as long as the process
  return *instance;
}

// The bytes of the file under test: the input's rest as it is, or a decoded value as XML.
std::string fileBytes(InputReader& reader, bool decoded) {
  return decoded ? decodedPropertyListText(reader, kKeys) : reader.rest();
}

}  // namespace
}  // namespace zelk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  using namespace zelk::fuzz;
  Graph& g = graph();
  InputReader reader(data, size);
  const std::uint8_t mode = reader.byte();
  const bool suiteStore = mode & 1;
  const bool decoded = mode & 2;
  const std::string bytes = fileBytes(reader, decoded);

  // One store holds the input, the other is empty.
  writeFile(suiteStore ? g.suiteFile : g.settingsFile, bytes);
  writeFile(suiteStore ? g.settingsFile : g.suiteFile, "");

  g.extension->setAppGroupKey(kGroup);
  if (auto dict = g.retrieve->groupDict()) {
    require(dict->is_object(), "the settings file read as something other than a dictionary");
  }
  for (const std::string& key : kKeys) g.retrieve->appGroupObjectForKey(key);
  g.retrieve->encryptedUserID();
  g.retrieve->historicalUserIDs();
  g.extension->hostURLString();
  const std::string query = g.extension->commonQueryString();
  require(query.find_first_of(" \r\n#") == std::string::npos,
          "the common query string carries a raw space, line break or fragment");
  const Value params = g.extension->commonParams();
  require(params.is_object(), "the common parameters are no dictionary");
  ZELKNSELog::isEnabled(*g.retrieve);
  return 0;
}
