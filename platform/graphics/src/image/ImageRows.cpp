// Reading an image's rows through its provider.

#include "platform/graphics/src/image/ImageRows.hpp"

namespace cg::detail {

// Gives access to an image's rows either in place or through a buffer. ImageRowSource::load sets
// the base pointer, first row and stride that row() later combines, and readFully gathers short
// deliveries for it. A load that returns false may already have changed some of that state, so
// row() is usable only after a successful one.
bool readFully(AccessSession& session, void* buffer, size_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t got = session.getBytes(out + done, count - done);
        if (got == 0)
            return false;
        done += got;
    }
    return true;
}

bool ImageRowSource::load(const Image& image, size_t first, size_t count)
{
    if (count == 0 || first + count > image.height())
        return false;
    const DataProvider& provider = *image.dataProvider();
    const size_t rowBytes = image.bytesPerRow();
    const size_t pixelBytes = image.width() * (image.bitsPerPixel() / 8);
    first_ = first;
    if (provider.kind() == DataProvider::Kind::Direct) {
        // Borrowed memory: no reference is taken here, so the provider must outlive the use of
        // row().
        base_ = provider.directBytes() + first * rowBytes;
        stride_ = rowBytes;
        return true;
    }
    auto session = AccessSession::create(image.dataProvider());
    if (!session)
        return false;
    if (first > 0 && session->skipForward(uint64_t(first) * rowBytes) != uint64_t(first) * rowBytes)
        return false;
    buffer_.assign(count * pixelBytes, 0);
    for (size_t r = 0; r < count; ++r) {
        if (!readFully(*session, buffer_.data() + r * pixelBytes, pixelBytes))
            return false;
        if (r + 1 < count && rowBytes > pixelBytes && session->skipForward(rowBytes - pixelBytes) != rowBytes - pixelBytes)
            return false;
    }
    // Taken after the buffer has its final size, since assign may move its storage.
    base_ = buffer_.data();
    stride_ = pixelBytes;
    return true;
}

} // namespace cg::detail
