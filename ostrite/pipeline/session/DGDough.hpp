#pragma once
// DGDough: a cache of the image just below the operation the user drags.
// The renderer draws the input image once into a float bitmap; from then on
// the pipeline continues from outputImage, an image over the bitmap's bytes
// placed at the from-rectangle's origin, instead of recomputing everything
// below. A dough whose input image is missing stays not ready: there is
// nothing to continue from.
// Ownership: reference counted; retains its bitmap, images and spaces.
// Threads: inputImage is set on the main thread and read on the renderer's
// (under the dough's mutex); isReady is atomic.

#include "ci/Image.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/pipeline/session/DGBitmap.hpp"

#include <atomic>
#include <mutex>

class DGDough final : public fnd::Object {
public:
    /// initWithBitmap:fromRect:workingColorSpace:outputColorSpace: null
    /// without a bitmap or for an empty or non-finite rectangle.
    static fnd::Ref<DGDough> create(fnd::Ref<DGBitmap> bitmap, const cg::Rect& fromRect,
        fnd::Ref<DGColorSpace> workingColorSpace, fnd::Ref<DGColorSpace> outputColorSpace);

    fnd::Ref<ci::Image> inputImage() const;
    void setInputImage(fnd::Ref<ci::Image> image);
    const fnd::Ref<ci::Image>& outputImage() const noexcept { return outputImage_; }
    const cg::Rect& fromRect() const noexcept { return fromRect_; }
    bool isReady() const noexcept { return ready_.load(std::memory_order_acquire); }
    void setIsReady(bool ready) noexcept { ready_.store(ready, std::memory_order_release); }
    DGColorSpace* workingColorSpace() const noexcept { return working_.get(); }
    DGColorSpace* outputColorSpace() const noexcept { return output_.get(); }
    DGBitmap* bitmap() const noexcept { return bitmap_.get(); }

    ~DGDough() override;

private:
    DGDough() = default;
    mutable std::mutex inputLock_;
    fnd::Ref<ci::Image> inputImage_;
    fnd::Ref<ci::Image> outputImage_;
    cg::Rect fromRect_ {};
    fnd::Ref<DGColorSpace> working_;
    fnd::Ref<DGColorSpace> output_;
    std::atomic<bool> ready_ { false };
    fnd::Ref<DGBitmap> bitmap_;
};
