// An app's strings table (its Localizable.strings): the texts a device shows for the localisation
// keys of a push ("title-loc-key", "loc-key", ...), and the filling of "%@" places from the push's
// arguments. Plain values and pure functions: any thread; one table must not be written by two.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zelkpush/base/status.h"
#include "zelkpush/base/value.h"

namespace zelk {

class StringsTable {
 public:
  StringsTable() = default;
  explicit StringsTable(std::map<std::string, std::string> entries);

  // Reads a table from the bytes of a Localizable.strings text file (UTF-8 or UTF-16 with a byte
  // order mark), an XML or binary property list, or a JSON object; entries whose value is not
  // text are left out. StatusCode::kUnreadable, with a one-line reason, when the bytes are none of
  // these. (Reading a table from a file: platform/strings_file.h.)
  static Result<StringsTable> fromBytes(const Bytes& bytes);

  std::optional<std::string> lookup(const std::string& key) const;
  // The text a device shows: the table's format for the key, or the key itself as the format
  // when the table does not hold it, with its places filled from args.
  std::string localized(const std::string& key, const std::vector<std::string>& args) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, std::string> entries_;
};

// Fills "%@" (the next argument) and "%1$@" (the first) places and turns "%%" into "%"; a place
// without an argument becomes empty text, and any other "%" sequence is kept as written.
std::string formatLocalizedString(const std::string& format, const std::vector<std::string>& args);

}  // namespace zelk
