// Fuzz target: the extension log file through a flush. The first byte picks the form of the
// stored log (the raw bytes as the file, or a decoded value written as a property list); the
// entry's identifier and parameters come from the input too. After the flush the file must read
// back as a dictionary that holds the new entry and at most one entry more than it held (or 50
// entries when it was full or unreadable).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zelkpush/features/nse_log.h"
#include "zelkpush/features/value_cleanup.h"
#include "zelkpush/platform/property_list_store.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::fuzz {
namespace {

const std::vector<std::string> kKeys = {kZELKNSELogTimeKey, "rid",    "event", "error",
                                        "entry-1",          "entry-2"};

struct Graph {
  Graph() : fuzzPlatform(makeFuzzPlatform()) {
    Device& device = *fuzzPlatform.platform.device;
    require(static_cast<bool>(
                device.suiteDefaults(kGroup)->setObject(Value("enable"), ZELKPushEnableNSELogKey)),
            "the log cannot be enabled");
    logFile = appendPathComponent(*device.containerPathForGroup(kGroup), kZELKNSELogFileName);
    retrieve = std::make_shared<ZELKPushRetrieve>(fuzzPlatform.platform);
    retrieve->setAppGroupsIdentifier(kGroup);
  }
  FuzzPlatform fuzzPlatform;
  std::string logFile;
  std::shared_ptr<ZELKPushRetrieve> retrieve;
};

Graph& graph() {
  static Graph* const instance = new Graph();  // lives as long as the process
  return *instance;
}

std::string storedLogBytes(InputReader& reader, bool decoded) {
  return decoded ? decodedPropertyListText(reader, kKeys) : reader.text(65535);
}

}  // namespace
}  // namespace zelk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  using namespace zelk::fuzz;
  Graph& g = graph();
  InputReader reader(data, size);
  const bool decoded = reader.byte() & 1;
  writeFile(g.logFile, storedLogBytes(reader, decoded));
  const auto before = readPropertyListDictionary(*g.fuzzPlatform.platform.files, g.logFile);

  const std::string identifier = reader.text(24);
  const Value params = decodeValue(reader, kKeys);

  auto log = ZELKNSELog::initWithLogIdentifier(identifier, g.retrieve, g.fuzzPlatform.platform);
  require(static_cast<bool>(log) == !identifier.empty(), "the log object came or went wrongly");
  if (!log) return 0;
  log->setNSELogWithParams(params);
  log->setNSELog(Value("fuzz"), std::string("event"));
  log->flushLogToDisk().ignore();  // the read back below checks what the flush left

  const auto after = readPropertyListDictionary(*g.fuzzPlatform.platform.files, g.logFile);
  require(after.has_value(), "the log file cannot be read back after a flush");
  // The identifier as the XML log keeps it (broken text repaired, what XML cannot hold marked).
  // The probe holds a dictionary, as an entry does: {"CF$UID": integer} would read back as a
  // keyed archive's object reference, not as a dictionary with that key.
  const Value storedKey =
      storedForm(Value{{validUTF8(identifier), Value::object()}}, PropertyListFormat::Xml);
  require(storedKey.is_object() && after->contains(storedKey.items().begin().key()),
          "the flushed entry is missing");
  const std::size_t held = before ? before->size() : 0;
  require(after->size() <= std::max(held + 1, kZELKNSELogMaxEntries),
          "the log grew by more than one entry");
  ZELKNSELog::getMostOldKey(*after);
  return 0;
}
