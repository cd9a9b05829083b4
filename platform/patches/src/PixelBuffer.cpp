// Pixel buffers in CPU memory, own or foreign.

#include "qc/PixelBuffer.hpp"

#include "cg/ColorSpace.hpp"

namespace qc {

namespace {
// Builds pixel buffers that either own zeroed memory or borrow a caller's block. Both factories
// check the sizes first and give null on bad input, and the destructor runs the release callback
// that wrap stored.
constexpr uint64_t kMaximumPixelBufferBytes = uint64_t(1) << 30;
}

fnd::Ref<PixelBuffer> PixelBuffer::create(const PixelFormat& format, int width, int height,
    fnd::Ref<cg::ColorSpace> space, bool flipped)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    uint64_t rowBytes = uint64_t(width) * format.bytesPerPixel();
    if (rowBytes * uint64_t(height) > kMaximumPixelBufferBytes)
        return nullptr;
    auto buffer = fnd::Ref<PixelBuffer>::adopt(new PixelBuffer());
    buffer->own_.assign(size_t(rowBytes * uint64_t(height)), 0);
    // base_ points into own_, so own_ must not be resized while the buffer lives.
    buffer->base_ = buffer->own_.data();
    buffer->bytesPerRow_ = size_t(rowBytes);
    buffer->width_ = width;
    buffer->height_ = height;
    // Only the address is kept, so the format must outlive the buffer.
    buffer->format_ = &format;
    buffer->flipped_ = flipped;
    buffer->space_ = std::move(space);
    return buffer;
}

fnd::Ref<PixelBuffer> PixelBuffer::wrap(void* base, size_t bytesPerRow, int width, int height,
    const PixelFormat& format, bool flipped, fnd::Ref<cg::ColorSpace> space, std::function<void()> release)
{
    // A refused block is released here, so the caller hands it over whether or not wrap succeeds.
    // A BGRA8 row 10 pixels wide needs at least 40 bytes.
    if (!base || width <= 0 || height <= 0 || bytesPerRow < uint64_t(width) * format.bytesPerPixel()) {
        if (release)
            release();
        return nullptr;
    }
    auto buffer = fnd::Ref<PixelBuffer>::adopt(new PixelBuffer());
    buffer->base_ = base;
    buffer->bytesPerRow_ = bytesPerRow;
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->format_ = &format;
    buffer->flipped_ = flipped;
    buffer->space_ = std::move(space);
    buffer->release_ = std::move(release);
    return buffer;
}

PixelBuffer::~PixelBuffer()
{
    if (release_)
        release_();
}

} // namespace qc
