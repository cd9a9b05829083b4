#pragma once
// Masks and blending.
//   DGGaussianRadialGradient: a generator painting a soft disc, the inner
//   colour at the centre fading to the outer colour at the radius, on the
//   square around it (empty outside).
//   DGSelectiveRadialGradient: the disc over an input image, optionally
//   limited to colours like the one at a sample point; with no radius, a
//   similarity mask of the whole image seeded at the sample point (or the
//   centre). Its kernels come from the engine bundle's "GaussianPen" resource.
//   DGCreateHighlightMask, DGCreateMidtoneMask, DGCreateShadowMask: opaque
//   grey masks of √luminance L: L, 1 − 2|L − ½| and 1 − L.
//   DGImageCompositeFilter: the image laid over a background with an opacity.
// The two gradients register their input attributes with their class
// attributes. A sample point with an x or y of −1 counts as unset.
// Ownership: retain their inputs. Threads: one thread at a time per
// instance; kernels compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGGaussianRadialGradient final : public DGFilter {
    FND_CLASS(DGGaussianRadialGradient, DGFilter)
    DGGaussianRadialGradient();
    fnd::Ref<ci::Image> outputImage() const override;

    /// The domain: origin (⌊cx − r⌋, ⌊cy − r⌋), side ⌈2r⌉ + 1.
    static cg::Rect domainFor(cg::Point center, float radius);

    fnd::Value inputCenter;
    fnd::Value inputColor0;
    fnd::Value inputColor1;
    fnd::Value inputRadius;
    fnd::Value inputSoftness;
};

class DGSelectiveRadialGradient final : public DGFilter {
    FND_CLASS(DGSelectiveRadialGradient, DGFilter)
    DGSelectiveRadialGradient();
    fnd::Ref<ci::Image> outputImage() const override;

    /// The domain: origin (⌊cx − r⌋, ⌊cy − r⌋), side 2⌊r + ½⌋ + 1.
    static cg::Rect domainFor(cg::Point center, float radius);
    /// With a sample point: the destination and the 2 × 2 square at (x − 1, y − 1); else the destination.
    static cg::Rect regionOf(const cg::Rect& dest, const std::optional<cg::Point>& samplePoint);
    /// The sample point when set (neither coordinate −1).
    std::optional<cg::Point> samplePoint() const;

    fnd::Value inputImage;
    fnd::Value inputCenter;
    fnd::Value inputSamplePoint;
    fnd::Value inputColor0;
    fnd::Value inputColor1;
    fnd::Value inputRadius;
    fnd::Value inputSoftness;
    fnd::Value inputSensitivity;
};

class DGCreateHighlightMask final : public DGFilter {
    FND_CLASS(DGCreateHighlightMask, DGFilter)
    DGCreateHighlightMask();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Value inputImage;
};

class DGCreateMidtoneMask final : public DGFilter {
    FND_CLASS(DGCreateMidtoneMask, DGFilter)
    DGCreateMidtoneMask();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Value inputImage;
};

class DGCreateShadowMask final : public DGFilter {
    FND_CLASS(DGCreateShadowMask, DGFilter)
    DGCreateShadowMask();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Value inputImage;
};

class DGImageCompositeFilter final : public DGFilter {
    FND_CLASS(DGImageCompositeFilter, DGFilter)
    DGImageCompositeFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    fnd::Value inputImage;
    fnd::Value inputOpacity;
    fnd::Value inputBackgroundImage;
};
