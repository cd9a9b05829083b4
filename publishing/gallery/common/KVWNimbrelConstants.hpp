#pragma once
// The gallery plug-in's vocabulary: the one table of photo size bits (what a
// host asks to upload or download), the album settings keys the settings
// sheet edits, the property namespaces, and the gallery-changed notice.
// Threads: constants.

#include <cstdint>
#include <string_view>

// Size bits. Uploads: 4 the web image ("web.jpg", 1024 pixels on the long
// side, also the preview), 16 the large image scaled to an area of
// 6,220,800 pixels, 32 the large image at full size, bit 30 the original
// file. Downloads: 1, 2 or 4 fetch the preview.
inline constexpr uint32_t kKVWSizeWebImage = 4;
inline constexpr uint32_t kKVWSizeLargeScaled = 16;
inline constexpr uint32_t kKVWSizeLargeFull = 32;
inline constexpr uint32_t kKVWSizeLargeImage = kKVWSizeLargeScaled | kKVWSizeLargeFull;
inline constexpr uint32_t kKVWSizeOriginal = 1u << 30;
inline constexpr uint32_t kKVWSizePreviewDownload = 1 | 2 | 4;
/// The area the scaled large image is fitted to.
inline constexpr double kKVWLargeImageArea = 6220800.0;
/// The long side of the web image.
inline constexpr uint32_t kKVWWebImageLongSide = 1024;

// Album settings keys (texts equal to their names).
inline constexpr std::string_view SkyvaultSettingShowCaptionsKey = "SkyvaultSettingShowCaptionsKey";
inline constexpr std::string_view SkyvaultSettingShowDownloadLinkKey = "SkyvaultSettingShowDownloadLinkKey";
inline constexpr std::string_view SkyvaultSettingAllowContributionsKey = "SkyvaultSettingAllowContributionsKey";
inline constexpr std::string_view SkyvaultSettingAllowMobileKey = "SkyvaultSettingAllowMobileKey";
inline constexpr std::string_view SkyvaultSettingShowEmailKey = "SkyvaultSettingShowEmailKey";
inline constexpr std::string_view SkyvaultSettingMobileEmailKey = "SkyvaultSettingMobileEmailKey";
inline constexpr std::string_view SkyvaultSettingMobilePinKey = "SkyvaultSettingMobilePinKey";
inline constexpr std::string_view SkyvaultSettingShowAlbumKey = "SkyvaultSettingShowAlbumKey";
inline constexpr std::string_view SkyvaultSettingShowSettingsKey = "SkyvaultSettingShowSettingsKey";
inline constexpr std::string_view SkyvaultSettingProtectionUsernameKey = "SkyvaultSettingProtectionUsernameKey";
inline constexpr std::string_view SkyvaultSettingPhotoSizeKey = "SkyvaultSettingPhotoSizeKey";
inline constexpr std::string_view SkyvaultSettingCaptionKey = "SkyvaultSettingCaptionKey";
inline constexpr std::string_view SkyvaultSettingServiceUsernameKey = "SkyvaultSettingServiceUsernameKey";
// Gallery settings keys.
inline constexpr std::string_view SkyvaultSettingName = "SkyvaultSettingName";
inline constexpr std::string_view SkyvaultSettingViewIdentifier = "SkyvaultSettingViewIdentifier";

// Property namespaces: the service's, the album application's, and the
// user properties.
inline constexpr std::string_view kKVWNimbrelNamespace = "urn:nimbrel:property";
inline constexpr std::string_view kKVWPixoraNamespace = "urn:pixora:property";

/// Posted after an operation that changed the gallery: no object, no user information.
inline constexpr std::string_view kKVWGalleryChangedNotification = "org.lumetra.Skyvault.GalleryChanged";

/// Album folder numbers start above this.
inline constexpr uint64_t kKVWFirstAlbumFolderNumber = 100001;
