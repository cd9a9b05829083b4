#pragma once
// The keys of the asset cache ("assets.plist"): the file's two top-level
// keys, the entry keys the asset manager writes and the media facts keys
// callers may give through cacheAttributes.
// Threads: constants.
#include <string_view>

inline constexpr std::string_view kTPCacheVersionNumberKey = "Cache version";
inline constexpr std::string_view kTPCachedMediaReferences = "Media references";
/// The version written; files below it are flushed.
inline constexpr float kTPAssetCacheVersion = 0.17f;

inline constexpr std::string_view kTPAssetDescriptionUID = "UID";
inline constexpr std::string_view kTPAssetDescriptionMediaSourceType = "Media Source Type";
inline constexpr std::string_view kTPAssetDescriptionThumbnailPath = "ThumbnailPath";

inline constexpr std::string_view kTPMetaDataMediaType = "Media Type";
inline constexpr std::string_view kTPMetaDataResolution = "Resolution";
inline constexpr std::string_view kTPMetaDataCreationDate = "Creation Date";
inline constexpr std::string_view kTPMetaDataLastModificationDate = "Last Modification Date";
// "Duration", "Start Time" and "Stop Time": defined once in the library,
// beside the style catalogue that seeds them (TPStyleMediaServices.hpp).
extern const char* const kTPMetaDataDuration;
extern const char* const kTPMetaDataStartTime;
extern const char* const kTPMetaDataStopTime;
inline constexpr std::string_view kTPMetaDataKeywords = "Keywords";
inline constexpr std::string_view kTPMetaDataLatitude = "Latitude";
inline constexpr std::string_view kTPMetaDataLongitude = "Longitude";
inline constexpr std::string_view kTPMetaDataAltitude = "Altitude";
inline constexpr std::string_view kTPMetaDataRegionOfInterestRectangles = "ROI Rectangles";
inline constexpr std::string_view kTPRegionOfInterestForceOrder = "ROI Force Order";

inline constexpr std::string_view kTPMetaDataCaption = "Caption";
inline constexpr std::string_view kTPMetaDataComment = "Comment";
inline constexpr std::string_view kTPMetaDataName = "Name";
inline constexpr std::string_view kTPMetaDataRating = "Rating";
inline constexpr std::string_view kTPMetaDataDateTimeOriginal = "Date Time Original";
inline constexpr std::string_view kTPMetaDataDateTimeDigitized = "Date Time Digitized";
inline constexpr std::string_view kTPMetaDataImageOrientation = "Image Orientation";
inline constexpr std::string_view kTPMetaDataCameraMake = "Camera Make";
inline constexpr std::string_view kTPMetaDataCameraModel = "Camera Model";
inline constexpr std::string_view kTPMetaDataCity = "City";
inline constexpr std::string_view kTPMetaDataCountry = "Country";
inline constexpr std::string_view kTPMetaDataStateOrProvince = "State Or Province";
inline constexpr std::string_view kTPMetaDataVolume = "Volume";
