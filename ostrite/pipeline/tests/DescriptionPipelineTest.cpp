// The description pipeline: the process options, the RAW stage switch, the
// geometry of the output, automatic values on the analysis image, the extent
// held to the RAW stage's, the mask display and the dough.

#include "ci/Context.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGImageBuffer.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGAutoValuesCalculator.hpp"
#include "ostrite/pipeline/operations/DGOperationKeys.hpp"
#include "ostrite/pipeline/operations/DGRawDecodeOperation.hpp"
#include "ostrite/pipeline/operations/geometry/DGFlipOperation.hpp"
#include "ostrite/pipeline/pipeline/DGDescriptionPipeline.hpp"
#include "ostrite/pipeline/tests/fixtures/OperationTestKinds.hpp"
#include "ostrite/pipeline/tests/fixtures/raw/RawTestFilters.hpp"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

/// Records what the pipeline hands it; may blur (growing the extent), run
/// after geometry, or wait for automatic values.
class ProbeOperation : public DGOperation {
    FND_CLASS(ProbeOperation, DGOperation)
    ProbeOperation() { setEnabled(true); }
    bool supportsAutoCalculatedValues() const override { return autoValues; }
    fnd::Ref<DGAutoValuesCalculator> autoValuesCalculator() override;
    bool isPostGeometryOperation() const override { return postGeometry; }
    bool needsInputImageWithoutGeometry() const override { return needsNoGeometry; }
    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override
    {
        inputs.push_back(image ? image->extent() : cg::Rect {});
        lastOptions = fnd::Ref<const fnd::Dictionary>::retain(options);
        if (blurSigma > 0 && image)
            return image->imageByGaussianBlur(blurSigma);
        return nullptr; // no change
    }
    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Ref<ci::Image>& mask,
        const fnd::Dictionary* options) override
    {
        maskExtents.push_back(mask ? mask->extent() : cg::Rect {});
        return processImage(image, options);
    }

    bool autoValues = false;
    bool postGeometry = false;
    bool needsNoGeometry = false;
    double blurSigma = 0;
    std::vector<cg::Rect> inputs;
    std::vector<cg::Rect> maskExtents;
    std::vector<DGSize_st> analysisSizes; // images handed to the calculation
    fnd::Ref<const fnd::Dictionary> lastOptions;
};
FND_DEFINE_CLASS(ProbeOperation)

class ProbeCalculator : public DGAutoValuesCalculator {
    FND_CLASS(ProbeCalculator, DGAutoValuesCalculator)
    void calculateValuesForOperation(DGOperation& operation, DGImage* image, const fnd::Dictionary*) override
    {
        static_cast<ProbeOperation&>(operation).analysisSizes.push_back(image ? image->size() : DGSize_st {});
    }
};
FND_DEFINE_CLASS(ProbeCalculator)

fnd::Ref<DGAutoValuesCalculator> ProbeOperation::autoValuesCalculator() { return fnd::make<ProbeCalculator>(); }

fnd::Ref<ProbeOperation> addProbe(DGMutableDescription& description)
{
    auto probe = fnd::make<ProbeOperation>();
    description.addOperation(probe);
    return probe;
}

/// A straighten by `degrees` and a crop of `rect`, in that order; the straighten.
fnd::Ref<opstest::GeometryOperation> addStraightenAndCrop(DGMutableDescription& description, float degrees, DGRect_st rect)
{
    auto straighten = opstest::makeGeometry(kDGGeometryOperationStraighten);
    straighten->degrees = degrees;
    auto crop = opstest::makeGeometry(kDGGeometryOperationCrop);
    crop->crop = rect;
    description.addOperation(straighten);
    description.addOperation(crop);
    return straighten;
}

/// A w × h image: red left of x = split, blue from there on.
fnd::Ref<ci::Image> halves(double w, double h, double split)
{
    auto red = ci::Image::imageWithColor(1, 0, 0, 1)->imageByCroppingToRect(fnd::makeRect(0, 0, split, h));
    auto blue = ci::Image::imageWithColor(0, 0, 1, 1)->imageByCroppingToRect(fnd::makeRect(split, 0, w - split, h));
    auto blend = ci::filterWithName("CISourceOverCompositing");
    blend->setValue(fnd::Value(red), "inputImage");
    blend->setValue(fnd::Value(blue), "inputBackgroundImage");
    return blend->outputImage();
}

std::array<float, 4> pixelAt(const fnd::Ref<ci::Image>& image, double x, double y)
{
    std::array<float, 4> pixel {};
    EXPECT_TRUE(image);
    if (image)
        EXPECT_TRUE(ci::Context::create()->render(
            *image, pixel.data(), sizeof pixel, fnd::makeRect(x, y, 1, 1), ci::kCIFormatRGBAf, nullptr));
    return pixel;
}

DGPipelineArguments arguments(fnd::Ref<ci::Image> image, DGSize_st master, DGSize_st proxy)
{
    DGPipelineArguments a;
    a.image = std::move(image);
    a.format = kDGFormatRGBA16;
    a.masterSize = master;
    a.proxySize = proxy;
    return a;
}

bool sameRect(const cg::Rect& a, const cg::Rect& b)
{
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width
        && a.size.height == b.size.height;
}

} // namespace

// An absent colour space leaves out its own key and no other.
TEST(DescriptionPipeline, ProcessOptionsLeaveOutOnlyTheAbsentValues)
{
    auto description = DGMutableDescription::create();
    fnd::Ref<DGColorSpace> space = DGColorSpace::newWorkingColorSpace();
    struct Case {
        bool working, output;
        std::vector<std::string> missing;
    };
    const Case cases[] = {
        { true, true, {} },
        { true, false, { "OutputColorSpace" } },
        { false, true, { "WorkingColorSpace" } },
        { false, false, { "WorkingColorSpace", "OutputColorSpace" } },
    };
    const char* all[] = { "MasterIsRaw", "MasterIsPellumi", "MasterSize", "ProxySize", "PostCropSize",
        "WorkingColorSpace", "OutputColorSpace", "RenderPipelineVersion", "AcceleratedHistogram" };
    for (const Case& c : cases) {
        DGPipelineArguments a = arguments(nullptr, { 40, 20 }, { 40, 20 });
        a.workingColorSpace = c.working ? space.get() : nullptr;
        a.outputColorSpace = c.output ? space.get() : nullptr;
        fnd::Ref<fnd::Dictionary> options = DGDescriptionProcessOptions(*description, a, false, { 40, 20 });
        for (const char* key : all) {
            const bool wantMissing = std::find(c.missing.begin(), c.missing.end(), key) != c.missing.end();
            EXPECT_EQ(options->objectForKey(fnd::Value(key)).isNil(), wantMissing)
                << key << " working " << c.working << " output " << c.output;
        }
        EXPECT_EQ(options->objectForKey(fnd::Value("RenderPipelineVersion")).intValue(), 3);
    }
}

// Only a disabled RAW decode: no RAW stage, and the output is the input in
// the proxy frame turned by the rotation (90: the left edge goes to the top).
TEST(DescriptionPipeline, DisabledRawDecodeRunsNoRawStageAndTheOutputIsTurned)
{
    auto description = DGMutableDescription::create();
    auto raw = DGRawDecodeOperation::create();
    raw->setEnabled(false);
    description->addOperation(raw);
    auto probe = addProbe(*description);
    description->setRotation(90);
    fnd::Ref<ci::Image> out = DGDescriptionProcessImage(*description, arguments(halves(40, 20, 20), { 80, 40 }, { 40, 20 }));
    ASSERT_TRUE(out);
    ASSERT_TRUE(probe->lastOptions);
    EXPECT_FALSE(probe->lastOptions->objectForKey(fnd::Value(kDGProcessOptionMasterIsRaw)).boolValue());
    EXPECT_TRUE(sameRect(out->extent(), fnd::makeRect(0, 0, 20, 40)));
    EXPECT_EQ(pixelAt(out, 10, 35)[0], 1.0f); // top: the red left half
    EXPECT_EQ(pixelAt(out, 10, 5)[2], 1.0f);
}

TEST(DescriptionPipeline, ZeroSidesGiveNoImage)
{
    auto description = DGMutableDescription::create();
    auto image = halves(40, 20, 20);
    EXPECT_FALSE(DGDescriptionProcessImage(*description, arguments(image, { 0, 40 }, { 40, 20 })));
    EXPECT_FALSE(DGDescriptionProcessImage(*description, arguments(image, { 80, 40 }, { 40, 0 })));
    EXPECT_FALSE(DGDescriptionProcessImage(*description, arguments(nullptr, { 80, 40 }, { 40, 20 })));
}

// Crop and straighten on the master, or already on a proxy: the same output
// frame, the processed size; the proxy is not cropped a second time.
TEST(DescriptionPipeline, GeometryOnTheMasterOrAlreadyOnTheProxyGivesTheProcessedFrame)
{
    auto description = DGMutableDescription::create();
    addStraightenAndCrop(*description, 10, DGMakeRect(100, 50, 1000, 600));
    description->setRotation(270);
    const DGSize_st master { 3000, 2000 };
    const DGSize_st processed = description->processedSizeFromMasterSize(master);
    fnd::Ref<ci::Image> fromMaster
        = DGDescriptionProcessImage(*description, arguments(halves(3000, 2000, 1500), master, master));
    ASSERT_TRUE(fromMaster);
    EXPECT_TRUE(sameRect(fromMaster->extent(), fnd::makeRect(0, 0, double(processed.width), double(processed.height))));

    DGPipelineArguments proxy = arguments(halves(1000, 600, 500), master, master);
    proxy.applyGeometryToMaster = false;
    fnd::Ref<ci::Image> fromProxy = DGDescriptionProcessImage(*description, proxy);
    ASSERT_TRUE(fromProxy);
    EXPECT_TRUE(sameRect(fromProxy->extent(), fromMaster->extent()));
}

// Three operations waiting for automatic values on a 4000 x 3000 result: each
// gets a 1024 x 768 analysis image; the walk stops after the third's
// calculation, so neither it nor a later operation processes that image.
TEST(DescriptionPipeline, AutomaticValuesRunOnTheAnalysisImageAndStopAfterTheLastWaiter)
{
    auto description = DGMutableDescription::create();
    std::vector<fnd::Ref<ProbeOperation>> probes;
    for (int i = 0; i < 4; ++i) {
        probes.push_back(addProbe(*description));
        if (i < 3) {
            probes.back()->autoValues = true;
            probes.back()->setInputUseAutoCalculatedValues(true);
            ASSERT_TRUE(probes.back()->isWaitingForAutoValuesCalculation());
        }
    }
    const DGSize_st size { 4000, 3000 };
    ASSERT_TRUE(DGDescriptionProcessImage(*description, arguments(halves(4000, 3000, 2000), size, size)));
    const cg::Rect analysis = fnd::makeRect(0, 0, 1024, 768);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ProbeOperation& p = *probes[size_t(i)];
        if (i < 3) {
            ASSERT_EQ(p.analysisSizes.size(), 1u);
            EXPECT_EQ(p.analysisSizes[0], DGMakeSize(1024, 768));
            EXPECT_FALSE(p.isWaitingForAutoValuesCalculation());
        }
        // The first two process the analysis image, then the full image.
        ASSERT_EQ(p.inputs.size(), i < 2 ? 2u : 1u);
        if (i < 2)
            EXPECT_TRUE(sameRect(p.inputs[0], analysis));
        EXPECT_TRUE(sameRect(p.inputs.back(), fnd::makeRect(0, 0, 4000, 3000)));
    }
}

// A blur that grows the extent, with no dough: the next operation gets the
// extent the RAW stage gave, edge pixels repeated; with a dough it is not held.
TEST(DescriptionPipeline, WithoutADoughEachOperationIsHeldToTheRawStageExtent)
{
    auto description = DGMutableDescription::create();
    auto blur = addProbe(*description);
    blur->blurSigma = 4;
    auto next = addProbe(*description);
    const DGSize_st size { 64, 48 };
    ASSERT_TRUE(DGDescriptionProcessImage(*description, arguments(halves(64, 48, 32), size, size)));
    ASSERT_EQ(next->inputs.size(), 1u);
    EXPECT_TRUE(sameRect(next->inputs[0], fnd::makeRect(0, 0, 64, 48)));

    struct Dough : DGPipelineDough {
        void setInputImage(const fnd::Ref<ci::Image>& image) override { input = image; }
        fnd::Ref<ci::Image> outputImage() override { return input; }
        fnd::Ref<ci::Image> input;
    } dough;
    description->setInteractiveOperation(next.get());
    DGPipelineArguments withDough = arguments(halves(64, 48, 32), size, size);
    withDough.dough = &dough;
    ASSERT_TRUE(DGDescriptionProcessImage(*description, withDough));
    ASSERT_TRUE(dough.input);
    EXPECT_FALSE(sameRect(dough.input->extent(), fnd::makeRect(0, 0, 64, 48))); // grown by the blur
    EXPECT_TRUE(sameRect(next->inputs.back(), dough.input->extent()));
}

// Mask display: an index beyond the stack shows nothing; mode 1 shows the
// mask itself; mode 3 the image over black through the mask.
TEST(DescriptionPipeline, MaskDisplayShowsTheMaskOfAnOperationInTheStack)
{
    auto description = DGMutableDescription::create();
    for (int i = 0; i < 3; ++i)
        addProbe(*description);
    const uint8_t clear = 0;
    auto mask = DGImageBuffer::create(40, 20, kDGFormatI8, &clear);
    ASSERT_TRUE(mask);
    description->operationAtIndex(1)->setMask(mask);
    const DGSize_st size { 40, 20 };
    struct Case {
        int32_t mode;
        int64_t index;
        std::array<float, 4> want; // at (30, 10): blue in the image, mask clear
    };
    const Case cases[] = {
        { kDGShowMaskRedOverlay, 5, { 0, 0, 1, 1 } },
        { kDGShowMaskOnly, 1, { 0, 0, 0, 1 } },
        { kDGShowMaskOverBlack, 1, { 0, 0, 0, 1 } },
        { kDGShowMaskOverWhite, 1, { 1, 1, 1, 1 } },
        { kDGShowMaskNone, 1, { 0, 0, 1, 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        DGPipelineArguments a = arguments(halves(40, 20, 20), size, size);
        a.showMaskMode = c.mode;
        a.showMaskOperationIndex = c.index;
        fnd::Ref<ci::Image> out = DGDescriptionProcessImage(*description, a);
        ASSERT_TRUE(out);
        const std::array<float, 4> got = pixelAt(out, 30, 10);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(got[size_t(k)], c.want[size_t(k)], 1e-3) << k;
    }
}

// A post-geometry operation's mask is carried through the whole geometry.
TEST(DescriptionPipeline, PostGeometryOperationsGetTheirMaskInTheOutputFrame)
{
    auto description = DGMutableDescription::create();
    auto crop = opstest::makeGeometry(kDGGeometryOperationCrop);
    crop->crop = DGMakeRect(10, 0, 50, 40);
    description->addOperation(crop);
    auto post = addProbe(*description);
    post->postGeometry = true;
    const uint8_t set = 255;
    post->setMask(DGImageBuffer::create(80, 40, kDGFormatI8, &set));
    description->setRotation(90);
    const DGSize_st size { 80, 40 };
    fnd::Ref<ci::Image> out = DGDescriptionProcessImage(*description, arguments(halves(80, 40, 40), size, size));
    ASSERT_TRUE(out);
    ASSERT_EQ(post->maskExtents.size(), 1u);
    EXPECT_TRUE(sameRect(post->maskExtents[0], fnd::makeRect(0, 0, 40, 50)));
    EXPECT_TRUE(sameRect(out->extent(), fnd::makeRect(0, 0, 40, 50)));
}

// The final gamut mapping runs the RAW decode operation's hue-preserving
// filter (enabled or not) for pipeline version 3 and later, with an output
// space and the hue-gamut flag; otherwise it does not run.
TEST(DescriptionPipeline, GamutMappingRunsWithAnOutputSpaceFromVersion3)
{
    fnd::Ref<DGColorSpace> space = DGColorSpace::newWorkingColorSpace();
    struct Case {
        const char* what;
        int32_t version;
        bool preserveHue, output, rawEnabled;
        int gamutRuns; // runs of the hue-preserving filter
        const char* lastRole;
    };
    const Case cases[] = {
        { "version 3", 3, true, true, true, 1, "RAWPreserveHueGamutMap" },
        { "disabled RAW decode", 3, true, true, false, 1, "RAWPreserveHueGamutMap" },
        { "no output space", 3, true, false, true, 0, "RAWGamutMapping" },
        { "hue gamut off", 3, false, true, true, 0, "RAWGamutMapping" },
        { "version 2: inside the chain only", 2, true, true, true, 1, "RAWGamutMapping" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto description = DGMutableDescription::create();
        description->setRenderPipelineVersion(c.version);
        description->setPreserveHueGamut(c.preserveHue);
        auto raw = DGRawDecodeOperation::create();
        raw->setEnabled(c.rawEnabled);
        raw->setInputRAWDictionary(rawtest::rawDictionaryWithRoles({ "RAWConvert", "RAWPreserveHueGamutMap",
            "RAWGamutMapping" }).get());
        description->addOperation(raw);
        DGPipelineArguments a = arguments(halves(40, 20, 20), { 40, 20 }, { 40, 20 });
        a.workingColorSpace = space.get();
        a.outputColorSpace = c.output ? space.get() : nullptr;
        rawtest::roleRuns().clear();
        ASSERT_TRUE(DGDescriptionProcessImage(*description, a));
        const std::vector<rawtest::RoleRun>& runs = rawtest::roleRuns();
        const auto gamutRuns = std::count_if(runs.begin(), runs.end(),
            [](const rawtest::RoleRun& run) { return run.role == "RAWPreserveHueGamutMap"; });
        EXPECT_EQ(gamutRuns, c.gamutRuns);
        if (c.rawEnabled) {
            ASSERT_FALSE(runs.empty());
            EXPECT_EQ(runs.back().role, c.lastRole);
        }
    }
}

// Geometry for the session's render types and for operations that need the
// input without geometry: render type 3 drops only the crop, type 2 both
// crop and straighten; an operation needing the unstraightened input on a
// proxy that has crop and straighten gets the proxy frame back.
TEST(DescriptionPipeline, RenderTypesAndUngeometriedInputs)
{
    auto description = DGMutableDescription::create();
    fnd::Ref<opstest::GeometryOperation> straighten = addStraightenAndCrop(*description, 5, DGMakeRect(40, 30, 200, 100));
    auto probe = addProbe(*description);
    const DGSize_st size { 400, 300 };
    const DGSize_st straightenOnly = [&] {
        auto s = DGMutableDescription::create();
        s->addOperation(straighten->copyOperation());
        return s->processedSizeFromMasterSize(size);
    }();
    struct Case {
        const char* what;
        int32_t renderType;
        bool applyGeometry;
        double inputWidth, inputHeight; // of the pipeline input
        cg::Rect probeInput; // what the probe operation receives
        cg::Rect out;
    };
    const Case cases[] = {
        { "normal", 0, true, 400, 300, fnd::makeRect(0, 0, 200, 100), fnd::makeRect(0, 0, 200, 100) },
        { "without crop", 3, true, 400, 300, fnd::makeRect(0, 0, double(straightenOnly.width), double(straightenOnly.height)),
            fnd::makeRect(0, 0, double(straightenOnly.width), double(straightenOnly.height)) },
        { "without crop and straighten", 2, true, 400, 300, fnd::makeRect(0, 0, 400, 300), fnd::makeRect(0, 0, 400, 300) },
        { "proxy with geometry", 0, false, 200, 100, fnd::makeRect(0, 0, 200, 100), fnd::makeRect(0, 0, 200, 100) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probe->inputs.clear();
        DGPipelineArguments a = arguments(halves(c.inputWidth, c.inputHeight, c.inputWidth / 2), size, size);
        a.sessionRenderType = c.renderType;
        a.applyGeometryToMaster = c.applyGeometry;
        fnd::Ref<ci::Image> out = DGDescriptionProcessImage(*description, a);
        ASSERT_TRUE(out);
        ASSERT_EQ(probe->inputs.size(), 1u);
        EXPECT_TRUE(sameRect(probe->inputs[0], c.probeInput));
        EXPECT_TRUE(sameRect(out->extent(), c.out));
    }
    // Needs the input without geometry: the proxy is put back into the proxy frame.
    probe->needsNoGeometry = true;
    probe->inputs.clear();
    DGPipelineArguments a = arguments(halves(200, 100, 100), size, size);
    a.applyGeometryToMaster = false;
    fnd::Ref<ci::Image> out = DGDescriptionProcessImage(*description, a);
    ASSERT_TRUE(out);
    ASSERT_EQ(probe->inputs.size(), 1u);
    EXPECT_TRUE(sameRect(probe->inputs[0], fnd::makeRect(0, 0, 400, 300)));
    EXPECT_TRUE(sameRect(out->extent(), fnd::makeRect(0, 0, 200, 100)));
}

// The rotation and flip that DGGeometryForEXIFOrientation gives for each EXIF
// orientation, rendered through the description on a 3 x 2 photo stored as
// the tag says, show it as ImageMagick's `convert -auto-orient` shows it
// (its output, top row first, in `shown`: the stored pixel index x + 3y).
TEST(DescriptionPipeline, EXIFOrientationRenderedEqualsAutoOrient)
{
    struct Case {
        int orientation;
        int width, height;
        int shown[6];
    } cases[] = {
        { 1, 3, 2, { 0, 1, 2, 3, 4, 5 } },
        { 2, 3, 2, { 2, 1, 0, 5, 4, 3 } },
        { 3, 3, 2, { 5, 4, 3, 2, 1, 0 } },
        { 4, 3, 2, { 3, 4, 5, 0, 1, 2 } },
        { 5, 2, 3, { 0, 3, 1, 4, 2, 5 } },
        { 6, 2, 3, { 3, 0, 4, 1, 5, 2 } },
        { 7, 2, 3, { 5, 2, 4, 1, 3, 0 } },
        { 8, 2, 3, { 2, 5, 1, 4, 0, 3 } },
    };
    // Stored pixel k has red, green and blue from the bits of k + 1 (all distinct, none black).
    std::vector<float> stored(3 * 2 * 4);
    for (int k = 0; k < 6; ++k) {
        stored[size_t(k) * 4 + 0] = float((k + 1) & 1);
        stored[size_t(k) * 4 + 1] = float(((k + 1) >> 1) & 1);
        stored[size_t(k) * 4 + 2] = float(((k + 1) >> 2) & 1);
        stored[size_t(k) * 4 + 3] = 1;
    }
    auto photo = ci::Image::imageWithBitmapData(fnd::Data::create(stored.data(), stored.size() * sizeof(float)),
        3 * 4 * sizeof(float), cg::Size { 3, 2 }, ci::kCIFormatRGBAf, nullptr);
    ASSERT_TRUE(photo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const DGEXIFOrientationGeometry g = DGGeometryForEXIFOrientation(c.orientation);
        auto description = DGMutableDescription::create();
        description->setRotation(g.rotation);
        if (g.flipType >= 0) {
            auto flip = DGFlipOperation::create();
            flip->setInputFlipType(int32_t(g.flipType));
            flip->setEnabled(true);
            description->addOperation(flip);
        }
        fnd::Ref<ci::Image> out = DGDescriptionProcessImage(*description, arguments(photo, { 3, 2 }, { 3, 2 }));
        ASSERT_TRUE(out);
        const cg::Rect extent = out->extent();
        ASSERT_EQ(extent.size.width, c.width);
        ASSERT_EQ(extent.size.height, c.height);
        for (int row = 0; row < c.height; ++row)
            for (int column = 0; column < c.width; ++column) {
                const std::array<float, 4> p
                    = pixelAt(out, extent.origin.x + column, extent.origin.y + (c.height - 1 - row));
                const int code = (p[0] > 0.5f ? 1 : 0) | (p[1] > 0.5f ? 2 : 0) | (p[2] > 0.5f ? 4 : 0);
                EXPECT_EQ(code - 1, c.shown[row * c.width + column]) << "at " << column << ", " << row;
            }
    }
}
