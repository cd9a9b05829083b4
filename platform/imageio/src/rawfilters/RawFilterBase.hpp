#pragma once
// The base of the RAW role filters: one image input ("inputImage") and the
// application of a point kernel over the image's definition. Pixels are
// working values (linear, premultiplied; the masters are opaque).
// Threads: one thread at a time per instance.

#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/KernelSampler.hpp"
#include "ci/Vector.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "platform/imageio/src/rawfilters/RawColourMaths.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace iio::rawfilters {

class RawRoleFilter : public ci::Filter {
    FND_CLASS(RawRoleFilter, ci::Filter)
    fnd::Value inputImage;

protected:
    /// `kernel` applied to (sampler over the input, args…) over the input's definition;
    /// `space` (optional) is the application's colour space.
    fnd::Ref<ci::Image> applyOverInput(const fnd::Ref<ci::Kernel>& kernel,
        std::vector<fnd::Value> args, const fnd::Ref<cg::ColorSpace>& space = nullptr) const
    {
        auto image = inputImage.as<ci::Image>();
        if (!image || !kernel)
            return image;
        auto sampler = ci::KernelSampler::samplerWithImage(image);
        args.insert(args.begin(), fnd::Value(sampler));
        auto options = fnd::Dictionary::createMutable();
        options->setObject(
            fnd::Value(sampler->definition()), fnd::Value(ci::kCIApplyOptionDefinition));
        if (space)
            options->setObject(fnd::Value(space), fnd::Value(ci::kCIApplyOptionColorSpace));
        return apply(kernel, args, fnd::Value(options));
    }
    /// A 3 × 3 matrix as three row vectors.
    static std::vector<fnd::Value> matrixRows(const Mat3& m)
    {
        return { fnd::Value(ci::Vector::vectorWithXYZ(m[0], m[1], m[2])),
            fnd::Value(ci::Vector::vectorWithXYZ(m[3], m[4], m[5])),
            fnd::Value(ci::Vector::vectorWithXYZ(m[6], m[7], m[8])) };
    }
};

/// A role filter that leaves its input as it is.
class RawIdentityFilter : public RawRoleFilter {
    FND_CLASS(RawIdentityFilter, RawRoleFilter)
    fnd::Ref<ci::Image> outputImage() const override { return inputImage.as<ci::Image>(); }
};

/// Linear sRGB from XYZ.
inline Mat3 rawLinearSRGBFromXYZ()
{
    Mat3 m;
    rawInvert(kRawXYZFromLinearSRGB, m);
    return m;
}

/// Chromatic adaptation in linear sRGB taking white (x, y) to D65 (identity for a bad white).
inline Mat3 rawAdaptToD65InSRGB(double x, double y)
{
    Vec3d from, d65;
    if (!rawXYZOfWhite(x, y, from) || !rawXYZOfWhite(kRawD65x, kRawD65y, d65))
        return kRawIdentity3;
    return rawMultiply(
        rawLinearSRGBFromXYZ(), rawMultiply(rawBradford(from, d65), kRawXYZFromLinearSRGB));
}

/// A (x, y) pair from a Vector or an array of two numbers; false otherwise.
inline bool rawPairOf(const fnd::Value& v, double& x, double& y)
{
    if (auto vec = v.as<ci::Vector>()) {
        x = vec->X();
        y = vec->Y();
        return true;
    }
    if (auto a = v.asArray(); a && a->count() >= 2 && (*a)[0].isNumber() && (*a)[1].isNumber()) {
        x = (*a)[0].doubleValue();
        y = (*a)[1].doubleValue();
        return std::isfinite(x) && std::isfinite(y);
    }
    return false;
}

} // namespace iio::rawfilters
