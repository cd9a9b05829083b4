#pragma once
// Pixel formats of the engine: the format numbers 0-26 with their fixed
// per-format tables (components, bits, colour model, Core Graphics bitmap
// info, float flag, Core Image format, ColorSync layout code), conversions
// between format numbers and bitmap layouts, image state names, alignment
// masks, the native formats and the per-format tile tables built from the
// tile memory budget.
// The bitmap-info column and the Core Image column describe one memory layout
// per format (XRGB8 is X, R, G, B; the host formats are B, G, R first), so a
// page drawn through Core Graphics reads the same through Core Image.
// A format argument outside 0-26 is no format at all.
// Ownership: the tables are process-wide constant data; names are static.
// Threads: every reader is lock-free. The tile tables are rebuilt by the
// facade under its start-up lock; each entry is stored atomically, so a
// reader racing a rebuild sees an old or a new entry, never a torn one.

#include "ostrite/core/geometry/DGGeometry.hpp"

#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>

namespace cg {
class Image;
}

inline constexpr int kDGFormatNil = 0;
inline constexpr int kDGFormatRGB8 = 1;
inline constexpr int kDGFormatRGB16 = 2;
inline constexpr int kDGFormatRGBh = 3;
inline constexpr int kDGFormatRGBf = 4;
inline constexpr int kDGFormatRGBA8 = 5;
inline constexpr int kDGFormatRGBA16 = 6;
inline constexpr int kDGFormatRGBAh = 7;
inline constexpr int kDGFormatRGBAf = 8;
inline constexpr int kDGFormatARGB8 = 9;
inline constexpr int kDGFormatXRGB8 = 10;
inline constexpr int kDGFormatBGRA8 = 11;
inline constexpr int kDGFormatBGRX8 = 12;
inline constexpr int kDGFormatCbYCrY8 = 13;
inline constexpr int kDGFormatYCbYCr8 = 14;
inline constexpr int kDGFormatI8 = 15;
inline constexpr int kDGFormatI16 = 16;
inline constexpr int kDGFormatIh = 17;
inline constexpr int kDGFormatIf = 18;
inline constexpr int kDGFormatARGB16 = 19;
inline constexpr int kDGFormatAI8 = 20;
inline constexpr int kDGFormatAI16 = 21;
inline constexpr int kDGFormatHostARGB8 = 22;
inline constexpr int kDGFormatHostXRGB8 = 23;
inline constexpr int kDGFormatCMYK8 = 24;
inline constexpr int kDGFormatCMYK16 = 25;
inline constexpr int kDGFormatI1 = 26;
/// Number of format numbers (0-26).
inline constexpr int kDGFormatCount = 27;

// Per-format columns, indexed by format number (kDGFormatCount entries each).
extern const uint32_t* const DGComponentCountsPtr;
extern const uint32_t* const DGBitsPerComponentsPtr;
/// Core Graphics bitmap info: alpha info in the low five bits plus byte order.
extern const uint32_t* const DGFormatAlphaInfoPtr;
/// 1 for RGBf, RGBAf and If.
extern const uint8_t* const DGFormatFloatInfoPtr;
/// Core Image format per format number (0 = none).
extern const int32_t* const DGFormatsPtr;
/// Colour model: -1 unknown, 0 monochrome, 1 RGB, 2 CMYK.
extern const int32_t* const DGFormatColorModelsPtr;
/// ColorSync bitmap layout code (0 = none).
extern const uint32_t* const DGCMColorSpacesPtr;

// Alignment masks (size - 1).
inline constexpr uint32_t kDG_16BAlignment = 15;
inline constexpr uint32_t kDG_64BAlignment = 63;
inline constexpr uint32_t kDG_256BAlignment = 255;
inline constexpr uint32_t kDG_1KBAlignment = 1023;
inline constexpr uint32_t kDG_4KBAlignment = 4095;
inline constexpr uint32_t kDG_8KBAlignment = 8191;
inline constexpr uint32_t kDG_16KBAlignment = 16383;
inline constexpr uint32_t kDG_64KBAlignment = 65535;
/// Virtual-memory page size - 1, read from the system at load.
extern const uint32_t kDG_VMPageAlignment;
/// Default JPEG quality of compressed pages.
inline constexpr float kDGJPEGCompressionQuality = 0.8f;

/// Start-up entry of the format tables (idempotent). The Core Image column
/// holds the imaging library's format identifiers, which are constants here.
void DGInitializeFormats();

/// The format's name; nullptr (nil) outside 0-26.
const char* DGFormatName(int format);
/// "Unknown State", "Cancelled", "Requested", "Interpolated", "Ready"; nullptr above 4.
const char* DGImageStateName(uint32_t state);

/// Bytes per pixel: bits x components / 8 (0 for I1 and unknown formats).
uint32_t DGFormatBytesPerPixel(int format);

/// Rebuilds both tile tables from a budget of pageSize x tileSizeInPages
/// bytes. A budget that does not fit 32 bits is refused (tables unchanged).
bool DGBuildTileTables(uint32_t pageSize, uint32_t tileSizeInPages);
/// The tile-table entry; zero for the YCbCr formats, I1 and unknown formats.
DGSize_st tileSizeForFormat(int format);
/// Tile bytes per row (a multiple of 64); 0 for the same formats.
uint32_t tileBPRForFormat(int format);

/// The format whose Core Image column equals `ciFormat`; kDGFormatNil if none.
int DGFormatFromCIFormat(int32_t ciFormat);
/// A format of the same depth that Core Graphics can draw into.
int DGFormatConvertToCoreGraphics(int format);
bool DGFormatIsSupportedByCoreGraphics(int format);
bool DGFormatIsSupportedByCoreImage(int format);
/// ARGB8 for 8-bit formats, RGBA16 for 16-bit formats, else kDGFormatNil.
int DGFormatProviderFormatForFormat(int format);
/// The format of a bitmap layout; kDGFormatNil for a layout without a format
/// (the caller then draws or converts). Bits per component 0 gives RGB8.
int DGFormatFromCGInfo(uint32_t bitmapInfo, size_t bitsPerPixel, size_t bitsPerComponent);
/// The format of a Core Graphics image; kDGFormatNil for none (borrowed).
int DGFormatFromCGImage(const cg::Image* image);
/// True when the samples are in host (little-endian) order or order does not matter.
bool DGByteOrderFromCGImage(const cg::Image* image);
/// "<alpha phrase>, <byte-order phrase>".
fnd::String DGFormatDescriptionFromBitmapInfo(uint32_t bitmapInfo);

int DGNativeMasterFormat();
int DGNativeJPEGFormat();
/// The old-release test: false on this platform.
bool DGIsRunningOnLeopard();

/// Fills `length` bytes by repeating the first (bits per component / 8)
/// bytes of `pattern` (in memory order); never writes past `length`.
void DGMemFormatFill(void* destination, size_t length, uint64_t pattern, int format);
/// Writes `value` as a float into every whole 4-byte word of the first
/// `length` bytes; answers `destination`.
void* DGMemDGFloatFill(void* destination, size_t length, DGFloat value);
void* DGMemFloatFill(void* destination, size_t length, DGFloat value);
