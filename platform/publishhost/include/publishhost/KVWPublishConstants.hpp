/*
 * Gives the host and the publishing plug-ins one spelling for each key they exchange in
 * dictionaries, photo information and errors. The writer and the reader of an entry go through the
 * same constant, so a mistyped name fails to compile instead of quietly missing the entry at run
 * time. Keys are grouped by the record they belong to, from service and upload entries through
 * albums and photos to people. The views point at string literals, so they stay valid for the
 * whole run and need no owner.
 */
#pragma once
// Dictionary keys and information keys shared by the host and the publishing
// plug-ins. Their texts are their own names. Threads: immutable.

#include <string_view>

// This key and the next name the two members of the inner dictionary that
// serviceAuthorizationDictionary() holds under a service key. Both values arrive scrambled, so
// they cannot be used as they stand.
inline constexpr std::string_view KVWPublishServiceAPIKey = "KVWPublishServiceAPIKey";
inline constexpr std::string_view KVWPublishServiceSecret = "KVWPublishServiceSecret";
inline constexpr std::string_view KVWPublishServerUsernameKey = "KVWPublishServerUsernameKey";
inline constexpr std::string_view KVWSubscribeURLKey = "KVWSubscribeURLKey";
inline constexpr std::string_view KVWPublishPhotoUploadPath = "KVWPublishPhotoUploadPath";
// The prefix is part of the text and differs from the neighbouring keys. It cannot be changed on
// one side only: an entry stored under WDPhotoLocalPath is not found under a KVW spelling.
inline constexpr std::string_view WDPhotoLocalPath = "WDPhotoLocalPath";
inline constexpr std::string_view WDPhotoThumbnailLocalPath = "WDPhotoThumbnailLocalPath";
// The three size keys belong together in each dictionary of the array that supportedPhotoSizes()
// returns.
inline constexpr std::string_view KVWPublishPhotoSizeKey = "KVWPublishPhotoSizeKey";
inline constexpr std::string_view KVWPublishPhotoSizeTitleKey = "KVWPublishPhotoSizeTitleKey";
inline constexpr std::string_view KVWPublishPhotoSizeShortTitleKey = "KVWPublishPhotoSizeShortTitleKey";
inline constexpr std::string_view KVWPhotoObjectMustDownloadFullImage = "KVWPhotoObjectMustDownloadFullImage";
/// User-info key of a storage request's HTTP status in plug-in errors.
inline constexpr std::string_view KVW_HTTP_STATUS_CODE = "KVW_HTTP_STATUS_CODE";

// Album records handed to a listing's target, and album server information.
inline constexpr std::string_view KVWPublishSetOwnerKey = "KVWPublishSetOwnerKey";
inline constexpr std::string_view KVWPublishSetLocationKey = "KVWPublishSetLocationKey";
inline constexpr std::string_view KVWPublishSetNameKey = "KVWPublishSetNameKey";
// The set UID, the publication UID and the server set UID are separate entries. Look-up goes by
// the exact text, so a value stored under KVWPublishSetUIDKey is not seen by a reader of
// KVWPublishServerSetUIDKey.
inline constexpr std::string_view KVWPublishSetUIDKey = "KVWPublishSetUIDKey";
inline constexpr std::string_view KVWPublicationUIDKey = "KVWPublicationUIDKey";
inline constexpr std::string_view KVWPublishServerSetUIDKey = "KVWPublishServerSetUIDKey";
inline constexpr std::string_view KVWPublishServerBaseURLKey = "KVWPublishServerBaseURLKey";
inline constexpr std::string_view KVWPublishServerSetPathKey = "KVWPublishServerSetPathKey";
inline constexpr std::string_view WDPhotoAlbumSubscribeURL = "WDPhotoAlbumSubscribeURL";
/// Secondary-user records.
inline constexpr std::string_view KVWUSERNAME = "username";
// As with KVWUSERNAME, the text is not the constant's name: the record holds the lower-case
// entries "username" and "password". An entry written under the identifier's spelling would not be
// found through this constant.
inline constexpr std::string_view KVWPASSWORD = "password";
/// The error domain of the publishing plug-ins' own errors.
inline constexpr std::string_view WDErrorDomain = "WDErrorDomain";

// Album keys of the album databases (local and exported properties).
inline constexpr std::string_view KVWPublishSetVersionKey = "KVWPublishSetVersionKey";
inline constexpr std::string_view KVWPublicationSourceUIDKey = "KVWPublicationSourceUIDKey";
inline constexpr std::string_view KVWPublishSetCommentsKey = "KVWPublishSetCommentsKey";
inline constexpr std::string_view KVWPublishSetUserOrderKey = "KVWPublishSetUserOrderKey";
// Kept apart from KVWPublishSetUserOrderKey, so one dictionary can hold both orders and writing
// one leaves the other as it was.
inline constexpr std::string_view KVWPublishSetOriginalUserOrderKey = "KVWPublishSetOriginalUserOrderKey";
inline constexpr std::string_view KVWPublishSetRollInfoKey = "KVWPublishSetRollInfoKey";
inline constexpr std::string_view KVWPublishSetSlideshowSettingsKey = "KVWPublishSetSlideshowSettingsKey";
inline constexpr std::string_view KVWPublishSetSortOrderKey = "KVWPublishSetSortOrderKey";
inline constexpr std::string_view KVWPublishSetSortDirectionKey = "KVWPublishSetSortDirectionKey";
inline constexpr std::string_view KVWPublishSetKeyPhotoUIDKey = "KVWPublishSetKeyPhotoUIDKey";
inline constexpr std::string_view KVWPublishSetSpriteUIDsKey = "KVWPublishSetSpriteUIDsKey";
inline constexpr std::string_view KVWPublishSetRequestedSizesKey = "KVWPublishSetRequestedSizesKey";
inline constexpr std::string_view KVWPublishServerPublicationOrder = "KVWPublishServerPublicationOrder";
// Not the same entry as KVWPublishServerUsernameKey; one dictionary can hold a different name
// under each.
inline constexpr std::string_view KVWSubscribeServerUsernameKey = "KVWSubscribeServerUsernameKey";

// Photo information keys.
inline constexpr std::string_view KVWPublishPhotoURLKey = "KVWPublishPhotoURLKey";
// Photo entries are read with informationForKey() and written with setInformation(), which takes
// the value first and the key second. Writing nil removes the entry, so a reader has to treat an
// absent one as a normal case.
inline constexpr std::string_view KVWPublishPhotoPreviewURLKey = "KVWPublishPhotoPreviewURLKey";
// Some names end in Key and some do not, and the text follows the name exactly, so the ending must
// not be added here.
inline constexpr std::string_view KVWPublishPhotoIsMovie = "KVWPublishPhotoIsMovie";
inline constexpr std::string_view KVWPublishPhotoExistingSizesKey = "KVWPublishPhotoExistingSizesKey";
inline constexpr std::string_view KVWPublishPhotoWebImagePath = "KVWPublishPhotoWebImagePath";
inline constexpr std::string_view KVWPublishPhotoLargeImagePath = "KVWPublishPhotoLargeImagePath";
inline constexpr std::string_view KVWPublishPhotoOriginalImagePath = "KVWPublishPhotoOriginalImagePath";
inline constexpr std::string_view KVWPublishPhotoTitleKey = "KVWPublishPhotoTitleKey";
inline constexpr std::string_view KVWPublishPhotoCommentsKey = "KVWPublishPhotoCommentsKey";
inline constexpr std::string_view KVWPublishPhotoDate = "KVWPublishPhotoDate";
inline constexpr std::string_view KVWPublishPhotoRollID = "KVWPublishPhotoRollID";
inline constexpr std::string_view KVWPublishPhotoUserHidden = "KVWPublishPhotoUserHidden";
inline constexpr std::string_view KVWPublishPhotoRanking = "KVWPublishPhotoRanking";
inline constexpr std::string_view KVWPublishPhotoKeywordsKey = "KVWPublishPhotoKeywordsKey";
inline constexpr std::string_view KVWPublishPhotoLatitudeKey = "KVWPublishPhotoLatitudeKey";
inline constexpr std::string_view KVWPublishPhotoLongitudeKey = "KVWPublishPhotoLongitudeKey";
// This date and the three after it are entries of their own beside KVWPublishPhotoDate. Writing
// one does not move the others, so a change to a photo has to write each date it affects.
inline constexpr std::string_view KVWPublishPhotoMetaModDate = "KVWPublishPhotoMetaModDate";
inline constexpr std::string_view KVWPublishPhotoModificationDate = "KVWPublishPhotoModificationDate";
inline constexpr std::string_view KVWPublishPhotoArchiveDate = "KVWPublishPhotoArchiveDate";
inline constexpr std::string_view KVWPublishPhotoOriginalPhotoDate = "KVWPublishPhotoOriginalPhotoDate";
inline constexpr std::string_view KVWPublishPhotoOriginalFilename = "KVWPublishPhotoOriginalFilename";
inline constexpr std::string_view KVWPublishPhotoMaxWebDimensionsKey = "KVWPublishPhotoMaxWebDimensionsKey";
inline constexpr std::string_view KVWPublishPhotoLargeImagePending = "KVWPublishPhotoLargeImagePending";
inline constexpr std::string_view KVWPublishLatestDateKey = "KVWPublishLatestDateKey";
inline constexpr std::string_view KVWContentVersionKey = "KVWContentVersionKey";
inline constexpr std::string_view KVWPropertiesVersionKey = "KVWPropertiesVersionKey";
inline constexpr std::string_view KVWPublishPhotoPeopleKey = "KVWPublishPhotoPeopleKey";
inline constexpr std::string_view KVWPublishSetForceRegenerateSpriteKey = "KVWPublishSetForceRegenerateSpriteKey";
inline constexpr std::string_view KVWPublishServerDisplayNameKey = "KVWPublishServerDisplayNameKey";

// Person records (the people on a photo).
inline constexpr std::string_view KVWPublishPersonIDKey = "KVWPublishPersonIDKey";
inline constexpr std::string_view KVWPublishPersonNameKey = "KVWPublishPersonNameKey";
inline constexpr std::string_view KVWPublishPersonEmailKey = "KVWPublishPersonEmailKey";
// Position and size are four entries rather than one rectangle, so a reader has to fetch all four
// and cope with any that is absent.
inline constexpr std::string_view KVWPublishPersonXCoordinateKey = "KVWPublishPersonXCoordinateKey";
inline constexpr std::string_view KVWPublishPersonYCoordinateKey = "KVWPublishPersonYCoordinateKey";
inline constexpr std::string_view KVWPublishPersonWidthKey = "KVWPublishPersonWidthKey";
inline constexpr std::string_view KVWPublishPersonHeightKey = "KVWPublishPersonHeightKey";
// Distinct from KVWPublicationUIDKey, so a person's UID cannot be mistaken for that entry when
// both kinds of record are handled together.
inline constexpr std::string_view KVWPublishPersonPublicationUIDKey = "KVWPublishPersonPublicationUIDKey";
inline constexpr std::string_view KVWPublishPersonServiceDataKey = "KVWPublishPersonServiceDataKey";
