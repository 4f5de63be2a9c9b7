// The push host moved for one run (`run --mock`, `replay --push-host URL`): the extension's
// requests to the push host the home names (its setting, or the default) go to another base URL
// for this run, the home unchanged; media and other hosts as they came. Any thread may use the
// transfer it makes.
#pragma once

#include <string>

#include "zelkpush/platform/platform.h"

namespace zelk::cli {

// Throws UsageError unless `url` is http:// or https:// with a host and no query or fragment.
void checkPushHostURL(const std::string& url);

// The platform with requests to `from` (a whole host: "https://push.example" never takes
// "https://push.example.org") sent to `to` instead.
Platform withPushHostRedirect(Platform platform, const std::string& from, const std::string& to);

}  // namespace zelk::cli
