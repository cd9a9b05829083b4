#pragma once
// The keys of the order and asset dictionaries that the host hands to
// invokeService:withAssets:andAttributes: and that travel in the order
// requests. The descriptive asset keys carry whatever the host puts there.
// Threads: constants.

#include <string_view>

// Order dictionary keys.
inline constexpr std::string_view PSAssetsKey = "Assets";
inline constexpr std::string_view PSAttributesKey = "Attributes";
inline constexpr std::string_view PSVendorAttributesKey = "VendorAttributes";
inline constexpr std::string_view PSOrderNumberKey = "orderNumber";
inline constexpr std::string_view PSOrderStatusKey = "status";

// Asset dictionary keys the order flow reads.
/// The asset's identifier (a string); "Path" stands in when it is missing.
inline constexpr std::string_view PSAssetIDKey = "id";
/// The local path of the asset's file.
inline constexpr std::string_view PSAssetPathKey = "Path";
/// A dictionary with the "Path" of the asset's thumbnail file.
inline constexpr std::string_view PSAssetThumbnailKey = "Thumbnail";
/// The asset's line items, from the order pages.
inline constexpr std::string_view PSAssetLineItemsKey = "lineItems";
/// A dictionary whose values are dictionaries with a "Path" each: prepared
/// files that replace the asset's own file.
inline constexpr std::string_view PSAssetUpdatedLineItemsKey = "updatedLineItems";

// Descriptive asset keys.
inline constexpr std::string_view PSAssetChecksumKey = "FileChecksum";
inline constexpr std::string_view PSAssetFileSizeKey = "FileSize";
inline constexpr std::string_view PSAssetKeywordsKey = "Keywords";
inline constexpr std::string_view PSAssetDateKey = "Date";
inline constexpr std::string_view PSAssetAlbumNameKey = "albumName";
inline constexpr std::string_view PSAlbumPhotoCount = "AlbumPhotoCount";
inline constexpr std::string_view PSAssetScaleImageKey = "scaleImage";
inline constexpr std::string_view PSAssetVendorShouldEnhanceImageKey = "vendorShouldEnhance";
inline constexpr std::string_view PSPDFPageCountKey = "pdfPageCount";
inline constexpr std::string_view PSPageCountKey = "pageCount";
inline constexpr std::string_view PSPDFPlacedPhotoCount = "placedPhotoCount";
inline constexpr std::string_view PSProductNameKey = "ProductName";
inline constexpr std::string_view PSVendorServiceIDKey = "vendorServiceProductId";
inline constexpr std::string_view PSIncludeMadeOnATavrinLogoKey = "includeMadeOnATavrinLogo";
inline constexpr std::string_view PSAssetHeightKey = "Height";
inline constexpr std::string_view PSAssetWidthKey = "Width";
inline constexpr std::string_view PSAssetRotationKey = "Rotation";
inline constexpr std::string_view PSAssetCaptionKey = "Caption";
inline constexpr std::string_view PSAssetAnnotationKey = "Annotation";
