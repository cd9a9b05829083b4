// Depth-changing access-session readers: any listed file format into any
// master format, through one 16-bit RGB row.

#include "ostrite/core/factories/DGDepthReaders.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// How a source format's pixel is laid out: component size, the stored
// channels and where red (or grey) starts; gray formats repeat one sample.
struct SourceLayout {
    int bytes = 0;        // 1, 2 or 4 (float); 0 for one-bit rows
    int channels = 0;
    int first = 0;        // index of red or grey
    bool gray = false;
};

// Describes how to find the samples of a listed format, and returns false with out untouched for
// others. For AI16 the grey of pixel x is sample 2x + 1; the sample before it is not read.
bool sourceLayout(int format, SourceLayout& out)
{
    switch (format) {
    case kDGFormatRGB8: out = { 1, 3, 0, false }; return true;
    case kDGFormatRGBA8: out = { 1, 4, 0, false }; return true;
    case kDGFormatARGB8: out = { 1, 4, 1, false }; return true;
    case kDGFormatXRGB8: out = { 1, 4, 1, false }; return true;
    case kDGFormatI8: out = { 1, 1, 0, true }; return true;
    case kDGFormatAI8: out = { 1, 2, 1, true }; return true;
    case kDGFormatI1: out = { 0, 1, 0, true }; return true;
    case kDGFormatRGB16: out = { 2, 3, 0, false }; return true;
    case kDGFormatRGBA16: out = { 2, 4, 0, false }; return true;
    case kDGFormatARGB16: out = { 2, 4, 1, false }; return true;
    case kDGFormatI16: out = { 2, 1, 0, true }; return true;
    case kDGFormatAI16: out = { 2, 2, 1, true }; return true;
    case kDGFormatRGBf: out = { 4, 3, 0, false }; return true;
    case kDGFormatRGBAf: out = { 4, 4, 0, false }; return true;
    case kDGFormatIf: out = { 4, 1, 0, true }; return true;
    default: return false;
    }
}

// The page formats rowFrom16 can write. The two lists must match, because rowFrom16 leaves the row
// unwritten for a format it does not know.
bool isDepthPage(int format)
{
    return format == kDGFormatARGB8 || format == kDGFormatRGB8 || format == kDGFormatRGBA16
        || format == kDGFormatRGB16 || format == kDGFormatRGBAf;
}

// One-bit rows round up to whole bytes: 10 pixels take 2 bytes, while 10 pixels of RGB16 take 60.
uint64_t sourceRowLength(const SourceLayout& layout, uint64_t width)
{
    return layout.bytes == 0 ? (width + 7) / 8 : width * uint64_t(layout.channels * layout.bytes);
}

uint16_t swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }

uint16_t floatTo16(float v)
{
    // Written as a negation because a comparison with NaN is false, which sends NaN to zero as
    // well.
    if (!(v > 0.0f))
        return 0;  // negative and NaN
    if (v >= 1.0f)
        return 65535;
    // Both ends are already clamped, so the rounded value fits 16 bits; 0.5 gives 32767.5 and
    // rounds to 32768.
    return uint16_t(std::lround(double(v) * 65535.0));
}

// One sample of a stored row as 16 bits.
uint16_t sample16(const uint8_t* row, const SourceLayout& layout, size_t index, bool swap)
{
    switch (layout.bytes) {
    case 1:
        // Multiplying by 257 repeats the byte in both halves and spans the full range: 255 becomes
        // 65535 and 128 becomes 32896.
        return uint16_t(row[index] * 257u);
    case 2: {
        uint16_t v;
        std::memcpy(&v, row + 2 * index, 2);
        return swap ? swap16(v) : v;
    }
    default: {
        uint32_t bits;
        // The swap is done on the integer, before the bits are taken as a float, so bytes in the
        // wrong order are never handled as a float value.
        std::memcpy(&bits, row + 4 * index, 4);
        if (swap)
            bits = __builtin_bswap32(bits);
        float v;
        std::memcpy(&v, &bits, 4);
        return floatTo16(v);
    }
    }
}

// The source row as 16-bit RGB triplets.
void rowTo16(const uint8_t* row, const SourceLayout& layout, uint64_t width, bool swap, uint16_t* rgb)
{
    for (uint64_t x = 0; x < width; ++x) {
        uint16_t* out = rgb + 3 * x;
        if (layout.bytes == 0) {
            // The leftmost pixel is the highest bit. Pixel 10 is in byte 1 under mask 0x20, and a
            // set bit gives full white.
            out[0] = out[1] = out[2] = (row[x / 8] & (0x80u >> (x % 8))) ? 65535 : 0;
            continue;
        }
        // Counted in samples, not bytes; sample16 applies the component size. Pixel 2 of an ARGB8
        // row starts at 2 * 4 + 1 = 9, so red, green and blue are samples 9 to 11.
        const size_t base = size_t(x) * size_t(layout.channels) + size_t(layout.first);
        if (layout.gray) {
            out[0] = out[1] = out[2] = sample16(row, layout, base, swap);
            continue;
        }
        for (size_t c = 0; c < 3; ++c)
            out[c] = sample16(row, layout, base + c, swap);
    }
}

// Rounds to the nearest 8-bit value and undoes the multiplication by 257: 32896 gives 33024 / 257,
// which is 128. The sum can reach 65663, more than 16 bits hold.
uint8_t narrow8(uint16_t v) { return uint8_t((uint32_t(v) + 128u) / 257u); }

// 16-bit RGB triplets into a page row (host order, opaque).
void rowFrom16(const uint16_t* rgb, uint64_t width, int format, void* destination)
{
    auto* bytes = static_cast<uint8_t*>(destination);
    for (uint64_t x = 0; x < width; ++x) {
        const uint16_t* in = rgb + 3 * x;
        switch (format) {
        case kDGFormatARGB8:
            bytes[4 * x] = 255;
            for (int c = 0; c < 3; ++c)
                bytes[4 * x + 1 + c] = narrow8(in[c]);
            break;
        case kDGFormatRGB8:
            for (int c = 0; c < 3; ++c)
                bytes[3 * x + c] = narrow8(in[c]);
            break;
        case kDGFormatRGBA16: {
            const uint16_t px[4] = { in[0], in[1], in[2], 65535 };
            std::memcpy(bytes + 8 * x, px, 8);
            break;
        }
        case kDGFormatRGB16:
            std::memcpy(bytes + 6 * x, in, 6);
            break;
        case kDGFormatRGBAf: {
            // Dividing by 65535 puts the values in 0 to 1. A float source's values outside that
            // range were already clamped on the way to 16 bits.
            const float px[4] = { float(in[0]) / 65535.0f, float(in[1]) / 65535.0f, float(in[2]) / 65535.0f, 1.0f };
            std::memcpy(bytes + 16 * x, px, 16);
            break;
        }
        default:
            break;
        }
    }
}

// The temp row: the stored source row, then (64-byte aligned) its 16-bit RGB form.
uint64_t stagedRowOffset(const SourceLayout& layout, uint64_t width)
{
    // Rounds the stored row up to a multiple of 64. For RGB8 at 100 pixels, 300 bytes become 320,
    // and the 16-bit form starts there.
    return (sourceRowLength(layout, width) + 63) & ~uint64_t(63);
}

// Makes the one-row work buffer that depthReadBytes needs. Its width comes from the first
// consumer, so later consumers may be narrower but not wider.
bool depthAllocTempRow(DGImageSourceData* data, DGTileConsumer* first, DGImageData* temp)
{
    SourceLayout layout;
    if (!data || !first || !temp || !sourceLayout(data->source.format, layout))
        return false;
    *temp = DGImageData {};
    temp->format = data->source.format;
    temp->size = { first->roi.size.width, 1 };
    // Both parts are multiples of 64, as aligned_alloc wants of the total. RGB8 at 100 pixels
    // needs 320 + 640 = 960 bytes.
    const uint64_t total = stagedRowOffset(layout, temp->size.width) + ((temp->size.width * 6 + 63) & ~uint64_t(63));
    // A zero width gives a total of 0 and is refused. The upper bound also keeps rowBytes within
    // its 32 bits.
    if (total == 0 || total > UINT32_MAX)
        return false;
    temp->rowBytes = uint32_t(stagedRowOffset(layout, temp->size.width));
    temp->byteOrder = data->source.byteOrder;
    temp->decodeArray = data->source.decodeArray;  // borrowed: the source's own, for the inverting read
    temp->buffer = std::aligned_alloc(64, size_t(total));
    return temp->buffer != nullptr;
}

void depthFreeTempRow(DGImageData* temp)
{
    if (!temp)
        return;
    std::free(temp->buffer);
    // Clearing the pointer makes a second call harmless, as free accepts null, and lets
    // depthReadBytes see that the buffer is gone. The decode array is borrowed, so it is dropped
    // but not freed.
    temp->buffer = nullptr;
    temp->decodeArray = nullptr;
}

// Handles one row: the session fills the temp row, rowTo16 widens it and rowFrom16 writes it in
// the page's format. A negative result means failure and leaves the conversion undone; otherwise
// it is the session's own result, not the number of bytes written to the page.
int64_t depthReadBytes(DGImageSourceData* data, DGTileConsumer* consumer)
{
    DGImageData* destination = &consumer->tileData;
    DGImageData* temp = &data->tempRow;
    SourceLayout layout;
    // A consumer wider than the temp row would run past both halves of the buffer.
    if (!temp->buffer || !sourceLayout(data->source.format, layout) || destination->size.width > temp->size.width)
        return -1;
    const int64_t read = DGReadBytesFromAccessSession(data->session, temp->buffer, temp, destination);
    if (read < 0)
        return read;
    auto* row = static_cast<uint8_t*>(temp->buffer);
    // The offset uses the temp row's width, not the destination's, to match the allocation. An
    // 80-pixel consumer on a 100-pixel RGB8 temp row still finds the 16-bit half at byte 320.
    auto* rgb = reinterpret_cast<uint16_t*>(row + stagedRowOffset(layout, temp->size.width));
    // A byte order other than 1 means the samples must be swapped. Only 16-bit and float samples
    // are affected.
    rowTo16(row, layout, destination->size.width, data->source.byteOrder != 1, rgb);
    rowFrom16(rgb, destination->size.width, destination->format, destination->buffer);
    return read;
}

// Describes the consumer's tile as a single row at its start. rowBytes keeps the tile's full
// stride, which depthAdvanceTile uses to reach the next row, and byte order 1 matches the
// host-order output of rowFrom16.
void depthPrepareTile(void* imageSourceData, DGImageData* destination, DGTileConsumer* consumer)
{
    (void)imageSourceData;
    destination->buffer = consumer->bytes;
    destination->size = { consumer->roi.size.width, 1 };
    destination->rowBytes = consumer->bytesPerRow;
    destination->format = consumer->format;
    destination->byteOrder = 1;
    destination->decodeArray = nullptr;
}

// Moves on by one stride with no check for the tile's end, so the caller must count the rows.
bool depthAdvanceTile(DGImageData* destination)
{
    destination->buffer = static_cast<uint8_t*>(destination->buffer) + destination->rowBytes;
    return true;
}

// The entries are positional and must follow the field order of DGReadFunctions.
constexpr DGReadFunctions kDepthReadFunctions { depthReadBytes, depthAllocTempRow, depthPrepareTile, depthAdvanceTile,
    depthFreeTempRow, nullptr };

} // namespace

// Gives null when the formats are equal, when the page format cannot be written or when the source
// format is not listed. One table serves all the other pairs, RGB16 to ARGB8 for instance, because
// the functions look up both formats as each row is read.
const DGReadFunctions* DGGetDepthReadFunctions(int sourceFormat, int pageFormat)
{
    SourceLayout layout;
    if (sourceFormat == pageFormat || !isDepthPage(pageFormat) || !sourceLayout(sourceFormat, layout))
        return nullptr;
    return &kDepthReadFunctions;
}
