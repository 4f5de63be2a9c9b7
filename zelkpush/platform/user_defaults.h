// A key-value settings store kept as one property-list file (an app-group suite or the
// extension's standard store, written in the binary form as the platform keeps user defaults; or a
// store whose form is XML, such as the extension log). Every read sees the file as it is now, so
// another process's writes are seen, but the file is parsed again only when it changed since the
// last read; every write is an atomic read-modify-write. Any thread may call; calls are serialised
// within the process.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zelkpush/base/property_list.h"
#include "zelkpush/base/status.h"
#include "zelkpush/base/value.h"
#include "zelkpush/platform/file_snapshot.h"
#include "zelkpush/platform/file_system.h"

namespace zelk {

// A stored value as stringForKey gives it: a string as is, a number as its text; none for other
// kinds. For readers that hold a dictionary read from the store already.
std::optional<std::string> defaultsStringValue(const Value& value);

class UserDefaults {
 public:
  // How the file is written and how deep it may nest. Reads take either form; a write is in
  // `format`, and an XML store replaces (or refuses) what XML cannot hold as `unholdable` says.
  struct Options {
    PropertyListFormat format = PropertyListFormat::Binary;
    XmlUnholdable unholdable = XmlUnholdable::Refuse;
    std::size_t maxDepth = kDefaultMaxValueDepth;  // the platform's Limits::maxValueDepth
  };
  UserDefaults(std::shared_ptr<FileSystem> files, std::string path);
  UserDefaults(std::shared_ptr<FileSystem> files, std::string path, Options options);

  std::optional<Value> objectForKey(const std::string& key) const;
  // A string as is, a number as its text; none for other kinds.
  std::optional<std::string> stringForKey(const std::string& key) const;
  // A number, or a text parsed as a double; 0 when absent.
  double doubleForKey(const std::string& key) const;
  // A failure leaves the store as it was: a value the store's form cannot hold, a store whose
  // lock cannot be taken, a write that failed ("cannot write <path>: " and the file system's
  // reason).
  Status setObject(const Value& value, const std::string& key);
  Status setDouble(double value, const std::string& key);
  Status removeObjectForKey(const std::string& key);
  // How a write reaches the disk. Settings and state wait until the disk has them; a diagnostic
  // record whose newest entry may be lost on a power cut is only replaced atomically, sparing
  // the two waits for the disk (file and folder) that dominate a small write's cost.
  enum class Durability { Durable, AtomicOnly };
  // One read-modify-write of the whole store, locked against every other writer (other processes
  // included): change gets the stored dictionary (empty when the file is missing or unreadable)
  // and answers whether to write it back; a change that answers false must leave the dictionary
  // as it was. An unreadable file is first moved aside to "<path>.corrupt" (never written over;
  // it goes back when the write then fails). Fails as setObject does.
  Status updateDictionary(const std::function<bool(Value&)>& change,
                          Durability durability = Durability::Durable);
  // The whole store as a dictionary (empty when the file is missing or unreadable).
  Value dictionaryRepresentation() const;
  // The store as read: its dictionary, or why not, telling a missing file (StatusCode::kNotFound)
  // from one that cannot be read (kUnreadable or kTooDeep, and what is wrong with it).
  Result<Value> read() const;

  // For tools that change a store another program owns: like setObject and removeObjectForKey,
  // but a store file that exists and cannot be read is left exactly as it is. Done when the
  // change was written, else why not: kUnreadable (what is wrong with the file, "it is not a
  // property list"), kUnstorable (what the store's form cannot hold), or kUnwritable (why the
  // lock or the write failed, "cannot rename the temporary file into place: ...", with the
  // system's error number when one stands behind it).
  Status setObjectKeepingUnreadable(const Value& value, const std::string& key);
  Status removeObjectKeepingUnreadable(const std::string& key);
  const std::string& path() const { return path_; }

 private:
  // What an unreadable store file becomes on a write: the extension's own stores start afresh
  // (the file then holds what the write stored), a tool's writes keep it.
  enum class Unreadable { StartAfresh, Keep };
  // Done, or kUnreadable, kUnstorable or kUnwritable as setObjectKeepingUnreadable says.
  Status update(const std::function<bool(Value&)>& change, Unreadable unreadable,
                Durability durability = Durability::Durable);
  // The store as it is now, parsed again only when the file changed; the caller holds mutex_.
  const Result<Value>& currentLocked() const;
  // The store read from its bytes; no value for a missing or unreadable file.
  Result<Value> parse(const std::optional<Bytes>& bytes) const;

  // The store's bytes for a dictionary, or why it cannot be written.
  PropertyListWrite serialise(const Value& dict) const;

  std::shared_ptr<FileSystem> files_;
  std::string path_;
  Options options_;
  mutable std::mutex mutex_;
  mutable FileSnapshot<Result<Value>> snapshot_;  // guarded by mutex_
  XmlEntryTexts xmlEntries_;                      // of the last write; guarded by mutex_
};

}  // namespace zelk
