// CIColorCube: trilinear lookup of unpremultiplied colour (clamped to 0-1)
// in an n³ table of RGBA floats, red varying fastest; the result's alpha is
// the table's alpha times the pixel's; premultiplied again.

#include "fnd/Data.hpp"
#include "fnd/Log.hpp"
#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

#include <cmath>
#include <cstring>
#include <memory>

namespace ci::builtin {

/// Dimensions accepted (the table is n³ × 16 bytes).
inline constexpr int64_t kColorCubeMaxDimension = 128;

/// Trilinear lookup of `c` (unpremultiplied, alpha ignored) in the table.
inline px4 lookupColorCube(const float* cube, int n, px4 c) noexcept
{
    float f[3];
    int i0[3], i1[3];
    for (int k = 0; k < 3; ++k) {
        // Scales the component to table steps. With n = 3, 0.6 becomes x = 1.2, so the neighbours
        // are entries 1 and 2 with fraction 0.2.
        float x = kl::clamp(c[k], 0.0f, 1.0f) * float(n - 1);
        int lo = int(std::floor(x));
        // A component of 1 lands on the last entry, whose upper neighbour would lie outside the
        // table. Stepping back keeps lo + 1 valid: with n = 3, x = 2 gives lo = 1 and fraction 1,
        // which still selects entry 2 in full. This needs n to be at least 2.
        if (lo > n - 2)
            lo = n - 2;
        i0[k] = lo;
        i1[k] = lo + 1;
        f[k] = x - float(lo);
    }
    // Each entry takes four floats. With n = 2, red 1, green 0, blue 1 starts at float (4 + 0 + 1)
    // · 4 = 20.
    auto at = [cube, n](int r, int g, int b) {
        const float* p
            = cube + (size_t(b) * size_t(n) * size_t(n) + size_t(g) * size_t(n) + size_t(r)) * 4;
        return px4 { p[0], p[1], p[2], p[3] };
    };
    // The eight corners are first blended along red. In the names, the first digit is the green
    // neighbour and the second the blue one; green is blended next and blue last.
    px4 c00 = at(i0[0], i0[1], i0[2]) * (1 - f[0]) + at(i1[0], i0[1], i0[2]) * f[0];
    px4 c10 = at(i0[0], i1[1], i0[2]) * (1 - f[0]) + at(i1[0], i1[1], i0[2]) * f[0];
    px4 c01 = at(i0[0], i0[1], i1[2]) * (1 - f[0]) + at(i1[0], i0[1], i1[2]) * f[0];
    px4 c11 = at(i0[0], i1[1], i1[2]) * (1 - f[0]) + at(i1[0], i1[1], i1[2]) * f[0];
    px4 c0 = c00 * (1 - f[1]) + c10 * f[1];
    px4 c1 = c01 * (1 - f[1]) + c11 * f[1];
    return c0 * (1 - f[2]) + c1 * f[2];
}

// Validates the dimension and the table on each call, then builds a kernel around a private copy
// of the table. Any refused input is logged and gives no image.
class CIColorCube final : public Filter {
    FND_CLASS(CIColorCube, Filter)
    fnd::Value inputImage, inputCubeDimension, inputCubeData;

    fnd::Ref<Image> outputImage() const override
    {
        auto image = inputImage.as<Image>();
        if (!image)
            return nullptr;
        double nd = numberInput("inputCubeDimension", 2);
        auto data = inputCubeData.as<fnd::Data>();
        // The comparison with floor also refuses NaN, which passes both range tests, so the cast
        // to int below is exact.
        if (nd < 2 || nd > double(kColorCubeMaxDimension) || nd != std::floor(nd)) {
            fnd::log("CIColorCube: dimension %g refused", nd);
            return nullptr;
        }
        int n = int(nd);
        size_t count = size_t(n) * size_t(n) * size_t(n) * 4;
        // The length must match exactly, since the copy below reads that many bytes: dimension 2
        // needs 2 · 2 · 2 · 4 = 32 floats, or 128 bytes.
        if (!data || data->length() != count * sizeof(float)) {
            fnd::log("CIColorCube: cube data of %zu bytes does not match dimension %d",
                data ? data->length() : 0, n);
            return nullptr;
        }
        // The kernel may outlive this call, so it shares ownership of a copy instead of pointing
        // into the input data.
        auto cube = std::make_shared<std::vector<float>>(count);
        std::memcpy(cube->data(), data->bytes(), count * sizeof(float));
        // One infinite entry would spoil neighbouring lookups even at weight 0, because 0 times
        // infinity is NaN.
        for (float v : *cube)
            if (!std::isfinite(v)) {
                fnd::log("CIColorCube: cube data not finite");
                return nullptr;
            }
        // Made anew for each output because the body captures this table and dimension; a shared
        // static kernel would hold on to the first table.
        auto kernel = Kernel::createPixelKernel("colorCube", { KernelArgumentKind::Sampler },
            [cube, n](const px4* s, const KernelArguments&) {
                px4 c = kl::unpremultiply(s[0]);
                px4 o = lookupColorCube(cube->data(), n, c);
                // Must precede premultiplying, which uses the final alpha: table alpha 0.5 with
                // pixel alpha 0.8 gives 0.4.
                o[3] *= c[3];
                return kl::premultiply(o);
            });
        auto sampler = KernelSampler::samplerWithImage(image);
        // Limits the result to the area where the input itself is defined.
        auto options = fnd::Dictionary::create(
            { { fnd::Value(kCIApplyOptionDefinition), fnd::Value(sampler->definition()) } });
        return apply(kernel, { fnd::Value(sampler) }, fnd::Value(options));
    }
    fnd::Ref<fnd::Dictionary> customAttributes() const override
    {
        return fnd::Dictionary::create({ { fnd::Value(kCIInputImageKey),
                                             fnd::Value(imageInputAttributes()) },
            { fnd::Value("inputCubeDimension"),
                fnd::Value(scalarInputAttributes(
                    kCIAttributeTypeScalar, 2, 2, 2, double(kColorCubeMaxDimension), 2, 64)) },
            { fnd::Value("inputCubeData"),
                fnd::Value(inputAttributes({ { kCIAttributeClass, fnd::Value("NSData") } })) } });
    }
};

namespace {
void setupCIColorCube(fnd::ClassBuilder<CIColorCube>& b)
{
    // These names are the keys used to reach the inputs, so inputCubeDimension must match the
    // string given to numberInput.
    b.member("inputImage", &CIColorCube::inputImage);
    b.member("inputCubeDimension", &CIColorCube::inputCubeDimension);
    b.member("inputCubeData", &CIColorCube::inputCubeData);
}
} // namespace

} // namespace ci::builtin

FND_DEFINE_CLASS_NAMED(ci::builtin::CIColorCube, "CIColorCube", ci::builtin::setupCIColorCube)
CI_REGISTER_FILTER(ci::builtin::CIColorCube, "CIColorCube", "Color Cube",
    ci::kCICategoryColorEffect, ci::kCICategoryVideo, ci::kCICategoryStillImage,
    ci::kCICategoryInterlaced, ci::kCICategoryNonSquarePixels, ci::kCICategoryBuiltIn)
