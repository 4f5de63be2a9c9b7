#include "zelkpush/platform/internal/text_case.h"

#include <dlfcn.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <vector>

// ICU's C functions carry its major version in their names (u_strToLower is u_strToLower_72), so
// the names are spelled through ICU's own macros, expanded before they become strings.
#define ZELK_SPELLED(name) #name
#define ZELK_EXPANDED(name) ZELK_SPELLED(name)

namespace zelk {
namespace {

constexpr UChar32 kReplacementCharacter = 0xFFFD;

// The three ICU functions case mapping needs, from the ICU library this was built against. It is
// loaded on first need only: nearly every name is ASCII, and a process that never lower-cases
// anything else does not pay for mapping ICU (about a megabyte of memory at start).
struct IcuCaseMapping {
  decltype(&u_strFromUTF8WithSub) fromUtf8 = nullptr;
  decltype(&u_strToLower) toLower = nullptr;
  decltype(&u_strToUTF8) toUtf8 = nullptr;
};

constexpr const char* kIcuLibrary = "libicuuc.so." ZELK_EXPANDED(U_ICU_VERSION_MAJOR_NUM);

std::optional<IcuCaseMapping> loadIcu() {
  // Kept loaded for the life of the process, like a linked library.
  void* library = ::dlopen(kIcuLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // Once per process: names that are not ASCII keep their other letters from now on, so two
    // processes with and without ICU could name one cache differently.
    const char* why = ::dlerror();
    std::cerr << "zelkpush: cannot open " << kIcuLibrary << " (" << (why ? why : "unknown error")
              << "): only A-Z are lower-cased in cache names\n";
    return std::nullopt;
  }
  IcuCaseMapping icu;
  icu.fromUtf8 = reinterpret_cast<decltype(icu.fromUtf8)>(
      ::dlsym(library, ZELK_EXPANDED(u_strFromUTF8WithSub)));
  icu.toLower =
      reinterpret_cast<decltype(icu.toLower)>(::dlsym(library, ZELK_EXPANDED(u_strToLower)));
  icu.toUtf8 = reinterpret_cast<decltype(icu.toUtf8)>(::dlsym(library, ZELK_EXPANDED(u_strToUTF8)));
  if (!icu.fromUtf8 || !icu.toLower || !icu.toUtf8) return std::nullopt;
  return icu;
}

const IcuCaseMapping* icu() {
  static const std::optional<IcuCaseMapping> loaded = loadIcu();
  return loaded ? &*loaded : nullptr;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A-Z to a-z and nothing else: for ASCII text this is what full Unicode lower-casing in the root
// locale gives.
std::string asciiLowercased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::vector<UChar> utf16From(const IcuCaseMapping& icu, std::string_view utf8) {
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return {};
  const auto length = static_cast<int32_t>(utf8.size());
  // UTF-16 never needs more code units than UTF-8 has bytes.
  std::vector<UChar> text(utf8.size() + 1);
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  icu.fromUtf8(text.data(), static_cast<int32_t>(text.size()), &written, utf8.data(), length,
               kReplacementCharacter, nullptr, &status);
  if (U_FAILURE(status)) return {};
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::string utf8From(const IcuCaseMapping& icu, const std::vector<UChar>& utf16) {
  int32_t needed = 0;
  UErrorCode status = U_ZERO_ERROR;
  icu.toUtf8(nullptr, 0, &needed, utf16.data(), static_cast<int32_t>(utf16.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::string text(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  icu.toUtf8(text.data(), needed, &needed, utf16.data(), static_cast<int32_t>(utf16.size()),
             &status);
  return U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING ? std::string() : text;
}

std::string icuLowercased(const IcuCaseMapping& icu, std::string_view utf8) {
  const std::vector<UChar> source = utf16From(icu, utf8);
  if (source.empty()) return {};
  const auto sourceLength = static_cast<int32_t>(source.size());
  // The root locale ("") maps case without any language's special rules.
  UErrorCode status = U_ZERO_ERROR;
  const int32_t needed = icu.toLower(nullptr, 0, source.data(), sourceLength, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::vector<UChar> lower(static_cast<std::size_t>(needed));
  status = U_ZERO_ERROR;
  icu.toLower(lower.data(), needed, source.data(), sourceLength, "", &status);
  if (U_FAILURE(status)) return {};
  return utf8From(icu, lower);
}

}  // namespace

std::string lowercasedWithoutLocale(std::string_view utf8) {
  if (isAscii(utf8)) return asciiLowercased(utf8);
  if (const IcuCaseMapping* mapping = icu()) return icuLowercased(*mapping, utf8);
  return asciiLowercased(utf8);
}

}  // namespace zelk
