#pragma once
// The transition filters: "inputImage" (the source), "inputTargetImage" and
// "inputTime". Their input key list is one list object for the process.
// Errors: as TRCIFilter: a null outputImage without a usable source and target.
// Threads: as TRCIFilter.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIFilterFamily.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIKernelTexts.hpp"

#include "fnd/ClassInfo.hpp"

/// The shared inputs, attributes and key list of the four transitions.
class TR_EXPORT TRCITransitionFilter : public TRCIFilter {
    FND_CLASS(TRCITransitionFilter, TRCIFilter)
    TRCIInputKeyList inputKeyList() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

protected:
    TRCITransitionFilter() = default;
    /// Source and target, both with a finite, non-empty extent; false otherwise.
    bool images(fnd::Ref<ci::Image>* source, fnd::Ref<ci::Image>* target) const;
    /// "inputTime", not-a-number as 0 and clamped to ±1000.
    float time() const;

private:
    static void describe(fnd::ClassBuilder<TRCITransitionFilter>& b);
    fnd::Value inputImage_, inputTargetImage_, inputTime_;
};

/// Palmtree: each pixel switches over a tenth of the time, ordered by brightness.
class TR_EXPORT TRCIFilterTransitionPalmtree final : public TRCITransitionFilter {
    FND_CLASS(TRCIFilterTransitionPalmtree, TRCITransitionFilter)
    explicit TRCIFilterTransitionPalmtree(std::string_view kernelText = tr_ci_kernels::kPalmtreeText);
    fnd::Ref<ci::Image> outputImage() const override;

private:
    fnd::Ref<ci::Kernel> kernel_;
};

/// Circles: five rings widening from the centre, each showing the target zoomed.
/// A time of 0 or less gives the source.
class TR_EXPORT TRCIFilterTransitionCircles1 final : public TRCITransitionFilter {
    FND_CLASS(TRCIFilterTransitionCircles1, TRCITransitionFilter)
    explicit TRCIFilterTransitionCircles1(std::string_view kernelText = tr_ci_kernels::kCirclesText);
    fnd::Ref<ci::Image> outputImage() const override;

private:
    fnd::Ref<ci::Kernel> kernel_;
};

/// Equalizer: bars of the target rising from the bottom in bands H / 3 wide.
class TR_EXPORT TRCIFilterTransitionEqualizer final : public TRCITransitionFilter {
    FND_CLASS(TRCIFilterTransitionEqualizer, TRCITransitionFilter)
    explicit TRCIFilterTransitionEqualizer(std::string_view kernelText = tr_ci_kernels::kEqualizerText);
    fnd::Ref<ci::Image> outputImage() const override;

private:
    fnd::Ref<ci::Kernel> kernel_;
};

/// Source over: the target composited over the source, whatever the time.
class TR_EXPORT TRCIFilterTransitionSourceOver final : public TRCITransitionFilter {
    FND_CLASS(TRCIFilterTransitionSourceOver, TRCITransitionFilter)
    TRCIFilterTransitionSourceOver() = default;
    fnd::Ref<ci::Image> outputImage() const override;
};
