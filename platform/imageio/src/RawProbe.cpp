// RAW identification with LibRaw: open_buffer runs its identify step only.

#include "RawProbe.hpp"

#include <libraw/libraw.h>

#include <memory>

namespace iio::detail {

bool looksLikeRaw(const uint8_t* bytes, size_t size)
{
    if (!bytes || size < 16)
        return false;
    // Only containers LibRaw may read: TIFF-based files and a few others with
    // their own magic; plain JPEG and PNG never reach here as RAW.
    auto processor = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    processor->imgdata.params.max_raw_memory_mb = 512;
    const int rc = processor->open_buffer(const_cast<uint8_t*>(bytes), size);
    if (rc != LIBRAW_SUCCESS)
        return false;
    const auto& idata = processor->imgdata.idata;
    const auto& sizes = processor->imgdata.sizes;
    // LibRaw also opens plain TIFFs it cannot decode as RAW; a RAW file has raw
    // pixel data of its own (a DNG carries its version).
    const bool raw = idata.dng_version != 0 || (idata.filters != 0 && sizes.raw_width > 0);
    return raw && sizes.raw_width > 0 && sizes.raw_height > 0;
}

std::string rawLibraryVersion() { return LibRaw::version(); }

} // namespace iio::detail
