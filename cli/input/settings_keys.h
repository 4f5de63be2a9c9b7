// Short names for the shared settings keys, so `zelkpush settings` reads like the host app's
// own code: "user-id" for "kPushSDKAppGroupEncryptedUserIDKey" and so on. Pure; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zelk::cli {

// (short name, key) pairs, in the order `zelkpush settings --help` lists them.
const std::vector<std::pair<std::string, std::string>>& settingsKeyAliases();

// The key a short name stands for; any other text is taken as the key itself.
std::string resolveSettingsKey(const std::string& nameOrKey);

}  // namespace zelk::cli
