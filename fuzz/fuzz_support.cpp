/*
 * Turns raw fuzz bytes into values, property-list files and scripted answers. An InputReader moves
 * forward through the input and the decoders draw their choices from it, so the same input gives
 * the same Value. Platforms built here share the one folder from home(), while their transfer
 * answers from an outcome that a target sets beforehand with script. Failed checks, those on the
 * harness's own files included, end in require, which aborts the process.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <utility>

#include "zelkpush/features/value_cleanup.h"
#include "zelkpush/platform/file_system.h"
#include "zelkpush/base/property_list.h"
#include "zelkpush/platform/temporary_folder.h"

namespace zelk::fuzz {

std::uint8_t InputReader::byte() {
  return empty() ? 0 : data_[position_++];
}

std::uint64_t InputReader::u64() {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | byte();
  return value;
}

std::string InputReader::text(std::size_t maxLength) {
  // One length byte, or two (big-endian) when longer texts are allowed.
  std::size_t announced = byte();
  if (maxLength > 255) announced = (announced << 8) | byte();
  // The announced length is folded into the allowed range, then cut to what is left: with a
  // maximum of 64, a length byte of 70 gives 70 % 65 = 5 bytes, or 3 if only 3 remain.
  const std::size_t wanted = announced % (maxLength + 1);
  const std::size_t length = std::min(wanted, size_ - std::min(position_, size_));
  std::string result(reinterpret_cast<const char*>(data_) + position_, length);
  position_ += length;
  return result;
}

std::string InputReader::rest() {
  if (empty()) return {};
  std::string result(reinterpret_cast<const char*>(data_) + position_, size_ - position_);
  position_ = size_;
  return result;
}

namespace {

std::string decodeKey(InputReader& reader, const std::vector<std::string>& keys) {
  const std::uint8_t choice = reader.byte();
  // Choices 0 to 223 pick a listed key and the other 32 a random text, so listed names dominate.
  // With 7 keys, choice 10 gives keys[3]. The empty check also keeps the modulo from dividing by
  // zero.
  if (!keys.empty() && choice < 224) return keys[choice % keys.size()];
  return reader.text(16);
}

Value decodeNumber(InputReader& reader) {
  switch (reader.byte() % 8) {
    case 0:
      return Value(static_cast<std::int64_t>(reader.u64()));
    case 1:
      return Value(reader.u64());  // may exceed the signed range
    case 2:
      return Value(std::numeric_limits<std::int64_t>::min());
    case 3:
      return Value(std::numeric_limits<double>::quiet_NaN());
    case 4:
      return Value(reader.byte() % 2 ? std::numeric_limits<double>::infinity()
                                     : -std::numeric_limits<double>::infinity());
    case 5:
      return Value(static_cast<double>(static_cast<std::int64_t>(reader.u64())) / 7.0);
    case 6:
      return Value(1e300 * static_cast<double>(reader.byte()));
    default:
      return Value(static_cast<int>(reader.byte()) - 128);
  }
}

}  // namespace

Value decodeValue(InputReader& reader, const std::vector<std::string>& keys, int maxDepth) {
  // Spent input ends the recursion too: byte() then gives 0, which selects an object with a count
  // of 0.
  const std::uint8_t kind = reader.byte() % 9;
  const bool mayNest = maxDepth > 0;
  switch (kind) {
    case 0:
      if (mayNest) {
        Value object = Value::object();
        const int count = reader.byte() % 8;
        for (int i = 0; i < count && !reader.empty(); ++i) {
          // The key is read in a statement of its own, because an assignment evaluates its right
          // side first and the value's bytes would otherwise come before the key's. A repeated key
          // overwrites the earlier entry.
          std::string key = decodeKey(reader, keys);
          object[key] = decodeValue(reader, keys, maxDepth - 1);
        }
        return object;
      }
      return Value::object();
    case 1:
      if (mayNest) {
        Value array = Value::array();
        const int count = reader.byte() % 8;
        for (int i = 0; i < count && !reader.empty(); ++i) {
          array.push_back(decodeValue(reader, keys, maxDepth - 1));
        }
        return array;
      }
      return Value::array();
    case 2:
      return Value(reader.text(64));  // any bytes: invalid UTF-8 included
    case 3:
      return Value(decodeKey(reader, keys));
    case 4:
      return decodeNumber(reader);
    case 5:
      return Value(reader.byte() % 2 == 1);
    case 6:
      return Value(nullptr);
    case 7: {
      // Every other one a date (from seconds that may lie far outside what a file can hold).
      if (reader.byte() % 2 == 1) {
        return dateValue(static_cast<double>(static_cast<std::int64_t>(reader.u64())) / 1000.0);
      }
      const std::string bytes = reader.text(32);
      return Value::binary(Bytes(bytes.begin(), bytes.end()));
    }
    default:
      return Value(std::to_string(static_cast<std::int64_t>(reader.u64())));
  }
}

Value valueFromInput(const std::uint8_t* data, std::size_t size,
                     const std::vector<std::string>& keys) {
  // With exceptions off, a failed parse yields a discarded value; the literal null parses and is
  // returned. The fallback reader starts again at the first byte.
  Value parsed = Value::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) return parsed;
  InputReader reader(data, size);
  return decodeValue(reader, keys);
}

std::string decodedPropertyListText(InputReader& reader, const std::vector<std::string>& keys) {
  const auto storable = propertyListStorableValue(decodeValue(reader, keys));
  if (!storable) return {};
  const auto xml = propertyListBytes(*storable, PropertyListFormat::Xml, Limits{}.maxValueDepth,
                                     XmlUnholdable::Replace);
  return xml.bytes ? stringFromBytes(*xml.bytes) : std::string();
}

Value storedForm(const Value& value, PropertyListFormat format) {
  const auto written =
      propertyListBytes(value, format, Limits{}.maxValueDepth, XmlUnholdable::Replace);
  if (!written.bytes) return value;
  return propertyListFromBytes(*written.bytes).value_or(value);
}

ScriptedTransfer::ScriptedTransfer(std::string temporaryDirectory)
    : temporaryDirectory_(std::move(temporaryDirectory)) {}

void ScriptedTransfer::script(Outcome outcome) {
  // The outcome stays in place until the next call, so it answers any number of tasks, not just
  // the next one.
  std::lock_guard lock(mutex_);
  outcome_ = std::move(outcome);
}

std::shared_ptr<URLSessionTask> ScriptedTransfer::dataTask(URLRequest, DataCompletion completion) {
  Outcome outcome;
  {
    // Only the copy is made under the lock. The completion runs after its release, so it may start
    // another task or call script without deadlocking on the non-recursive mutex.
    std::lock_guard lock(mutex_);
    outcome = outcome_;
  }
  completion(std::move(outcome.data), std::move(outcome.response), std::move(outcome.error));
  return nullptr;
}

std::shared_ptr<URLSessionTask> ScriptedTransfer::downloadTask(DownloadRequest,
                                                               DownloadCompletion completion) {
  Outcome outcome;
  {
    std::lock_guard lock(mutex_);
    outcome = outcome_;
  }
  if (!outcome.data) {
    completion(std::nullopt, std::move(outcome.response), std::move(outcome.error));
    return nullptr;
  }
  // Like the real service: a private temporary file that is gone once the completion returned.
  std::string path = appendPathComponent(temporaryDirectory_, "fuzz-download-XXXXXX");
  // mkstemp writes the chosen name over the X's in path, so path names the real file afterwards.
  // The folder must already exist.
  const int fd = ::mkstemp(path.data());
  require(fd >= 0, "cannot create the temporary download file");
  const Bytes& body = *outcome.data;
  require(
      body.empty() || ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()),
      "cannot write the temporary download file");
  ::close(fd);
  // The completion must read or move the file before it returns. If it moved the file, the unlink
  // below finds nothing and its result is ignored.
  completion(path, std::move(outcome.response), std::move(outcome.error));
  ::unlink(path.c_str());
  return nullptr;
}

const std::string& home() {
  static const std::string path = [] {
    const std::string pattern = makeTemporaryFolder("zelkpush-fuzz").value_or("");
    require(!pattern.empty(), "cannot create the temporary home");
    // atexit takes a plain function without captures, so the path sits in a static. It is built
    // before the handler is registered, hence destroyed only after the handler has run.
    static std::string removeAtExit;
    removeAtExit = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return pattern;
  }();
  return path;
}

FuzzPlatform makeFuzzPlatform() {
  LinuxPlatformOptions options;
  options.home = home();
  FuzzPlatform result;
  result.platform = makeLinuxPlatform(options);
  result.transfer = std::make_shared<ScriptedTransfer>(appendPathComponent(home(), "tmp"));
  result.platform.transfer = result.transfer;
  result.platform.notificationCenter = std::make_shared<EmptyNotificationCenter>();
  return result;
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  require(file != nullptr, "cannot open a fuzz input file for writing");
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a failed write; it
  // also reports errors from flushing the buffer.
  require(std::fclose(file) == 0 && written, "cannot write a fuzz input file");
  // Runs rewrite the same file in place many times within one tick of the file clock, often
  // with the same size, and the stores trust an unchanged inode, size and time. Each write gets
  // a modification time of its own, as writes seconds apart would.
  static std::int64_t seconds = 1'000'000'000;
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ++seconds;
  // Dated after the close, since the flush would set the time anew. The first write gets second
  // 1'000'000'000, the next 1'000'000'001, whatever their paths.
  require(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, "cannot date a fuzz input file");
}

// abort skips the atexit handlers, so the temporary home is left on disk when a check fails.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace zelk::fuzz
