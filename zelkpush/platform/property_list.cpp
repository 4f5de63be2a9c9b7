#include "zelkpush/platform/property_list.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace zelk {
namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of property-list dates.
constexpr double kPlistDateOffset = 978307200.0;

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// libplist 2.2 reads and frees nested containers by recursion, and a binary property list may
// refer to one container many times, which its reader copies out in full (a 200-byte file can
// stand for 2^40 values). So the bytes are checked before libplist sees them: the nesting must
// stay within the limit (with room for the <plist> element and a leaf), and a binary list must
// not stand for more values than it has bytes. The exact depth is checked again on conversion.
constexpr std::size_t kScanSlack = 2;

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

enum class Shape { Fine, TooDeep, TooManyValues, Cycle, Malformed };

// Element nesting of XML text: comments, processing instructions, CDATA and declarations are
// skipped; a closing tag must match the open element (libplist refuses other text too).
Shape xmlShape(std::string_view text, std::size_t maxElements) {
  std::vector<std::string_view> open;
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    auto skipTo = [&](std::string_view end) {
      const auto found = text.find(end, at);
      at = found == std::string_view::npos ? text.size() : found + end.size();
    };
    if (startsWith(text, at, "<!--")) {
      skipTo("-->");
      continue;
    }
    if (startsWith(text, at, "<![CDATA[")) {
      skipTo("]]>");
      continue;
    }
    if (startsWith(text, at, "<?")) {
      skipTo("?>");
      continue;
    }
    if (startsWith(text, at, "<!")) {
      skipTo(">");
      continue;
    }
    const bool closing = startsWith(text, at, "</");
    const std::size_t nameStart = at + (closing ? 2 : 1);
    std::size_t nameEnd = nameStart;
    while (nameEnd < text.size() && !std::strchr(" \t\r\n/>", text[nameEnd])) ++nameEnd;
    const std::string_view name = text.substr(nameStart, nameEnd - nameStart);
    // Like libplist, a quoted attribute value may hold ">".
    std::size_t tagEnd = nameEnd;
    while (tagEnd < text.size() && text[tagEnd] != '>') {
      if (text[tagEnd] == '"' || text[tagEnd] == '\'') {
        tagEnd = text.find(text[tagEnd], tagEnd + 1);
        // Unfinished: libplist refuses it.
        if (tagEnd == std::string_view::npos) return Shape::Fine;
      }
      ++tagEnd;
    }
    if (tagEnd >= text.size()) return Shape::Fine;
    const bool empty = text[tagEnd - 1] == '/';
    at = tagEnd + 1;
    if (closing) {
      if (open.empty() || open.back() != name) return Shape::Malformed;
      open.pop_back();
    } else if (!empty) {
      open.push_back(name);
      if (open.size() > maxElements) return Shape::TooDeep;
    }
  }
  return Shape::Fine;
}

// A big-endian unsigned number of `size` bytes at `at`; none past the end.
std::optional<std::uint64_t> bigEndian(const Bytes& bytes, std::uint64_t at, std::uint64_t size) {
  if (size == 0 || size > 8 || at > bytes.size() || size > bytes.size() - at) return std::nullopt;
  std::uint64_t number = 0;
  for (std::uint64_t i = 0; i < size; ++i) number = (number << 8) | bytes[at + i];
  return number;
}

// A binary property-list object as far as nesting goes: whether it is a container, and its
// references (the elements of an array or set, the keys and then the values of a dictionary).
// None when the object cannot be read.
struct BinaryLayout {
  const Bytes& bytes;
  std::uint64_t offsetSize;
  std::uint64_t refSize;
  std::uint64_t objectCount;
  std::uint64_t offsetTable;
};

struct BinaryObject {
  bool container = false;
  std::vector<std::uint64_t> references;
};

// Where an object starts; none past the end.
std::optional<std::uint64_t> objectOffset(const BinaryLayout& layout, std::uint64_t object) {
  const auto offset =
      bigEndian(layout.bytes, layout.offsetTable + object * layout.offsetSize, layout.offsetSize);
  if (!offset || *offset >= layout.bytes.size()) return std::nullopt;
  return offset;
}

// The count of the object at `offset` (elements, or a text's characters): its marker's low four
// bits, or the integer object that follows when they are all set; and where its contents start.
struct Counted {
  std::uint64_t count;
  std::uint64_t start;
};

std::optional<Counted> countedObject(const Bytes& bytes, std::uint64_t offset) {
  Counted counted{bytes[offset] & 0x0Fu, offset + 1};
  if (counted.count != 0x0F) return counted;
  if (counted.start >= bytes.size() || (bytes[counted.start] >> 4) != 0x1) return std::nullopt;
  const std::uint64_t size = std::uint64_t{1} << (bytes[counted.start] & 0x0F);
  const auto number = bigEndian(bytes, counted.start + 1, size);
  if (!number) return std::nullopt;
  return Counted{*number, counted.start + 1 + size};
}

// libplist 2.2 stops the whole process (a failed assertion) when it hands out a dictionary key
// holding a NUL character, so such a key makes the file unreadable before libplist sees it.
bool isKeyHoldingNul(const BinaryLayout& layout, std::uint64_t object) {
  const auto offset = objectOffset(layout, object);
  if (!offset) return false;  // refused as an object of its own
  const std::uint8_t kind = layout.bytes[*offset] >> 4;
  const std::uint64_t unit = kind == 0x5 || kind == 0x7 ? 1
                             : kind == 0x6              ? 2
                                                        : 0;  // ASCII, UTF-8, UTF-16
  const auto counted = unit ? countedObject(layout.bytes, *offset) : std::nullopt;
  if (!counted || counted->count > layout.bytes.size()) return false;
  const std::uint64_t end =
      std::min<std::uint64_t>(counted->start + counted->count * unit, layout.bytes.size());
  for (std::uint64_t at = counted->start; at + unit <= end; at += unit) {
    if (layout.bytes[at] == 0 && layout.bytes[at + unit - 1] == 0) return true;
  }
  return false;
}

std::optional<BinaryObject> binaryObject(const BinaryLayout& layout, std::uint64_t object) {
  const auto offset = objectOffset(layout, object);
  if (!offset) return std::nullopt;
  const std::uint8_t kind = layout.bytes[*offset] >> 4;
  std::uint64_t perEntry = 0;
  if (kind == 0xA || kind == 0xC) perEntry = 1;  // array, set
  if (kind == 0xD) perEntry = 2;                 // dictionary: keys, then values
  if (perEntry == 0) return BinaryObject{};
  const auto counted = countedObject(layout.bytes, *offset);
  if (!counted) return std::nullopt;
  const auto [count, start] = *counted;
  if (count > layout.bytes.size() || perEntry * count * layout.refSize > layout.bytes.size()) {
    return std::nullopt;
  }
  BinaryObject result{true, {}};
  result.references.reserve(perEntry * count);
  for (std::uint64_t i = 0; i < perEntry * count; ++i) {
    const auto reference = bigEndian(layout.bytes, start + i * layout.refSize, layout.refSize);
    if (!reference || *reference >= layout.objectCount) return std::nullopt;
    // A dictionary's first `count` references are its keys.
    if (kind == 0xD && i < count && isKeyHoldingNul(layout, *reference)) return std::nullopt;
    result.references.push_back(*reference);
  }
  return result;
}

// Walks the object graph from the top object once, without recursion: each object's nesting and
// the number of values it stands for are computed from its references.
Shape binaryShape(const Bytes& bytes, std::size_t maxNesting) {
  constexpr std::size_t kTrailerSize = 32;
  if (bytes.size() < 8 + kTrailerSize) return Shape::Fine;  // too short: libplist refuses it
  const std::uint64_t trailer = bytes.size() - kTrailerSize;
  const std::uint64_t offsetSize = bytes[trailer + 6];
  const std::uint64_t refSize = bytes[trailer + 7];
  const auto objectCount = bigEndian(bytes, trailer + 8, 8);
  const auto topObject = bigEndian(bytes, trailer + 16, 8);
  const auto offsetTable = bigEndian(bytes, trailer + 24, 8);
  if (!objectCount || !topObject || !offsetTable || offsetSize == 0 || offsetSize > 8 ||
      refSize == 0 || refSize > 8 || *objectCount > bytes.size() || *topObject >= *objectCount) {
    return Shape::Fine;  // not a binary list libplist would read
  }
  const BinaryLayout layout{bytes, offsetSize, refSize, *objectCount, *offsetTable};
  const std::uint64_t valueBudget = bytes.size();

  enum class State : std::uint8_t { Unseen, Open, Done };
  std::vector<State> state(*objectCount, State::Unseen);
  std::vector<std::uint64_t> nesting(*objectCount, 0);
  std::vector<std::uint64_t> values(*objectCount, 0);
  struct Frame {
    std::uint64_t object;
    BinaryObject content;
    std::size_t next = 0;
  };
  std::vector<Frame> path;
  auto open = [&](std::uint64_t object) {
    auto content = binaryObject(layout, object);
    if (!content) return false;
    state[object] = State::Open;
    path.push_back({object, std::move(*content)});
    return path.size() <= maxNesting;
  };
  // An object that cannot be read (an offset or a reference past the end) makes the whole file
  // malformed: libplist 2.2 reads past such a reference instead of refusing the file, and the
  // objects it then reaches were never counted.
  if (!open(*topObject)) return path.empty() ? Shape::Malformed : Shape::TooDeep;
  while (!path.empty()) {
    Frame& frame = path.back();
    const auto& references = frame.content.references;
    if (frame.next == references.size()) {
      std::uint64_t deepest = 0;
      std::uint64_t total = 1;
      for (std::uint64_t child : references) {
        deepest = std::max(deepest, nesting[child]);
        total += values[child];
        if (total > valueBudget) return Shape::TooManyValues;
      }
      nesting[frame.object] = deepest + (frame.content.container ? 1 : 0);
      values[frame.object] = total;
      state[frame.object] = State::Done;
      path.pop_back();
      continue;
    }
    const std::uint64_t child = references[frame.next++];
    if (state[child] == State::Open) return Shape::Cycle;
    if (state[child] == State::Done) {
      // Met before on a shorter path: its nesting counts from here too.
      if (path.size() + nesting[child] > maxNesting) return Shape::TooDeep;
    } else if (const std::size_t before = path.size(); !open(child)) {
      return path.size() == before ? Shape::Malformed : Shape::TooDeep;
    }
  }
  return Shape::Fine;
}

// What keeps libplist from being given the bytes; empty when nothing does.
std::string shapeProblem(const Bytes& bytes, std::size_t maxDepth) {
  const std::string tooDeep = "it nests deeper than " + std::to_string(maxDepth) + " levels";
  static constexpr std::string_view kBinaryMagic = "bplist";
  const bool binary = bytes.size() >= kBinaryMagic.size() &&
                      std::memcmp(bytes.data(), kBinaryMagic.data(), kBinaryMagic.size()) == 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const Shape shape =
      binary ? binaryShape(bytes, maxDepth + kScanSlack) : xmlShape(text, maxDepth + kScanSlack);
  switch (shape) {
    case Shape::Fine:
      return {};
    case Shape::TooDeep:
      return tooDeep;
    case Shape::TooManyValues:
      return "it refers to its containers so often that it stands for more values than it has "
             "bytes";
    case Shape::Cycle:
      return "it holds a container inside itself";
    case Shape::Malformed:
      return "it is not a property list";
  }
  return {};
}

// libplist 2.2 keeps integers as 64-bit patterns and exposes no sign; an unsigned value above the
// signed range prints without a minus sign, which tells the two apart.
bool isUnsignedAboveSignedRange(plist_t node, std::uint64_t bits) {
  if (bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (!xml) return false;
  const std::string text(xml, length);
  plist_to_xml_free(xml);
  const auto open = text.find("<integer>");
  return open != std::string::npos && text.compare(open + 9, 1, "-") != 0;
}

// None when the node nests containers deeper than `depthLeft` allows.
std::optional<Value> valueFromNode(plist_t node, std::size_t depthLeft) {
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      if (depthLeft == 0) return std::nullopt;
      Value dict = Value::object();
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      bool complete = true;
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
        if (!item) {
          std::free(key);
          break;
        }
        auto child = valueFromNode(item, depthLeft - 1);
        if (child) dict[key ? key : ""] = std::move(*child);
        std::free(key);
        if (!child) {
          complete = false;
          break;
        }
      }
      std::free(iter);
      if (!complete) return std::nullopt;
      return dict;
    }
    case PLIST_ARRAY: {
      if (depthLeft == 0) return std::nullopt;
      Value array = Value::array();
      const std::uint32_t size = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < size; ++i) {
        auto child = valueFromNode(plist_array_get_item(node, i), depthLeft - 1);
        if (!child) return std::nullopt;
        array.push_back(std::move(*child));
      }
      return array;
    }
    case PLIST_BOOLEAN:
      return Value(plist_bool_val_is_true(node) != 0);
    case PLIST_UINT: {
      std::uint64_t bits = 0;
      plist_get_uint_val(node, &bits);
      if (isUnsignedAboveSignedRange(node, bits)) return Value(bits);
      return Value(static_cast<std::int64_t>(bits));
    }
    case PLIST_UID: {
      std::uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      return Value(uid);
    }
    case PLIST_REAL: {
      double real = 0;
      plist_get_real_val(node, &real);
      return Value(real);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return Value(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* data = plist_get_data_ptr(node, &length);
      const auto* begin = reinterpret_cast<const std::uint8_t*>(data);
      return Value::binary(Bytes(begin, begin ? begin + length : begin));
    }
    case PLIST_DATE: {
      std::int32_t seconds = 0;
      std::int32_t micros = 0;
      plist_get_date_val(node, &seconds, &micros);
      return dateValue(kPlistDateOffset + seconds + micros / 1e6);
    }
    default:
      return Value();
  }
}

// libplist 2.2 holds a date as whole seconds since 2001 (32 bits) and microseconds; none for a
// date outside that range.
struct PlistDate {
  std::int32_t seconds = 0;
  std::int32_t micros = 0;
};

std::optional<PlistDate> plistDate(double secondsSince1970) {
  const double since2001 = secondsSince1970 - kPlistDateOffset;
  if (!std::isfinite(since2001)) return std::nullopt;
  double whole = std::floor(since2001);
  auto micros = static_cast<std::int32_t>(std::lround((since2001 - whole) * 1e6));
  if (micros >= 1000000) {
    whole += 1;
    micros = 0;
  }
  if (whole < std::numeric_limits<std::int32_t>::min() ||
      whole > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return PlistDate{static_cast<std::int32_t>(whole), micros};
}

plist_t dateNode(double secondsSince1970) {
  const auto date = plistDate(secondsSince1970);
  return date ? plist_new_date(date->seconds, date->micros) : nullptr;
}

// An unsigned value above the signed range: libplist 2.2 only keeps it unsigned when it parsed
// it, so it is made by parsing a one-integer document.
plist_t unsignedNode(std::uint64_t value) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><integer>" +
      std::to_string(value) + "</integer></plist>";
  plist_t node = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
  return node;
}

// libplist takes texts as C strings, so a NUL would silently cut the text short (and "5\0 7"
// would be stored as "5"). Each NUL becomes U+FFFD instead, the mark of an unusable character.
// The text itself is handed over when it holds no NUL (nearly always), else a copy in `spare`.
const char* withoutNul(const std::string& text, std::string& spare) {
  if (text.find('\0') == std::string::npos) return text.c_str();
  spare.clear();
  spare.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\0') {
      spare += "\xEF\xBF\xBD";
    } else {
      spare += c;
    }
  }
  return spare.c_str();
}

// None when the value (or anything inside it) cannot be held by a property list, or when it nests
// containers deeper than `depthLeft` allows.
PlistPtr nodeFromValue(const Value& value, std::size_t depthLeft) {
  switch (value.type()) {
    case Value::value_t::object: {
      if (depthLeft == 0) return nullptr;
      PlistPtr dict(plist_new_dict());
      for (const auto& [key, item] : value.items()) {
        PlistPtr child = nodeFromValue(item, depthLeft - 1);
        if (!child) return nullptr;
        std::string spare;
        plist_dict_set_item(dict.get(), withoutNul(key, spare), child.release());
      }
      return dict;
    }
    case Value::value_t::array: {
      if (depthLeft == 0) return nullptr;
      PlistPtr array(plist_new_array());
      for (const auto& item : value) {
        PlistPtr child = nodeFromValue(item, depthLeft - 1);
        if (!child) return nullptr;
        plist_array_append_item(array.get(), child.release());
      }
      return array;
    }
    case Value::value_t::string: {
      std::string spare;
      return PlistPtr(plist_new_string(withoutNul(value.get_ref<const std::string&>(), spare)));
    }
    case Value::value_t::boolean:
      return PlistPtr(plist_new_bool(value.get<bool>() ? 1 : 0));
    case Value::value_t::number_integer:
      return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(value.get<std::int64_t>())));
    case Value::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return PlistPtr(unsignedNode(number));
      }
      return PlistPtr(plist_new_uint(number));
    }
    case Value::value_t::number_float: {
      const double real = value.get<double>();
      if (!std::isfinite(real)) return nullptr;  // XML has no spelling for them
      return PlistPtr(plist_new_real(real));
    }
    case Value::value_t::binary: {
      if (const auto date = dateSeconds(value)) return PlistPtr(dateNode(*date));
      const auto& bytes = value.get_binary();
      return PlistPtr(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    default:  // null, discarded
      return nullptr;
  }
}

}  // namespace

PropertyListRead readPropertyList(const Bytes& bytes, std::size_t maxDepth) {
  if (bytes.empty()) return {std::nullopt, "it is empty"};
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return {std::nullopt, "it is too large"};
  }
  if (std::string problem = shapeProblem(bytes, maxDepth); !problem.empty()) {
    return {std::nullopt, std::move(problem)};
  }
  plist_t root = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::uint32_t>(bytes.size()), &root);
  if (!root) return {std::nullopt, "it is not a property list"};
  PlistPtr owner(root);
  auto value = valueFromNode(root, maxDepth);
  if (!value) return {std::nullopt, "it nests deeper than " + std::to_string(maxDepth) + " levels"};
  return {std::move(value), {}};
}

std::optional<Value> propertyListFromBytes(const Bytes& bytes, std::size_t maxDepth) {
  return readPropertyList(bytes, maxDepth).value;
}

bool isWritablePropertyListDate(double secondsSince1970) {
  return plistDate(secondsSince1970).has_value();
}

std::optional<Bytes> xmlPropertyListFromValue(const Value& value, std::size_t maxDepth) {
  // Measured first without recursion, so a value of any depth is refused safely.
  if (!isWithinDepth(value, maxDepth)) return std::nullopt;
  PlistPtr root = nodeFromValue(value, maxDepth);
  if (!root) return std::nullopt;
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  if (!xml) return std::nullopt;
  Bytes bytes(xml, xml + length);
  plist_to_xml_free(xml);
  return bytes;
}

PropertyListRead readPropertyListStore(const FileSystem& files, const std::string& path,
                                       std::size_t maxDepth) {
  if (!files.fileExists(path)) return {std::nullopt, {}};
  const auto bytes = files.readFile(path);
  if (!bytes) return {std::nullopt, "it cannot be read"};
  return propertyListStoreFromBytes(*bytes, maxDepth);
}

PropertyListRead propertyListStoreFromBytes(const Bytes& bytes, std::size_t maxDepth) {
  auto read = readPropertyList(bytes, maxDepth);
  if (read.value && !read.value->is_object()) {
    const char* kind = read.value->is_array() ? "an array" : "a single value";
    return {std::nullopt, std::string("its root is ") + kind + ", not a dictionary"};
  }
  return read;
}

std::optional<Value> readPropertyListDictionary(const FileSystem& files, const std::string& path,
                                                std::size_t maxDepth) {
  return readPropertyListStore(files, path, maxDepth).value;
}

Status writePropertyListDictionary(FileSystem& files, const std::string& path, const Value& dict,
                                   std::size_t maxDepth) {
  if (!dict.is_object()) return Status::failure("only a dictionary is stored");
  const auto bytes = xmlPropertyListFromValue(dict, maxDepth);
  if (!bytes) return Status::failure("a property list cannot hold the value");
  return files.writeFileAtomically(path, *bytes);
}

}  // namespace zelk
