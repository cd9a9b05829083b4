// The crop controller's passes over a document: batches and their seeded
// generators, ranges, the delegate and the locks it is called under,
// per-layer options, the paths written and bad input.
#include "AuthoringDocumentFixture.hpp"
#include "TavoloProducer/authoring/crops/TPCropController.hpp"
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

namespace croppass {

using namespace authtest;
using cattest::dictValue;
using U = TPAuthoringUtilities;

fnd::Point centreOf(const fnd::Rect& r) { return U::gzCenterPointFromRect(r); }

// Checks each axis on its own, so a failure names the coordinate that is off. The tolerance is
// absolute: the default 1e-9 allows for rounding in a derived centre, whereas comparing whole
// framings is exact.
void expectNear(fnd::Point actual, fnd::Point expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

/// A slide's framing as written.
struct Framing {
    // Holds no value when the slide has no sizing mode, which differs from a mode with empty text.
    std::optional<std::string> mode;
    // One value per zoom keyframe. The tests take an empty list to mean the slide is not animated.
    std::vector<double> scale;
    // Empty without a centre path, one point for a stationary crop about a region, two for an
    // animated one.
    std::vector<fnd::Point> center;
    bool angle = false;
    // Compares doubles exactly, so two passes count as equal when their numbers agree to the last
    // bit, not merely when they look alike.
    bool operator==(const Framing&) const = default;
};

// Copies the values out of the slide, so a framing taken before a later pass keeps its old
// numbers. Keyframe times are not recorded; a test that cares about them reads the path itself.
Framing framingOf(const TPSlide& slide)
{
    Framing f;
    if (auto mode = slide.sizingMode())
        f.mode = mode->str();
    // The casts rely on the zoom path holding 1D keyframes, just as the centre path below must
    // hold 2D ones.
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
    // The angle 0.25 has no meaning for the tests, which look at whether the path exists and not
    // at its value.
    path->createKeyframeWithScalarAtTime(0.25, 0);
    slide.setAnimationPathForKey(path, String(kTPSlideAnimatedCropRotationKey));
}

// The order matters: fill() deals these out by index and tests name photos by position, such as
// kPhotos[2] for the face. The list mixes landscape and portrait with none, one, two and three
// regions, given as fractions of the image.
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
    // Catalogue files go to disk first, then the managers are released, then the document and the
    // seed are prepared. Keep that order: a manager created before the files exist would not know
    // "Ten" or "Crops".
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
            // Keys run from "image0" to "image9", one for each of the ten slots added beside them.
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
        // Drops any instances made earlier, so the next use of the effect and style managers
        // starts from the files just written.
        releaseCatalogues();
        // Sizes and regions are put into the document under the photo's path, so the crops can be
        // worked out although no such image files are written here.
        for (const Photo& photo : kPhotos)
            host.doc->setPropertiesForMediaPath(factsOf(photo), String(photo.path));
        // Gives each test the same starting point for random draws. A test that runs several
        // passes and compares them has to seed again before each one.
        TPAuthoringController::sharedController().setSeed(42);
    }
    void TearDown() override
    {
        // The option cache and the managers are shared beyond this fixture, so they are dropped
        // here to keep this test's styles and effects out of the next.
        U::clearCache();
        releaseCatalogues();
        CatalogueLibrary::TearDown();
    }
    static void releaseCatalogues()
    {
        TPEffectManager::releaseSharedManager();
        TPStyleManager::releaseSharedManager();
    }

    // Layers count in the order they are added: the first takes the style's "main" settings and
    // the second its "upper" ones.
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
            // Ten slots are twice the five photos, so each effect starts again at kPhotos[0] and
            // slide k of an effect shows kPhotos[k % 5]. Slides 2 and 7, for instance, both show
            // the face.
            for (size_t k = 0; k < 10; ++k)
                paths.push_back(String(kPhotos[(e * 10 + k) % kPhotos.size()].path));
            auto container = TPEffectContainer::effectContainer();
            container->addEffect(TPEffect::effectWithEffectIDAndPaths(String("Ten"), paths));
            containers.push_back(container);
        }
        layer.addEffectContainers(containers);
        // Walks the whole document, not just the new containers. Slides that already have a path
        // are passed over, so filling a second layer does not mark the first one again.
        for (const auto& slide : host.doc->allSlides())
            if (slide->animationPaths().empty())
                mark(*slide);
        return containers;
    }
    static fnd::Ref<fnd::Dictionary> options(
        std::initializer_list<std::pair<Value, Value>> extra = {})
    {
        auto o = fnd::Dictionary::createMutable(extra);
        // Set after the extras, so the style is "Crops" even if a caller passes a style of its
        // own.
        o->setObject(Value("Crops"), Value(kTPAuthoringStyleID));
        return o;
    }
    // The range counts slides across the document, not effects: location 15 is the sixth slide of
    // the second effect.
    static fnd::Ref<fnd::Dictionary> withRange(size_t location, size_t length)
    {
        return options({ { Value(kTPAuthoringReconfigureIndices),
            Value(fnd::BoxedValue::valueWithRange(fnd::Range { location, length })) } });
    }
    // Framings come in the document's slide order, so two results can be compared index by index.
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
        // Both callbacks record their thread in the same list, so one check covers them together.
        threads.push_back(std::this_thread::get_id());
        // The count goes up with each question but the probe runs at the first alone, which spares
        // thousands of extra threads.
        if (questions++ == 0)
            authoringLockFreeDuringQuestion = freeElsewhere(
                [] { return TPAuthoringLock().tryLock() && (TPAuthoringLock().unlock(), true); });
        // Index 3 is a position within an effect, so exactly one slide in each ten-slide effect is
        // declined and goes on to the second callback.
        return slide.index() != 3;
    }
    // Writes nothing to the slide. The test can therefore tell from the surviving mark that the
    // pass left a declined slide alone.
    bool needsAnimationPathsAppliedForSlide(
        TPDocument& document, TPSlide& slide, TPEffect&) override
    {
        threads.push_back(std::this_thread::get_id());
        // Tested before the slide is recorded below, so the probe runs on the first call only.
        if (framed.empty())
            montageLockFreeDuringFraming = freeElsewhere([&] {
                return document.montage()->tryLock() && (document.montage()->unlock(), true);
            });
        framed.push_back(&slide);
        return true;
    }

    // Runs the probe on a new thread, because a lock that its holder may take again would look
    // free from the calling thread. Joining before the return makes it sound to read the local
    // result.
    template <class Probe> static bool freeElsewhere(Probe probe)
    {
        bool free = false;
        std::thread([&] { free = probe(); }).join();
        return free;
    }

    std::vector<std::thread::id> threads;
    std::vector<TPSlide*> framed;
    size_t questions = 0;
    // Both flags start as true, the failing value, so a pass that never calls the delegate cannot
    // satisfy the expectations.
    bool authoringLockFreeDuringQuestion = true;
    bool montageLockFreeDuringFraming = true;
};

// A queued batch closes at the first effect end past 2000 slides. 200 effects give exactly 2000,
// which is not enough, so the batch takes the 201st and holds 2010; the other 490 slides stay with
// the caller.
TEST_F(CropPass, LargeDocumentsCropInSeededBatchesWhateverTheWorkerCount)
{
    auto layer = addLayer();
    fill(*layer, 250); // 2500 slides in effects of 10
    // Set explicitly because the style gives layer 0 a likelihood of 0, which would leave nothing
    // animated and the draws hardly tested.
    auto mixed = options({ { Value(kTPAuthoringGlidezoomLikelihood), Value(0.5) } });

    std::optional<std::vector<Framing>> first;
    for (int workers : { 1, 2, 8 }) {
        SCOPED_TRACE(workers);
        crops.setMaximumConcurrentBatches(workers);
        // Without a new seed the second round would go on from where the first left the run's
        // generator, and its crops would differ for that reason alone.
        TPAuthoringController::sharedController().setSeed(42);
        crops.cropSlidesInDocument(*host.doc, mixed.get());
        EXPECT_EQ(crops.lastPass().queuedBatches, std::vector<size_t> { 2010 });
        EXPECT_EQ(crops.lastPass().callerBatch, 490u);
        const auto now = framings();
        if (!first) {
            first = now;
            size_t animated = 0;
            for (const Framing& f : now) {
                // A mark still present would mean a slide was skipped. Later rounds need no such
                // check, since the angle is part of the comparison with the first.
                ASSERT_FALSE(f.angle);
                animated += !f.scale.empty();
            }
            // Loose bounds around half of 2500. They show that both outcomes occur, without tying
            // the test to an exact count.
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
    // Skips 1 + 490 = 491 draws and then compares the next one. A pass that drew once too often or
    // too seldom would leave its generator at another position. The queued batch's 2010 draws do
    // not count here, as they come from its own generator.
    TPRunRandom reference(42);
    for (int i = 0; i < 1 + 490; ++i)
        reference.nextDraw();
    EXPECT_EQ(
        TPAuthoringController::sharedController().runGenerator().nextDraw(), reference.nextDraw());
}

/// The framing `frame` writes into a slide that had none.
Framing framingFrom(const TPCropFrame& frame)
{
    Framing f;
    f.mode = frame.fit ? kTPSlideSizingModeFit : kTPSlideSizingModeCrop;
    // An animated crop gives a start and an end scale, matching the two zoom keyframes read back
    // from a slide. Without a scale the list stays empty, as for a slide with no zoom path.
    if (frame.scale)
        f.scale = { frame.scale->first, frame.scale->second };
    f.center = frame.center;
    return f;
}

// Rebuilds the whole result by hand, one slide after another, and then asks the controller for the
// same numbers. It ties down which generator serves which slide, where the test above shows only
// that results repeat.
TEST_F(CropPass, EachQueuedBatchDrawsFromItsOwnSeedInBatchOrder)
{
    auto layer = addLayer();
    fill(*layer, 610); // three queued batches of 2010 and 70 slides on the caller
    auto mixed = options({ { Value(kTPAuthoringGlidezoomLikelihood), Value(0.5) },
        { Value(kTPAuthoringLayerIndex), Value(0) } });

    // The seeds are the run's first three draws; the caller's batch draws
    // from the run itself after them.
    TPRunRandom run(42);
    std::vector<std::unique_ptr<TPRunRandom>> generators;
    // All three seeds are taken before any crop is computed. Drawing a seed later would shift both
    // the seeds and the caller's own draws.
    for (int i = 0; i < 3; ++i)
        generators.push_back(std::make_unique<TPRunRandom>(run.nextDraw()));
    std::vector<Framing> expected;
    const auto slides = host.doc->allSlides();
    for (size_t i = 0; i < slides.size(); ++i) {
        // Slides 0 to 2009 use the first generator, 2010 to 4019 the second and 4020 to 6029 the
        // third; the last 70 draw from the run. The loop must go in slide order, because each draw
        // moves its generator on.
        TPRunRandom& draws = i < 6030 ? *generators[i / 2010] : run;
        const TPCropInputs inputs = tpcrops::readInputs(*slides[i], *host.doc, mixed.get());
        expected.push_back(framingFrom(tpcrops::applyCropToSlide(inputs, draws)));
    }

    for (int workers : { 1, 2, 8 }) {
        SCOPED_TRACE(workers);
        crops.setMaximumConcurrentBatches(workers);
        TPAuthoringController::sharedController().setSeed(42);
        crops.cropSlidesInDocument(*host.doc, mixed.get());
        EXPECT_EQ(crops.lastPass().queuedBatches, (std::vector<size_t> { 2010, 2010, 2010 }));
        EXPECT_EQ(crops.lastPass().callerBatch, 70u);
        const auto now = framings();
        // Stops on a size mismatch before the loop indexes both lists.
        ASSERT_EQ(now.size(), expected.size());
        for (size_t i = 0; i < now.size(); ++i)
            ASSERT_EQ(now[i], expected[i]) << "slide " << i;
    }
}

TEST_F(CropPass, DelegatesAreAskedAndCalledOnTheCallingThreadOnly)
{
    auto layer = addLayer();
    // With 2500 slides there is more than one batch's worth of work, so calls from a worker thread
    // would have a chance to show up.
    fill(*layer, 250);
    RecordingDelegate delegate;
    crops.setDelegate(&delegate);
    crops.cropSlidesInDocument(*host.doc, options().get());
    // The controller was given the address of a local object, so it is taken back before that
    // object goes out of scope.
    crops.setDelegate(nullptr);

    const auto slides = host.doc->allSlides();
    EXPECT_EQ(delegate.questions, slides.size());
    // One declined slide in each of the 250 effects. The assertion also keeps the indexing in the
    // loop below within the list.
    ASSERT_EQ(delegate.framed.size(), 250u);
    for (std::thread::id id : delegate.threads)
        ASSERT_EQ(id, std::this_thread::get_id());
    EXPECT_FALSE(delegate.authoringLockFreeDuringQuestion);
    EXPECT_FALSE(delegate.montageLockFreeDuringFraming);
    size_t next = 0;
    for (const auto& slide : slides) {
        const bool declined = slide->index() == 3;
        // Checks both ways at once: a declined slide keeps its mark and any other slide has lost
        // it.
        ASSERT_EQ(framingOf(*slide).angle, declined) << "a declined slide is not touched";
        if (declined)
            ASSERT_EQ(delegate.framed[next++], slide.get()) << "in slide order";
    }
}

TEST_F(CropPass, BatchesFollowTheRangeAndNeverSplitAnEffect)
{
    auto layer = addLayer();
    fill(*layer, 201);
    // The layer has 2010 slides. In the second case the range stops one slide into the last
    // effect, so the batch closes at 2001 with nothing left for the caller. In the third, ten
    // slides come from two effects, five from each.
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
    // Slides 15 to 24 lose their mark: the second half of the second effect and the first half of
    // the third. Their neighbours in the same effects keep theirs.
    for (size_t i = 0; i < slides.size(); ++i)
        EXPECT_EQ(framingOf(*slides[i]).angle, i < 15 || i >= 25) << i;
}

// One set of options serves both layers, so the differing results have to come from each layer's
// own likelihood in the style: 0 for the lower, 1 for the upper.
TEST_F(CropPass, EachSlideAnswersForItsOwnLayer)
{
    auto lower = addLayer();
    auto upper = addLayer();
    fill(*lower, 1);
    const auto upperContainers = fill(*upper, 1);
    // Counts slides with zoom keyframes, which a stationary crop does not write.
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
    // The one effect starts at kPhotos[0], so slide 2 shows the third photo. The three crops below
    // run on this same slide in turn, each replacing the framing before it.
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
    // The stationary centre is not the face's own centre, which is (0.15, 0.15); the animated crop
    // below is the one that ends there.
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
    // The second keyframe is the end of the move: the region from 0.1 to 0.2 on both axes has its
    // centre at (0.15, 0.15).
    expectNear(framingOf(face).center[1], centreOf(kPhotos[2].regions[0]));
}

TEST_F(CropPass, BadInputReachesTheModelFiniteAndLosesNothing)
{
    host.doc->setPropertiesForMediaPath(
        factsOf({ "/c/unknown.jpg", "", {}, {}, {}, {}, std::nullopt }), String("/c/unknown.jpg"));
    auto junk = fnd::Dictionary::createMutable();
    junk->setObject(Value("{4000, 3000}"), Value(kTPMetaDataResolution));
    // One usable region among three entries: 7 is a number and not text, and 1e999 is beyond the
    // range of a double.
    junk->setObject(Value(fnd::Array::create({ Value("{{0.2, 0.2}, {0.1, 0.1}}"), Value(7),
                        Value("{{1e999, 0}, {1, 1}}") })),
        Value(kTPMetaDataRegionOfInterestRectangles));
    host.doc->setPropertiesForMediaPath(junk, String("/c/junk.jpg"));

    auto layer = addLayer();
    // Four kinds of trouble in slot order: no known size, a partly unusable region list, a path
    // with no properties at all, and a slot without a photo. The checks below rely on the junk
    // photo being slide 1.
    TPEffect::Paths paths { String("/c/unknown.jpg"), String("/c/junk.jpg"),
        String("/c/missing.jpg"), std::nullopt };
    auto container = TPEffectContainer::effectContainer();
    container->addEffect(TPEffect::effectWithEffectIDAndPaths(String("Ten"), paths));
    layer->addEffectContainer(container);

    const double nan = std::nan("");
    // Likelihood 0 leads through the stationary crop and 1 through the animated one, so the bad
    // numbers meet both.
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
            // The finite test catches NaN and infinity, and the sign test rules out a zero or
            // negative zoom.
            for (double zoom : f.scale)
                ASSERT_TRUE(std::isfinite(zoom) && zoom > 0);
            // Comparisons with NaN are false, so these bounds reject NaN as well as points outside
            // the image.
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

} // namespace croppass
