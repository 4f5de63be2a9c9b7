// RequestGate: lets one notification request at a time through the extension's pipeline, since
// its flags and extra event parameters belong to the request under way. A request holds a Turn
// from its first step until its show event is sent, which may be on another thread (after an
// attachment download); any thread may enter, and a Turn may be released on any thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zelk {

class RequestGate {
 public:
  // Held while a request runs; dropping the last copy lets the next request in.
  using Turn = std::shared_ptr<void>;

  // Blocks until no other request holds a turn. The gate must outlive the turn.
  Turn enter();

 private:
  void leave();

  std::mutex mutex_;
  std::condition_variable free_;
  bool busy_ = false;
};

}  // namespace zelk
