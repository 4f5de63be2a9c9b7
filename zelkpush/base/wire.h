// The wire contract with the push server and the host application, spelled once: the server's
// paths, the payload keys the extension reads, the keys of the show event it reports and the
// shared settings keys. The library, the mock server, the tool, the tests and the fuzz targets
// all use these names. Constants only: any thread.
#pragma once

namespace zelk {

// Push library version sent with every server request.
inline constexpr const char* kZELKPushSDKVersion = "2.13.7";

// Shared settings keys (the app group's user defaults and its settings file).
inline constexpr const char* ZELKPushExtensionAppIDKey = "kPushSDKAppGroupAppIDKey";
inline constexpr const char* ZELKPushExtensionDeviceIDKey = "kPushSDKAppGroupDeviceIDKey";
inline constexpr const char* ZELKPushExtensionEncryptedUserIDKey =
    "kPushSDKAppGroupEncryptedUserIDKey";
inline constexpr const char* ZELKPushExtensionHistoricalUserIDsKey =
    "kPushSDKAppGroupHistoricalUserIDsKey";
inline constexpr const char* ZELKPushExtensionDeviceTokenKey = "kPushSDKAppGroupDeviceTokenKey";
inline constexpr const char* ZELKPushExtensionLanguageKey = "kPushSDKAppGroupLanguageKey";
inline constexpr const char* ZELKPushExtensionCarrierRegionKey = "kPushSDKAppGroupCarrierRegionKey";
inline constexpr const char* ZELKPushExtensionAppLanguageKey = "kPushSDKAppGroupAppLanguageKey";
inline constexpr const char* ZELKPushExtensionAppRegionKey = "kPushSDKAppGroupAppRegionKey";
inline constexpr const char* ZELKPushExtensionLocalUIDFlagKey = "kLocalUIDFlagKey";
inline constexpr const char* ZELKPushEnableNSELogKey = "kZELKPushEnableNSELogKey";

namespace wire {

// The standard user defaults' list of remembered revoke pushes.
inline constexpr const char* kRevokeListKey = "kPushRevokeKey";

// Server paths, appended to the host's push server URL (then the common query string).
inline constexpr const char* kReplacePath = "/cloudpush/user_push_replace/";
inline constexpr const char* kShowEventPath = "/cloudpush/callback/ios/";

// Payload keys.
inline constexpr const char* kRid64 = "rid64";
inline constexpr const char* kRid = "rid";
inline constexpr const char* kDid = "did";
inline constexpr const char* kAid = "aid";
inline constexpr const char* kGroupId = "group_id";
inline constexpr const char* kTargetUid = "vopush_sec_target_uid";
inline constexpr const char* kNeedFilterUid = "vopush_need_filter_uid";
inline constexpr const char* kEventExtra = "vopush_event_extra";
inline constexpr const char* kNewAlert = "new_alert";
inline constexpr const char* kAttachment = "attachment";
inline constexpr const char* kOpenURL = "o_url";
inline constexpr const char* kSoundURL = "sound_url";
inline constexpr const char* kRevokeId = "revoke_id";
inline constexpr const char* kTimestamp = "ts";
inline constexpr const char* kAvatarArgs = "apns_avatar_arg";  // communication parameters
// Written into the payload of a replaced push, so a later replaced push can remove it.
inline constexpr const char* kReplacedMarker = "zelk_push_replaced_key";
// Every top-level payload key the extension reads, for tools and tests that walk them.
inline constexpr const char* kPayloadKeys[] = {
    kRid64,    kRid,           kAid,      kNewAlert,       kAttachment, kTargetUid,
    kDid,      kNeedFilterUid, kOpenURL,  kReplacedMarker, kGroupId,    kEventExtra,
    kRevokeId, kTimestamp,     kSoundURL, kAvatarArgs};

// Keys of the communication parameters ("apns_avatar_arg").
namespace avatar {
inline constexpr const char* kIsCommunication = "is_communication";
inline constexpr const char* kMessageType = "message_type";
inline constexpr const char* kConversationType = "conversation_type";
inline constexpr const char* kAvatarURL = "avatar_url";
inline constexpr const char* kSpeakableGroupName = "speakable_group_name";
inline constexpr const char* kConversationIdentifier = "conversation_identifier";
inline constexpr const char* kServiceName = "service_name";
inline constexpr const char* kAudioURL = "audio_url";
inline constexpr const char* kIsReply = "is_reply";
inline constexpr const char* kIsMentions = "is_mentions";
inline constexpr const char* kRecipientCount = "recipient_count";
inline constexpr const char* kDirection = "direction";
inline constexpr const char* kPhone = "phone";
inline constexpr const char* kEmail = "email";
inline constexpr const char* kContactIdentifier = "contact_identifier";
inline constexpr const char* kDisplayName = "display_name";
// Every one of them, for tools and tests that walk the parameters.
inline constexpr const char* kAll[] = {kIsCommunication,
                                       kMessageType,
                                       kConversationType,
                                       kAvatarURL,
                                       kSpeakableGroupName,
                                       kConversationIdentifier,
                                       kServiceName,
                                       kAudioURL,
                                       kIsReply,
                                       kIsMentions,
                                       kRecipientCount,
                                       kDirection,
                                       kPhone,
                                       kEmail,
                                       kContactIdentifier,
                                       kDisplayName};
}  // namespace avatar

// The replacement request. The server's answer: "message" is "success" when the answer holds
// one, "replace" asks for it, and the replace_ keys carry the replacement's content.
namespace replacement {
inline constexpr const char* kMessage = "message";
inline constexpr const char* kSuccess = "success";
inline constexpr const char* kReplace = "replace";
inline constexpr const char* kTitle = "replace_title";
inline constexpr const char* kContent = "replace_content";
inline constexpr const char* kImageURL = "replace_image_url";
inline constexpr const char* kOpenURL = "replace_open_url";
// Fields of the replacement request's form besides the payload's ids (kTargetUid, kRid64), the
// signed-in account (kLocalUid) and the device brand (common::kDeviceBrand).
inline constexpr const char* kTargetDid = "target_did";
inline constexpr const char* kSendSdk = "send_sdk";
inline constexpr const char* kToken = "token";
inline constexpr const char* kUidUpdateTime = "uid_update_time";
}  // namespace replacement

// Show-event keys (besides the common parameters and the payload's ids).
inline constexpr const char* kEvent = "event";  // "real_show" or "intercept"
inline constexpr const char* kClientTime = "client_time";
inline constexpr const char* kLocalUid = "local_sec_uid";
inline constexpr const char* kIsSelf = "is_self";
inline constexpr const char* kRealFilter = "real_filter";
inline constexpr const char* kReplacePush = "replace_push";
inline constexpr const char* kRingErrno = "ring_errno";
inline constexpr const char* kAttachmentErrno = "attachment_errno";
inline constexpr const char* kAttachmentDownloadErrno = "attachment_download_errno";
inline constexpr const char* kAttachmentMoveErrno = "attachment_move_errno";
inline constexpr const char* kUpdateError = "update_error";  // the communication update failed
// What the avatar cache saw (the cache monitor's dictionary).
inline constexpr const char* kCacheLocation = "cache_location";  // "memory", "disk", "download"
inline constexpr const char* kMetric = "metric";                 // the download, in ms
inline constexpr const char* kErrCode = "err_code";
inline constexpr const char* kErrMsg = "err_msg";
inline constexpr const char* kDiskCount = "disk_count";
inline constexpr const char* kDiskSize = "disk_size";  // KiB
// A push withdrawn by a revoke push.
inline constexpr const char* kFromRuleId = "from_rule_id";
inline constexpr const char* kToRuleId = "to_rule_id";
inline constexpr const char* kFromPushChannel = "from_push_channel";
inline constexpr const char* kToPushChannel = "to_push_channel";
inline constexpr const char* kWithdrawType = "withdraw_type";
inline constexpr const char* kFromGroupId = "from_group_id";

// The common parameters of every server request (query string and show event).
namespace common {
inline constexpr const char* kLanguage = "language";
inline constexpr const char* kRegion = "region";
inline constexpr const char* kDeviceId = "device_id";
inline constexpr const char* kAid = "aid";
inline constexpr const char* kPushSdkVersion = "push_sdk_version";
inline constexpr const char* kAppVersion = "app_version";
inline constexpr const char* kOs = "os";
inline constexpr const char* kOsVersion = "os_version";
inline constexpr const char* kAppLanguage = "app_language";
inline constexpr const char* kAppRegion = "app_region";
inline constexpr const char* kCarrierRegion = "carrier_region";
inline constexpr const char* kLocale = "locale";
inline constexpr const char* kDeviceBrand = "device_brand";
}  // namespace common

// The flags of the push's "aps" dictionary that decide whether the device hands it to the
// extension (the number 1 sets them).
namespace aps {
constexpr const char* kMutableContent = "mutable-content";
constexpr const char* kContentAvailable = "content-available";
}  // namespace aps

}  // namespace wire
}  // namespace zelk
