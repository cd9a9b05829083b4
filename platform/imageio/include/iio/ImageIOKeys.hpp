#pragma once
// The type identifiers, option keys, property keys and status codes of the
// image I/O library. Property keys are the bracketed dictionary names and bare
// key names the files' metadata uses; option keys are their constant names
// without the leading "k".
// Ownership: compile-time constants. Threads: any.

#include <string_view>

namespace iio {

// Type identifiers.
inline constexpr std::string_view kUTTypeJPEG = "public.jpeg";
inline constexpr std::string_view kUTTypePNG = "public.png";
inline constexpr std::string_view kUTTypeTIFF = "public.tiff";
/// Recognised only: image creation from a PDF source is refused.
inline constexpr std::string_view kUTTypePDF = "com.adobe.pdf";
/// Every file the RAW decoder reads; callers test the suffix "raw-image".
inline constexpr std::string_view kUTTypeRawImage = "public.camera-raw-image";

// Source options.
inline constexpr std::string_view kCGImageSourceShouldCache = "CGImageSourceShouldCache";
inline constexpr std::string_view kCGImageSourceSubsampleFactor = "CGImageSourceSubsampleFactor";
inline constexpr std::string_view kCGImageSourceShouldPreferRGB32 = "CGImageSourceShouldPreferRGB32";
/// With ShouldPreferRGB32: the padding byte first (X R G B, "no alpha, skip
/// first") where the codec can write it that way (JPEG); other codecs keep
/// R G B X.
inline constexpr std::string_view kCGImageSourceShouldPreferRGB32SkipFirst = "CGImageSourceShouldPreferRGB32SkipFirst";
inline constexpr std::string_view kCGImageSourceRasterizationDPI = "CGImageSourceRasterizationDPI";
inline constexpr std::string_view kCGImageSourceShouldExtendRaw = "CGImageSourceShouldExtendRaw";
inline constexpr std::string_view kCGImageSourceRawReconstructionOptions = "CGImageSourceRawReconstructionOptions";
inline constexpr std::string_view kCGImageSourceShouldUseMethodVersion = "CGImageSourceShouldUseMethodVersion";
inline constexpr std::string_view kCGImageSourceCreateThumbnailFromImageIfAbsent = "CGImageSourceCreateThumbnailFromImageIfAbsent";
inline constexpr std::string_view kCGImageSourceCreateThumbnailFromImageAlways = "CGImageSourceCreateThumbnailFromImageAlways";
inline constexpr std::string_view kCGImageSourceThumbnailMaxPixelSize = "CGImageSourceThumbnailMaxPixelSize";
inline constexpr std::string_view kCGImageSourceTypeIdentifierHint = "CGImageSourceTypeIdentifierHint";
/// With FittedPixelHeight: createImageAtIndex decodes image 0 straight to
/// that size (each side at least 1 and at most the image's own; the aspect
/// is the caller's). JPEG through its DCT scaling to the smallest scale that
/// is at least as large, then one resample; 8-bit PNG by a resample of its
/// rows as they stream (a whole-factor box reduction, then Lanczos-3 for the
/// rest). Other files and other sizes give image 0 at its own size: callers
/// check the size they get.
inline constexpr std::string_view kCGImageSourceFittedPixelWidth = "CGImageSourceFittedPixelWidth";
inline constexpr std::string_view kCGImageSourceFittedPixelHeight = "CGImageSourceFittedPixelHeight";
/// Accepted with the value "ImportOnly"; it changes nothing.
inline constexpr std::string_view kCGImageSourceRawPropertiesHint = "kCGImageSourceRawPropertiesHint";

// RAW reconstruction options (keys of the RawReconstructionOptions dictionary).
// The decoder reads noise reduction and chroma blur; the others are kept and
// handed on unchanged.
inline constexpr std::string_view kCGImageSourceSharpenEnabled = "CGImageSourceSharpenEnabled";
inline constexpr std::string_view kCGImageSourceSharpenIntensity = "CGImageSourceSharpenIntensity";
inline constexpr std::string_view kCGImageSourceSharpenEdgeIntensity = "CGImageSourceSharpenEdgeIntensity";
inline constexpr std::string_view kCGImageSourceChromaBlurEnabled = "CGImageSourceChromaBlurEnabled";
inline constexpr std::string_view kCGImageSourceChromaBlurRadius = "CGImageSourceChromaBlurRadius";
inline constexpr std::string_view kCGImageSourceChromaBlurMoireAmount = "CGImageSourceChromaBlurMoireAmount";
inline constexpr std::string_view kCGImageSourceChromaBlurMoireSize = "CGImageSourceChromaBlurMoireSize";
inline constexpr std::string_view kCGImageSourceNoiseTransitionEnabled = "CGImageSourceNoiseTransitionEnabled";
inline constexpr std::string_view kCGImageSourceNoiseReductionAmount = "kCGImageSourceNoiseReductionAmount";
inline constexpr std::string_view kCGImageSourceBoostLuminanceAmount = "kCGImageSourceBoostLuminanceAmount";
inline constexpr std::string_view kCGImageSourceShadowDesaturateAmount = "kCGImageSourceShadowDesaturateAmount";

// Destination properties.
inline constexpr std::string_view kCGImageDestinationLossyCompressionQuality = "CGImageDestinationLossyCompressionQuality";

// Image properties.
inline constexpr std::string_view kCGImagePropertyPixelWidth = "PixelWidth";
inline constexpr std::string_view kCGImagePropertyPixelHeight = "PixelHeight";
inline constexpr std::string_view kCGImagePropertyOrientation = "Orientation";
inline constexpr std::string_view kCGImagePropertyHasAlpha = "HasAlpha";
inline constexpr std::string_view kCGImagePropertyProfileName = "ProfileName";
inline constexpr std::string_view kCGImagePropertyExifDictionary = "{Exif}";
inline constexpr std::string_view kCGImagePropertyTIFFDictionary = "{TIFF}";
inline constexpr std::string_view kCGImagePropertyIPTCDictionary = "{IPTC}";
/// The GPS dictionary: Latitude, Longitude (decimal degrees, never negative),
/// LatitudeRef ("N"/"S"), LongitudeRef ("E"/"W"), Altitude (metres),
/// AltitudeRef (0 above, 1 below sea level), TimeStamp ("HH:MM:SS.ss", UTC),
/// DateStamp ("YYYY:MM:DD"), ImgDirection, ImgDirectionRef, Speed, SpeedRef.
inline constexpr std::string_view kCGImagePropertyGPSDictionary = "{GPS}";
inline constexpr std::string_view kCGImagePropertyGPSLatitude = "Latitude";
inline constexpr std::string_view kCGImagePropertyGPSLatitudeRef = "LatitudeRef";
inline constexpr std::string_view kCGImagePropertyGPSLongitude = "Longitude";
inline constexpr std::string_view kCGImagePropertyGPSLongitudeRef = "LongitudeRef";
inline constexpr std::string_view kCGImagePropertyGPSAltitude = "Altitude";
inline constexpr std::string_view kCGImagePropertyGPSAltitudeRef = "AltitudeRef";
inline constexpr std::string_view kCGImagePropertyGPSTimeStamp = "TimeStamp";
inline constexpr std::string_view kCGImagePropertyGPSDateStamp = "DateStamp";
inline constexpr std::string_view kCGImagePropertyRawDictionary = "{Raw}";
inline constexpr std::string_view kCGImagePropertyExifPixelXDimension = "PixelXDimension";
inline constexpr std::string_view kCGImagePropertyExifPixelYDimension = "PixelYDimension";
inline constexpr std::string_view kCGImagePropertyExifDateTimeOriginal = "DateTimeOriginal";
inline constexpr std::string_view kCGImagePropertyExifExposureTime = "ExposureTime";
inline constexpr std::string_view kCGImagePropertyExifFNumber = "FNumber";
inline constexpr std::string_view kCGImagePropertyExifISOSpeedRatings = "ISOSpeedRatings";
inline constexpr std::string_view kCGImagePropertyTIFFOrientation = "Orientation";
inline constexpr std::string_view kCGImagePropertyTIFFMake = "Make";
inline constexpr std::string_view kCGImagePropertyTIFFModel = "Model";
inline constexpr std::string_view kCGImagePropertyTIFFCompression = "Compression";
/// "{offset, length}" of the embedded JPEG preview of a RAW file, in bytes from the file's start.
inline constexpr std::string_view kCGImagePropertyRawJPEGThumbnail = "jpegThumbnail";

/// Status of a source and of its images.
enum CGImageSourceStatus : int {
    kCGImageStatusUnexpectedEOF = -5,
    kCGImageStatusInvalidData = -4,
    kCGImageStatusUnknownType = -3,
    kCGImageStatusReadingHeader = -2,
    kCGImageStatusIncomplete = -1,
    kCGImageStatusComplete = 0
};

/// Domain of the errors the library reports; each names the file or data it concerns.
inline constexpr std::string_view kImageIOErrorDomain = "ImageIOErrorDomain";

} // namespace iio
