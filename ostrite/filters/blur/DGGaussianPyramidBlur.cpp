// The Gaussian pyramid blur: pass parameters, the plan of passes, the graph
// of its output, its attributes and registration.

#include "ostrite/filters/blur/DGGaussianPyramidBlur.hpp"

#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/detail/DGClassKernelSlot.hpp"
#include "ostrite/filters/detail/DGDetailGeometry.hpp"

#include <cmath>

namespace {

// Blurs an image by a chain of one-directional passes worked out from the radius. outputImage
// takes the passes from planForRadius, turns each variance into sample offsets and weights, and
// feeds each pass the image made by the one before; a last transform scales a reduced image back
// up. The kernels sit in a slot shared by all instances, which the constructor fills; while it is
// empty the input goes through unchanged.
constexpr const char* kPyramidText
    = "kernel vec4 downsampleBlurPyramid(sampler src, vec2 o1, vec2 o2, vec2 o3, vec4 w, vec2 scale) {}\n"
      "kernel vec4 narrowBlur7pyramid(sampler src, vec2 o0, vec2 o1, vec2 o2, vec2 o3, vec4 w) {}\n"
      "kernel vec4 narrowBlur11pyramid(sampler src, vec2 o0, vec2 o1, vec2 o2, vec2 o3, vec4 w) {}\n"
      "kernel vec4 narrowBlur15pyramid(sampler src, vec2 o0, vec2 o1, vec2 o2, vec2 o3, vec4 w) {}\n";

constexpr float kDownsampleVariance = 10.24f;
constexpr float kNarrowVarianceLimit = 12.25f;

// The component across the pass must be exactly 0: the narrow kernels take a pass as horizontal
// when all four y components are 0.
cg::Point pyramidOffset(bool horizontal, float d) { return horizontal ? cg::Point { d, 0 } : cg::Point { 0, d }; }

fnd::Value pyramidVector(cg::Point p) { return fnd::Value(ci::Vector::vectorWithXY(p.x, p.y)); }

fnd::Value pyramidWeights(const std::array<float, 4>& w)
{
    return fnd::Value(ci::Vector::vectorWithXYZW(w[0], w[1], w[2], w[3]));
}

void setupDGGaussianPyramidBlur(fnd::ClassBuilder<DGGaussianPyramidBlur>& b)
{
    using F = DGGaussianPyramidBlur;
    b.member("inputImage", &F::inputImage);
    b.member("inputRadius", &F::inputRadius);
    b.member("inputAspectRatio", &F::inputAspectRatio);
}

} // namespace

namespace dgpyramid {

float normalDistribution(float x, float v)
{
    return std::exp(-(x * x) / (2 * v)) / std::sqrt(2 * float(M_PI) * v);
}

// Builds symmetric taps at distances 0 to 7 and folds neighbours into pairs, each read by one
// linear sample. Weights 0.3 and 0.1 on pixels 2 and 3 become S = 0.4 at d = 2 + 0.1 / 0.4 = 2.25,
// where interpolation gives back 0.75 · 0.4 = 0.3 and 0.25 · 0.4 = 0.1. v must be above 0, as the
// density divides by it.
PassParameters narrowBlurParameters(bool horizontal, float v)
{
    float w[8];
    float sum = 0;
    for (int k = 0; k <= 7; ++k) {
        w[k] = normalDistribution(float(k), v);
        sum += k == 0 ? w[k] : 2 * w[k];
    }
    for (float& x : w)
        x /= sum;
    // Pair 0 is sampled at +d and −d, so the centre tap is met twice and each side carries half of
    // it.
    w[0] /= 2;
    PassParameters p;
    float d[4];
    for (int k = 0; k < 4; ++k) {
        const float S = w[2 * k] + w[2 * k + 1];
        // Skipping a negligible pair avoids dividing by an S that underflowed to 0, and its zero
        // weight tells planForRadius that a shorter kernel will do.
        if (k > 0 && double(S) < 0.00001) {
            p.weights[size_t(k)] = 0;
            d[k] = 0;
            continue;
        }
        p.weights[size_t(k)] = S;
        d[k] = float(2 * k) + w[2 * k + 1] / S;
    }
    for (int k = 0; k < 4; ++k)
        p.offsets[size_t(k)] = pyramidOffset(horizontal, d[k]);
    return p;
}

// The output centre falls between two input pixels, so the 14 taps lie at distances 0.5 to 6.5,
// and the seven of one side are scaled to sum to 0.5. The centre sample gives half its weight to
// each of the two nearest pixels, hence 2 · d[6].
PassParameters downsampleBlurParameters(bool horizontal, float v)
{
    float d[7];
    float sum = 0;
    for (int i = 0; i <= 6; ++i) {
        d[i] = normalDistribution(float(i) - 6.5f, v);
        sum += d[i];
    }
    for (float& x : d)
        x *= 0.5f / sum;
    PassParameters p;
    p.weights[0] = 2 * d[6];
    p.weights[1] = d[4] + d[5];
    p.weights[2] = d[2] + d[3];
    p.weights[3] = d[0] + d[1];
    p.offsets[0] = pyramidOffset(horizontal, 1.5f + d[4] / p.weights[1]);
    p.offsets[1] = pyramidOffset(horizontal, 3.5f + d[2] / p.weights[2]);
    p.offsets[2] = pyramidOffset(horizontal, 5.5f + d[0] / p.weights[3]);
    return p;
}

// For r = 20 the variance 400 exceeds 100, so the limit is 7.5² = 56.25; 400 drops to 97.44 and
// then to 21.8, which makes two halvings per direction and a scale of 4. Squaring loses the sign
// of r, and a NaN or infinite radius gets no passes.
Plan planForRadius(float r)
{
    Plan plan;
    if (!std::isfinite(r))
        return plan;
    float vx = r * r, vy = r * r;
    const float T = std::max(vx, vy) > 100 ? 7.5f : 3.5f;
    const float limit = T * T;
    auto down = [&](bool horizontal) {
        plan.passes.push_back({ Pass::Kind::Downsample, horizontal, kDownsampleVariance, 0 });
        float& v = horizontal ? vx : vy;
        // The pass uses up 10.24 of the variance, and halving the image halves distances and so
        // quarters what is left. As v was above a limit of at least 12.25, it stays positive.
        v = (v - kDownsampleVariance) / 4;
        (horizontal ? plan.scaleX : plan.scaleY) *= 2;
    };
    for (;;) {
        if (vx > limit) {
            down(true);
            if (vy > limit)
                down(false);
        } else if (vy > limit) {
            down(false);
        } else {
            break;
        }
    }
    for (bool horizontal : { true, false }) {
        const float v = horizontal ? vx : vy;
        if (!(v > 0.000001f))
            continue;
        // Variances of successive Gaussian blurs add, so the rest is split evenly: 21.8 / 12.25
        // rounds up to 2 passes of 10.9 each.
        const int n = int(std::ceil(v / kNarrowVarianceLimit));
        const float variance = v / float(n);
        const PassParameters p = narrowBlurParameters(horizontal, variance);
        const int halfWidth = p.weights[3] != 0 ? 7 : (p.weights[2] != 0 ? 5 : 3);
        for (int i = 0; i < n; ++i)
            plan.passes.push_back({ Pass::Kind::Narrow, horizontal, variance, halfWidth });
    }
    return plan;
}

} // namespace dgpyramid

DGGaussianPyramidBlur::DGGaussianPyramidBlur()
{
    DGClassKernelSlot<DGGaussianPyramidBlur>().fill([] { return DGCompileKernels(kPyramidText, "DGGaussianPyramidBlur", 4); });
}

fnd::String DGGaussianPyramidBlur::kernelSourceCode() { return fnd::String(kPyramidText); }

cg::Rect DGGaussianPyramidBlur::blurRegionOf(int, const cg::Rect& d, const fnd::Value& userInfo)
{
    return userInfo.hasValue() ? DGGrowRect(d, 7, 0) : DGGrowRect(d, 0, 7);
}

// For output pixels 10 to 13 the taps run from 2 · 10 − 6 = 14 to 2 · 13 + 7 = 33; the region
// starts at 14 and is 2 · 4 + 12 = 20 long.
cg::Rect DGGaussianPyramidBlur::scaleRegionOf(int, const cg::Rect& d, const fnd::Value& userInfo)
{
    // The outermost linear sample of an output pixel's 14 taps reads the input
    // pixels 6 below and 5 above its left (lower) input pixel.
    if (userInfo.hasValue())
        return fnd::makeRect(2 * d.origin.x - 6, d.origin.y, 2 * d.size.width + 12, d.size.height);
    return fnd::makeRect(d.origin.x, 2 * d.origin.y - 6, d.size.width, 2 * d.size.height + 12);
}

fnd::Ref<ci::Image> DGGaussianPyramidBlur::outputImage() const
{
    auto image = DGImageValue(inputImage);
    if (!image || !DGClassKernelSlot<DGGaussianPyramidBlur>().isFilled())
        return image;
    const dgpyramid::Plan plan = dgpyramid::planForRadius(float(DGNumber(inputRadius)));
    auto downsample = DGClassKernelSlot<DGGaussianPyramidBlur>().kernel(0);
    ci::setROISelector(*downsample, ci::ROISelector(&DGGaussianPyramidBlur::scaleRegionOf));
    fnd::Ref<ci::Image> current = image;
    for (const auto& pass : plan.passes) {
        auto sampler = DGSampler(current, { .filter = ci::SamplerFilter::Linear });
        // The region functions test only whether user info is present, so a vertical pass must
        // send an empty value, not false.
        const fnd::Value userInfo = pass.horizontal ? fnd::Value(true) : fnd::Value();
        const double gx = pass.horizontal ? 1 : 0, gy = pass.horizontal ? 0 : 1;
        if (pass.kind == dgpyramid::Pass::Kind::Downsample) {
            const auto p = dgpyramid::downsampleBlurParameters(pass.horizontal, pass.variance);
            auto half = sampler->definition()->transformBy(
                fnd::affineMakeScale(pass.horizontal ? 0.5 : 1, pass.horizontal ? 1 : 0.5), false);
            current = DGApply(downsample,
                { fnd::Value(sampler), pyramidVector(p.offsets[0]), pyramidVector(p.offsets[1]),
                    pyramidVector(p.offsets[2]), pyramidWeights(p.weights),
                    pyramidVector(pass.horizontal ? cg::Point { 2, 1 } : cg::Point { 1, 2 }) },
                { .definition = DGGrowShape(half, 2 * gx, 2 * gy), .userInfo = userInfo });
        } else {
            const auto p = dgpyramid::narrowBlurParameters(pass.horizontal, pass.variance);
            // The index follows the order of declarations in kPyramidText: 1, 2 and 3 are the 7,
            // 11 and 15 tap kernels. Reordering the text without changing this line would pick the
            // wrong kernel.
            auto kernel = DGClassKernelSlot<DGGaussianPyramidBlur>().kernel(pass.halfWidth == 7 ? 3 : (pass.halfWidth == 5 ? 2 : 1));
            ci::setROISelector(*kernel, ci::ROISelector(&DGGaussianPyramidBlur::blurRegionOf));
            current = DGApply(kernel,
                { fnd::Value(sampler), pyramidVector(p.offsets[0]), pyramidVector(p.offsets[1]),
                    pyramidVector(p.offsets[2]), pyramidVector(p.offsets[3]), pyramidWeights(p.weights) },
                { .definition = DGGrowShape(sampler->definition(), pass.halfWidth * gx, pass.halfWidth * gy),
                    .userInfo = userInfo });
        }
        if (!current)
            return nullptr;
    }
    if (plan.scaleX > 1 || plan.scaleY > 1)
        current = current->imageByApplyingTransform(fnd::affineMakeScale(plan.scaleX, plan.scaleY));
    return current;
}

// The radius is a standard deviation in pixels, and outputImage does not clamp it to these limits.
// The slider's top, 100, takes four halvings per direction and a final scale of 16.
fnd::Ref<fnd::Dictionary> DGGaussianPyramidBlur::customAttributes() const
{
    return DGAttributeDictionary({
        { "inputRadius",
            fnd::Value(DGInputAttributes({ .type = ci::kCIAttributeTypeDistance,
                .identity = 0,
                .def = 2,
                .min = 0,
                .sliderMin = 0,
                .sliderMax = 100 })) },
        { "inputAspectRatio",
            fnd::Value(DGInputAttributes({ .identity = 1, .def = 1, .min = 0, .sliderMin = 0.5, .sliderMax = 2 })) },
    });
}

FND_DEFINE_CLASS(DGGaussianPyramidBlur, setupDGGaussianPyramidBlur)
DG_REGISTER_FILTER(DGGaussianPyramidBlur, kDGFilter_GaussianPyramidBlur, "DGGaussianPyramidBlur",
    "GaussianPyramidBlur", DGStandardCategories())
