// Values, JSON texts and property-list files nested far deeper than the depth limit, built
// without recursion (so the tests themselves cannot overflow the stack), for the tests that show
// every reader refuses them. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zelkpush/base/value.h"

namespace zelk::testing {

// `levels` containers nested inside one another around `innermost`: arrays, or dictionaries
// whose only key is "k".
inline Value deepValue(std::size_t levels, bool dictionaries = false,
                       Value innermost = Value("leaf")) {
  if (levels == 0) return innermost;
  Value root = dictionaries ? Value::object() : Value::array();
  Value* inner = &root;
  for (std::size_t i = 1; i < levels; ++i) {
    Value next = dictionaries ? Value::object() : Value::array();
    if (dictionaries) {
      inner = &((*inner)["k"] = std::move(next));
    } else {
      inner->push_back(std::move(next));
      inner = &inner->back();
    }
  }
  if (dictionaries) {
    (*inner)["k"] = std::move(innermost);
  } else {
    inner->push_back(std::move(innermost));
  }
  return root;
}

// JSON text of `levels` nested arrays or dictionaries ({"k":{"k":...}}) around a text.
inline std::string deepJsonText(std::size_t levels, bool dictionaries = false) {
  std::string text;
  text.reserve(levels * (dictionaries ? 7 : 2) + 8);
  for (std::size_t i = 0; i < levels; ++i) text += dictionaries ? "{\"k\":" : "[";
  text += "\"leaf\"";
  for (std::size_t i = 0; i < levels; ++i) text += dictionaries ? "}" : "]";
  return text;
}

// An XML property list whose root dictionary holds `key`, with `levels` nested arrays below it.
inline std::string deepXmlPlist(std::size_t levels, const std::string& key = "k") {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" + key +
      "</key>";
  text.reserve(text.size() + levels * 15 + 64);
  for (std::size_t i = 0; i < levels; ++i) text += "<array>";
  text += "<string>leaf</string>";
  for (std::size_t i = 0; i < levels; ++i) text += "</array>";
  return text + "</dict></plist>\n";
}

namespace detail {

inline void appendBigEndian(std::string& out, std::uint64_t number, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
}

// A binary property list from its objects (each already encoded, references 4 bytes wide),
// the first object being the top one.
inline std::string binaryPlist(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const std::uint64_t table = out.size();
  for (std::uint64_t offset : offsets) appendBigEndian(out, offset, 4);
  out.append(6, '\0');
  out.push_back(4);  // offset size
  out.push_back(4);  // reference size
  appendBigEndian(out, objects.size(), 8);
  appendBigEndian(out, 0, 8);  // top object
  appendBigEndian(out, table, 8);
  return out;
}

inline std::string arrayObject(const std::vector<std::uint32_t>& references) {
  std::string object(1, static_cast<char>(0xA0 | references.size()));
  for (std::uint32_t reference : references) appendBigEndian(object, reference, 4);
  return object;
}

}  // namespace detail

// A binary property list: a dictionary {"k": [[[...]]]} with `levels` nested arrays.
inline std::string deepBinaryPlist(std::size_t levels) {
  std::vector<std::string> objects;
  // 0: the root dictionary, 1: its key, 2..: the arrays, each holding the next; the last empty.
  std::string root(1, static_cast<char>(0xD1));
  detail::appendBigEndian(root, 1, 4);
  detail::appendBigEndian(root, 2, 4);
  objects.push_back(root);
  objects.push_back(std::string("\x51k", 2));  // ASCII text "k"
  for (std::size_t i = 0; i < levels; ++i) {
    const bool last = i + 1 == levels;
    objects.push_back(last ? detail::arrayObject({})
                           : detail::arrayObject({static_cast<std::uint32_t>(objects.size() + 1)}));
  }
  return detail::binaryPlist(objects);
}

// A binary property list of a few hundred bytes that stands for 2^levels values: each array
// refers twice to the next one. A reader that copies references out in full never finishes.
// With strayReference, the first array also holds a reference past the last object.
inline std::string repeatedReferenceBinaryPlist(std::size_t levels, bool strayReference = false) {
  std::vector<std::string> objects;
  std::string root(1, static_cast<char>(0xD1));
  detail::appendBigEndian(root, 1, 4);
  detail::appendBigEndian(root, 2, 4);
  objects.push_back(root);
  objects.push_back(std::string("\x51k", 2));
  for (std::size_t i = 0; i < levels; ++i) {
    const auto next = static_cast<std::uint32_t>(objects.size() + 1);
    if (i + 1 == levels) {
      objects.push_back(detail::arrayObject({}));
    } else if (i == 0 && strayReference) {
      objects.push_back(detail::arrayObject({next, 0x00FC0004}));
    } else {
      objects.push_back(detail::arrayObject({next, next}));
    }
  }
  return detail::binaryPlist(objects);
}

}  // namespace zelk::testing
