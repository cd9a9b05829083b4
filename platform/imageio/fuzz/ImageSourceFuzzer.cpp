// Fuzzes everything an image file's bytes reach: type detection, the header,
// properties and metadata, the RAW dictionary, the embedded and generated
// thumbnails, and decodes (whole, subsampled, 32-bit, camera-linear) read
// row by row through access sessions. The decoded-byte limit is set low so
// that a decode stays small; no crash, no unbounded allocation.
// Seeds: the test FuzzCorpus.WritesSeeds writes one file per fixture into
// the folder IIO_FUZZ_CORPUS names.

#include "cg/AccessSession.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "iio/Library.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void fuzzDrainImage(const fnd::Ref<cg::Image>& image)
{
    if (!image)
        return;
    auto session = cg::AccessSession::create(image->dataProvider());
    if (!session)
        return;
    std::vector<uint8_t> row(image->bytesPerRow());
    for (size_t y = 0; y < image->height(); ++y)
        if (session->getBytes(row.data(), row.size()) == 0)
            break;
}

fnd::Value fuzzOptions(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Value(fnd::Dictionary::create(entries));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool limited = [] {
        iio::setDecodedByteLimit(uint64_t(32) << 20);
        return true;
    }();
    (void)limited;
    auto source = iio::ImageSource::createWithData(fnd::Data::create(data, size));
    if (!source)
        return 0;
    (void)source->copyPropertiesAtIndex(0);
    (void)source->copyRAWDictionaryAtIndex(0);
    fuzzDrainImage(source->createThumbnailAtIndex(0, fuzzOptions({ { iio::kCGImageSourceCreateThumbnailFromImageIfAbsent, true },
        { iio::kCGImageSourceThumbnailMaxPixelSize, 64 } })));
    fuzzDrainImage(source->createImageAtIndex(0));
    if (size > 0 && (data[size - 1] & 1))
        fuzzDrainImage(source->createImageAtIndex(0, fuzzOptions({ { iio::kCGImageSourceSubsampleFactor, 3 },
            { iio::kCGImageSourceShouldPreferRGB32, true } })));
    if (source->type().ends_with("raw-image")) {
        fuzzDrainImage(source->createImageAtIndex(0, fuzzOptions({ { iio::kCGImageSourceShouldExtendRaw, true },
            { iio::kCGImageSourceSubsampleFactor, 2 } })));
        iio::clearRawDecodeCache();
    }
    return 0;
}
