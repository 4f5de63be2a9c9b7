#include "zelkpush/pipeline/request_gate.h"

namespace zelk {

RequestGate::Turn RequestGate::enter() {
  std::unique_lock lock(mutex_);
  free_.wait(lock, [this] { return !busy_; });
  busy_ = true;
  // The deleter runs once, when the last copy of the turn goes, on whichever thread drops it.
  return Turn(static_cast<void*>(this),
              [](void* gate) { static_cast<RequestGate*>(gate)->leave(); });
}

void RequestGate::leave() {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  free_.notify_one();
}

}  // namespace zelk
