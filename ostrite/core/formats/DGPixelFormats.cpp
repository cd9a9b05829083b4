// Pixel-format tables, layout conversions and the tile-table build.

#include "ostrite/core/formats/DGPixelFormats.hpp"

#include "cg/Image.hpp"
#include "ci/Types.hpp"
#include "fnd/Format.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

// One row per format, found by using the format number as the index, so the rows must stay in the
// order of the kDGFormat numbers. `bits` counts one component, not a pixel. `model` is 0 for grey,
// 1 for RGB, 2 for CMYK and -1 for rows without a layout. `bitmapInfo` holds the alpha kind in its
// low five bits and the byte order under 0x7000.
struct PixelFormatRow {
    const char* name;
    uint32_t components;
    uint32_t bits;
    int32_t model;
    uint32_t bitmapInfo;
    uint8_t isFloat;
    int32_t ciFormat;
    uint32_t colorSync;
};

// The bitmap info of XRGB8 (X, R, G, B: skip first, default order) and of the
// host formats (B, G, R first: 32-bit little-endian) matches their Core Image
// format, so both libraries read one page the same way.
constexpr PixelFormatRow kPixelFormatRows[kDGFormatCount] = {
    { "Invalid Format", 0, 0, -1, 0, 0, 0, 0 },
    { "RGB8", 3, 8, 1, 0, 0, ci::kCIFormatRGB8, 0x6101 },
    { "RGB16", 3, 16, 1, 0x1000, 0, ci::kCIFormatRGB16, 0x6901 },
    { "RGBh", 3, 16, 1, 0x1000, 0, ci::kCIFormatRGBh, 0 },
    { "RGBf", 3, 32, 1, 0x2000, 1, ci::kCIFormatRGBf, 0 },
    { "RGBA8", 4, 8, 1, 1, 0, ci::kCIFormatRGBA8, 0x4881 },
    { "RGBA16", 4, 16, 1, 0x1001, 0, ci::kCIFormatRGBA16, 0x6A81 },
    { "RGBAh", 4, 16, 1, 0x1001, 0, ci::kCIFormatRGBAh, 0 },
    { "RGBAf", 4, 32, 1, 0x2001, 1, ci::kCIFormatRGBAf, 0 },
    { "ARGB8", 4, 8, 1, 2, 0, ci::kCIFormatARGB8, 0x5881 },
    { "XRGB8", 4, 8, 1, 6, 0, ci::kCIFormatXRGB8, 0x5881 },
    { "BGRA8", 4, 8, 1, 0x2002, 0, ci::kCIFormatBGRA8, 0x9881 },
    { "BGRX8", 4, 8, 1, 0x2006, 0, ci::kCIFormatBGRX8, 0x9881 },
    { "CbYCrY8", 0, 0, -1, 0, 0, 0, 0 },
    { "YCbYCr8", 0, 0, -1, 0, 0, 0, 0 },
    { "I8", 1, 8, 0, 0, 0, ci::kCIFormatI8, 0x280A },
    { "I16", 1, 16, 0, 0x1000, 0, ci::kCIFormatI16, 0x400A },
    { "Ih", 1, 16, 0, 0x1000, 0, ci::kCIFormatIh, 0 },
    { "If", 1, 32, 0, 0x2000, 1, ci::kCIFormatIf, 0 },
    { "ARGB16", 4, 16, 1, 0x1002, 0, 0, 0x7A81 },
    { "AI8", 2, 8, 0, 2, 0, 0, 0x208A },
    { "AI16", 2, 16, 0, 0x1002, 0, 0, 0x408A },
    { "HostARGB8", 4, 8, 1, 0x2002, 0, ci::kCIFormatBGRA8, 0x9881 },
    { "HostXRGB8", 4, 8, 1, 0x2006, 0, ci::kCIFormatBGRX8, 0x9881 },
    { "CMYK8", 4, 8, 2, 0, 0, 0, 0x0802 },
    { "CMYK16", 4, 16, 2, 0x1000, 0, 0, 0x6A02 },
    { "I1", 1, 1, 0, 0, 0, 0, 0 },
};

// Copies one field of every row into an array of its own at compile time. The exported pointers
// need this: they are indexed by format number as plain arrays, which a field inside the rows
// could not offer.
template<class T, class F>
constexpr std::array<T, kDGFormatCount> pixelFormatColumn(F field)
{
    std::array<T, kDGFormatCount> column {};
    for (int i = 0; i < kDGFormatCount; ++i)
        column[i] = static_cast<T>(field(kPixelFormatRows[i]));
    return column;
}

constexpr auto kComponentColumn = pixelFormatColumn<uint32_t>([](const PixelFormatRow& r) { return r.components; });
constexpr auto kBitsColumn = pixelFormatColumn<uint32_t>([](const PixelFormatRow& r) { return r.bits; });
constexpr auto kBitmapInfoColumn = pixelFormatColumn<uint32_t>([](const PixelFormatRow& r) { return r.bitmapInfo; });
constexpr auto kFloatColumn = pixelFormatColumn<uint8_t>([](const PixelFormatRow& r) { return r.isFloat; });
constexpr auto kCIColumn = pixelFormatColumn<int32_t>([](const PixelFormatRow& r) { return r.ciFormat; });
constexpr auto kModelColumn = pixelFormatColumn<int32_t>([](const PixelFormatRow& r) { return r.model; });
constexpr auto kColorSyncColumn = pixelFormatColumn<uint32_t>([](const PixelFormatRow& r) { return r.colorSync; });

// Guards the table lookups that take a caller's number. Format 0 passes, and its row has zero bits
// and components, so sizes derived from it come out as 0.
bool pixelFormatValid(int format) { return format >= 0 && format < kDGFormatCount; }

// Tile tables: width and height packed into one word, bytes per row beside.
std::array<std::atomic<uint64_t>, kDGFormatCount> gTileSizes {};
// Both tables hold zeros until DGBuildTileTables fills them. A format's size and row length are
// two separate stores, so they are sure to belong together only when no build runs between the two
// reads.
std::array<std::atomic<uint32_t>, kDGFormatCount> gTileRowBytes {};

// These formats have no whole number of bytes per pixel in the table: the first three have zero
// components, and I1 has one bit, which divides down to 0 bytes.
bool tileTableSkips(int format)
{
    return format == kDGFormatNil || format == kDGFormatCbYCrY8 || format == kDGFormatYCbYCr8 || format == kDGFormatI1;
}

struct TileShape {
    uint32_t width = 0, height = 0, rowBytes = 0;
};

// The near-square tile of the budget with the least wastage (see the build).
TileShape tileShapeForBudget(uint32_t budget, uint32_t p)
{
    // `p` is the bytes per pixel. Example, with rows cut to multiples of 64 bytes: a budget of
    // 65536 and p = 3 start at n = 147. The best tall shape is 128 x 166 (2.7% wasted), the best
    // wide one 149 x 144 with 448-byte rows (1.8% wasted), and the wide one is returned.
    TileShape best;
    if (p == 0 || budget == 0)
        return best;
    // Side of the largest square that fits the budget, rounded down. Both candidates cover at most
    // (n + k)(n - k) pixels, which is never more than n * n, so no shape exceeds the budget.
    uint32_t n = static_cast<uint32_t>(std::floor(std::sqrt(static_cast<float>(budget) / static_cast<float>(p))));
    float bestA = 1e30f, bestB = 1e30f;
    TileShape shapeA, shapeB;
    bool ran = false;
    auto wastage = [budget](uint64_t product) {
        return (1.0f - static_cast<float>(product) / static_cast<float>(budget)) * 100.0f;
    };
    // Stopping below n / 2 keeps the longer side under about three times the shorter, and keeps n
    // - k above zero.
    for (uint32_t k = 0; k < n / 2;) {
        ran = true;
        // A is the tall shape (narrowed by k, heightened by k) and B the wide one. Cutting the row
        // down to the alignment can leave a partial pixel at its end, so the width is divided out
        // again: 450 bytes become 448, which hold 149 pixels of 3 bytes.
        uint32_t rA = ((n - k) * p) & ~kDG_64BAlignment, wA = rA / p;
        uint32_t rB = ((n + k) * p) & ~kDG_64BAlignment, wB = rB / p;
        // Counts whole pixels only, so the unused bytes at the end of each row are part of the
        // waste.
        float wasteA = wastage(static_cast<uint64_t>(n + k) * p * wA);
        float wasteB = wastage(static_cast<uint64_t>(n - k) * p * wB);
        // Strictly less, so among equal wastes the earliest k stays, which is the shape nearest to
        // a square.
        if (wasteA < bestA) {
            bestA = wasteA;
            shapeA = { wA, n + k, rA };
        }
        if (wasteB < bestB) {
            bestB = wasteB;
            shapeB = { wB, n - k, rB };
        }
        if (bestB == 0.0f)
            break;
        ++k;
        if (bestA == 0.0f)
            break;
    }
    // With n below 2 the loop has no candidate, and the empty shape goes back instead of an unset
    // one.
    if (!ran)
        return best;
    return bestA > bestB ? shapeB : shapeA;
}

// Page size minus one, a mask for the offset inside a page: 16384 gives 0x3FFF. sysconf returns -1
// on failure, and the 4 KB constant then stands in.
uint32_t vmPageMask()
{
    long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uint32_t>(page - 1) : kDG_4KBAlignment;
}

} // namespace

// These pointers lead into constant arrays that live as long as the program. Indexing through them
// checks nothing, so the caller must pass a format number in range.
const uint32_t* const DGComponentCountsPtr = kComponentColumn.data();
const uint32_t* const DGBitsPerComponentsPtr = kBitsColumn.data();
const uint32_t* const DGFormatAlphaInfoPtr = kBitmapInfoColumn.data();
const uint8_t* const DGFormatFloatInfoPtr = kFloatColumn.data();
const int32_t* const DGFormatsPtr = kCIColumn.data();
const int32_t* const DGFormatColorModelsPtr = kModelColumn.data();
const uint32_t* const DGCMColorSpacesPtr = kColorSyncColumn.data();
// Set by a call at program start, unlike the constant columns above, so static initialisers in
// other source files must not rely on it.
const uint32_t kDG_VMPageAlignment = vmPageMask();

// Empty because the columns are compile-time constants. The tile tables are separate and still
// need DGBuildTileTables.
void DGInitializeFormats() { }

const char* DGFormatName(int format) { return pixelFormatValid(format) ? kPixelFormatRows[format].name : nullptr; }

const char* DGImageStateName(uint32_t state)
{
    static constexpr const char* kNames[] = { "Unknown State", "Cancelled", "Requested", "Interpolated", "Ready" };
    return state < 5 ? kNames[state] : nullptr;
}

// Integer division: RGBA16 gives 4 * 16 / 8 = 8, while I1 gives 1 / 8 = 0. Callers must expect 0
// before dividing by the result.
uint32_t DGFormatBytesPerPixel(int format)
{
    return pixelFormatValid(format) ? kBitsColumn[format] * kComponentColumn[format] / 8 : 0;
}

// Fills both tile tables for a budget of pageSize * tileSizeInPages bytes per tile. The product is
// taken in 64 bits so it cannot wrap; one that does not fit 32 bits returns false and leaves the
// earlier tables as they were.
bool DGBuildTileTables(uint32_t pageSize, uint32_t tileSizeInPages)
{
    uint64_t budget = static_cast<uint64_t>(pageSize) * tileSizeInPages;
    if (budget > UINT32_MAX)
        return false;
    for (int format = 0; format < kDGFormatCount; ++format) {
        TileShape shape;
        if (!tileTableSkips(format) && format <= kDGFormatCMYK16)
            shape = tileShapeForBudget(static_cast<uint32_t>(budget), DGFormatBytesPerPixel(format));
        // Width goes in the low half and height in the high half, so one load gives a reader a
        // pair from the same build. Skipped formats store zeros here.
        gTileSizes[format].store(shape.width | (static_cast<uint64_t>(shape.height) << 32), std::memory_order_release);
        gTileRowBytes[format].store(shape.rowBytes, std::memory_order_release);
    }
    return true;
}

DGSize_st tileSizeForFormat(int format)
{
    if (!pixelFormatValid(format) || format == kDGFormatCbYCrY8 || format == kDGFormatYCbYCr8)
        return DGZeroSize;
    uint64_t packed = gTileSizes[format].load(std::memory_order_acquire);
    return { packed & 0xFFFFFFFFu, packed >> 32 };
}

// Use this rather than width times bytes per pixel: alignment can make the row longer, as with 448
// bytes for 149 pixels of 3 bytes.
uint32_t tileBPRForFormat(int format)
{
    if (!pixelFormatValid(format) || format == kDGFormatCbYCrY8 || format == kDGFormatYCbYCr8)
        return 0;
    return gTileRowBytes[format].load(std::memory_order_acquire);
}

// Searches a chosen list, not the whole table, because HostARGB8 and HostXRGB8 share their Core
// Image formats with BGRA8 and BGRX8; the latter two are the answers. Formats whose column holds 0
// are left out of the list too.
int DGFormatFromCIFormat(int32_t ciFormat)
{
    static constexpr int kOrder[] = { kDGFormatARGB8, kDGFormatRGBA16, kDGFormatRGBAf, kDGFormatRGB8, kDGFormatRGB16,
        kDGFormatRGBh, kDGFormatRGBf, kDGFormatRGBA8, kDGFormatRGBAh, kDGFormatXRGB8, kDGFormatBGRA8, kDGFormatBGRX8,
        kDGFormatI8, kDGFormatI16, kDGFormatIh, kDGFormatIf };
    for (int format : kOrder)
        if (kCIColumn[format] == ciFormat)
            return format;
    return kDGFormatNil;
}

// Chooses a format number only; no pixels are converted. Depth decides first, then whether there
// are at least three components: AI16 gives I16, RGB8 gives ARGB8. Numbers out of range, and
// formats of another depth such as I1, fall to ARGB8.
int DGFormatConvertToCoreGraphics(int format)
{
    uint32_t bits = pixelFormatValid(format) ? kBitsColumn[format] : 0;
    uint32_t components = pixelFormatValid(format) ? kComponentColumn[format] : 0;
    switch (bits) {
    case 16: return components < 3 ? kDGFormatI16 : kDGFormatRGBA16;
    case 32: return kDGFormatRGBAf;
    case 8: return components < 3 ? kDGFormatI8 : kDGFormatARGB8;
    default: return kDGFormatARGB8;
    }
}

bool DGFormatIsSupportedByCoreGraphics(int format)
{
    switch (format) {
    case kDGFormatARGB8: case kDGFormatRGBA16: case kDGFormatRGBA8: case kDGFormatI8: case kDGFormatI16:
    case kDGFormatBGRA8: case kDGFormatXRGB8: case kDGFormatCMYK8: case kDGFormatCMYK16:
        return true;
    default:
        return false;
    }
}

bool DGFormatIsSupportedByCoreImage(int format)
{
    return format == kDGFormatARGB8 || format == kDGFormatRGBA16 || format == kDGFormatRGBAf;
}

// Looks at depth alone, so I8 gives ARGB8 and RGBh gives RGBA16. The 32-bit formats give
// kDGFormatNil.
int DGFormatProviderFormatForFormat(int format)
{
    uint32_t bits = pixelFormatValid(format) ? kBitsColumn[format] : 0;
    return bits == 8 ? kDGFormatARGB8 : bits == 16 ? kDGFormatRGBA16 : kDGFormatNil;
}

// Example: bitmapInfo 0x2002 with 32 bits per pixel and 8 per component has alpha kind 2 (class
// 1), 4 components and depth class 0, which gives ARGB8. The byte-order bits are not read, so the
// result never names a BGRA format.
int DGFormatFromCGInfo(uint32_t bitmapInfo, size_t bitsPerPixel, size_t bitsPerComponent)
{
    // Must come before the division by bitsPerComponent further down.
    if (bitsPerComponent == 0)
        return kDGFormatRGB8;
    constexpr int N = kDGFormatNil;
    // [alpha class][components - 1][depth class]
    static constexpr int kTable[5][5][3] = {
        { { kDGFormatI8, kDGFormatI16, kDGFormatIf }, { N, N, N }, { kDGFormatRGB8, kDGFormatRGB16, kDGFormatRGBf },
            { kDGFormatCMYK8, kDGFormatCMYK16, N }, { N, N, N } },
        { { N, N, N }, { kDGFormatAI8, kDGFormatAI16, N }, { N, N, N }, { kDGFormatARGB8, kDGFormatARGB16, N }, { N, N, N } },
        { { N, N, N }, { N, N, N }, { N, N, N }, { kDGFormatRGBA8, kDGFormatRGBA16, kDGFormatRGBAf }, { N, N, N } },
        { { N, N, N }, { N, N, N }, { N, N, N }, { kDGFormatXRGB8, N, N }, { N, N, N } },
        { { N, N, N }, { N, N, N }, { N, N, N }, { kDGFormatRGBA8, N, N }, { N, N, N } },
    };
    // Classes: 0 no alpha, 1 alpha first, 2 alpha last, 3 skip first, 4 skip last. Premultiplied
    // and plain alpha share a class. Four components without alpha are taken as CMYK.
    int alphaClass = 0;
    switch (bitmapInfo & 0x1F) {
    case 2: case 4: alphaClass = 1; break;
    case 1: case 3: alphaClass = 2; break;
    case 6: alphaClass = 3; break;
    case 5: alphaClass = 4; break;
    default: alphaClass = 0; break;
    }
    int depthClass = bitsPerComponent == 8 ? 0 : bitsPerComponent == 16 ? 1 : 2;
    size_t components = bitsPerPixel / bitsPerComponent;
    // Keeps components - 1 inside the table's second dimension, 0 to 4.
    if (components < 1 || components > 5)
        return kDGFormatNil;
    return kTable[alphaClass][components - 1][depthClass];
}

int DGFormatFromCGImage(const cg::Image* image)
{
    if (!image)
        return kDGFormatNil;
    if (image->bitsPerPixel() >= 8)
        return DGFormatFromCGInfo(image->bitmapInfo(), image->bitsPerPixel(), image->bitsPerComponent());
    return image->bitsPerComponent() == 1 ? kDGFormatI1 : kDGFormatNil;
}

// Tells whether the samples can be read as host integers. Samples of 8 bits have no byte order, so
// they give true, as does a null image. Other depths need one of the two little-endian flags; the
// default order, 0, gives false.
bool DGByteOrderFromCGImage(const cg::Image* image)
{
    if (!image)
        return true;
    int format = DGFormatFromCGImage(image);
    if (kBitsColumn[format] == 8)
        return true;
    uint32_t order = image->bitmapInfo() & 0x7000;
    return order == 0x1000 || order == 0x2000;
}

// Example: 0x2002 gives "premultiplied alpha first, 32-bit little-endian".
fnd::String DGFormatDescriptionFromBitmapInfo(uint32_t bitmapInfo)
{
    static constexpr const char* kAlpha[] = { "no alpha", "premultiplied alpha last", "premultiplied alpha first",
        "alpha last", "alpha first", "no alpha, skip last", "no alpha, skip first", "only alpha" };
    uint32_t alpha = bitmapInfo & 0x1F;
    const char* alphaText = alpha < 8 ? kAlpha[alpha] : "unknown alpha";
    const char* orderText = "Unknown byte-order";
    switch (bitmapInfo & 0x7000) {
    case 0: orderText = "default byte-order"; break;
    case 0x1000: orderText = "16-bit little-endian"; break;
    case 0x2000: orderText = "32-bit little-endian"; break;
    case 0x3000: orderText = "16-bit big-endian"; break;
    case 0x4000: orderText = "32-bit big-endian"; break;
    default: break;
    }
    return fnd::String::format("%s, %s", alphaText, orderText);
}

// Constant, so the two functions below return RGBA16 and RGBA8.
bool DGIsRunningOnLeopard() { return false; }
int DGNativeMasterFormat() { return DGIsRunningOnLeopard() ? kDGFormatRGB16 : kDGFormatRGBA16; }
int DGNativeJPEGFormat() { return DGIsRunningOnLeopard() ? kDGFormatRGB8 : kDGFormatRGBA8; }

// `length` is in bytes and the repeating unit is one component, not one pixel. RGBA16 repeats the
// first two bytes of `pattern` in memory, so on a little-endian host 0x1234 is written as 34 12 34
// 12. Formats with less than a byte per component write nothing.
void DGMemFormatFill(void* destination, size_t length, uint64_t pattern, int format)
{
    size_t unit = pixelFormatValid(format) ? kBitsColumn[format] / 8 : 0;
    if (!destination || unit == 0)
        return;
    unsigned char bytes[8];
    std::memcpy(bytes, &pattern, sizeof bytes);
    auto* out = static_cast<unsigned char*>(destination);
    for (size_t i = 0; i < length; ++i)
        out[i] = bytes[i % unit];
}

// Narrows the value to a 32-bit float and writes whole floats only: a length of 10 bytes fills 8
// and leaves the last 2 untouched. Writing through memcpy lets the destination have any alignment.
void* DGMemDGFloatFill(void* destination, size_t length, DGFloat value)
{
    if (!destination)
        return destination;
    float word = static_cast<float>(value);
    auto* out = static_cast<unsigned char*>(destination);
    for (size_t i = 0; i + 4 <= length; i += 4)
        std::memcpy(out + i, &word, 4);
    return destination;
}

void* DGMemFloatFill(void* destination, size_t length, DGFloat value) { return DGMemDGFloatFill(destination, length, value); }
