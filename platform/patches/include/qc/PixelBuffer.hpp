#pragma once
// PixelBuffer: pixels in CPU memory of one PixelFormat, rows bytesPerRow
// apart, memory row 0 the top row unless flipped (then the bottom row), with
// a colour space. The memory is the buffer's own, or foreign memory whose
// release callback runs once, on whichever thread drops the last reference.
// Ownership: reference counted; holds its colour space.
// Threads: the pixels are immutable once the buffer is handed out; any thread.

#include "cg/ColorSpace.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "qc/PixelFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace cg {
class ColorSpace;
}

namespace qc {

class PixelBuffer : public fnd::Object {
public:
    /// A zeroed buffer; null for a size of 0 or below, or one whose bytes
    /// exceed 1 GiB.
    static fnd::Ref<PixelBuffer> create(const PixelFormat& format, int width, int height,
        fnd::Ref<cg::ColorSpace> space, bool flipped = false);
    /// A buffer over the caller's memory; `release` runs when the last
    /// reference goes. Null (and `release` runs at once) for a null base, a
    /// size of 0 or below, or rows shorter than the pixels of a row.
    static fnd::Ref<PixelBuffer> wrap(void* base, size_t bytesPerRow, int width, int height, const PixelFormat& format,
        bool flipped, fnd::Ref<cg::ColorSpace> space, std::function<void()> release);
    ~PixelBuffer() override;

    void* baseAddress() const noexcept { return base_; }
    size_t bytesPerRow() const noexcept { return bytesPerRow_; }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    const PixelFormat& format() const noexcept { return *format_; }
    bool isFlipped() const noexcept { return flipped_; }
    const fnd::Ref<cg::ColorSpace>& colorSpace() const noexcept { return space_; }
    /// The start of memory row `row`.
    uint8_t* row(int row) const noexcept { return static_cast<uint8_t*>(base_) + size_t(row) * bytesPerRow_; }

private:
    PixelBuffer() = default;
    void* base_ = nullptr;
    size_t bytesPerRow_ = 0;
    int width_ = 0, height_ = 0;
    const PixelFormat* format_ = nullptr;
    bool flipped_ = false;
    fnd::Ref<cg::ColorSpace> space_;
    std::vector<uint8_t> own_;
    std::function<void()> release_;
};

} // namespace qc
