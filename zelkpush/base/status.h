// Status and Result: the one shape of "done, or why not" in this project. A Status is done or a
// failure with a code a caller can branch on, a sentence saying why and the system's error number
// (0 when no system call failed); a Result<T> is a value or a failed Status. Both must be looked
// at: dropping one is a compile warning, and a deliberate ignore says so with .ignore(). Plain
// values, safe to copy between threads.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace zelk {

// What kind of failure: what callers branch on and reports name. The reason says the rest.
enum class StatusCode {
  kOk,
  kFailed,      // none of the kinds below
  kNotFound,    // the file or folder is not there
  kUnreadable,  // it is there but cannot be read, or is not what it should be (not JSON, ...)
  kTooDeep,     // it nests deeper than the depth limit
  kUnstorable,  // the value cannot be held by the store's form (XML and U+000B, null, ...)
  kUnwritable,  // the change could not be written (no space, no permission, a lock not taken)
  kRefused,     // refused for safety: a link leading out of a home, a special file in its place
};

// The code a system error number stands for.
constexpr StatusCode statusCodeForErrno(int systemError) {
  switch (systemError) {
    case 0:
      return StatusCode::kFailed;
    case ENOENT:
    case ENOTDIR:
      return StatusCode::kNotFound;
    case ELOOP:
    case ENXIO:
      return StatusCode::kRefused;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EISDIR:
    case EEXIST:
    case EXDEV:
    case EBUSY:
    case ETXTBSY:
    case EIO:
      return StatusCode::kUnwritable;
    default:
      return StatusCode::kFailed;
  }
}

class [[nodiscard]] Status {
 public:
  // Done.
  Status() = default;
  static Status ok() { return Status(); }
  // A failure with its reason as given ("a property list cannot hold the value"), and the
  // system's error number when one stands behind it; the code follows the error number.
  static Status failure(std::string reason, int systemError = 0) {
    return failure(statusCodeForErrno(systemError), std::move(reason), systemError);
  }
  static Status failure(StatusCode code, std::string reason, int systemError = 0) {
    if (code == StatusCode::kOk) code = StatusCode::kFailed;
    return Status(code, reason.empty() ? std::string("failed") : std::move(reason), systemError);
  }
  // A failed system call: what was being done, then the system's words for the error, e.g.
  // "cannot rename the temporary file into place: No space left on device"; the code follows
  // the error number (ENOENT: not found, ENOSPC or EACCES: unwritable, ELOOP: refused).
  // (A view, so that errno is read before anything is allocated.)
  static Status fromErrno(int systemError, std::string_view doing) {
    return Status(statusCodeForErrno(systemError),
                  std::string(doing) + ": " + std::system_category().message(systemError),
                  systemError);
  }

  // True when done.
  explicit operator bool() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  // Empty when done.
  const std::string& reason() const { return reason_; }
  int systemError() const { return systemError_; }

  // The same failure with what it was part of in front ("cannot write <path>: <reason>"), the
  // code and error number kept; done stays done.
  Status within(const std::string& context) const {
    if (*this) return *this;
    return Status(code_, context + ": " + reason_, systemError_);
  }
  // The same failure as another kind (a failed write of a store is unwritable whatever the
  // error number says); done stays done.
  Status as(StatusCode code) const {
    if (*this || code == StatusCode::kOk) return *this;
    return Status(code, reason_, systemError_);
  }
  // Says at the call that the outcome is deliberately not looked at.
  void ignore() const {}

  bool operator==(const Status&) const = default;

 private:
  Status(StatusCode code, std::string reason, int systemError)
      : code_(code), reason_(std::move(reason)), systemError_(systemError) {}

  StatusCode code_ = StatusCode::kOk;
  std::string reason_;
  int systemError_ = 0;
};

// A value, or the failed Status saying why there is none.
template <class T>
class [[nodiscard]] Result {
 public:
  // A default value (for holders that need one before the first real result).
  Result() requires std::is_default_constructible_v<T> : value_(T{}) {}
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts implicitly
  // A failure; a done Status given here still means no value.
  Result(Status failure) : status_(std::move(failure)) {  // NOLINT: converts implicitly
    if (status_) status_ = Status::failure(StatusCode::kFailed, "no value");
  }

  explicit operator bool() const { return value_.has_value(); }
  bool hasValue() const { return value_.has_value(); }
  // The value; only when there is one.
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T& operator*() const& { return *value_; }
  T& operator*() & { return *value_; }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  template <class U>
  T value_or(U&& fallback) const& {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return value_ ? std::move(*value_) : static_cast<T>(std::forward<U>(fallback));
  }
  // Done when there is a value, else why not.
  const Status& status() const { return status_; }
  // The value as an optional, dropping why there is none.
  std::optional<T> optional() const& { return value_; }
  std::optional<T> optional() && { return std::move(value_); }
  void ignore() const {}

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace zelk
