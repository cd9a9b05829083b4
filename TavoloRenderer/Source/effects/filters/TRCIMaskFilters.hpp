#pragma once
// The vignette and the mask filters of the shatter effect: the luminosity
// map (eight grey levels), the iterated depixelation and the silhouette
// (unregistered, made through its class).
// Errors: as TRCIFilter: a null outputImage for unusable inputs or a kernel
// that did not compile.
// Threads: as TRCIFilter.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIFilterFamily.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIKernelTexts.hpp"

#include "fnd/ClassInfo.hpp"

/// Vignette: darkens (or tints with "inputColor") outside the ellipse of
/// half-axes "inputRadius" around the inner rectangle.
class TR_EXPORT TRCIFilterVignetting final : public TRCIFilter {
    FND_CLASS(TRCIFilterVignetting, TRCIFilter)
    explicit TRCIFilterVignetting(std::string_view kernelText = tr_ci_kernels::kVignetteText);
    fnd::Ref<ci::Image> outputImage() const override;
    void setDefaults() override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

private:
    static void describe(fnd::ClassBuilder<TRCIFilterVignetting>& b);
    fnd::Value inputImage_, inputCenter_, inputInnerSize_, inputRadius_, inputDrop_, inputColor_;
    fnd::Ref<ci::Kernel> kernel_;
};

/// Luminosity map: brightness quantised into eight grey levels by seven
/// strict thresholds. "inputLayerCount" is stored, not used.
class TR_EXPORT TRCIFilterLuminosityMap final : public TRCIFilter {
    FND_CLASS(TRCIFilterLuminosityMap, TRCIFilter)
    explicit TRCIFilterLuminosityMap(std::string_view kernelText = tr_ci_kernels::kLuminosityText);
    fnd::Ref<ci::Image> outputImage() const override;
    void setDefaults() override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

private:
    static void describe(fnd::ClassBuilder<TRCIFilterLuminosityMap>& b);
    fnd::Value inputImage_, inputLayerCount_, inputFirst4Buckets_, inputLast3Buckets_;
    fnd::Ref<ci::Kernel> kernel_;
};

/// Depixelate: "inputIterations" times (at most kMaxIterations), pixels
/// whose red rises above their blurred neighbourhood take the blurred value.
/// "inputShape" (a FilterShape) is the output's domain; by default the input's extent.
class TR_EXPORT TRCIFilterDepixelate final : public TRCIFilter {
    FND_CLASS(TRCIFilterDepixelate, TRCIFilter)
    static constexpr long kMaxIterations = 64;
    explicit TRCIFilterDepixelate(std::string_view kernelText = tr_ci_kernels::kDepixelateText);
    fnd::Ref<ci::Image> outputImage() const override;
    void setDefaults() override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;
    /// "inputImage", "inputIterations" ("inputShape" is not an input key).
    TRCIInputKeyList inputKeyList() const override;

private:
    static void describe(fnd::ClassBuilder<TRCIFilterDepixelate>& b);
    fnd::Value inputImage_, inputIterations_, inputShape_;
    fnd::Ref<ci::Kernel> kernel_;
};

/// Silhouette: opaque black wherever the input's alpha is not exactly 0.
class TR_EXPORT TRCIFilterShadow final : public TRCIFilter {
    FND_CLASS(TRCIFilterShadow, TRCIFilter)
    explicit TRCIFilterShadow(std::string_view kernelText = tr_ci_kernels::kShadowText);
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

private:
    static void describe(fnd::ClassBuilder<TRCIFilterShadow>& b);
    fnd::Value inputImage_;
    fnd::Ref<ci::Kernel> kernel_;
};
