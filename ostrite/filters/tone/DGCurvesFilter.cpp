// The curves filter: its inputs, table image, kernels and registration. The
// kernels' maths is in MATHS.md ("Curves").

#include "ostrite/filters/tone/DGCurvesFilter.hpp"

#include "ci/KernelColor.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/base/DGPixel.hpp"
#include "ostrite/filters/tone/DGToneSpans.hpp"

#include <cmath>
#include <cstring>

namespace {

// Per gray choice g, four kernels 4g + 0 to 4g + 3: the combined curve
// only; the combined curve, then the channel curves (the filter's kernel);
// the channel curves only; neither.
constexpr const char* kCurvesKernelText = "kernel vec4 curvesChannelCombined(sampler src, sampler curves, float range, float entries)\n"
                                          "kernel vec4 curvesChannelFull(sampler src, sampler curves, float range, float entries)\n"
                                          "kernel vec4 curvesChannelOnly(sampler src, sampler curves, float range, float entries)\n"
                                          "kernel vec4 curvesChannelNone(sampler src, sampler curves, float range, float entries)\n"
                                          "kernel vec4 curvesLumaCombined(sampler src, sampler curves, float range, float entries)\n"
                                          "kernel vec4 curvesLumaFull(sampler src, sampler curves, float range, float entries)\n"
                                          "kernel vec4 curvesLumaOnly(sampler src, sampler curves, float range, float entries)\n"
                                          "kernel vec4 curvesLumaNone(sampler src, sampler curves, float range, float entries)\n";

// The whole table, 1280 by 1, in the table image's own coordinates.
const cg::Rect kCurvesTableRect = fnd::makeRect(0, 0, double(DGCurvesFilter::kCurveEntries), 1);

/// The four curves of a table, decoded once per tile: c 0-2 the channels, 3 the combined curve.
class CurvesTable {
public:
    // With range 5 and 1280 entries, scale_ is 256 entries per unit of level and step_ is 1/256.
    CurvesTable(const ci::TileSamplers& s, float range, float entries)
        : scale_(entries / range), step_(range / entries)
    {
        std::vector<float> scratch(DGCurvesFilter::kCurveEntries * 4);
        // Read through the returned pointer, not through scratch, which is just the space offered
        // for the row.
        const float* table = s.row(1, 0, 0, DGCurvesFilter::kCurveEntries, scratch.data());
        for (size_t i = 0; i < DGCurvesFilter::kCurveEntries; ++i)
            for (size_t c = 0; c < 4; ++c) {
                // Undoes storedCurveValue: the sampled 0 to 1 value goes back to its 16-bit
                // number, then to the signed root. A stored 24576 gives 0.5, and so a curve value
                // of 0.25.
                const float e = table[i * 4 + c] * 65535.0f / 16384.0f - 1.0f;
                // Squaring loses the sign, so it is put back for negative roots.
                v_[c][i] = e < 0 ? -e * e : e * e;
            }
    }
    /// Curve c at level x: linear between entries, slope 1 beyond both ends.
    float operator()(size_t c, float x) const { return DGCurveValue(set(), c, x); }
    /// The four curves as the span road reads them.
    DGCurveSet set() const { return { scale_, step_, DGCurvesFilter::kCurveEntries, { v_[0], v_[1], v_[2], v_[3] } }; }

private:
    float scale_, step_;
    // set() refers to these arrays, so what it returns must not outlive the table object.
    float v_[4][DGCurvesFilter::kCurveEntries];
};

// The flags are fixed at compile time, so each registered kernel gets a loop without tests for the
// steps it leaves out.
template <bool Luma, bool Combined, bool Channels>
void curvesKernel(const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a)
{
    // Arguments 0 and 1 are the samplers, so the range and the entry count are numbers 2 and 3.
    // Decoding here, outside the row loop, spares repeating it for each row.
    const CurvesTable curve(s, a.number(2), a.number(3));
    const size_t width = size_t(out.x1 - out.x0);
    std::vector<float> scratch(width * 4);
    for (int64_t y = out.y0; y < out.y1; ++y) {
        const float* row = s.row(0, out.x0, y, width, scratch.data());
        if constexpr (!Luma) {
            // By channel: many pixels a vector, the same bits.
            DGCurvesSpan(row, reinterpret_cast<float*>(&out.at(out.x0, y)), width, curve.set(), Combined, Channels);
            // The loop below therefore handles luminance kernels, where the three channels depend
            // on one another.
            continue;
        }
        for (size_t k = 0; k < width; ++k) {
            // The curves are defined on straight colour; alpha is multiplied back in when the
            // pixel is written.
            const ci::px4 u = DGUnpremultiply(ci::px4 { row[k * 4], row[k * 4 + 1], row[k * 4 + 2], row[k * 4 + 3] });
            // The channels as plain floats: writing lanes of a vector one by
            // one goes through memory and stalls every read after it.
            float v[3] = { u[0], u[1], u[2] };
            if constexpr (Combined) {
                if constexpr (Luma) {
                    const float lum = ci::kl::luma709(u);
                    const float mapped = curve(3, lum);
                    // Scaling keeps the ratios between the channels: luminance 0.25 mapped to 0.5
                    // doubles each. At zero or negative luminance the ratio is unusable, so the
                    // difference is added instead: black mapped to 0.05 becomes a grey of 0.05.
                    for (int c = 0; c < 3; ++c)
                        v[c] = lum > 0 ? v[c] * (mapped / lum) : v[c] + (mapped - lum);
                } else {
                    for (int c = 0; c < 3; ++c)
                        v[c] = curve(3, v[c]);
                }
            }
            // Comes after the combined curve and works on its results, so the order of the two
            // steps matters.
            if constexpr (Channels)
                for (int c = 0; c < 3; ++c)
                    v[c] = curve(size_t(c), v[c]);
            out.at(out.x0 + int64_t(k), y) = ci::kl::premultiply(ci::px4 { v[0], v[1], v[2], u[3] });
        }
    }
}

// The body writes every pixel's own alpha: no opacity copy by the evaluator.
#define DG_CURVES_KERNEL(name, luma, combined, channels)                                                     \
    CI_TILE_KERNEL("DGCurvesFilter", name, (Sampler, Sampler, Float, Float), curvesKernel<luma, combined, channels>)
// The flags are luma, combined and channels, and must agree with the name, because the slot's
// index finds a kernel by its place in kCurvesKernelText.
DG_CURVES_KERNEL("curvesChannelCombined", false, true, false)
DG_CURVES_KERNEL("curvesChannelFull", false, true, true)
DG_CURVES_KERNEL("curvesChannelOnly", false, false, true)
DG_CURVES_KERNEL("curvesChannelNone", false, false, false)
DG_CURVES_KERNEL("curvesLumaCombined", true, true, false)
DG_CURVES_KERNEL("curvesLumaFull", true, true, true)
DG_CURVES_KERNEL("curvesLumaOnly", true, false, true)
DG_CURVES_KERNEL("curvesLumaNone", true, false, false)
#undef DG_CURVES_KERNEL

constinit DGKernelSlot curvesSlotStorage;
DGKernelSlot& curvesSlot() { return curvesSlotStorage; }

/// The curve's data when it holds at least 1280 floats, null otherwise.
fnd::Ref<fnd::Data> curveData(const fnd::Value& v)
{
    auto data = v.as<fnd::Data>();
    // That is 5120 bytes. Longer data is accepted and its tail ignored.
    if (!data || data->length() < DGCurvesFilter::kCurveEntries * sizeof(float))
        return nullptr;
    return data;
}

/// A property that keeps a copy of what it is given, as the curve data are copied inputs.
fnd::Property curvesCopiedProperty(fnd::Value DGCurvesFilter::*field)
{
    fnd::Property p;
    p.getter = [field](const fnd::Object& o) { return static_cast<const DGCurvesFilter&>(o).*field; };
    p.setter = [field](fnd::Object& o, const fnd::Value& v) {
        // A value that is not data is kept as given; curveData turns it away later, and the filter
        // then returns its input.
        fnd::Value kept = v;
        // The bytes are duplicated so that a caller who reuses or changes its buffer afterwards
        // does not alter the curve.
        if (auto data = v.as<fnd::Data>())
            kept = fnd::Value(fnd::Data::create(data->bytes(), data->length()));
        static_cast<DGCurvesFilter&>(o).*field = std::move(kept);
    };
    return p;
}

void setupDGCurvesFilter(fnd::ClassBuilder<DGCurvesFilter>& b)
{
    b.member("inputImage", &DGCurvesFilter::inputImage);
    // The four curves go through the copying property; the other inputs are bound directly to
    // their fields.
    b.property("inputRGBData", curvesCopiedProperty(&DGCurvesFilter::inputRGBData));
    b.property("inputRedData", curvesCopiedProperty(&DGCurvesFilter::inputRedData));
    b.property("inputGreenData", curvesCopiedProperty(&DGCurvesFilter::inputGreenData));
    b.property("inputBlueData", curvesCopiedProperty(&DGCurvesFilter::inputBlueData));
    b.member("inputGrayChoice", &DGCurvesFilter::inputGrayChoice);
    b.member("inputUseProPhoto", &DGCurvesFilter::inputUseProPhoto);
}

} // namespace

DGCurvesFilter::DGCurvesFilter()
{
    curvesSlot().fill([] { return DGCompileKernels(kCurvesKernelText, "DGCurvesFilter", 8); });
}

// Examples: 0 is stored as 16384, 0.25 as 24576, 1 as 32768 and -1 as 0. The root of 9 is 3, which
// gives 65536 and is clamped to 65535.
uint16_t DGCurvesFilter::storedCurveValue(float v)
{
    // std::clamp would let NaN through, and converting NaN to an integer is undefined. The 0
    // stored here decodes as -1.
    if (std::isnan(v))
        return 0;
    const double s = v >= 0 ? std::sqrt(double(v)) : -std::sqrt(-double(v));
    const double stored = std::floor(16384 * (s + 1));
    // Clamped while still a double, because converting an out-of-range value to uint16_t is
    // undefined.
    return uint16_t(std::clamp(stored, 0.0, 65535.0));
}

fnd::Ref<ci::KernelSampler> DGCurvesFilter::makeSamplerFromCurveData() const
{
    // This order sets the table's channels: red, green, blue, then combined, which CurvesTable
    // reads as curve 3.
    const fnd::Ref<fnd::Data> curves[4] = { curveData(inputRedData), curveData(inputGreenData), curveData(inputBlueData),
        curveData(inputRGBData) };
    for (const auto& c : curves)
        if (!c)
            return nullptr;
    std::vector<uint16_t> table(kCurveEntries * 4);
    for (size_t c = 0; c < 4; ++c)
        for (size_t i = 0; i < kCurveEntries; ++i) {
            float v;
            // memcpy reads the float without needing the data's bytes to be aligned for it.
            std::memcpy(&v, curves[c]->bytes() + i * sizeof(float), sizeof(float));
            table[i * 4 + c] = storedCurveValue(v);
        }
    std::vector<uint8_t> bytes(table.size() * sizeof(uint16_t));
    std::memcpy(bytes.data(), table.data(), bytes.size());
    // A row is 1280 entries of four 16-bit values, 8 bytes each, 10240 bytes in all. No colour
    // space is given, as the entries are encoded curve values and not colours.
    auto image = ci::Image::imageWithBitmapData(fnd::Data::create(std::move(bytes)), kCurveEntries * 8,
        { double(kCurveEntries), 1 }, ci::kCIFormatRGBA16, nullptr);
    // Nearest keeps entries from being blended in their stored square-root form; CurvesTable
    // interpolates after decoding.
    return DGSampler(image, { .filter = ci::SamplerFilter::Nearest, .wrap = ci::SamplerWrap::Clamp });
}

fnd::Ref<ci::Image> DGCurvesFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    if (!image)
        return nullptr;
    const bool proPhoto = inputUseProPhoto.boolValue();
    // Null unless ProPhoto is asked for. The same space goes to the sampler and to the result, so
    // the output is tagged with the space its values were computed in.
    auto space = proPhoto ? DGLinearProPhotoSpace() : nullptr;
    auto sampler = DGSampler(image, { .filter = ci::SamplerFilter::Nearest, .colorSpace = space });
    auto curves = makeSamplerFromCurveData();
    const int64_t g = DGInteger(inputGrayChoice);
    // Choice 0 selects kernel 1 (curvesChannelFull) and choice 1 selects kernel 5
    // (curvesLumaFull). The range test comes before the cast, so a negative choice never becomes a
    // huge index.
    auto kernel = g >= 0 && g <= 1 ? curvesSlot().kernel(size_t(4 * g + 1)) : nullptr;
    if (!curves || !kernel)
        return image;
    // Set before the kernel is applied: any output tile, wherever it lies, needs the full table.
    DGSetTableRegionOfInterest(*kernel, kCurvesTableRect);
    // The 5.0 and the entry count fix the spacing of levels at 5 / 1280 = 1/256; curve data made
    // with another spacing would be read at the wrong levels.
    return DGApply(kernel, { fnd::Value(sampler), fnd::Value(curves), fnd::Value(5.0), fnd::Value(double(kCurveEntries)) },
        { .definition = sampler->definition(), .colorSpace = space });
}

FND_DEFINE_CLASS(DGCurvesFilter, setupDGCurvesFilter)
DG_REGISTER_FILTER(DGCurvesFilter, kDGFilter_Curves, "DGCurvesFilter", "Curves", DGStandardAndRasterCategories())
