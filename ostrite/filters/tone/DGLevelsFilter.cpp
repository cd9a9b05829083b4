// The levels filter: its inputs, attributes, table image, kernels and
// registration. The kernels' maths is in MATHS.md ("Levels").

#include "ostrite/filters/tone/DGLevelsFilter.hpp"

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Exception.hpp"
#include "fnd/RunLoop.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/base/DGPixel.hpp"
#include "ostrite/filters/tone/DGToneSpans.hpp"
#include "ostrite/filters/tone/DGLevelsCurve.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr const char* kLevelsKernelText = "kernel vec4 levelsOldGamma(sampler src, sampler table)\n"
                                          "kernel vec4 levelsNewGamma(sampler src, sampler table)\n";

// The suffix and stem positions are the two indices of the filter's levels array. The stems also
// follow the field order of DGLevels, so reordering any of them means changing levelsOf and the
// defaults with it.
constexpr const char* kLevelsSuffixes[4] = { "RGB", "Red", "Green", "Blue" };
constexpr const char* kLevelsStems[10] = { "inputBlackSrc", "inputBlackDst", "inputShadowSrc", "inputShadowDst",
    "inputMidSrc", "inputMidDst", "inputHilightSrc", "inputHilightDst", "inputWhiteSrc", "inputWhiteDst" };
// Each source equals its destination, so the default curve is the straight line y = x.
constexpr double kLevelsStemDefaults[10] = { 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1 };
const cg::Rect kLevelsTableRect = fnd::makeRect(0, 0, double(kDGLevelsTableEntries), 1);

/// The curve value of a level x from the table: linear between the entries
/// around entry x·255 + 256, component c, decoded from its stored form.
void levelsLookup(const ci::TileOutput& out, const ci::TileSamplers& s)
{
    // The table is read as stored (premultiplied 16-bit values, one per
    // component) and decoded once per tile.
    constexpr size_t n = kDGLevelsTableEntries;
    // One buffer serves both the table and the pixel rows, so it is sized for the wider of the
    // two, at four floats a pixel.
    std::vector<float> scratch(std::max<size_t>(n, size_t(out.x1 - out.x0)) * 4);
    const float* table = s.row(1, 0, 0, n, scratch.data());
    float curve[3][n];
    // Undoes the scaling of DGLevelsTableValue and splits the interleaved entries into one array
    // per component, as DGLevelsSpan takes them. A stored 32767, read as about 0.5, becomes about
    // 1. This has to finish before the row loop, which reuses scratch.
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 3; ++c)
            curve[c][i] = table[i * 4 + c] * 4.0f - 1.0f;
    const size_t width = size_t(out.x1 - out.x0);
    for (int64_t y = out.y0; y < out.y1; ++y) {
        const float* row = s.row(0, out.x0, y, width, scratch.data());
        // Many pixels a vector, the same bits as the pixel form.
        DGLevelsSpan(row, reinterpret_cast<float*>(&out.at(out.x0, y)), width, { curve[0], curve[1], curve[2] }, n);
    }
}

// The body writes every pixel's own alpha, so the kernels leave the
// evaluator no copy of the opacity to make.
CI_TILE_KERNEL("DGLevelsFilter", "levelsOldGamma", (Sampler, Sampler),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments&) { levelsLookup(out, s); })
CI_TILE_KERNEL("DGLevelsFilter", "levelsNewGamma", (Sampler, Sampler),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments&) { levelsLookup(out, s); })

constinit DGKernelSlot levelsSlotStorage;
DGKernelSlot& levelsSlot() { return levelsSlotStorage; }

bool levelsKeyStartsWith(std::string_view key, std::string_view stem) { return key.starts_with(stem); }

/// Index of `key` among the level keys, or -1.
int levelsKeyIndex(std::string_view key)
{
    // The result packs both indices as suffix · 10 + stem: "inputMidSrcRed" is suffix 1 and stem
    // 4, so 14.
    for (int s = 0; s < 4; ++s)
        for (int t = 0; t < 10; ++t)
            if (key == std::string(kLevelsStems[t]) + kLevelsSuffixes[s])
                return s * 10 + t;
    return -1;
}

DGLevels levelsOf(const fnd::Value (&v)[10])
{
    // Each level is read with its stem's default as the fallback. The brace list below fills
    // DGLevels by position, so its order is that of the struct's fields.
    auto at = [&](int t) { return DGFloat(DGNumber(v[t], kLevelsStemDefaults[t])); };
    return { at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9) };
}

void setupDGLevelsFilter(fnd::ClassBuilder<DGLevelsFilter>& b)
{
    b.member("inputImage", &DGLevelsFilter::inputImage);
    b.member("inputMode", &DGLevelsFilter::inputMode);
    // Publishes the 40 level keys as properties over the one levels array. The accessors capture s
    // and t by value because they are kept after the loop has ended.
    for (int s = 0; s < 4; ++s)
        for (int t = 0; t < 10; ++t) {
            fnd::Property p;
            p.getter = [s, t](const fnd::Object& o) { return static_cast<const DGLevelsFilter&>(o).levels[s][t]; };
            p.setter = [s, t](fnd::Object& o, const fnd::Value& v) { static_cast<DGLevelsFilter&>(o).levels[s][t] = v; };
            b.property(std::string(kLevelsStems[t]) + kLevelsSuffixes[s], std::move(p));
        }
}

} // namespace

DGLevelsFilter::DGLevelsFilter()
{
    // outputImage returns null while the slot is unfilled, so the constructor fills it. Kernel
    // indices follow the order in the text: 0 is levelsOldGamma, 1 is levelsNewGamma.
    levelsSlot().fill([] { return DGCompileKernels(kLevelsKernelText, "DGLevelsFilter", 2); });
}

double DGLevelsFilter::defaultValueForKey(std::string_view key)
{
    // Only the start of the key is compared, so "inputMidDstBlue" and a bare "inputMidDst" both
    // give 0.5. No stem begins another, so the order of the search does not matter.
    for (int t = 0; t < 10; ++t)
        if (levelsKeyStartsWith(key, kLevelsStems[t]))
            return kLevelsStemDefaults[t];
    return 0;
}

bool DGLevelsFilter::holdsTableOnCurrentThread()
{
    auto main = XTThread::mainThread();
    return main && main->isCurrentThread();
}

void DGLevelsFilter::setDefaults()
{
    // Resets all four curves to the identity; inputImage is left as it is.
    for (int s = 0; s < 4; ++s)
        for (int t = 0; t < 10; ++t)
            levels[s][t] = fnd::Value(kLevelsStemDefaults[t]);
    inputMode = fnd::Value(int64_t(1));
}

void DGLevelsFilter::setValueForUndefinedKey(const fnd::Value& value, std::string_view key)
{
    // A bare "inputMidSrc" becomes "inputMidSrcRGB". The lookup comes before setValue so that only
    // names registered by setupDGLevelsFilter are forwarded; other keys go to the base class under
    // their original name.
    const std::string forwarded = std::string(key) + "RGB";
    if (levelsKeyIndex(forwarded) >= 0) {
        setValue(value, forwarded);
        return;
    }
    DGFilter::setValueForUndefinedKey(value, key);
}

fnd::Ref<ci::Image> DGLevelsFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    auto sampler = DGSampler(image);
    const int64_t mode = DGInteger(inputMode);
    if (!levelsSlot().isFilled() || !sampler)
        return nullptr;
    // Row 0 of levels is the combined curve and is passed separately; rows 1 to 3 are red, green
    // and blue.
    const std::array<DGLevels, 3> channels { levelsOf(levels[1]), levelsOf(levels[2]), levelsOf(levels[3]) };
    std::vector<uint16_t> table = DGLevelsTable(levelsOf(levels[0]), channels, mode);
    // The image takes raw bytes: 1024 entries of four 16-bit components make 8192 bytes, which is
    // also the row stride of kDGLevelsTableEntries · 8 given below.
    std::vector<uint8_t> bytes(table.size() * sizeof(uint16_t));
    std::memcpy(bytes.data(), table.data(), bytes.size());
    auto tableImage = ci::Image::imageWithBitmapData(fnd::Data::create(std::move(bytes)), kDGLevelsTableEntries * 8,
        { double(kDGLevelsTableEntries), 1 }, ci::kCIFormatRGBA16, nullptr);
    // The kernel interpolates between entries itself, so the sampler must hand them over unmixed;
    // hence nearest filtering.
    auto tableSampler = DGSampler(tableImage, { .filter = ci::SamplerFilter::Nearest, .wrap = ci::SamplerWrap::Clamp });
    if (!tableSampler)
        return nullptr;
    if (holdsTableOnCurrentThread()) {
        // The run loop keeps the sampler (its target) until the request ends.
        fnd::performAfterDelay(*tableSampler, fnd::Selector("release"), fnd::Value(), 5.0,
            { fnd::RunLoopMode::defaultMode() }, [] {});
    }
    // Both kernels run the same levelsLookup, so the modes differ only in how DGLevelsTable built
    // the table. A mode other than 0 or 1 also takes the second kernel, with a table made without
    // any power.
    auto kernel = levelsSlot().kernel(mode == 0 ? 0 : 1);
    // A pixel may look up any entry whatever its position, so the whole table is requested for
    // every output region.
    DGSetTableRegionOfInterest(*kernel, kLevelsTableRect);
    return DGApply(kernel, { fnd::Value(sampler), fnd::Value(tableSampler) }, { .definition = sampler->definition() });
}

fnd::Ref<fnd::Dictionary> DGLevelsFilter::customAttributes() const
{
    auto d = fnd::Dictionary::createMutable();
    auto add = [&](const std::string& key) {
        // The default doubles as the identity value. "inputMode" begins with no stem and so gets
        // 0.
        const double def = defaultValueForKey(key);
        d->setObject(fnd::Value(DGInputAttributes({ .identity = def, .def = def, .min = 0, .max = 1, .sliderMin = 0, .sliderMax = 1 })),
            fnd::Value(key));
    };
    add("inputMode");
    for (int s = 0; s < 4; ++s)
        for (int t = 0; t < 10; ++t)
            add(std::string(kLevelsStems[t]) + kLevelsSuffixes[s]);
    return d;
}

FND_DEFINE_CLASS(DGLevelsFilter, setupDGLevelsFilter)
DG_REGISTER_FILTER(DGLevelsFilter, kDGFilter_Levels, "DGLevelsFilter", "Levels", DGStandardCategories())
