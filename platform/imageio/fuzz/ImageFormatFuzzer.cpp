// Fuzzes one file format of the image source at a time (IIO_FUZZ_TYPE, the
// type identifier: PNG, JPEG, TIFF or a camera RAW type): inputs of another
// type are passed over, so the time goes to that format's decoder. Each
// input's header, properties, thumbnail and decodes (whole, subsampled) are
// read row by row. The decoded-byte limit is set low so a decode stays small.
// Seeds: corpus/<format>/ beside this file.

#include "cg/AccessSession.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "iio/Library.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

void formatFuzzDrain(const fnd::Ref<cg::Image>& image)
{
    auto session = image ? cg::AccessSession::create(image->dataProvider()) : nullptr;
    if (!session)
        return;
    std::vector<uint8_t> row(image->bytesPerRow());
    for (size_t y = 0; y < image->height(); ++y)
        if (session->getBytes(row.data(), row.size()) == 0)
            break;
}

bool formatFuzzWanted(std::string_view type)
{
    constexpr std::string_view wanted = IIO_FUZZ_TYPE;
    if (wanted == "raw")
        return type.ends_with("raw-image");
    return type == wanted;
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
    if (!source || !formatFuzzWanted(source->type()))
        return 0;
    (void)source->copyPropertiesAtIndex(0);
    formatFuzzDrain(source->createImageAtIndex(0));
    formatFuzzDrain(source->createImageAtIndex(0,
        fnd::Value(fnd::Dictionary::create({ { iio::kCGImageSourceSubsampleFactor, 4 } }))));
    formatFuzzDrain(source->createThumbnailAtIndex(0,
        fnd::Value(fnd::Dictionary::create({ { iio::kCGImageSourceCreateThumbnailFromImageIfAbsent, true },
            { iio::kCGImageSourceThumbnailMaxPixelSize, 32 } }))));
    if (std::string_view(IIO_FUZZ_TYPE) == "raw")
        iio::clearRawDecodeCache();
    return 0;
}
