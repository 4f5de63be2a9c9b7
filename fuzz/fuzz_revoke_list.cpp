// Fuzz target: the revoke list in the extension's standard user defaults through
// pushRevokeWithPayload. The first byte picks the form of the stored store (the raw bytes as the
// defaults file, or a decoded value stored as the list); the push's payload is decoded from the
// rest. A revoke push must come back unchanged and end the list; an ordinary push must come back
// as itself or as a stored entry that withdrew it, and the list keeps only entries it held.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zelkpush/base/property_list.h"
#include "zelkpush/base/typed_access.h"
#include "zelkpush/base/wire.h"
#include "zelkpush/entry/extension_graph.h"
#include "zelkpush/features/value_cleanup.h"
#include "zelkpush/pipeline/push_extension.h"
#include "zelkpush/platform/user_defaults.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::fuzz {
namespace {

using wire::kRevokeListKey;
const std::vector<std::string> kKeys = {wire::kRevokeId,  wire::kRid64,   wire::kTimestamp,
                                        wire::kGroupId,   kRevokeListKey, wire::kNewAlert,
                                        wire::kAttachment};

struct Graph {
  Graph() : fuzzPlatform(makeFuzzPlatform()) {
    defaults = fuzzPlatform.platform.device->standardDefaults();
    ExtensionGraph graph = makeExtensionGraph(fuzzPlatform.platform, CommunicationParts::kNone);
    retrieve = graph.retrieve;
    extension = graph.extension;
  }
  FuzzPlatform fuzzPlatform;
  std::shared_ptr<UserDefaults> defaults;
  std::shared_ptr<ZELKPushRetrieve> retrieve;
  std::shared_ptr<ZELKPushExtension> extension;
};

Graph& graph() {
  static Graph* const instance = new Graph();  // lives as long as the process
  return *instance;
}

void storeList(Graph& g, InputReader& reader, bool decoded) {
  if (!decoded) {
    writeFile(g.defaults->path(), reader.text(65535));
    return;
  }
  writeFile(g.defaults->path(), "");
  Value list = decodeValue(reader, kKeys);
  if (!list.is_array()) list = Value::array({list});
  if (auto storable = propertyListStorableValue(list))
    g.defaults->setObject(*storable, kRevokeListKey).ignore();  // refused: the list stays empty
}

// Equality that also holds for NaN (which the decoder may put into a payload).
bool same(const Value& a, const Value& b) {
  const auto text = [](const Value& v) {
    return v.dump(-1, ' ', false, Value::error_handler_t::replace);
  };
  return a == b || text(a) == text(b);
}

bool listHolds(const std::optional<Value>& list, const Value& entry) {
  return list && list->is_array() && std::find(list->begin(), list->end(), entry) != list->end();
}

}  // namespace
}  // namespace zelk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  using namespace zelk::fuzz;
  Graph& g = graph();
  InputReader reader(data, size);
  storeList(g, reader, reader.byte() & 1);
  const std::optional<Value> before = g.defaults->objectForKey(kRevokeListKey);
  const Value payload = decodeValue(reader, kKeys);

  const std::optional<Value> result = g.extension->pushRevokeWithPayload(payload);
  require(result.has_value(), "a payload came back as nothing");
  const std::optional<Value> after = g.defaults->objectForKey(kRevokeListKey);
  // A list the push did not touch may be anything; one it wrote is a non-empty list.
  require(!after || after == before || (after->is_array() && !after->empty()),
          "the list is stored but not a list");

  const Value fields = payload.is_object() ? payload : Value::object();
  if (stringAt(fields, "revoke_id")) {
    require(same(*result, payload), "a revoke push did not come back unchanged");
    require(g.extension->revokeParams().has_value(), "a revoke push left no revoke parameters");
    // In stored form on both sides, as below.
    require(after && !after->empty() &&
                storedForm(after->back()) ==
                    storedForm(propertyListStorableValue(payload).value_or(Value::object())),
            "a revoke push is not the list's last entry");
  } else {
    require(!g.extension->revokeParams(), "an ordinary push left revoke parameters");
    require(same(*result, payload) || listHolds(before, *result),
            "an ordinary push came back as something the list never held");
    if (after) {
      // Survivors are written back, so both lists are compared in their stored form (a store
      // may hand back what this process wrote as it wrote it, before the file's round trip).
      const std::optional<Value> storedBefore =
          before ? std::optional<Value>(storedForm(*before)) : std::nullopt;
      for (const Value& entry : *after) {
        require(listHolds(storedBefore, storedForm(entry)),
                "the list gained an entry on an ordinary push");
      }
    }
  }
  return 0;
}
