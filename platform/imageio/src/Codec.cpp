// The codec table: type detection by content, codec and encoder lookup, the
// size limits and the library facts.

#include "Codec.hpp"
#include "RawProbe.hpp"

#include "iio/ImageIOKeys.hpp"
#include "iio/Library.hpp"

#include <atomic>
#include <cstring>

namespace iio {

namespace {
// Maps file bytes to a type identifier, and identifiers to the decoder or encoder of that format.
// The strings detectType returns are the ones makeCodec compares, so a new format needs a branch
// in both, and one in encoderForType if it can be written. The process-wide limit below is read
// afresh by each checkDecodeSize call, so a new value counts from the next check on.
std::atomic<uint64_t> gDecodedByteLimit { uint64_t(512) << 20 };
}

// Relaxed order is enough because the limit stands alone: no other data is published through it.
uint64_t decodedByteLimit() noexcept { return gDecodedByteLimit.load(std::memory_order_relaxed); }
void setDecodedByteLimit(uint64_t bytes) noexcept { gDecodedByteLimit.store(bytes, std::memory_order_relaxed); }

fnd::String imageIOVersionString() { return fnd::String("2.0"); }
fnd::String rawDecoderVersionString() { return fnd::String(detail::rawLibraryVersion()); }

namespace detail {

std::string detectType(const uint8_t* b, size_t n)
{
    // Each signature test checks the length first, so short or empty input falls through without a
    // read past its end.
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return std::string(kUTTypeJPEG);
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return std::string(kUTTypePNG);
    if (n >= 5 && std::memcmp(b, "%PDF-", 5) == 0)
        return std::string(kUTTypePDF);
    const bool tiffMagic = n >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0)
                                  || (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
    // DNG and most camera formats are TIFF containers: the RAW decoder decides.
    if (looksLikeRaw(b, n))
        return std::string(kUTTypeRawImage);
    // Reached only once the RAW probe has declined; answering earlier would label a DNG as plain
    // TIFF.
    if (tiffMagic)
        return std::string(kUTTypeTIFF);
    return {};
}

std::unique_ptr<Codec> makeCodec(std::string_view type, fnd::Ref<SourceBytes> bytes)
{
    if (type == kUTTypeJPEG)
        return makeJPEGCodec(std::move(bytes));
    if (type == kUTTypePNG)
        return makePNGCodec(std::move(bytes));
    if (type == kUTTypeTIFF)
        return makeTIFFCodec(std::move(bytes));
    if (type == kUTTypeRawImage)
        return makeRAWCodec(std::move(bytes));
    // PDF ends here too: it is detected but has no decoder.
    return nullptr;
}

EncodeFunction encoderForType(std::string_view type)
{
    if (type == kUTTypeJPEG)
        return &encodeJPEG;
    if (type == kUTTypePNG)
        return &encodePNG;
    if (type == kUTTypeTIFF)
        return &encodeTIFF;
    return nullptr;
}

fnd::Ref<cg::Image> Codec::embeddedThumbnail() const
{
    auto jpegBytes = thumbnail();
    if (!jpegBytes)
        return {};
    auto jpeg = makeJPEGCodec(SourceBytes::withData(jpegBytes));
    // The header must be read before rowSource. Null error pointers keep a bad thumbnail silent:
    // the caller just gets a null image.
    if (!jpeg->readHeader(nullptr))
        return {};
    return jpeg->rowSource(DecodeRequest {}, nullptr);
}

bool checkDecodeSize(size_t width, size_t height, size_t bytesPerPixel, const std::string& name,
    fnd::Ref<fnd::Error>* outError)
{
    if (width == 0 || height == 0)
        return failWith(outError, name, "image has no pixels");
    if (width > kMaxPixelsPerSide || height > kMaxPixelsPerSide)
        return failWith(outError, name,
            "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels exceeds the size limit");
    // The 128-bit product cannot wrap and slip under the limit. At the default of 536870912 bytes,
    // 10000 x 10000 pixels pass at 4 bytes each (400000000) but not at 8 (800000000); an exact
    // match passes.
    const unsigned __int128 bytes = (unsigned __int128)width * height * bytesPerPixel;
    if (bytes > decodedByteLimit())
        return failWith(outError, name, "decoded image would exceed the decoded-byte limit");
    return true;
}

fnd::Ref<cg::ColorSpace> spaceForComponents(const fnd::Ref<fnd::Data>& icc, size_t components)
{
    if (icc && icc->length() > 0) {
        auto space = cg::ColorSpace::createWithICCData(*icc);
        // A profile with another component count, say RGB on a grey image, would misread the
        // samples, so the device space is used instead.
        if (space && space->numberOfComponents() == components)
            return space;
    }
    switch (components) {
    case 1: return cg::ColorSpace::createDeviceGray();
    case 4: return cg::ColorSpace::createDeviceCMYK();
    default: return cg::ColorSpace::createDeviceRGB();
    }
}

} // namespace detail
} // namespace iio
