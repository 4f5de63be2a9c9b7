// ExtensionState: what the extension's steps share: the host's configuration (server, app group,
// attachment options, placeholder, default replace model, extra-parameter block), the per-request
// outcome flags and the extra event parameters; and ExtensionContext, the services a step runs on.
// Any thread: the flags are atomics, every other field is guarded on its own, so a late writer
// (a step's completion after its wait) lands wholly before or after a reader.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zelkpush/features/payload_model.h"
#include "zelkpush/platform/guarded.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/platform/request_lifetime.h"
#include "zelkpush/base/value.h"

namespace zelk {

class ZELKPushRetrieve;
class ZELKPushCommunication;

class ExtensionState {
 public:
  using ExtraParamBlock = std::function<std::optional<Value>(const Value& payload)>;

  Guarded<std::optional<std::string>> hostURLString;
  Guarded<std::optional<std::string>> appGroupKey;
  Guarded<std::optional<Value>> options;  // attachment options
  Guarded<std::optional<Bytes>> placeholder;
  Guarded<std::shared_ptr<const ZELKPushReplaceModel>> defaultReplaceModel;
  Guarded<ExtraParamBlock> extraParamBlock;
  Guarded<std::optional<Value>> revokeParams;

  std::atomic<bool> isReplaced{false};
  std::atomic<bool> isDeleted{false};
  std::atomic<bool> isRemoveOldReplacePush{false};

  // The request under way, set when it enters the pipeline (none: a request that never ends
  // early, as in tests that call a step on its own).
  Guarded<std::shared_ptr<RequestLifetime>> request;
  // True once the platform ended the request under way: no step writes or sends anything more.
  bool requestEnded() const;
  // Runs a write or a send of the request under way unless the platform ended it; true when run.
  bool runWhileLive(const std::function<void()>& work) const;

  Value extraEventParams() const { return extraEventParams_.get(); }  // a snapshot
  // An absent value leaves the key as it was.
  void setExtraEventParam(const std::string& key, const std::optional<Value>& value);
  void removeExtraEventParam(const std::string& key);

 private:
  Guarded<Value> extraEventParams_{Value::object()};
};

// The services and shared state one step runs on. Copy freely; the state is shared.
struct ExtensionContext {
  Platform platform;
  std::shared_ptr<ZELKPushRetrieve> retrieve;
  std::shared_ptr<ZELKPushCommunication> communication;
  std::shared_ptr<ExtensionState> state = std::make_shared<ExtensionState>();

  // The push server's base URL ("" when unset) followed by path and the common query string.
  std::string serverURL(const std::string& path) const;
};

}  // namespace zelk
