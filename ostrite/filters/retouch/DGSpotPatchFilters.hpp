#pragma once
// The spot and patch retouching filters, each working on one circular spot.
//   DGSpotFilter rebuilds the spot from its surroundings: the rim colour
//   extended inwards (the edge colour pass), blurred, plus the source's own
//   fine detail by `inputDetail`, mixed in by opacity with a soft edge.
//   DGPatchFilter covers the spot with another place of the image (the
//   patch), moved onto it and turned by `inputAngle` degrees, with a soft
//   edge; below detail 100 it keeps the spot's own tone under the patch's texture.
// Each output is defined only on a square around the spot. Neither class
// registers; both are made by their class names ("DGSpotFilter",
// "DGPatchFilter"). Positions are boxed points or vectors (x, y, ...).
// Radii are clamped to the declared 0…50; a non-finite radius or position
// returns the input.
// Ownership: retain their inputs. Threads: one thread at a time per
// instance; kernels compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

/// The blur argument of a spot or patch: min(1/s, r/2) for s > 0, else r/2.
float DGRetouchBlurArgument(float s, float r);

class DGSpotFilter final : public DGFilter {
    FND_CLASS(DGSpotFilter, DGFilter)
    DGSpotFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    /// The edge colour kernel's region: the extent of the user info (the spot square).
    static cg::Rect regionOf(int sampler, const cg::Rect& dest, const fnd::Value& userInfo);

    fnd::Value inputImage;
    fnd::Value inputCenter;
    fnd::Value inputRadius;
    fnd::Value inputOpacity;
    fnd::Value inputSoftness;
    fnd::Value inputDetail;
};

class DGPatchFilter final : public DGFilter {
    FND_CLASS(DGPatchFilter, DGFilter)
    DGPatchFilter();
    fnd::Ref<ci::Image> outputImage() const override;
    fnd::Ref<fnd::Dictionary> customAttributes() const override;

    /// The input moved so that it shows at the centre what it shows at the
    /// patch, turned back by the angle (degrees).
    static fnd::Ref<ci::Image> movedImage(const fnd::Ref<ci::Image>& image, cg::Point center, cg::Point patch,
        double angle);

    fnd::Value inputImage;
    fnd::Value inputCenter;
    fnd::Value inputRadius;
    fnd::Value inputPatch;
    fnd::Value inputOpacity;
    fnd::Value inputSoftness;
    fnd::Value inputAngle;
    fnd::Value inputDetail;
};
