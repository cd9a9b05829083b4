#pragma once
// Dictionary keys and information keys shared by the host and the publishing
// plug-ins. Their texts are their own names. Threads: immutable.

#include <string_view>

inline constexpr std::string_view KVWPublishServiceAPIKey = "KVWPublishServiceAPIKey";
inline constexpr std::string_view KVWPublishServiceSecret = "KVWPublishServiceSecret";
inline constexpr std::string_view KVWPublishServerUsernameKey = "KVWPublishServerUsernameKey";
inline constexpr std::string_view KVWSubscribeURLKey = "KVWSubscribeURLKey";
inline constexpr std::string_view KVWPublishPhotoUploadPath = "KVWPublishPhotoUploadPath";
inline constexpr std::string_view WDPhotoLocalPath = "WDPhotoLocalPath";
inline constexpr std::string_view WDPhotoThumbnailLocalPath = "WDPhotoThumbnailLocalPath";
inline constexpr std::string_view KVWPublishPhotoSizeKey = "KVWPublishPhotoSizeKey";
inline constexpr std::string_view KVWPublishPhotoSizeTitleKey = "KVWPublishPhotoSizeTitleKey";
inline constexpr std::string_view KVWPublishPhotoSizeShortTitleKey = "KVWPublishPhotoSizeShortTitleKey";
inline constexpr std::string_view KVWPhotoObjectMustDownloadFullImage = "KVWPhotoObjectMustDownloadFullImage";
/// User-info key of a storage request's HTTP status in plug-in errors.
inline constexpr std::string_view KVW_HTTP_STATUS_CODE = "KVW_HTTP_STATUS_CODE";
