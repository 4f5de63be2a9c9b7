// Case mapping of texts the way the platform does it for names: full Unicode lower-casing with
// the root locale, so the result never depends on the process locale (no Turkish dotless i).
// Pure function: any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// The UTF-8 text lower-cased by ICU's full case mapping ("ÄVATARS" gives "ävatars"). Bytes that
// are not UTF-8 become U+FFFD. ASCII text is mapped directly (the same result) and ICU is loaded
// only for other text. ICU is a run-time requirement: where it cannot be loaded (said once on
// standard error), only A-Z are lowered and every other byte is kept as it is.
std::string lowercasedWithoutLocale(std::string_view utf8);

}  // namespace zelk
