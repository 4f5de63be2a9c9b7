// Property lists in one place: this project's own reader and writer of both file forms, binary
// ("bplist00") and XML. Every kind a property list holds reads as a value and writes back as the
// same kind; a value a form cannot hold, or one nested deeper than the depth limit, makes a write
// fail without touching the old file, and bytes nested deeper than the limit read as no property
// list. Stateless: any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "zelkpush/base/limits.h"
#include "zelkpush/base/status.h"
#include "zelkpush/base/value.h"

namespace zelk {

inline constexpr std::size_t kDefaultMaxValueDepth = Limits{}.maxValueDepth;

// The two file forms. Binary holds every value exactly (dates as 64-bit seconds since 2001, texts
// with any character, UIDs); XML keeps dates to the second, years 1 to 9999, and cannot hold the
// control characters XML 1.0 forbids (U+0000-U+0008, U+000B, U+000C, U+000E-U+001F) nor U+FFFE
// and U+FFFF, not even as character references.
enum class PropertyListFormat { Binary, Xml };

// What an XML write does with a character XML cannot hold: refuse the whole write, or (for a
// store whose form must be XML and whose texts come from pushes) write U+FFFD in its place.
enum class XmlUnholdable { Refuse, Replace };

// Written bytes, or none and why not ("XML cannot hold the character U+000B", "a property list
// cannot hold null", "it nests deeper than 512 levels").
struct PropertyListWrite {
  std::optional<Bytes> bytes;
  std::string problem;
  // The bytes read back as another value: XML replaced a character or dropped a date's fraction.
  bool altered = false;
};

// Parses XML or binary property-list bytes: the value, or what is wrong, in words that follow the
// file's name: StatusCode::kUnreadable ("it is not a property list", "it is empty", ...) or
// kTooDeep ("it nests deeper than 512 levels").
Result<Value> readPropertyList(const Bytes& bytes, std::size_t maxDepth = kDefaultMaxValueDepth);
std::optional<Value> propertyListFromBytes(const Bytes& bytes,
                                           std::size_t maxDepth = kDefaultMaxValueDepth);
// The form of property-list bytes by their first bytes: binary starts "bplist", anything else is
// taken for XML.
PropertyListFormat propertyListFormatOf(const Bytes& bytes);

PropertyListWrite propertyListBytes(const Value& value, PropertyListFormat format,
                                    std::size_t maxDepth = kDefaultMaxValueDepth,
                                    XmlUnholdable unholdable = XmlUnholdable::Refuse);
// The XML text of each entry of a dictionary as a store last wrote it. A store that rewrites a
// dictionary with most of its entries unchanged (the extension log: fifty entries, one new at
// each push) hands the same one to every write, and an entry that is the same, kind for kind, is
// copied as printed instead of printed again. Not locked: its store uses it under its own lock.
struct XmlEntryTexts {
  struct Printed {
    Value value;       // the entry as printed
    std::string text;  // its key and value elements, one level in
    bool altered = false;
  };
  std::map<std::string, Printed, std::less<>> entries;
  std::size_t maxDepth = 0;
  XmlUnholdable unholdable = XmlUnholdable::Refuse;
};

// The same bytes as above; a dictionary in XML reuses the entries `texts` kept from the last
// write, and `texts` then holds this write's.
PropertyListWrite propertyListBytes(const Value& value, PropertyListFormat format,
                                    std::size_t maxDepth, XmlUnholdable unholdable,
                                    XmlEntryTexts& texts);
// XML form; none when the value holds something XML cannot, or nests too deep.
std::optional<Bytes> xmlPropertyListFromValue(const Value& value,
                                              std::size_t maxDepth = kDefaultMaxValueDepth);
// A date both forms can hold: years 1 to 9999 (XML's four-digit years).
bool isWritablePropertyListDate(double secondsSince1970);

// A store file's bytes: a dictionary, or unreadable and why (including "its root is an array, not
// a dictionary").
Result<Value> propertyListStoreFromBytes(const Bytes& bytes,
                                         std::size_t maxDepth = kDefaultMaxValueDepth);

}  // namespace zelk
