// The extra event parameters of the shared state, and the server URL of a step's request.
#include "zelkpush/features/extension_state.h"

#include "zelkpush/platform/typed_access.h"
#include "zelkpush/settings/common_params.h"

namespace zelk {

void ExtensionState::setExtraEventParam(const std::string& key, const std::optional<Value>& value) {
  extraEventParams_.update([&](Value& params) { zelkpush_setObject(params, key, value); });
}

void ExtensionState::removeExtraEventParam(const std::string& key) {
  extraEventParams_.update([&](Value& params) { params.erase(key); });
}

std::string ExtensionContext::serverURL(const std::string& path) const {
  return state->hostURLString.get().value_or("") + path +
         commonQueryString(retrieve.get(), platform.device.get());
}

}  // namespace zelk
