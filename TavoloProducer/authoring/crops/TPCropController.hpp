#pragma once
// TPCropController: frames every slide of an authored show with a
// stationary crop or an animated pan-and-zoom ("scale" and "center" paths)
// around its regions of interest. One shared instance serves the process.
// Threads: the caller's. Every public operation takes the authoring lock
// (TPAuthoringLock) and, where it writes slides, the document's montage
// lock. Above 2000 slides the crops are computed in parallel batches on an
// operation queue, each batch drawing from its own generator seeded from the
// run's generator in batch order; the slide writes, undo registrations and
// delegate calls are applied afterwards on the calling thread.

#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"

#include <optional>
#include <vector>

class TPDocument;
class TPEffect;
class TPEffectContainer;
class TPSlide;

/// The host's optional questions; the defaults answer "not implemented".
class TPCropControllerDelegate {
public:
    virtual ~TPCropControllerDelegate() = default;
    /// NO takes the slide out of the automatic crop.
    virtual std::optional<bool> shouldUseDefaultAnimatedPathsForSlide(TPDocument&, TPSlide&, TPEffect&)
    {
        return std::nullopt;
    }
    /// Asked for each slide taken out, so that the delegate frames it.
    /// Answers whether the delegate implements the question.
    virtual bool needsAnimationPathsAppliedForSlide(TPDocument&, TPSlide&, TPEffect&) { return false; }
};

class TPCropController {
public:
    static TPCropController& sharedController();
    TPCropController();
    ~TPCropController();
    TPCropController(const TPCropController&) = delete;
    TPCropController& operator=(const TPCropController&) = delete;

    /// Not retained.
    TPCropControllerDelegate* delegate() const noexcept { return mDelegate; }
    void setDelegate(TPCropControllerDelegate* delegate) noexcept { mDelegate = delegate; }

    /// Crops the slides the reconfigure range selects (all when it is empty).
    void cropSlidesInDocument(TPDocument& document, const fnd::Dictionary* options);
    /// Crops every slide of every effect of the containers.
    void applyCropToSlidesInEffectContainers(const std::vector<fnd::Ref<TPEffectContainer>>& containers,
        TPDocument& document, const fnd::Dictionary* options);
    /// Crops one slide; the delegate is not asked.
    void applyCropToSlide(TPSlide& slide, TPDocument& document, const fnd::Dictionary* options);

private:
    TPCropControllerDelegate* mDelegate = nullptr;
    bool mHasCache = false;
    fnd::Ref<TPDocument> mAuthoredDocument;
};
