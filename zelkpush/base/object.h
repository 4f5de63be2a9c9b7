// The root of the shared objects the cache holds (decoded avatars and plain byte buffers). Objects
// are immutable once made and shared through std::shared_ptr, so any thread may read them.
#pragma once

#include <memory>
#include <optional>

#include "zelkpush/base/value.h"

namespace zelk {

class Object {
 public:
  virtual ~Object() = default;
  // The object's length in bytes when it is a byte buffer; none for every other kind.
  virtual std::optional<std::uint64_t> byteLength() const { return std::nullopt; }
};

// A byte buffer held as an object.
class DataObject : public Object {
 public:
  explicit DataObject(Bytes bytes) : bytes_(std::move(bytes)) {}
  const Bytes& bytes() const { return bytes_; }
  std::optional<std::uint64_t> byteLength() const override { return bytes_.size(); }

 private:
  Bytes bytes_;
};

using ObjectPtr = std::shared_ptr<const Object>;

}  // namespace zelk
