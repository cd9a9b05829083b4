#pragma once
// DGJob: one piece of interactive drawing: an image, the surface it goes to
// (a texture or a bitmap; any other target is dropped), the source and
// destination rectangles, colour spaces, an optional dough to fill first,
// and what the session knew when it made the job (master counter, display
// rectangle and medium size, render type, rotation, preview number). A job
// is not started before its start time. merge() lets a newer job take over
// the area of the older one it replaces when both describe the same
// full-resolution display.
// Ownership: reference counted; retains what it is given.
// Threads: immutable after creation except the wall clock, which the
// renderer writes before handing the job back (an atomic).

#include "cg/Geometry.hpp"
#include "ci/Image.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/pipeline/session/DGBitmap.hpp"
#include "ostrite/pipeline/session/DGDough.hpp"
#include "ostrite/pipeline/session/DGOpenGLTexture.hpp"
#include "ostrite/pipeline/session/DGProxy.hpp"

#include <atomic>
#include <cstdint>

struct DGJobParameters {
    int32_t masterId = 0;
    int32_t jobType = 1; ///< 0, 1 or 2: the renderer slot
    fnd::Ref<DGProxy> proxy;
    fnd::Ref<ci::Image> image;
    fnd::Ref<fnd::Object> target; ///< a DGOpenGLTexture or a DGBitmap
    fnd::Ref<DGDough> dough;
    cg::Rect inRect {};
    cg::Rect fromRect {};
    cg::Rect displayFromRect {};
    DGSize_st displayImageSize {};
    fnd::Ref<DGColorSpace> workingColorSpace;
    fnd::Ref<DGColorSpace> outputColorSpace;
    bool downsample = false;
    double startTime = 0; ///< seconds since the reference date
    int32_t renderType = 0;
    int32_t rotation = 0;
    int32_t renderId = -1;
};

class DGJob final : public fnd::Object {
public:
    /// initWithMasterId:jobType:proxy:image:target:dough:inRect:fromRect:
    /// displayFromRect:displayImageSize:workingColorSpace:outputColorSpace:
    /// downsample:startTime:renderType:rotation:renderId: (type outside 0-2: null).
    static fnd::Ref<DGJob> create(DGJobParameters parameters);

    /// The receiver (newer) takes the union of both jobs' from- and
    /// in-rectangles when neither is downsampled and both share master,
    /// display rectangle and display size; otherwise nothing changes.
    void merge(const DGJob& older);

    int32_t masterId() const noexcept { return p_.masterId; }
    int32_t jobType() const noexcept { return p_.jobType; }
    DGProxy* proxy() const noexcept { return p_.proxy.get(); }
    ci::Image* image() const noexcept { return p_.image.get(); }
    DGOpenGLTexture* texture() const noexcept { return texture_.get(); }
    DGBitmap* bitmap() const noexcept { return bitmap_.get(); }
    DGDough* dough() const noexcept { return p_.dough.get(); }
    const cg::Rect& inRect() const noexcept { return p_.inRect; }
    const cg::Rect& fromRect() const noexcept { return p_.fromRect; }
    const cg::Rect& displayFromRect() const noexcept { return p_.displayFromRect; }
    DGSize_st displayImageSize() const noexcept { return p_.displayImageSize; }
    DGColorSpace* workingColorSpace() const noexcept { return p_.workingColorSpace.get(); }
    DGColorSpace* outputColorSpace() const noexcept { return p_.outputColorSpace.get(); }
    bool downsample() const noexcept { return p_.downsample; }
    double startTime() const noexcept { return p_.startTime; }
    int32_t renderType() const noexcept { return p_.renderType; }
    int32_t rotation() const noexcept { return p_.rotation; }
    int32_t renderId() const noexcept { return p_.renderId; }
    double wallClock() const noexcept { return wallClock_.load(std::memory_order_acquire); }
    void setWallClock(double seconds) noexcept { wallClock_.store(seconds, std::memory_order_release); }

    ~DGJob() override;

private:
    DGJob() = default;
    DGJobParameters p_;
    fnd::Ref<DGOpenGLTexture> texture_;
    fnd::Ref<DGBitmap> bitmap_;
    std::atomic<double> wallClock_ { 0 };
};
