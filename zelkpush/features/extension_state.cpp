// The extra event parameters of the shared state, and the server URL of a step's request.
#include "zelkpush/features/extension_state.h"

#include "zelkpush/base/typed_access.h"
#include "zelkpush/settings/common_params.h"

namespace zelk {

// The pointer is copied out of its guard first, so the lifetime stays alive during the call even
// if a new request replaces it.
bool ExtensionState::requestEnded() const {
  const std::shared_ptr<RequestLifetime> lifetime = request.get();
  return lifetime && lifetime->ended();
}

bool ExtensionState::runWhileLive(const std::function<void()>& work) const {
  const std::shared_ptr<RequestLifetime> lifetime = request.get();
  // Testing requestEnded() before the work instead would let the request end between the two.
  if (lifetime) return lifetime->runWhileLive(work);
  if (work) work();
  return true;
}

void ExtensionState::setExtraEventParam(const std::string& key, const std::optional<Value>& value) {
  // Changed in place under the guard: a get() followed by a set could lose another thread's key.
  extraEventParams_.update([&](Value& params) { setIfPresent(params, key, value); });
}

void ExtensionState::removeExtraEventParam(const std::string& key) {
  extraEventParams_.update([&](Value& params) { params.erase(key); });
}

std::string ExtensionContext::serverURL(const std::string& path) const {
  // The parts are joined as they are, with no slash added.
  return state->hostURLString.get().value_or("") + path +
         commonQueryString(retrieve.get(), platform.device.get());
}

}  // namespace zelk
