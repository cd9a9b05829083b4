// The helpers' hooks and their defaults: localised strings answer their
// missing value; the converter lookup knows the same-format copy and the
// alpha-removing pairs.

#include "ostrite/core/io/DGImageIOHooks.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

std::atomic<DGLocalizedStringFunction> gDGImageIOLocalizedString { nullptr };
std::atomic<DGImageIOFormatConverterLookup> gDGImageIOConverterLookup { nullptr };

// Rows and columns both converters may touch: the destination's size, within
// the source's.
struct DGImageIOConvertExtent {
    size_t width = 0;
    size_t height = 0;
};

DGImageIOConvertExtent dgImageIOConvertExtent(const DGImageData* source, const DGImageData* destination)
{
    if (!source || !destination || !source->buffer || !destination->buffer)
        return {};
    return { static_cast<size_t>(std::min(source->size.width, destination->size.width)),
        static_cast<size_t>(std::min(source->size.height, destination->size.height)) };
}

void dgImageIOConvertSame(const DGImageData* source, const DGImageData* destination)
{
    DGImageIOConvertExtent extent = dgImageIOConvertExtent(source, destination);
    size_t rowLength = extent.width * DGFormatBytesPerPixel(destination->format);
    rowLength = std::min<size_t>(rowLength, std::min(source->rowBytes, destination->rowBytes));
    const auto* from = static_cast<const uint8_t*>(source->buffer);
    auto* to = static_cast<uint8_t*>(destination->buffer);
    for (size_t row = 0; row < extent.height; ++row)
        std::memcpy(to + row * destination->rowBytes, from + row * source->rowBytes, rowLength);
}

// Drops one of four samples of type T per pixel: `skip` is the index of the
// dropped sample (0 for alpha first, 3 for alpha last).
template<class T, size_t skip>
void dgImageIODropFourthSample(const DGImageData* source, const DGImageData* destination)
{
    DGImageIOConvertExtent extent = dgImageIOConvertExtent(source, destination);
    if (size_t(source->rowBytes) < extent.width * 4 * sizeof(T)
        || size_t(destination->rowBytes) < extent.width * 3 * sizeof(T))
        return;
    for (size_t row = 0; row < extent.height; ++row) {
        const auto* from = reinterpret_cast<const uint8_t*>(source->buffer) + row * source->rowBytes;
        auto* to = reinterpret_cast<uint8_t*>(destination->buffer) + row * destination->rowBytes;
        for (size_t x = 0; x < extent.width; ++x) {
            size_t out = 0;
            for (size_t c = 0; c < 4; ++c) {
                if (c == skip)
                    continue;
                std::memcpy(to + (x * 3 + out) * sizeof(T), from + (x * 4 + c) * sizeof(T), sizeof(T));
                ++out;
            }
        }
    }
}

DGImageIOFormatConverter dgImageIODefaultConverterLookup(int sourceFormat, int destinationFormat)
{
    if (sourceFormat <= kDGFormatNil || sourceFormat >= kDGFormatCount)
        return nullptr;
    if (sourceFormat == destinationFormat)
        return DGFormatBytesPerPixel(sourceFormat) ? &dgImageIOConvertSame : nullptr;
    if (sourceFormat == kDGFormatARGB8 && destinationFormat == kDGFormatRGB8)
        return &dgImageIODropFourthSample<uint8_t, 0>;
    if (sourceFormat == kDGFormatRGBA8 && destinationFormat == kDGFormatRGB8)
        return &dgImageIODropFourthSample<uint8_t, 3>;
    if (sourceFormat == kDGFormatRGBA16 && destinationFormat == kDGFormatRGB16)
        return &dgImageIODropFourthSample<uint16_t, 3>;
    return nullptr;
}

} // namespace

void DGImageIOSetLocalizedStringFunction(DGLocalizedStringFunction function)
{
    gDGImageIOLocalizedString.store(function, std::memory_order_release);
}

fnd::String DGImageIOLocalizedString(const fnd::String& key, const fnd::String& missingValue)
{
    DGLocalizedStringFunction function = gDGImageIOLocalizedString.load(std::memory_order_acquire);
    return function ? function(key, missingValue) : missingValue;
}

void DGImageIOSetFormatConverterLookup(DGImageIOFormatConverterLookup lookup)
{
    gDGImageIOConverterLookup.store(lookup, std::memory_order_release);
}

DGImageIOFormatConverter DGImageIOFormatConverterForFormats(int sourceFormat, int destinationFormat)
{
    DGImageIOFormatConverterLookup lookup = gDGImageIOConverterLookup.load(std::memory_order_acquire);
    return lookup ? lookup(sourceFormat, destinationFormat)
                  : dgImageIODefaultConverterLookup(sourceFormat, destinationFormat);
}
