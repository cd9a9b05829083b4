#pragma once
// DGBitmap: a plain pixel buffer for doughs, thumbnails, the processor-only
// display and off-screen renders. Rows hold the top row first and are
// 64-byte aligned; every byte reads 0xFF after creation. Its Core Image
// context (working space: the default working space; output: Adobe RGB
// (1998); software rendering when the engine renders on the processor) is
// made on first use and renders straight into the memory.
// Rectangles given to drawImage are in the bitmap's Core Image coordinates
// (origin at the bottom left); whatever part lies outside the bitmap is cut
// off, and empty or non-finite rectangles draw nothing.
// Ownership: reference counted; owns its memory and context.
// Threads: one thread at a time (the renderer's, while a job draws into it).

#include "cg/Geometry.hpp"
#include "ci/Context.hpp"
#include "ci/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

class DGBitmap final : public fnd::Object {
public:
    /// initWithFormat:size: null for a format without bytes per pixel or a
    /// size whose memory does not fit.
    static fnd::Ref<DGBitmap> create(int format, DGSize_st size);

    /// The Core Image context over the memory, made on first call.
    ci::Context* CIContext();

    /// Renders `fromRect` of `image` scaled onto `inRect`, cut to the
    /// bitmap, with the bitmap's context (or `context` when given). False
    /// when nothing was drawn (empty or non-finite rectangles, nothing of
    /// `inRect` inside the bitmap, a refused or aborted render).
    bool drawImage(const ci::Image& image, const cg::Rect& inRect, const cg::Rect& fromRect,
        ci::Context* context = nullptr, const cg::ColorSpace* outputSpace = nullptr);

    uint8_t* backing() noexcept { return backing_->mutableBytes(); }
    const uint8_t* backing() const noexcept { return backing_->bytes(); }
    size_t backingLength() const noexcept { return backing_->length(); }
    /// The memory as data (images made over it see later writes).
    const fnd::Ref<fnd::Data>& backingData() const noexcept { return backing_; }
    int format() const noexcept { return format_; }
    size_t bpr() const noexcept { return bpr_; }
    size_t bpp() const noexcept { return bpp_; }
    DGSize_st size() const noexcept { return size_; }

    ~DGBitmap() override;

private:
    DGBitmap() = default;
    fnd::Ref<fnd::Data> backing_;
    int format_ = 0;
    size_t bpr_ = 0;
    size_t bpp_ = 0;
    DGSize_st size_ {};
    fnd::Ref<ci::Context> context_;
};
