// The two bilateral convolutions: inputs, attributes, kernel set-up, the
// pass plan of the Lab convolution, the pattern convolution and their
// registrations.

#include "ostrite/filters/detail/DGBilateralConvolution.hpp"

#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/detail/DGClassKernelSlot.hpp"
#include "ostrite/filters/detail/DGBilateralDisc.hpp"
#include "ostrite/filters/detail/DGBilateralPatterns.hpp"
#include "ostrite/filters/detail/DGDetailApply.hpp"
#include "ostrite/filters/detail/DGDetailGeometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Builds the image graphs of two edge-keeping blurs from point and weight arrays that arrive as
// loosely typed values. Both output methods check the arrays, turn the edge detail into a negative
// slope and apply kernels from a slot that the constructor fills. The Lab filter packs its rounded
// offsets into the user info of a single kernel, while passesImage() chains several kernels and
// hands each one the sums of the one before. A region callback decodes the same user info that was
// given at the apply call, so the two must change together.
constexpr const char* kLabConvolutionText
    = "kernel vec4 RGBToLabKernel(sampler src) {}\n"
      "kernel vec4 LabToRGBKernel(sampler lab, sampler src) {}\n"
      "kernel vec4 bilateralAdd1Kernel(sampler lab, sampler sums, float slope, vec2 p0, float w0, float flag) {}\n"
      "kernel vec4 bilateralAdd2Kernel(sampler lab, sampler sums, float slope, vec2 p0, vec2 p1, vec2 w,"
      " float flag) {}\n"
      "kernel vec4 bilateralAdd3Kernel(sampler lab, sampler sums, float slope, vec2 p0, vec2 p1, vec2 p2, vec3 w,"
      " float flag) {}\n"
      "kernel vec4 bilateralAdd4Kernel(sampler lab, sampler sums, float slope, vec2 p0, vec2 p1, vec2 p2, vec2 p3,"
      " vec4 w, float flag) {}\n"
      "kernel vec4 bilateralAdd5Kernel(sampler lab, sampler sums, float slope, vec2 p0, vec2 p1, vec2 p2, vec2 p3,"
      " vec2 p4, vec4 w, float w4, float flag) {}\n"
      "kernel vec4 bilateralAdd6Kernel(sampler lab, sampler sums, float slope, vec2 p0, vec2 p1, vec2 p2, vec2 p3,"
      " vec2 p4, vec2 p5, vec4 w, vec2 w4, float flag) {}\n"
      "kernel vec4 bilateralAdd7Kernel(sampler lab, sampler sums, float slope, vec2 p0, vec2 p1, vec2 p2, vec2 p3,"
      " vec2 p4, vec2 p5, vec2 p6, vec4 w, vec3 w4, float flag) {}\n"
      "kernel vec4 bilateralAdd8Kernel(sampler lab, sampler sums, float slope, vec2 p0, vec2 p1, vec2 p2, vec2 p3,"
      " vec2 p4, vec2 p5, vec2 p6, vec2 p7, vec4 w, vec4 w4, float flag) {}\n"
      "kernel vec4 bilateralAdd9Kernel(sampler lab, sampler sums, float slope, vec2 p0, vec2 p1, vec2 p2, vec2 p3,"
      " vec2 p4, vec2 p5, vec2 p6, vec2 p7, vec2 p8, vec4 w, vec4 w4, float w8, float flag) {}\n"
      "kernel vec4 bilateralFinalizeKernel(sampler sums) {}\n"
      "kernel vec4 bilateralDiscKernel(sampler src, float slope) {}\n";

constexpr const char* kPatternConvolutionText
    = "kernel vec4 bilateralLoop2Kernel(sampler src, float slope, vec2 w) {}\n"
      "kernel vec4 bilateralLoop5Kernel(sampler src, float slope, vec4 w) {}\n"
      "kernel vec4 bilateralLoop11Kernel(sampler src, float slope, vec4 w, vec4 w5) {}\n";

// The values are positions in the first kernel text, so both orders must match. Nine places are
// kept for the add kernels: kBLAdd1 is 2 and the kernel for n samples is 2 + n − 1, so six samples
// give 7; kBLFinalize is then 11.
enum BilateralLabKernel : size_t { kBLRGBToLab, kBLLabToRGB, kBLAdd1, kBLFinalize = kBLAdd1 + 9, kBLDisc, kBLKernelCount };

fnd::Ref<ci::KernelSampler> bilateralSampler(const fnd::Ref<ci::Image>& image)
{
    // Nearest takes one whole pixel instead of blending neighbours, so a fractional offset still
    // picks a single source colour.
    return DGSampler(image, { .filter = ci::SamplerFilter::Nearest });
}

// Packs count weights, starting at first, into one vector argument. The caller must keep count at
// 4 or less, the size of the buffer, and first + count within the list.
fnd::Value bilateralVector(const std::vector<float>& w, size_t first, size_t count)
{
    double v[4];
    for (size_t i = 0; i < count; ++i)
        v[i] = double(w[first + i]);
    return fnd::Value(ci::Vector::create(v, count));
}

fnd::Ref<fnd::Array> bilateralArray(const fnd::Value& v) { return v.asArray(); }

// Each string is paired by hand with its member, so renaming an input means changing both.
void setupDGBilateralConvolution(fnd::ClassBuilder<DGBilateralConvolution>& b)
{
    using F = DGBilateralConvolution;
    b.member("inputImage", &F::inputImage);
    b.member("inputPoints", &F::inputPoints);
    b.member("inputWeights", &F::inputWeights);
    b.member("inputEdgeDetail", &F::inputEdgeDetail);
}

void setupDGBWBilateralConvolution(fnd::ClassBuilder<DGBWBilateralConvolution>& b)
{
    using F = DGBWBilateralConvolution;
    b.member("inputImage", &F::inputImage);
    b.member("inputPoints", &F::inputPoints);
    b.member("inputWeights", &F::inputWeights);
    b.member("inputEdgeDetail", &F::inputEdgeDetail);
    b.member("inputBorder", &F::inputBorder);
}

} // namespace

// One step of edge detail makes the slope ten times steeper: 0 gives −0.2, 1.5 about −6.32 and 3
// gives −200. At 1.5 a sample at a colour distance of 0.1 keeps exp(−0.632), about 53 % of its
// spatial weight.
float DGBilateralSlope(float edgeDetail) { return std::pow(10.0f, edgeDetail - 3.0f) * -200.0f; }

// One bad entry rejects the whole list, so positions in the result still match those in the array.
// An empty array gives an empty list rather than nullopt, and callers test for that themselves.
std::optional<std::vector<float>> DGBilateralWeights(const fnd::Array& weights)
{
    std::vector<float> w;
    w.reserve(weights.count());
    for (size_t i = 0; i < weights.count(); ++i) {
        const fnd::Value& v = weights.objectAtIndex(i);
        if (!v.isNumber() || !std::isfinite(v.doubleValue()))
            return std::nullopt;
        w.push_back(v.floatValue());
    }
    return w;
}

// Components past the returned x and y are checked as well: a non-finite third value also rejects
// the array. Asking for 4 components checks vectors that hold two offsets, though only the first
// pair comes back.
std::optional<std::vector<cg::Point>> DGBilateralOffsets(const fnd::Array& points, size_t components)
{
    std::vector<cg::Point> p;
    p.reserve(points.count());
    for (size_t i = 0; i < points.count(); ++i) {
        auto v = points.objectAtIndex(i).as<ci::Vector>();
        if (!v || v->count() < components)
            return std::nullopt;
        for (size_t c = 0; c < v->count(); ++c)
            if (!std::isfinite(v->valueAtIndex(c)))
                return std::nullopt;
        p.push_back(v->CGPointValue());
    }
    return p;
}

// ---- DGBilateralConvolution ----

DGBilateralConvolution::DGBilateralConvolution()
{
    // kBLKernelCount is 13, the number of kernels in the text, and has to follow when one is added
    // or removed.
    DGClassKernelSlot<DGBilateralConvolution>().fill([] { return DGCompileKernels(kLabConvolutionText, "DGBilateralConvolution", kBLKernelCount); });
}

// Bad and empty arrays both give the null rectangle, which enlargedBoundsWithPoints() takes as no
// growth. Offsets (−1, 0) and (2, 3) give origin (−1, 0) and size 3 × 3.
cg::Rect DGBilateralConvolution::boundsForPointArray(const fnd::Array& points)
{
    auto offsets = DGBilateralOffsets(points);
    if (!offsets || offsets->empty())
        return cg::kRectNull;
    // Starting from opposite infinities lets the first offset set all four limits; starting from
    // zero would pull the centre into the bounds.
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    for (const auto& p : *offsets) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    return fnd::makeRect(minX, minY, maxX - minX, maxY - minY);
}

// Adding origins and sizes covers each place the offsets reach from r: with bounds (−1, 0, 3, 3),
// the rectangle (10, 10, 4, 4) becomes (9, 10, 7, 7). The result need not contain r. A single
// offset (5, 0) only moves it 5 to the right, so callers that also need r unite the two.
cg::Rect DGBilateralConvolution::enlargedBoundsWithPoints(const cg::Rect& r, const fnd::Array& points)
{
    const cg::Rect b = boundsForPointArray(points);
    if (cg::rectIsNull(b))
        return r;
    return fnd::makeRect(
        r.origin.x + b.origin.x, r.origin.y + b.origin.y, r.size.width + b.size.width, r.size.height + b.size.height);
}

cg::Rect DGBilateralConvolution::bilateralAddROI(int sampler, const cg::Rect& dest, const fnd::Value& userInfo)
{
    // The kernels also read the centre pixel (the colour the samples are
    // compared with), so the image's region holds the destination as well.
    auto points = userInfo.asArray();
    // Sampler 1 holds the running sums and needs no apron. User info that is not an array falls
    // back to the destination too.
    return sampler == 0 && points ? DGRectUnion(enlargedBoundsWithPoints(dest, *points), dest) : dest;
}

cg::Rect DGBilateralConvolution::bilateralInitROI(int, const cg::Rect& dest, const fnd::Value& userInfo)
{
    auto points = userInfo.asArray();
    return points ? enlargedBoundsWithPoints(dest, *points) : dest;
}

// Adds one group of samples to the running sums and returns the new sums as an image. A null sums
// marks the first pass. Unequal counts or a bad weight or offset give nullptr before a kernel is
// fetched.
fnd::Ref<ci::Image> DGBilateralConvolution::doBilateralPass(const fnd::Ref<ci::KernelSampler>& lab,
    const fnd::Ref<fnd::Array>& points, const fnd::Ref<fnd::Array>& weights, const fnd::Ref<ci::KernelSampler>& sums,
    float slope) const
{
    if (!lab || !points || !weights)
        return nullptr;
    const size_t n = points->count();
    auto w = DGBilateralWeights(*weights);
    if (n == 0 || n > 9 || !w || w->size() != n || !DGBilateralOffsets(*points))
        return nullptr;
    // The pass's samples reach every pixel of the image, also when its
    // offsets all lie on one side of the centre: the domain keeps the image.
    auto shape = ci::FilterShape::shapeWithRect(
        DGRectUnion(enlargedBoundsWithPoints(lab->extent(), *points), lab->extent()));
    // The sums argument needs a sampler even on the first pass, so lab fills the place and flag 0
    // tells the kernel which case it has.
    fnd::Value sumsArgument(lab);
    float flag = 0;
    if (sums) {
        sumsArgument = fnd::Value(sums);
        flag = 1;
        // Keeps the area that earlier passes covered; without it their sums would be cut off
        // outside this pass's own reach.
        shape = shape->unionWith(*sums->definition());
    }
    auto kernel = DGClassKernelSlot<DGBilateralConvolution>().kernel(kBLAdd1 + n - 1);
    if (!kernel)
        return nullptr;
    ci::setROISelector(*kernel, ci::ROISelector(&DGBilateralConvolution::bilateralAddROI));
    std::vector<fnd::Value> args { fnd::Value(lab), sumsArgument, fnd::Value(slope) };
    for (size_t i = 0; i < n; ++i)
        args.push_back(points->objectAtIndex(i));
    // Weights travel in groups of four to match the kernel signatures: six samples give a vec4 and
    // a vec2, nine give two vec4 and a number. A last group of one is passed as the plain number
    // because the signature has a float there.
    for (size_t first = 0; first < n; first += 4) {
        const size_t count = std::min<size_t>(4, n - first);
        args.push_back(count == 1 ? weights->objectAtIndex(first) : bilateralVector(*w, first, count));
    }
    args.emplace_back(flag);
    return DGApplyPreservingFormat(kernel, args, shape, fnd::Value(points));
}

// The tap bounds include (0, 0), so the result contains the destination and the centre pixel needs
// no separate union. Taps with dx from −2 to 3 turn a destination 10 wide at x = 0 into a region
// 15 wide at x = −2.
cg::Rect DGBilateralConvolution::bilateralDiscROI(int, const cg::Rect& dest, const fnd::Value& userInfo)
{
    const DGBilateralDiscBounds b = DGBilateralDiscTapBounds(DGBilateralDiscTaps(userInfo));
    return fnd::makeRect(dest.origin.x + double(b.x0), dest.origin.y + double(b.y0),
        dest.size.width + double(b.x1 - b.x0), dest.size.height + double(b.y1 - b.y0));
}

// Rounds the offsets to whole-pixel taps, works out the output domain and applies the disc kernel
// once. Missing or mismatched inputs, or an unfilled kernel slot, give nullptr.
fnd::Ref<ci::Image> DGBilateralConvolution::outputImage() const
{
    auto image = DGImageValue(inputImage);
    auto points = bilateralArray(inputPoints);
    auto weights = bilateralArray(inputWeights);
    auto& slot = DGClassKernelSlot<DGBilateralConvolution>();
    if (!image || !points || !weights || !slot.isFilled())
        return nullptr;
    const size_t K = weights->count();
    auto w = DGBilateralWeights(*weights);
    auto offsets = DGBilateralOffsets(*points);
    if (K == 0 || K != points->count() || !w || !offsets)
        return nullptr;
    // A sample lies in the pixel holding (x + ½, y + ½) + p, p in single
    // precision as the kernels receive it: always the same integer shift.
    std::vector<DGBilateralDiscTap> taps(K);
    for (size_t k = 0; k < K; ++k) {
        // Halves round up: 1.5 becomes 2, −0.5 becomes 0 and −1.5 becomes −1. std::round would
        // take −1.5 to −2 and so pick a different pixel.
        const double dx = std::floor(0.5 + double(float((*offsets)[k].x)));
        const double dy = std::floor(0.5 + double(float((*offsets)[k].y)));
        // The limit keeps the casts to int32_t below in range. It also catches an offset that
        // became infinite in single precision.
        if (std::fabs(dx) > 1e6 || std::fabs(dy) > 1e6) {
            fnd::log("bilateral convolution: offset (%g, %g) too far from the centre", dx, dy);
            return nullptr;
        }
        taps[k] = { int32_t(dx), int32_t(dy), (*w)[k] };
    }
    const float slope = DGBilateralSlope(float(DGNumber(inputEdgeDetail)));
    auto S = bilateralSampler(image);
    auto kernel = slot.kernel(kBLDisc);
    if (!S || !kernel)
        return nullptr;
    // The domain of the passes' road: the Lab extent grown by each pass's
    // offsets, together with the extent, and the source's.
    auto shape = S->definition();
    // Groups the points as passesImage() does, so 14 samples give groups of 6, 6 and 2. Only their
    // rectangles are used here; no pass is run.
    for (size_t start = 0; start < K; start += samplesPerPass()) {
        auto pass = points->subarrayWithRange({ start, std::min(samplesPerPass(), K - start) });
        shape = shape->unionWith(*ci::FilterShape::shapeWithRect(
            DGRectUnion(enlargedBoundsWithPoints(S->extent(), *pass), S->extent())));
    }
    ci::setROISelector(*kernel, ci::ROISelector(&DGBilateralConvolution::bilateralDiscROI));
    // The taps are not among the kernel's arguments: they go as user info, where
    // bilateralDiscROI() finds them too.
    return DGApplyPreservingFormat(kernel, { fnd::Value(S), fnd::Value(slope) }, shape, DGBilateralDiscTapValue(taps));
}

// Makes a separate image for each stage. Offsets are passed on unrounded here, and the nearest
// sampler settles which pixel they hit.
fnd::Ref<ci::Image> DGBilateralConvolution::passesImage() const
{
    auto image = DGImageValue(inputImage);
    auto points = bilateralArray(inputPoints);
    auto weights = bilateralArray(inputWeights);
    if (!image || !points || !weights || !DGClassKernelSlot<DGBilateralConvolution>().isFilled())
        return nullptr;
    const size_t K = weights->count();
    if (K == 0 || K != points->count() || !DGBilateralWeights(*weights) || !DGBilateralOffsets(*points))
        return nullptr;
    const float slope = DGBilateralSlope(float(DGNumber(inputEdgeDetail)));
    auto S = bilateralSampler(image);
    auto L = bilateralSampler(
        DGApplyPreservingFormat(DGClassKernelSlot<DGBilateralConvolution>().kernel(kBLRGBToLab), { fnd::Value(S) }, S->definition()));
    if (!L)
        return nullptr;
    fnd::Ref<ci::Image> pass;
    for (size_t start = 0; start < K; start += samplesPerPass()) {
        const fnd::Range range { start, std::min(samplesPerPass(), K - start) };
        // On the first turn pass is null, which makes doBilateralPass() start new sums; later
        // turns sample the previous result. Dropping this link would leave only the last group's
        // samples in the output.
        auto sums = pass ? bilateralSampler(pass) : nullptr;
        pass = doBilateralPass(L, points->subarrayWithRange(range), weights->subarrayWithRange(range), sums, slope);
        if (!pass)
            return nullptr;
    }
    auto F = bilateralSampler(pass);
    auto G = bilateralSampler(
        DGApplyPreservingFormat(DGClassKernelSlot<DGBilateralConvolution>().kernel(kBLFinalize), { fnd::Value(F) }, F->definition()));
    if (!G)
        return nullptr;
    return DGApplyPreservingFormat(DGClassKernelSlot<DGBilateralConvolution>().kernel(kBLLabToRGB), { fnd::Value(G), fnd::Value(S) },
        G->definition()->unionWith(*S->definition()));
}

fnd::Ref<fnd::Dictionary> DGBilateralConvolution::customAttributes() const
{
    // Sets a lower limit of 0 but no upper limit besides the end of the slider.
    return DGAttributeDictionary({
        { "inputEdgeDetail",
            fnd::Value(DGInputAttributes({ .def = 1.5, .min = 0, .sliderMin = 0, .sliderMax = 3 })) },
    });
}

// ---- DGBWBilateralConvolution ----

DGBWBilateralConvolution::DGBWBilateralConvolution()
{
    // The order of the three kernels in the text is the kernelIndex of doBilateralLoop(): 0 for 2
    // vectors, 1 for 5 and 2 for 11.
    DGClassKernelSlot<DGBWBilateralConvolution>().fill([] { return DGCompileKernels(kPatternConvolutionText, "DGBWBilateralConvolution", 3); });
}

cg::Rect DGBWBilateralConvolution::enlargedBoundsWithBorder(const cg::Rect& r, int64_t b)
{
    return DGGrowRect(r, double(b), double(b));
}

// The user info is a plain number here, unlike the point array of the Lab passes.
cg::Rect DGBWBilateralConvolution::bilateralInitROI(int, const cg::Rect& dest, const fnd::Value& userInfo)
{
    return enlargedBoundsWithBorder(dest, DGInteger(userInfo));
}

cg::Rect DGBWBilateralConvolution::bilateralAddROI(int sampler, const cg::Rect& dest, const fnd::Value& userInfo)
{
    return sampler == 0 ? enlargedBoundsWithBorder(dest, DGInteger(userInfo)) : dest;
}

// Only the length of pattern is used: it picks the kernel, and the coordinates are not passed on.
// There may be more weights than vectors but not fewer, which keeps the fixed indices below in
// range.
fnd::Ref<ci::Image> DGBWBilateralConvolution::doBilateralLoop(const fnd::Ref<ci::KernelSampler>& source,
    const fnd::Ref<fnd::Array>& pattern, const fnd::Ref<fnd::Array>& weights, float slope) const
{
    if (!source || !pattern || !weights)
        return nullptr;
    const size_t n = pattern->count();
    auto w = DGBilateralWeights(*weights);
    if (!w || w->size() < n)
        return nullptr;
    // These kernels take the slope without its minus sign: −6.32 goes in as 6.32.
    const double positive = -double(slope);
    std::vector<fnd::Value> args { fnd::Value(source), fnd::Value(positive) };
    size_t kernelIndex = 0;
    switch (n) {
    case 2:
        args.push_back(bilateralVector(*w, 0, 2));
        break;
    case 5:
        kernelIndex = 1;
        args.push_back(bilateralVector(*w, 0, 4));
        break;
    case 11:
        kernelIndex = 2;
        args.push_back(bilateralVector(*w, 0, 4));
        // Weights are picked by position, here 5, 6, 7 and 9 after the first four. Positions 4, 8
        // and 10 are not handed to the kernel, so changing them does not alter the result.
        args.push_back(bilateralVector({ (*w)[5], (*w)[6], (*w)[7], (*w)[9] }, 0, 4));
        break;
    default:
        return nullptr;
    }
    auto kernel = DGClassKernelSlot<DGBWBilateralConvolution>().kernel(kernelIndex);
    if (!kernel)
        return nullptr;
    // The kernel reads its pattern's offsets: its region of interest grows by the largest.
    ci::setROISelector(*kernel, ci::ROISelector(&DGBWBilateralConvolution::bilateralInitROI));
    return DGApplyPreservingFormat(
        kernel, args, source->definition(), fnd::Value(int64_t(DGBilateralPatternBorder(n))));
}

// Each vector needs four finite components because it names two offsets. Lengths other than 2, 5
// and 11 get through these checks and are turned down in doBilateralLoop(), which also checks the
// weights.
fnd::Ref<ci::Image> DGBWBilateralConvolution::outputImage() const
{
    auto image = DGImageValue(inputImage);
    auto points = bilateralArray(inputPoints);
    auto weights = bilateralArray(inputWeights);
    if (!image || !points || !weights)
        return nullptr;
    const size_t K = weights->count();
    if (K == 0 || K != points->count() || !DGBilateralOffsets(*points, 4))
        return nullptr;
    return doBilateralLoop(bilateralSampler(image), points, weights, DGBilateralSlope(float(DGNumber(inputEdgeDetail))));
}

fnd::Ref<fnd::Dictionary> DGBWBilateralConvolution::customAttributes() const
{
    // The slider starts at 0.5 while the minimum stays 0, so smaller values have to be set by
    // other means.
    return DGAttributeDictionary({
        { "inputEdgeDetail",
            fnd::Value(DGInputAttributes({ .def = 1.5, .min = 0, .sliderMin = 0.5, .sliderMax = 3 })) },
    });
}

FND_DEFINE_CLASS(DGBilateralConvolution, setupDGBilateralConvolution)
FND_DEFINE_CLASS(DGBWBilateralConvolution, setupDGBWBilateralConvolution)
DG_REGISTER_FILTER(DGBilateralConvolution, "DGBilateralConvolution", "DGBilateralConvolution",
    "Bilateral Convolution", DGStandardCategories())
DG_REGISTER_FILTER(DGBWBilateralConvolution, "DGBWBilateralConvolution", "DGBWBilateralConvolution",
    "BW Bilateral Convolution", DGStandardCategories())
