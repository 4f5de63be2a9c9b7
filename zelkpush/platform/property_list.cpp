#include "zelkpush/platform/property_list.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace zelk {
namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of property-list dates.
constexpr double kPlistDateOffset = 978307200.0;

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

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

Value valueFromNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      Value dict = Value::object();
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
        if (!item) {
          std::free(key);
          break;
        }
        dict[key ? key : ""] = valueFromNode(item);
        std::free(key);
      }
      std::free(iter);
      return dict;
    }
    case PLIST_ARRAY: {
      Value array = Value::array();
      const std::uint32_t size = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < size; ++i) {
        array.push_back(valueFromNode(plist_array_get_item(node, i)));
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
      return Value(kPlistDateOffset + seconds + micros / 1e6);
    }
    default:
      return Value();
  }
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
std::string withoutNul(const std::string& text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string result;
  result.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\0') {
      result += "\xEF\xBF\xBD";
    } else {
      result += c;
    }
  }
  return result;
}

// None when the value (or anything inside it) cannot be held by a property list.
PlistPtr nodeFromValue(const Value& value) {
  switch (value.type()) {
    case Value::value_t::object: {
      PlistPtr dict(plist_new_dict());
      for (const auto& [key, item] : value.items()) {
        PlistPtr child = nodeFromValue(item);
        if (!child) return nullptr;
        plist_dict_set_item(dict.get(), withoutNul(key).c_str(), child.release());
      }
      return dict;
    }
    case Value::value_t::array: {
      PlistPtr array(plist_new_array());
      for (const auto& item : value) {
        PlistPtr child = nodeFromValue(item);
        if (!child) return nullptr;
        plist_array_append_item(array.get(), child.release());
      }
      return array;
    }
    case Value::value_t::string:
      return PlistPtr(plist_new_string(withoutNul(value.get_ref<const std::string&>()).c_str()));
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
      const auto& bytes = value.get_binary();
      return PlistPtr(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    default:  // null, discarded
      return nullptr;
  }
}

}  // namespace

std::optional<Value> propertyListFromBytes(const Bytes& bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  plist_t root = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  PlistPtr owner(root);
  return valueFromNode(root);
}

std::optional<Bytes> xmlPropertyListFromValue(const Value& value) {
  PlistPtr root = nodeFromValue(value);
  if (!root) return std::nullopt;
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  if (!xml) return std::nullopt;
  Bytes bytes(xml, xml + length);
  plist_to_xml_free(xml);
  return bytes;
}

std::optional<Value> readPropertyListDictionary(const FileSystem& files, const std::string& path) {
  const auto bytes = files.readFile(path);
  if (!bytes) return std::nullopt;
  auto value = propertyListFromBytes(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

bool writePropertyListDictionary(FileSystem& files, const std::string& path, const Value& dict) {
  if (!dict.is_object()) return false;
  const auto bytes = xmlPropertyListFromValue(dict);
  if (!bytes) return false;
  return files.writeFileAtomically(path, *bytes);
}

}  // namespace zelk
