// Status: what a platform call that changes something answers: done, or a failure with a
// sentence saying why and the system's error number (0 when no system call failed). A plain
// value, safe to copy between threads.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace zelk {

class Status {
 public:
  // Done.
  Status() = default;
  static Status ok() { return Status(); }
  // A failure with its reason as given ("a property list cannot hold the value"), and the
  // system's error number when one stands behind it.
  static Status failure(std::string reason, int systemError = 0) {
    return Status(reason.empty() ? std::string("failed") : std::move(reason), systemError);
  }
  // A failed system call: what was being done, then the system's words for the error, e.g.
  // "cannot rename the temporary file into place: No space left on device".
  // (A view, so that errno is read before anything is allocated.)
  static Status fromErrno(int systemError, std::string_view doing) {
    return Status(std::string(doing) + ": " + std::system_category().message(systemError),
                  systemError);
  }

  // True when done.
  explicit operator bool() const { return !failed_; }
  // Empty when done.
  const std::string& reason() const { return reason_; }
  int systemError() const { return systemError_; }

  // The same failure with what it was part of in front ("cannot write <path>: <reason>"), the
  // error number kept; done stays done.
  Status within(const std::string& context) const {
    if (!failed_) return *this;
    return Status(context + ": " + reason_, systemError_);
  }

  bool operator==(const Status&) const = default;

 private:
  Status(std::string reason, int systemError)
      : failed_(true), reason_(std::move(reason)), systemError_(systemError) {}

  bool failed_ = false;
  std::string reason_;
  int systemError_ = 0;
};

}  // namespace zelk
