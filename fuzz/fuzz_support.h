// Shared pieces of the libFuzzer targets: one temporary home per process (removed at exit), a
// platform on it whose network and notification centre are scripted in memory (no sockets, no
// waits), a decoder that turns fuzz bytes into any Value (invalid UTF-8, NaN, binary data and
// deep nesting included), and a check that stops the run when an invariant breaks.
// The targets call these from libFuzzer's single thread; the scripted services are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelkpush/platform/notification_center.h"
#include "zelkpush/platform/platform.h"
#include "zelkpush/base/property_list.h"
#include "zelkpush/platform/transfer.h"
#include "zelkpush/base/value.h"

namespace zelk::fuzz {

// The app group every target uses (entitled in the default device facts).
inline constexpr const char* kGroup = "group.com.zelk.push";

// Reads fuzz input front to back; past the end every read gives zero or empty.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ >= size_; }
  std::uint8_t byte();
  std::uint64_t u64();
  // Up to `maxLength` bytes; the length comes first in the input (two bytes above 255).
  std::string text(std::size_t maxLength = 64);
  // Everything not yet read.
  std::string rest();

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Any Value from the reader: a small tree of objects, arrays, texts (any bytes), integers at the
// edges of their ranges, floats (NaN and infinities included), booleans, nulls and binary data.
// Keys come from `keys` or are random text. Nesting stops at `maxDepth`.
Value decodeValue(InputReader& reader, const std::vector<std::string>& keys, int maxDepth = 8);

// The fuzz input as a Value: JSON text when it parses, else the decoder above.
Value valueFromInput(const std::uint8_t* data, std::size_t size,
                     const std::vector<std::string>& keys);

// The value as a property-list store of the given form gives it back (written, read again): the
// form a stored value takes. XML writes U+FFFD for what it cannot hold, as the extension log
// does. The value itself when it cannot be written.
Value storedForm(const Value& value, PropertyListFormat format = PropertyListFormat::Binary);

// A value decoded from the input with the given keys, as the text of an XML property-list file
// (empty when it cannot be stored): a well-formed store for a target that reads one.
std::string decodedPropertyListText(InputReader& reader, const std::vector<std::string>& keys);

// Answers data tasks with a scripted outcome at once, on the caller's thread; download tasks
// write the scripted body to a fresh temporary file and hand it over like a finished download.
class ScriptedTransfer : public Transfer {
 public:
  struct Outcome {
    std::optional<Bytes> data;
    std::optional<URLResponse> response;
    std::optional<NSError> error;
  };
  explicit ScriptedTransfer(std::string temporaryDirectory);

  void script(Outcome outcome);
  std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataCompletion completion) override;
  std::shared_ptr<URLSessionTask> downloadTask(DownloadRequest request,
                                               DownloadCompletion completion) override;
  void cancelAll() override {}

 private:
  std::string temporaryDirectory_;
  std::mutex mutex_;
  Outcome outcome_;
};

// A notification centre with no delivered notifications that answers at once.
class EmptyNotificationCenter : public NotificationCenter {
 public:
  void getDeliveredNotifications(DeliveredCompletion completion) override { completion({}); }
  void removeDeliveredNotifications(const std::vector<std::string>&) override {}
  Status addDeliveredNotification(const UNNotificationRequest&) override { return Status::ok(); }
  std::vector<UNNotification> deliveredNotifications() const override { return {}; }
};

// The process's temporary home (created on first use, removed when the process exits).
const std::string& home();

// The real Linux platform on home() with the scripted transfer and the empty centre swapped in.
struct FuzzPlatform {
  Platform platform;
  std::shared_ptr<ScriptedTransfer> transfer;
};
FuzzPlatform makeFuzzPlatform();

// Writes bytes to a file, creating its folder; ends the run when that fails (the harness, not
// the product, is broken then).
void writeFile(const std::string& path, std::string_view bytes);

// Aborts with a message when the invariant does not hold; libFuzzer records the input.
void require(bool condition, const char* what);

}  // namespace zelk::fuzz
