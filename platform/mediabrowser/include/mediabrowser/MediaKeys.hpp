#pragma once
// The media browser's attribute keys, media types and source types.
// Threads: constants.
#include <string_view>

namespace wd {

/// Media types of objects (mediaType).
enum WDMediaType : int {
    WDMediaTypeNone = 0,
    WDMediaTypeAudio = 1,
    WDMediaTypeImage = 2,
    WDMediaTypeMovie = 3,
};

/// Source types (mediaSourceType): the library an object comes from.
enum WDMediaSourceType : int {
    WDMediaSourceTypeNone = 0,
    WDMediaSourceTypeReelmont = 2,
    WDMediaSourceTypeFolder = 3,
    WDMediaSourceTypeMelodon = 256,
    WDMediaSourceTypePixora = 257,
    WDMediaSourceTypeLumetra = 258,
};

/// Object attributes: duration in seconds, resolution as a boxed size in
/// pixels, the music library's start and stop times in milliseconds, keywords.
inline constexpr std::string_view WDMediaObjectDurationKey = "WDMediaObjectDurationKey";
inline constexpr std::string_view WDMediaObjectResolutionKey = "WDMediaObjectResolutionKey";
inline constexpr std::string_view WDMelodonStartTimeKey = "WDMelodonStartTimeKey";
inline constexpr std::string_view WDMelodonStopTimeKey = "WDMelodonStopTimeKey";
inline constexpr std::string_view WDMediaObjectKeywordsAttribute = "WDMediaObjectKeywordsAttribute";

/// Metadata-index properties, as querySpotlightProperties adds them.
inline constexpr std::string_view kMDItemContentCreationDate = "kMDItemContentCreationDate";
inline constexpr std::string_view kMDItemContentModificationDate = "kMDItemContentModificationDate";
inline constexpr std::string_view kMDItemPixelWidth = "kMDItemPixelWidth";
inline constexpr std::string_view kMDItemPixelHeight = "kMDItemPixelHeight";
inline constexpr std::string_view kMDItemDurationSeconds = "kMDItemDurationSeconds";
inline constexpr std::string_view kMDItemLatitude = "kMDItemLatitude";
inline constexpr std::string_view kMDItemLongitude = "kMDItemLongitude";
inline constexpr std::string_view kMDItemAltitude = "kMDItemAltitude";

/// Group attribute: the group's identity.
inline constexpr std::string_view WDMediaGroupUUIDKey = "uuid";

/// Type identifiers of the folder source's groups: its root, and a folder's.
inline constexpr std::string_view WDFolderRootGroupTypeIdentifier = "org.lumetra.mediabrowser.folder.root";
inline constexpr std::string_view WDFolderGroupTypeIdentifier = "org.lumetra.mediabrowser.folder";

/// User default listing the folder source's root folders (an array of paths).
inline constexpr std::string_view WDFolderSourceRootsDefaultsKey = "WDFolderMediaSourceRoots";

} // namespace wd
