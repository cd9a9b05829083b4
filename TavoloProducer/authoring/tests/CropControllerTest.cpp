// Crops and pan-and-zoom paths: the geometry functions, the per-slide
// choice and its draws, the stationary crop and its far-apart correction,
// the animations, and the controller's passes over a document (batches,
// ranges, the delegate, the locks, per-layer options, bad input).
#include "AuthoringDocumentFixture.hpp"
#include "TavoloProducer/authoring/crops/TPCropController.hpp"
#include "TavoloProducer/authoring/crops/TPCropGeometry.hpp"
#include "TavoloProducer/authoring/crops/TPCropRegions.hpp"
#include "TavoloProducer/authoring/crops/TPCropSlide.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"
#include "fnd/BoxedValue.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace authtest;
using cattest::dictValue;
using U = TPAuthoringUtilities;

/// Draws given in advance (0 once they run out), counted.
class Draws final : public TPRunGenerator {
public:
    explicit Draws(std::vector<uint32_t> values)
        : values_(std::move(values))
    {
    }
    uint32_t nextDraw() override
    {
        const uint32_t value = count_ < values_.size() ? values_[count_] : 0;
        ++count_;
        return value;
    }
    size_t count() const { return count_; }

private:
    std::vector<uint32_t> values_;
    size_t count_ = 0;
};

/// A seeded run generator whose draws are counted.
class Counted final : public TPRunGenerator {
public:
    explicit Counted(uint32_t seed)
        : run_(seed)
    {
    }
    uint32_t nextDraw() override { return ++count_, run_.nextDraw(); }
    size_t count() const { return count_; }

private:
    TPRunRandom run_;
    size_t count_ = 0;
};

/// The draw for which randomFloatInRange gives lo + u x (hi - lo).
constexpr uint32_t at(double u) { return static_cast<uint32_t>(u * 2147483648.0); }

TPCropInputs image(double width, double height)
{
    TPCropInputs in;
    in.imageSize = { width, height };
    in.imageSizeKnown = true;
    in.aspectRatio = 1.5;
    in.duration = 6;
    in.likelihood = 1;
    return in;
}
TPCropInputs landscape() { return image(4096, 3072); }
TPCropInputs portrait() { return image(3072, 4096); }

fnd::Point centreOf(const fnd::Rect& r) { return U::gzCenterPointFromRect(r); }

void expectNear(fnd::Point actual, fnd::Point expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

// ---------------------------------------------------------------------------
// Geometry and the per-slide choice.

TEST(CropGeometry, FunctionsFollowTheirDefinitions)
{
    Draws draws({ 0, 1u << 30, 2147483647u });
    EXPECT_EQ(randomFloatInRange(draws, 2, 4), 2.0);
    EXPECT_EQ(randomFloatInRange(draws, 2, 4), 3.0);
    const double top = randomFloatInRange(draws, 2, 4);
    EXPECT_LT(top, 4.0);
    EXPECT_GT(top, 3.999999);
    EXPECT_EQ(draws.count(), 3u);

    EXPECT_EQ(
        CenterRectOverPoint({ 10, 20 }, fnd::makeRect(0, 0, 4, 6)), fnd::makeRect(8, 17, 4, 6));
    EXPECT_EQ(CenterRectOverRect(fnd::makeRect(5, 5, 4, 6), fnd::makeRect(10, 10, 20, 30)),
        fnd::makeRect(18, 22, 4, 6));
    // Rounded to single precision before flooring: 2.9999999999 is 3.0f.
    EXPECT_EQ(
        FloorRect(fnd::makeRect(-0.5, 2.9999999999, 3.99999999, 7.2)), fnd::makeRect(-1, 3, 4, 7));
}

TEST(CropChoice, LikelihoodsDecideAndCountTheirDraws)
{
    const struct {
        const char* label;
        double likelihood;
        bool hasEffect;
        double styleLikelihood;
        std::vector<uint32_t> draws;
        bool animated;
        size_t drawn; // the choice's own draws plus the animated core's six
    } cases[] = {
        { "likelihood 0", 0, false, -1, { 0 }, false, 1 },
        { "likelihood 1", 1, false, -1, { 99 }, true, 7 },
        { "half, 49 of 100", 0.5, false, -1, { 149 }, true, 7 },
        { "half, 50 of 100", 0.5, false, -1, { 250 }, false, 1 },
        { "style -1 draws no second number", 1, true, -1, { 0, 99 }, true, 7 },
        { "style 0 overrides the option", 1, true, 0, { 0, 0 }, false, 2 },
        { "style 1 overrides the option", 0, true, 1, { 99, 99 }, true, 8 },
        { "style just above -1", 1, true, -0.99, { 0, 5 }, false, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TPCropInputs in = landscape();
        in.likelihood = c.likelihood;
        in.hasEffect = c.hasEffect;
        in.styleLikelihood = c.styleLikelihood;
        Draws draws(c.draws);
        const TPCropFrame frame = tpcrops::applyCropToSlide(in, draws);
        EXPECT_EQ(!frame.stationary, c.animated);
        EXPECT_EQ(draws.count(), c.drawn);
    }

    // Over many draws: likelihood 0 only ever gives stationary crops, 1 only animated ones.
    Counted run(7);
    for (int i = 0; i < 300; ++i) {
        TPCropInputs in = landscape();
        in.likelihood = i % 2;
        ASSERT_EQ(tpcrops::applyCropToSlide(in, run).stationary, i % 2 == 0) << i;
    }
}

TEST(CropChoice, LevelZeroCentresGentlyOnTheRegionsWhateverTheROIOption)
{
    TPCropInputs in = landscape();
    in.level = 0;
    in.useROI = false;
    in.regions = { fnd::makeRect(0.1, 0.2, 0.2, 0.2) };
    // The choice, four zoom draws at their lows, a start centre without offset.
    Draws draws({ 0, at(0), at(0), at(0), at(0), at(0.5), at(0.5) });
    const TPCropFrame frame = tpcrops::applyCropToSlide(in, draws);
    EXPECT_EQ(draws.count(), 7u);
    ASSERT_FALSE(frame.stationary);
    // Zoom-in over [1.0 + 0.1, min(1.3, 1.2f) + 0.1]: the maximum zoom of the gentle form.
    const double lo = 1.1, hi = static_cast<double>(1.2f) + 0.1;
    ASSERT_TRUE(frame.scale);
    EXPECT_DOUBLE_EQ(frame.scale->first, lo);
    EXPECT_DOUBLE_EQ(frame.scale->second, lo + 0.9 * (hi - lo));
    ASSERT_EQ(frame.center.size(), 2u);
    expectNear(frame.center[0], { 0.14, 0.26 });
    expectNear(frame.center[1], { 0.14, 0.26 });
}

// ---------------------------------------------------------------------------
// The stationary crop.

TEST(CropStationary, ModesRegionsAndCentres)
{
    // 4096 x 1024 with portrait frames of 768 x 1024: two faces that each fit
    // alone at opposite ends, and two faces too wide for a frame lying on y = 0.
    const fnd::Rect left = fnd::makeRect(0.0625, 0.375, 0.0625, 0.25);
    const fnd::Rect right = fnd::makeRect(0.875, 0.375, 0.0625, 0.25);
    const fnd::Rect wideLeft = fnd::makeRect(0, 0, 0.25, 0.25);
    const fnd::Rect wideRight = fnd::makeRect(0.75, 0, 0.25, 0.25);
    const struct {
        const char* label;
        TPCropInputs in;
        int32_t mode;
        bool useROI;
        std::vector<fnd::Rect> regions;
        double aspect;
        bool fit;
        std::optional<fnd::Point> centre;
    } cases[] = {
        { "mode 1 scales to fit", landscape(), 1, true, { fnd::makeRect(0.1, 0.1, 0.1, 0.1) }, 1.5,
            true, {} },
        { "mode 2, portrait", portrait(), 2, true, {}, 1.5, true, {} },
        { "mode 2, square", image(1000, 1000), 2, true, {}, 1.5, true, {} },
        { "mode 2, landscape", landscape(), 2, true, {}, 1.5, false, {} },
        { "no regions", landscape(), 0, true, {}, 1.5, false, {} },
        { "regions off", landscape(), 0, false, { fnd::makeRect(0.1, 0.1, 0.1, 0.1) }, 1.5, false,
            {} },
        { "centred region", landscape(), 0, true, { fnd::makeRect(0.45, 0.45, 0.1, 0.1) }, 1.5,
            false, {} },
        { "one face", landscape(), 0, true, { fnd::makeRect(0.1, 0.1, 0.1, 0.1) }, 1.5, false,
            fnd::Point { 0.08, 0.08 } },
        { "faces far apart: the last", image(4096, 1024), 0, true, { left, right }, 0.75, false,
            centreOf(right) },
        // Neither pass fits and no region lies above y = 0: the first
        // region's centre, not the image's corner.
        { "no region above y = 0", image(4096, 1024), 0, true, { wideLeft, wideRight }, 0.75, false,
            centreOf(wideLeft) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TPCropInputs in = c.in;
        in.croppingMode = c.mode;
        in.useROI = c.useROI;
        in.regions = c.regions;
        in.aspectRatio = c.aspect;
        const TPCropFrame frame = tpcrops::applyStationaryCropToSlide(in);
        EXPECT_TRUE(frame.stationary);
        EXPECT_EQ(frame.fit, c.fit);
        EXPECT_FALSE(frame.scale);
        ASSERT_EQ(frame.center.size(), c.centre ? 1u : 0u);
        if (c.centre)
            expectNear(frame.center[0], *c.centre);
    }
    EXPECT_NE(centreOf(wideLeft), (fnd::Point { 0, 0 }));
    EXPECT_NEAR(centreOf(right).x, 0.931640625, 1e-12);
}

// ---------------------------------------------------------------------------
// The animations.

TEST(CropAnimation, ZoomsLieWithinTheirBoundsAndTakeSixDraws)
{
    TPCropInputs capped = landscape();
    capped.maxZoom = static_cast<double>(1.2f);
    TPCropInputs fitted = landscape();
    fitted.croppingMode = 1;
    const struct {
        const char* label;
        TPCropInputs in;
        double lo, hi;
    } cases[] = {
        { "portrait", portrait(), 1.01, 1.4 },
        { "landscape, crop mode", landscape(), 1.0, 1.3 },
        { "landscape, maximum zoom 1.2", capped, 1.0, static_cast<double>(1.2f) },
        { "landscape, scaled to fit", fitted, 1.0, 1.3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (uint32_t seed = 1; seed <= 200; ++seed) {
            Counted run(seed);
            const TPCropFrame frame = tpcrops::applyAnimatedCropToSlide(c.in, run);
            ASSERT_EQ(run.count(), 6u);
            ASSERT_TRUE(frame.scale);
            for (double zoom : { frame.scale->first, frame.scale->second }) {
                ASSERT_GE(zoom, c.lo) << seed;
                ASSERT_LE(zoom, c.hi) << seed;
            }
            ASSERT_LE(std::fabs(frame.scale->first - frame.scale->second), 0.2 + 1e-6);
        }
    }
}

TEST(CropAnimation, ForcedZoomInNeverZoomsOutAndEndsOnTheCentre)
{
    const struct {
        fnd::Point centre, end;
    } centres[] = { { { 0.3, 0.7 }, { 0.3, 0.7 } }, { { 1.4, -0.2 }, { 1, 0 } } };
    for (const auto& c : centres) {
        for (uint32_t seed = 1; seed <= 100; ++seed) {
            Counted run(seed);
            const TPCropFrame frame
                = tpcrops::applyAnimatedCropToSlide(portrait(), c.centre, true, run);
            ASSERT_EQ(run.count(), 6u);
            ASSERT_TRUE(frame.scale);
            ASSERT_LE(frame.scale->first, frame.scale->second) << seed;
            ASSERT_GE(frame.scale->first, 1.11 - 1e-12);
            ASSERT_EQ(frame.center.at(1), c.end);
        }
    }
}

TEST(CropAnimation, ZoomsDrawnHalfApartEndTwoTenthsApartAboutTheirMidpoint)
{
    // A maximum zoom below the low bound opens the range [1.0, 0.36]:
    // the draws give 1.0 and 1.0 - 0.64 x 0.78125 = 0.5.
    TPCropInputs in = landscape();
    in.maxZoom = 0.36;
    Draws draws({ at(0), at(0.78125), at(0.5), at(0.5), at(0.5), at(0.5) });
    const TPCropFrame frame = tpcrops::applyAnimatedCropToSlide(in, draws);
    ASSERT_TRUE(frame.scale);
    EXPECT_NEAR(frame.scale->first, 0.85, 1e-6);
    EXPECT_NEAR(frame.scale->second, 0.65, 1e-6);
    EXPECT_NEAR(frame.scale->first - frame.scale->second, 0.2, 1e-6);
    EXPECT_NEAR((frame.scale->first + frame.scale->second) / 2, 0.75, 1e-12);
}

TEST(CropAnimation, AShortSlidePansInProportionToItsLength)
{
    auto offsets = [](double duration) {
        TPCropInputs in = landscape();
        in.duration = duration;
        Draws draws({ at(0.25), at(0.75), at(0.9), at(0.1), at(0.8), at(0.3) });
        const TPCropFrame frame = tpcrops::applyAnimatedCropToSlide(in, draws);
        std::vector<double> out;
        for (fnd::Point p : frame.center)
            out.insert(out.end(), { p.x - 0.5, p.y - 0.5 });
        return out;
    };
    const auto six = offsets(6), three = offsets(3), twelve = offsets(12);
    ASSERT_EQ(six.size(), 4u);
    for (size_t i = 0; i < six.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(six[i], 0.0);
        EXPECT_NEAR(three[i], six[i] / 2, 1e-12);
        EXPECT_EQ(twelve[i], six[i]);
    }
}

TEST(CropAnimation, CentresPushedPastAnEdgeAreClamped)
{
    TPCropInputs in = landscape();
    in.panFactor = 40;
    Draws draws({ at(0.5), at(0.5), at(0.95), at(0.05), at(0.05), at(0.95) });
    const TPCropFrame frame = tpcrops::applyAnimatedCropToSlide(in, draws);
    EXPECT_EQ(frame.center, (std::vector<fnd::Point> { { 1, 0 }, { 0, 1 } }));
}

TEST(CropAnimation, FaceAnimationsZoomBetweenFixedValuesWithoutDrawing)
{
    const std::vector<fnd::Rect> near
        = { fnd::makeRect(0.3, 0.4, 0.1, 0.1), fnd::makeRect(0.5, 0.4, 0.1, 0.1) };
    // More than 80 % of the width apart.
    const std::vector<fnd::Rect> far
        = { fnd::makeRect(0, 0.4, 0.05, 0.1), fnd::makeRect(0.95, 0.4, 0.05, 0.1) };
    const std::vector<fnd::Rect> group = { fnd::makeRect(0.3, 0.3, 0.1, 0.1),
        fnd::makeRect(0.4, 0.4, 0.2, 0.1), fnd::makeRect(0.5, 0.3, 0.1, 0.2) };
    // Spread over more than 80 % of the height.
    const std::vector<fnd::Rect> tall = { fnd::makeRect(0.4, 0.05, 0.1, 0.1),
        fnd::makeRect(0.45, 0.5, 0.1, 0.1), fnd::makeRect(0.5, 0.88, 0.1, 0.1) };
    const struct {
        const char* label;
        std::vector<fnd::Rect> regions;
        int32_t mode;
        double zoomFactor;
        double start, end;
        bool fit;
        fnd::Point from, to;
    } cases[] = {
        { "two near", near, 0, 1, 1.55, 1.35, false, centreOf(near[0]), centreOf(near[1]) },
        { "two far apart", far, 0, 1, 1.45, 1.25, false, centreOf(far[0]), centreOf(far[1]) },
        { "two near, fitted", near, 1, 1, 2.35, 2.15, true, centreOf(near[0]), centreOf(near[1]) },
        { "two far, fitted, zoom factor 2", far, 1, 2, 4.5, 4.1, true, centreOf(far[0]),
            centreOf(far[1]) },
        { "group: from the largest to all", group, 0, 1, 1.55, 1.35, false, centreOf(group[1]),
            centreOf(tpcrops::unionOfNonEmptyRegions(group)) },
        { "group spread over the height", tall, 0, 1, 1.45, 1.25, false, centreOf(tall[0]),
            centreOf(tpcrops::unionOfNonEmptyRegions(tall)) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TPCropInputs in = landscape();
        in.regions = c.regions;
        in.croppingMode = c.mode;
        in.zoomFactor = c.zoomFactor;
        Draws draws({ 0 });
        const TPCropFrame frame = tpcrops::applyCropToSlide(in, draws);
        EXPECT_EQ(draws.count(), 1u) << "the choice's draw only";
        EXPECT_FALSE(frame.stationary);
        EXPECT_EQ(frame.fit, c.fit);
        ASSERT_TRUE(frame.scale);
        EXPECT_NEAR(frame.scale->first, c.start, 1e-6);
        EXPECT_NEAR(frame.scale->second, c.end, 1e-6);
        ASSERT_EQ(frame.center.size(), 2u);
        expectNear(frame.center[0], c.from);
        expectNear(frame.center[1], c.to);
    }
}

// ---------------------------------------------------------------------------
// The controller's passes over a document.

/// A slide's framing as written.
struct Framing {
    std::optional<std::string> mode;
    std::vector<double> scale;
    std::vector<fnd::Point> center;
    bool angle = false;
    bool operator==(const Framing&) const = default;
};

Framing framingOf(const TPSlide& slide)
{
    Framing f;
    if (auto mode = slide.sizingMode())
        f.mode = mode->str();
    if (auto path = slide.animationPathForKey(String(kTPSlideAnimatedCropZoomKey)))
        for (const auto& keyframe : path->keyframes())
            f.scale.push_back(fnd::dynamicRefCast<TPAnimationKeyframe1D>(keyframe)->scalar());
    if (auto path = slide.animationPathForKey(String(kTPSlideAnimatedCropCenterKey)))
        for (const auto& keyframe : path->keyframes())
            f.center.push_back(fnd::dynamicRefCast<TPAnimationKeyframe2D>(keyframe)->point());
    f.angle = slide.animationPathForKey(String(kTPSlideAnimatedCropRotationKey)) != nullptr;
    return f;
}

/// An "angle" path: every crop removes it, so its absence marks a cropped slide.
void mark(TPSlide& slide)
{
    auto path = TPAnimationPath::animationPath();
    path->createKeyframeWithScalarAtTime(0.25, 0);
    slide.setAnimationPathForKey(path, String(kTPSlideAnimatedCropRotationKey));
}

const std::vector<Photo> kPhotos = {
    { "/c/plain.jpg", "", {}, {}, {}, {}, fnd::Size { 4000, 3000 } },
    { "/c/tall.jpg", "", {}, {}, {}, {}, fnd::Size { 3000, 4000 } },
    { "/c/face.jpg", "", {}, {}, {}, {}, fnd::Size { 4000, 3000 },
        { fnd::makeRect(0.1, 0.1, 0.1, 0.1) } },
    { "/c/two.jpg", "", {}, {}, {}, {}, fnd::Size { 4000, 3000 },
        { fnd::makeRect(0.1, 0.4, 0.1, 0.1), fnd::makeRect(0.6, 0.4, 0.1, 0.1) } },
    { "/c/group.jpg", "", {}, {}, {}, {}, fnd::Size { 4000, 3000 },
        { fnd::makeRect(0.2, 0.2, 0.1, 0.1), fnd::makeRect(0.4, 0.3, 0.1, 0.1),
            fnd::makeRect(0.6, 0.2, 0.1, 0.1) } },
};

class CropPass : public cattest::CatalogueLibrary {
protected:
    void SetUp() override
    {
        CatalogueLibrary::SetUp();
        TPAssetManager::releaseSharedManager();
        std::filesystem::remove_all(TPAssetManager::engineCacheFolder().str());
        U::clearCache();
        // "Ten": ten drop zones of ratio 1.5, 1 + 4 + 1 s.
        auto slots = fnd::Array::createMutable();
        auto ratios = fnd::Dictionary::createMutable();
        for (int i = 0; i < 10; ++i) {
            slots->addObject(dictValue({}));
            ratios->setObject(Value(1.5), Value(fnd::String::format("image%d", i)));
        }
        cattest::writePlist(user_ / "EffectDescriptions.plist",
            dictValue({ { String("Ten"),
                dictValue({ { String("imageInputInfo"), Value(slots) },
                    { String("imageAspectRatios"), Value(ratios) },
                    { String("phaseInDuration"), 1 }, { String("mainDuration"), 4 },
                    { String("phaseOutDuration"), 1 } }) } }));
        cattest::writeText(user_ / "Effects" / "Ten.qtz", "composition");
        // Layer 0 never animates by default, layer 1 always.
        cattest::writeBundle(user_, TCEffectLibrary::kStyles, "Crops",
            dictValue({ { String("layout"),
                            dictValue({ { String("main"),
                                            dictValue({ { String("zIndex"), 0 },
                                                { String("autoGlidezoomLikelihood"), 0 } }) },
                                { String("upper"),
                                    dictValue({ { String("zIndex"), 1 },
                                        { String("autoGlidezoomLikelihood"), 1 } }) } }) },
                { String("mainLayer"), String("main") } }));
        releaseCatalogues();
        for (const Photo& photo : kPhotos)
            host.doc->setPropertiesForMediaPath(factsOf(photo), String(photo.path));
        TPAuthoringController::sharedController().setSeed(42);
    }
    void TearDown() override
    {
        U::clearCache();
        releaseCatalogues();
        CatalogueLibrary::TearDown();
    }
    static void releaseCatalogues()
    {
        TPEffectManager::releaseSharedManager();
        TPStyleManager::releaseSharedManager();
    }

    fnd::Ref<TPLayerSerializer> addLayer()
    {
        auto layer = fnd::dynamicRefCast<TPLayerSerializer>(TPLayer::layer());
        host.doc->addLayer(layer);
        return layer;
    }
    /// `count` containers of one "Ten" effect each, the photos in turn; every slide marked.
    std::vector<fnd::Ref<TPEffectContainer>> fill(TPLayer& layer, size_t count)
    {
        std::vector<fnd::Ref<TPEffectContainer>> containers;
        for (size_t e = 0; e < count; ++e) {
            TPEffect::Paths paths;
            for (size_t k = 0; k < 10; ++k)
                paths.push_back(String(kPhotos[(e * 10 + k) % kPhotos.size()].path));
            auto container = TPEffectContainer::effectContainer();
            container->addEffect(TPEffect::effectWithEffectIDAndPaths(String("Ten"), paths));
            containers.push_back(container);
        }
        layer.addEffectContainers(containers);
        for (const auto& slide : host.doc->allSlides())
            if (slide->animationPaths().empty())
                mark(*slide);
        return containers;
    }
    static fnd::Ref<fnd::Dictionary> options(
        std::initializer_list<std::pair<Value, Value>> extra = {})
    {
        auto o = fnd::Dictionary::createMutable(extra);
        o->setObject(Value("Crops"), Value(kTPAuthoringStyleID));
        return o;
    }
    static fnd::Ref<fnd::Dictionary> withRange(size_t location, size_t length)
    {
        return options({ { Value(kTPAuthoringReconfigureIndices),
            Value(fnd::BoxedValue::valueWithRange(fnd::Range { location, length })) } });
    }
    std::vector<Framing> framings() const
    {
        std::vector<Framing> out;
        for (const auto& slide : host.doc->allSlides())
            out.push_back(framingOf(*slide));
        return out;
    }

    ProducerTestHost host;
    TPCropController crops;
};

/// Records the delegate's calls and the thread of each, declining every
/// slide at index 3 of its effect; on its first calls it checks from another
/// thread which locks the pass holds.
class RecordingDelegate final : public TPCropControllerDelegate {
public:
    std::optional<bool> shouldUseDefaultAnimatedPathsForSlide(
        TPDocument&, TPSlide& slide, TPEffect&) override
    {
        threads.push_back(std::this_thread::get_id());
        if (questions++ == 0)
            authoringLockFreeDuringQuestion = freeElsewhere(
                [] { return TPAuthoringLock().tryLock() && (TPAuthoringLock().unlock(), true); });
        return slide.index() != 3;
    }
    bool needsAnimationPathsAppliedForSlide(
        TPDocument& document, TPSlide& slide, TPEffect&) override
    {
        threads.push_back(std::this_thread::get_id());
        if (framed.empty())
            montageLockFreeDuringFraming = freeElsewhere([&] {
                return document.montage()->tryLock() && (document.montage()->unlock(), true);
            });
        framed.push_back(&slide);
        return true;
    }

    template <class Probe> static bool freeElsewhere(Probe probe)
    {
        bool free = false;
        std::thread([&] { free = probe(); }).join();
        return free;
    }

    std::vector<std::thread::id> threads;
    std::vector<TPSlide*> framed;
    size_t questions = 0;
    bool authoringLockFreeDuringQuestion = true;
    bool montageLockFreeDuringFraming = true;
};

TEST_F(CropPass, LargeDocumentsCropInSeededBatchesWhateverTheWorkerCount)
{
    auto layer = addLayer();
    fill(*layer, 250); // 2500 slides in effects of 10
    auto mixed = options({ { Value(kTPAuthoringGlidezoomLikelihood), Value(0.5) } });

    std::optional<std::vector<Framing>> first;
    for (int workers : { 1, 2, 8 }) {
        SCOPED_TRACE(workers);
        crops.setMaximumConcurrentBatches(workers);
        TPAuthoringController::sharedController().setSeed(42);
        crops.cropSlidesInDocument(*host.doc, mixed.get());
        EXPECT_EQ(crops.lastPass().queuedBatches, std::vector<size_t> { 2010 });
        EXPECT_EQ(crops.lastPass().callerBatch, 490u);
        const auto now = framings();
        if (!first) {
            first = now;
            size_t animated = 0;
            for (const Framing& f : now) {
                ASSERT_FALSE(f.angle);
                animated += !f.scale.empty();
            }
            EXPECT_GT(animated, 500u);
            EXPECT_LT(animated, 2000u);
        } else {
            EXPECT_TRUE(now == *first) << "the same seed gives the same crops";
        }
    }

    // Stationary crops draw once per slide: the run's generator gave one
    // seed for the queued batch and the 490 draws of the caller's batch.
    TPAuthoringController::sharedController().setSeed(42);
    crops.cropSlidesInDocument(
        *host.doc, options({ { Value(kTPAuthoringGlidezoomLikelihood), Value(0.0) } }).get());
    TPRunRandom reference(42);
    for (int i = 0; i < 1 + 490; ++i)
        reference.nextDraw();
    EXPECT_EQ(
        TPAuthoringController::sharedController().runGenerator().nextDraw(), reference.nextDraw());
}

TEST_F(CropPass, DelegatesAreAskedAndCalledOnTheCallingThreadOnly)
{
    auto layer = addLayer();
    fill(*layer, 250);
    RecordingDelegate delegate;
    crops.setDelegate(&delegate);
    crops.cropSlidesInDocument(*host.doc, options().get());
    crops.setDelegate(nullptr);

    const auto slides = host.doc->allSlides();
    EXPECT_EQ(delegate.questions, slides.size());
    ASSERT_EQ(delegate.framed.size(), 250u);
    for (std::thread::id id : delegate.threads)
        ASSERT_EQ(id, std::this_thread::get_id());
    EXPECT_FALSE(delegate.authoringLockFreeDuringQuestion);
    EXPECT_FALSE(delegate.montageLockFreeDuringFraming);
    size_t next = 0;
    for (const auto& slide : slides) {
        const bool declined = slide->index() == 3;
        ASSERT_EQ(framingOf(*slide).angle, declined) << "a declined slide is not touched";
        if (declined)
            ASSERT_EQ(delegate.framed[next++], slide.get()) << "in slide order";
    }
}

TEST_F(CropPass, BatchesFollowTheRangeAndNeverSplitAnEffect)
{
    auto layer = addLayer();
    fill(*layer, 201);
    const struct {
        size_t location, length;
        std::vector<size_t> queued;
        size_t caller;
    } cases[] = {
        { 0, 2000, {}, 2000 }, // 2000 or fewer: all on the calling thread
        { 0, 2001, { 2001 }, 0 }, // a queued batch holds more than 2000
        { 15, 10, {}, 10 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        crops.cropSlidesInDocument(*host.doc, withRange(c.location, c.length).get());
        EXPECT_EQ(crops.lastPass().queuedBatches, c.queued);
        EXPECT_EQ(crops.lastPass().callerBatch, c.caller);
    }
}

TEST_F(CropPass, ARangeEndingInsideAnEffectCropsOnlyItsSlides)
{
    auto layer = addLayer();
    fill(*layer, 3);
    crops.cropSlidesInDocument(*host.doc, withRange(15, 10).get());
    const auto slides = host.doc->allSlides();
    ASSERT_EQ(slides.size(), 30u);
    for (size_t i = 0; i < slides.size(); ++i)
        EXPECT_EQ(framingOf(*slides[i]).angle, i < 15 || i >= 25) << i;
}

TEST_F(CropPass, EachSlideAnswersForItsOwnLayer)
{
    auto lower = addLayer();
    auto upper = addLayer();
    fill(*lower, 1);
    const auto upperContainers = fill(*upper, 1);
    auto animated = [](const std::vector<fnd::Ref<TPSlide>>& slides) {
        size_t n = 0;
        for (const auto& slide : slides)
            n += !framingOf(*slide).scale.empty();
        return n;
    };
    auto slidesOf = [](const TPLayer& layer) {
        std::vector<fnd::Ref<TPSlide>> out;
        for (const auto& container : layer.effectContainers())
            for (const auto& effect : container->effects())
                out.insert(out.end(), effect->slides().begin(), effect->slides().end());
        return out;
    };

    // A fresh cache fixes no layer: the upper layer's slides take its likelihood 1.
    crops.applyCropToSlidesInEffectContainers(upperContainers, *host.doc, options().get());
    EXPECT_EQ(animated(slidesOf(*upper)), 10u);
    EXPECT_FALSE(U::hasCache()) << "the pass cleared the cache it made";

    crops.cropSlidesInDocument(*host.doc, options().get());
    EXPECT_EQ(animated(slidesOf(*lower)), 0u);
    EXPECT_EQ(animated(slidesOf(*upper)), 10u);

    // A cache the caller made (an authoring run's) is left in place.
    U::cacheOptions(options().get());
    crops.applyCropToSlide(*slidesOf(*lower)[0], *host.doc, options().get());
    EXPECT_TRUE(U::hasCache());
}

TEST_F(CropPass, OneSlideIsFramedAndItsPathsWritten)
{
    auto layer = addLayer();
    fill(*layer, 1);
    const auto slides = host.doc->allSlides();
    TPSlide& face = *slides[2]; // "/c/face.jpg"

    // Scaled to fit: the three paths go.
    auto zoom = TPAnimationPath::animationPath();
    zoom->createKeyframeWithScalarAtTime(1.2, 0);
    face.setAnimationPathForKey(zoom, String(kTPSlideAnimatedCropZoomKey));
    crops.applyCropToSlide(face, *host.doc,
        options({ { Value(kTPAuthoringCroppingMode), Value(1) },
                    { Value(kTPAuthoringGlidezoomLikelihood), Value(0) } })
            .get());
    EXPECT_EQ(framingOf(face), (Framing { std::string(kTPSlideSizingModeFit), {}, {}, false }));
    EXPECT_TRUE(host.undo->canUndo());

    // Stationary on the face: one centre at time 0.
    crops.applyCropToSlide(
        face, *host.doc, options({ { Value(kTPAuthoringGlidezoomLikelihood), Value(0) } }).get());
    auto centre = face.animationPathForKey(String(kTPSlideAnimatedCropCenterKey));
    ASSERT_TRUE(centre);
    ASSERT_EQ(centre->keyframes().size(), 1u);
    EXPECT_EQ(centre->keyframes()[0]->time(), 0.0);
    EXPECT_EQ(face.sizingMode(), String(kTPSlideSizingModeCrop));
    expectNear(fnd::dynamicRefCast<TPAnimationKeyframe2D>(centre->keyframes()[0])->point(),
        { 0.08, 0.08 });

    // Animated: two keyframes each, at 0 and 1.0, about the face.
    crops.applyCropToSlide(
        face, *host.doc, options({ { Value(kTPAuthoringGlidezoomLikelihood), Value(1) } }).get());
    for (const char* key : { kTPSlideAnimatedCropZoomKey, kTPSlideAnimatedCropCenterKey }) {
        auto path = face.animationPathForKey(String(key));
        ASSERT_TRUE(path) << key;
        ASSERT_EQ(path->keyframes().size(), 2u);
        EXPECT_EQ(path->keyframes()[0]->time(), 0.0);
        EXPECT_EQ(path->keyframes()[1]->time(), 1.0);
    }
    expectNear(framingOf(face).center[1], centreOf(kPhotos[2].regions[0]));
}

TEST_F(CropPass, BadInputReachesTheModelFiniteAndLosesNothing)
{
    host.doc->setPropertiesForMediaPath(
        factsOf({ "/c/unknown.jpg", "", {}, {}, {}, {}, std::nullopt }), String("/c/unknown.jpg"));
    auto junk = fnd::Dictionary::createMutable();
    junk->setObject(Value("{4000, 3000}"), Value(kTPMetaDataResolution));
    junk->setObject(Value(fnd::Array::create({ Value("{{0.2, 0.2}, {0.1, 0.1}}"), Value(7),
                        Value("{{1e999, 0}, {1, 1}}") })),
        Value(kTPMetaDataRegionOfInterestRectangles));
    host.doc->setPropertiesForMediaPath(junk, String("/c/junk.jpg"));

    auto layer = addLayer();
    TPEffect::Paths paths { String("/c/unknown.jpg"), String("/c/junk.jpg"),
        String("/c/missing.jpg"), std::nullopt };
    auto container = TPEffectContainer::effectContainer();
    container->addEffect(TPEffect::effectWithEffectIDAndPaths(String("Ten"), paths));
    layer->addEffectContainer(container);

    const double nan = std::nan("");
    for (double likelihood : { 0.0, 1.0 }) {
        SCOPED_TRACE(likelihood);
        crops.cropSlidesInDocument(*host.doc,
            options({ { Value(kTPAuthoringGlidezoomLikelihood), Value(likelihood) },
                        { Value(kTPAuthoringGlidezoomZoomFactor), Value(nan) },
                        { Value(kTPAuthoringGlidezoomPanFactor), Value(INFINITY) },
                        { Value(kTPAuthoringGlidezoomMaxZoom), Value(nan) },
                        { Value(kTPAuthoringAspectRatio), Value(0.0) },
                        { Value(kTPAuthoringEffectDuration), Value(nan) } })
                .get());
        const auto slides = host.doc->allSlides();
        for (size_t i = 0; i < slides.size(); ++i) {
            SCOPED_TRACE(i);
            const Framing f = framingOf(*slides[i]);
            ASSERT_TRUE(f.mode);
            for (double zoom : f.scale)
                ASSERT_TRUE(std::isfinite(zoom) && zoom > 0);
            for (fnd::Point p : f.center)
                ASSERT_TRUE(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1);
            // An image of unknown size gets the stationary crop, centred.
            if (i != 1)
                ASSERT_TRUE(f.scale.empty() && f.center.empty());
        }
        // A region that is no text or not finite is left out: one region,
        // so the region-centred animation, ending on it.
        if (likelihood == 1.0)
            expectNear(
                framingOf(*slides[1]).center.at(1), centreOf(fnd::makeRect(0.2, 0.2, 0.1, 0.1)));
    }
}

} // namespace
