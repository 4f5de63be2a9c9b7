/*
 * Translates the short names typed on the command line into stored keys through one fixed table,
 * which resolveSettingsKey searches from the top.
 */
#include "cli/input/settings_keys.h"

#include "zelkpush/entry/notification_service.h"
#include "zelkpush/settings/push_retrieve.h"

namespace zelk::cli {

const std::vector<std::pair<std::string, std::string>>& settingsKeyAliases() {
  // Built on the first call, which C++ makes safe across threads; the returned reference stays
  // valid until the program ends.
  static const std::vector<std::pair<std::string, std::string>> aliases = {
      {"push-host", kZELKPushHostKey},
      {"user-id", ZELKPushExtensionEncryptedUserIDKey},
      {"historical-user-ids", ZELKPushExtensionHistoricalUserIDsKey},
      {"uid-flag", ZELKPushExtensionLocalUIDFlagKey},
      {"device-id", ZELKPushExtensionDeviceIDKey},
      {"app-id", ZELKPushExtensionAppIDKey},
      {"device-token", ZELKPushExtensionDeviceTokenKey},
      {"language", ZELKPushExtensionLanguageKey},  // not a wire key: a short name
      {"carrier-region", ZELKPushExtensionCarrierRegionKey},
      {"app-language", ZELKPushExtensionAppLanguageKey},
      {"app-region", ZELKPushExtensionAppRegionKey},
      {"log", ZELKPushEnableNSELogKey},
  };
  return aliases;
}

std::string resolveSettingsKey(const std::string& nameOrKey) {
  for (const auto& [alias, key] : settingsKeyAliases()) {
    if (alias == nameOrKey) return key;
  }
  // A full key matches no short name and comes back unchanged, as does an unknown one.
  return nameOrKey;
}

}  // namespace zelk::cli
