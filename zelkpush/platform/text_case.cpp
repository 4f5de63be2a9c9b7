/*
 * Lower-cases UTF-8 text by way of UTF-16, the form ICU's case mapping works on. A step that fails
 * gives an empty result, which ends as an empty string, the same as for empty input.
 */
#include "zelkpush/platform/text_case.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <vector>

namespace zelk {
namespace {

constexpr UChar32 kReplacementCharacter = 0xFFFD;

std::vector<UChar> utf16From(std::string_view utf8) {
  // ICU takes lengths as int32_t, so a longer text would not survive the cast below.
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return {};
  const auto length = static_cast<int32_t>(utf8.size());
  // UTF-16 never needs more code units than UTF-8 has bytes.
  std::vector<UChar> text(utf8.size() + 1);
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &written, utf8.data(),
                       length, kReplacementCharacter, nullptr, &status);
  if (U_FAILURE(status)) return {};
  // Drops the unused tail: "é" is 2 bytes, gets a buffer of 3 units and fills 1.
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::string utf8From(const std::vector<UChar>& utf16) {
  int32_t needed = 0;
  UErrorCode status = U_ZERO_ERROR;
  // With no buffer this call only measures; the overflow error is then the expected outcome, and
  // needed is set.
  u_strToUTF8(nullptr, 0, &needed, utf16.data(), static_cast<int32_t>(utf16.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::string text(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(text.data(), needed, &needed, utf16.data(), static_cast<int32_t>(utf16.size()),
              &status);
  return U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING ? std::string() : text;
}

}  // namespace

std::string lowercasedWithoutLocale(std::string_view utf8) {
  const std::vector<UChar> source = utf16From(utf8);
  if (source.empty()) return {};
  const auto sourceLength = static_cast<int32_t>(source.size());
  // The root locale ("") maps case without any language's special rules.
  UErrorCode status = U_ZERO_ERROR;
  const int32_t needed = u_strToLower(nullptr, 0, source.data(), sourceLength, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  // Sized by the measuring call because the length can change: "İ" (U+0130) is one unit and
  // becomes two, "i" and U+0307.
  std::vector<UChar> lower(static_cast<std::size_t>(needed));
  // ICU functions do nothing when handed a failed status, so the overflow must be cleared first.
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), needed, source.data(), sourceLength, "", &status);
  if (U_FAILURE(status)) return {};
  return utf8From(lower);
}

}  // namespace zelk
