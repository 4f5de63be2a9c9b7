// Case mapping of texts the way the platform does it for names: full Unicode lower-casing with
// the root locale, so the result never depends on the process locale (no Turkish dotless i).
// Pure function: any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// The UTF-8 text lower-cased by ICU's full case mapping ("ÄVATARS" gives "ävatars"). Bytes that
// are not UTF-8 become U+FFFD. ASCII text is mapped directly (the same result) and ICU is loaded
// only for other text; where ICU cannot be loaded, only A-Z are lowered.
std::string lowercasedWithoutLocale(std::string_view utf8);

}  // namespace zelk
