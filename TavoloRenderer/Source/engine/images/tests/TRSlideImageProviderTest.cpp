// The slide image provider: fetch sizes, reuse, the output's labels, the
// working copy, and ImagePortIsInUse.

#include "TavoloRenderer/Source/descriptions/patches/TRGraphicsLimits.hpp"
#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRGlidezoom.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCSlideImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCUtilityPatches.hpp"
#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "qc/Context.hpp"
#include "qc/PatchManager.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The fixture pairs a real 1000 × 500 JPEG with a table that answers for its size, hangs it on a
// slide and hands that slide to a provider whose owner merely counts rendering requests. show()
// attaches the slide, prerenders and draws; draw() only executes, so a test can tell work done
// once from work done per frame. Results are read from the output port's image, its metadata and
// the held picture under it. The image manager and the shader flag are shared by the whole
// process, so tests compare counts with an earlier reading and put the flag back.
class CountingOwner final : public TRSlideProviderOwner {
public:
    void requestRenderingIfAppropriate() override { requests.fetch_add(1); }
    std::atomic<int> requests { 0 };
};

struct TRSlideImageProviderTest : ::testing::Test {
    // Named after the running test, so that tests do not write over one another's picture. Members
    // are initialised in the order they are declared, and path below needs this one first.
    std::string folder = trimagetest::scratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string path = folder + "/slide.jpg";
    fnd::Ref<qc::Context> context = qc::Context::create();
    std::shared_ptr<trimagetest::TableAssetManager> assets = std::make_shared<trimagetest::TableAssetManager>();
    // Declared before the provider, which is given its address, and so destroyed after it.
    CountingOwner owner;
    fnd::Ref<TCSlide> slide = fnd::Ref<TCSlide>::adopt(new TCSlide());
    fnd::Ref<TRQCSlideImageProvider> provider;

    // Also called by hand for further cases within one test: it builds a new provider but fills
    // whatever slide it finds, so a caller wanting a clean slide must replace it first.
    void SetUp() override
    {
        ASSERT_TRUE(trimagetest::writePicture(path, 1000, 500, false));
        // The provider goes by this size, not by the file's. That is how later tests can claim a
        // zero size or a movie while the JPEG stays the same.
        assets->set(path, { fnd::Size { 1000, 500 } });
        auto asset = fnd::Ref<TCAssetVideo>::adopt(new TCAssetVideo());
        asset->setPath(fnd::String(path));
        asset->setWorkingPath(fnd::String(path));
        slide->setAsset(asset);
        provider = TRQCSlideImageProvider::createForTavolo(&owner, assets);
        ASSERT_TRUE(provider);
        provider->setImageSizeScript(fnd::String("[400, 300]"));
        provider->setDuration(10);
    }
    // A test that calls this itself gets it a second time from the framework on the same provider,
    // so detaching and unloading must bear repetition.
    void TearDown() override
    {
        provider->setSlide(nullptr);
        provider->tavoloUnload();
    }
    // A first frame of the slide as it stands.
    fnd::Ref<qc::Image> show(double time = 0)
    {
        // Tests that have changed the slide pass nullptr to setSlide() first, so that this call
        // attaches it afresh.
        provider->setSlide(slide);
        provider->prerender();
        return draw(time);
    }
    fnd::Ref<qc::Image> draw(double time)
    {
        // Execution must succeed even when there is no picture to give; a null image, not a false
        // result, is how that shows.
        EXPECT_TRUE(provider->execute(*context, time, {}));
        return provider->outputImagePort()->imageValue();
    }
};

} // namespace

TEST_F(TRSlideImageProviderTest, FetchSizesFollowTheFitAndTheStrongestZoom)
{
    // A null type leaves the slide's own fit alone. The zooms become "scale" keyframes one second
    // apart, starting at 0.
    struct Case {
        const char* type;
        const char* script;
        std::vector<float> zooms;
        TRFloatSize fetch;
    };
    // The source is 2:1. Cropping to 400 × 300 takes the larger ratio, max(0.4, 0.6), giving 600 ×
    // 300; fitting takes the smaller, giving 400 × 200. A zero width leaves the height to decide:
    // 300 / 500 = 0.6, so 600 × 300. The strongest zoom then multiplies the result: 400 × 200 at 2
    // becomes 800 × 400, and at 0.5 throughout it shrinks to 200 × 100.
    const Case cases[] = {
        { "Crop to Fit", "[400, 300]", {}, { 600, 300 } },
        { "Scale to Fit", "[400, 300]", {}, { 400, 200 } },
        { nullptr, "[0, 300]", {}, { 600, 300 } },
        { nullptr, "[400, 200]", { 1, 2 }, { 800, 400 } },
        { nullptr, "[400, 200]", { 0.5f, 0.5f }, { 200, 100 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // A new slide keeps the previous case's zoom keyframes and fit type out of this one.
        slide = fnd::Ref<TCSlide>::adopt(new TCSlide());
        SetUp();
        if (c.type)
            slide->setGlidezoomType(fnd::String(c.type));
        provider->setImageSizeScript(fnd::String(c.script));
        double time = 0;
        for (float zoom : c.zooms) {
            slide->animationPathForKey(fnd::String("scale"), true)->createKeyframeWithScalar(zoom, time);
            time += 1;
        }
        ASSERT_TRUE(show());
        EXPECT_EQ(provider->lastImageSize(), c.fetch);
        EXPECT_EQ(provider->heldImage()->bounds().size.width, c.fetch.width);
        TearDown();
    }
}

TEST_F(TRSlideImageProviderTest, AStillIsFetchedOnceAndTheOutputIsKeptWithoutAnimation)
{
    auto first = show(0);
    ASSERT_TRUE(first);
    EXPECT_NE(first, provider->heldImage()); // a new image over the held one
    // The label belongs to the output alone, so one held picture can serve outputs with different
    // framings.
    EXPECT_TRUE(provider->heldImage()->metadataForKey("TRGlidezoom").isNil());
    auto glidezoom = first->metadataForKey("TRGlidezoom").asDictionary();
    ASSERT_TRUE(glidezoom);
    EXPECT_FLOAT_EQ(glidezoom->objectForKey("scale").floatValue(), 1.5f); // a 600 × 300 picture cropped to 400 × 300
    EXPECT_EQ(provider->framedSlidePixelWidthPort()->indexValue(), 400u);
    EXPECT_EQ(provider->framedSlidePixelHeightPort()->indexValue(), 300u);
    // Read after the first frame, because the manager's count also includes decodes made by
    // earlier tests in this process.
    size_t decodes = TRImageManager::sharedManager().decodeCount();
    auto key = provider->imageKey();
    // The comparison is of identity: without animation the same image object comes back, whatever
    // the time.
    EXPECT_EQ(draw(1), first);
    EXPECT_EQ(draw(2), first);
    EXPECT_EQ(TRImageManager::sharedManager().decodeCount(), decodes);
    EXPECT_EQ(provider->imageKey(), key);
    // The provider keeps a single claim on the picture; drawing more frames must not add to it.
    EXPECT_EQ(TRImageManager::sharedManager().retainCountForKey(*key), 1u);

    // A path of two keyframes rebuilds the output every frame, the picture kept.
    auto centre = slide->animationPathForKey(fnd::String("center"), true);
    centre->createKeyframeWithPoint({ 0, 0.5 }, 0);
    centre->createKeyframeWithPoint({ 1, 0.5 }, 1);
    // The slide was already attached when its path was added, so it is detached for show() to take
    // it up with the new keyframes.
    provider->setSlide(nullptr);
    auto moving = show(0);
    ASSERT_TRUE(moving);
    // With a duration of 10, time 5 is progress 0.5, midway between the two keyframes.
    auto next = draw(5);
    EXPECT_NE(next, moving);
    EXPECT_EQ(next->pixelsWide(), moving->pixelsWide());
}

TEST_F(TRSlideImageProviderTest, TheShaderRecordNeedsShadersAndExactlyOneKnownFilter)
{
    slide->addFilterWithFilterID(fnd::String("Sepia"));
    // With the flag off, a single known filter still yields no record, so the flag alone decides
    // this first check.
    gCanUseFragmentShaders = false;
    EXPECT_TRUE(show()->metadataForKey("shader").isNil());
    gCanUseFragmentShaders = true;
    provider->setSlide(nullptr);
    auto shaded = show()->metadataForKey("shader").asDictionary();
    ASSERT_TRUE(shaded);
    EXPECT_EQ(shaded->objectForKey("id").asString().str(), "Sepia");
    EXPECT_EQ(shaded->objectForKey("texture").intValue(), 0);
    // The same filter twice already counts as two, and the record disappears although shaders are
    // on.
    slide->addFilterWithFilterID(fnd::String("Sepia"));
    provider->setSlide(nullptr);
    EXPECT_TRUE(show()->metadataForKey("shader").isNil());
    gCanUseFragmentShaders = false;
}

TEST_F(TRSlideImageProviderTest, OnlyChangesThatMatterRefreshTheWorkingCopy)
{
    slide->initFromScratchWithMontage(nullptr); // observed only with an object id
    ASSERT_TRUE(show());
    // The provider works from a copy of the slide. Comparing its identity before and after
    // prerender() shows whether a change was taken over.
    auto copy = provider->slideCopy();
    // Neither timing value asks for a rendering or replaces the copy.
    slide->setStartTime(3);
    slide->setDuration(4);
    provider->prerender();
    EXPECT_EQ(provider->slideCopy(), copy);
    EXPECT_EQ(owner.requests.load(), 0);
    slide->setGlidezoomType(fnd::String("Scale to Fit"));
    // At least one, since a single change may be reported more than once.
    EXPECT_GE(owner.requests.load(), 1);
    provider->prerender();
    EXPECT_NE(provider->slideCopy(), copy);
    EXPECT_TRUE(provider->heldImage()); // a glidezoom change keeps the picture
    // The old output carries the old framing, so it is dropped and stays null until the next
    // execution builds another over the kept picture.
    EXPECT_FALSE(provider->outputImagePort()->imageValue());
    ASSERT_TRUE(draw(0));
}

TEST_F(TRSlideImageProviderTest, NoResolutionStopsTheFetchAndMoviesAreFetchedWhileRendering)
{
    assets->set(path, { fnd::Size { 0, 0 } });
    // Without a usable size no key is formed either, so nothing is asked of the image manager.
    EXPECT_FALSE(show());
    EXPECT_FALSE(provider->imageKey());
    // NaN compares false with everything, so it would slip past a plain test for zero or less.
    assets->set(path, { fnd::Size { NAN, 500 } });
    EXPECT_FALSE(draw(0));

    assets->set(path, { fnd::Size { 1000, 500 }, true, 1, 4 });
    provider->setSlide(nullptr);
    provider->setSlide(slide);
    provider->prerender();
    EXPECT_FALSE(provider->cacheThyselfToContext(*context)); // a movie is never cached
    // The file behind this "movie" is still a JPEG, so the image is ignored and only the requested
    // time is checked.
    draw(1);
    EXPECT_EQ(provider->lastTime(), 2); // start + t
    draw(10);
    EXPECT_EQ(provider->lastTime(), 4); // past the length: start + length
    // The slide's own range now limits the time: drawing at 10 stops at 0.5 + 1 = 1.5.
    slide->setStartTime(0.5);
    slide->setDuration(1);
    provider->setSlide(nullptr);
    provider->setSlide(slide);
    provider->prerender();
    draw(10);
    EXPECT_EQ(provider->lastTime(), 1.5);
}

TEST_F(TRSlideImageProviderTest, StateKeepsTheSlideAndRefusesOtherImprints)
{
    slide->setGlidezoomType(fnd::String("Crop to Fit"));
    provider->setSlide(slide);
    auto state = provider->state();
    ASSERT_TRUE(state->objectForKey("slide").asDictionary());
    // Made without an owner or asset manager, since restoring the slide needs only the state.
    auto again = TRQCSlideImageProvider::createWithIdentifier();
    ASSERT_TRUE(again->setState(fnd::Value(state)));
    ASSERT_TRUE(again->slideCopy());
    EXPECT_EQ(again->slideCopy()->glidezoomType(), fnd::String("Crop to Fit"));
    // Three ways to be no slide: a class that exists but is something else, an unknown class, and
    // a value that is no dictionary.
    for (const fnd::Value& bad : { fnd::Value(fnd::Dictionary::createMutable({ { "type", "TCAnimationPath" } })),
             fnd::Value(fnd::Dictionary::createMutable({ { "type", "NoSuchClass" } })), fnd::Value("text") }) {
        auto fresh = TRQCSlideImageProvider::createWithIdentifier();
        lumtest::LogCapture log;
        // A refused slide does not fail the whole state: setState() still returns true, leaves the
        // copy empty and logs once.
        EXPECT_TRUE(fresh->setState(fnd::Value(fnd::Dictionary::createMutable({ { "slide", bad } }))));
        EXPECT_FALSE(fresh->slideCopy());
        EXPECT_EQ(log.count("makes no slide"), 1u);
    }
}

TEST(TRImagePortIsInUse, FollowsFiltersToAnEnabledConsumer)
{
    auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    auto provider = TRQCSlideImageProvider::createWithIdentifier();
    auto filter = TRQCIsolator::createWithIdentifier();
    auto consumer = TRQCCroppingSprite::createWithIdentifier();
    ASSERT_TRUE(root->addSubpatch(provider, "provider") && root->addSubpatch(filter, "filter")
        && root->addSubpatch(consumer, "consumer"));
    qc::Port* output = provider->outputImagePort();
    EXPECT_FALSE(ImagePortIsInUse(output)); // connected nowhere
    ASSERT_TRUE(root->createConnection(output, consumer->portForKey("inputImage")));
    EXPECT_TRUE(ImagePortIsInUse(output));
    // The connection stays in place; a disabled consumer alone is enough to make the port unused.
    consumer->portForKey("_enable")->setBooleanValue(false);
    EXPECT_FALSE(ImagePortIsInUse(output));

    consumer->portForKey("_enable")->setBooleanValue(true);
    // Iterates over a copy, because deleting a connection changes the collection that
    // root->connections() refers to.
    for (const auto& connection : std::vector<fnd::Ref<qc::Connection>>(root->connections().begin(), root->connections().end()))
        root->deleteConnectionForKey(connection->key());
    ASSERT_TRUE(root->createConnection(output, filter->portForKey("inputImage")));
    ASSERT_TRUE(root->createConnection(filter->portForKey("outputImage"), consumer->portForKey("inputImage")));
    EXPECT_TRUE(ImagePortIsInUse(output));
    // The filter is still connected, but it only passes the image on, so the answer depends on the
    // consumer behind it.
    consumer->portForKey("_enable")->setBooleanValue(false);
    EXPECT_FALSE(ImagePortIsInUse(output));
}

TEST_F(TRSlideImageProviderTest, ProgressIsZeroWithoutAPositiveDuration)
{
    auto centre = slide->animationPathForKey(fnd::String("center"), true);
    centre->createKeyframeWithPoint({ 0, 0.5 }, 0);
    centre->createKeyframeWithPoint({ 1, 0.5 }, 1);
    // Dividing time 3 by these would give infinity or -3; in both cases progress has to be 0.
    for (double duration : { 0.0, -1.0 }) {
        provider->setDuration(duration);
        provider->setSlide(nullptr);
        auto output = show(3);
        ASSERT_TRUE(output);
        TRFloatPoint translation;
        auto held = provider->heldImage();
        // The expected centre, computed at progress 0 from the held picture's pixel size. Scale
        // and rotation are not compared, so null is passed for them.
        TRApplyGlidezoom(*provider->slideCopy(), { float(held->pixelsWide()), float(held->pixelsHigh()) }, 0,
            { 400, 300 }, kTRGlidezoomCropToFit, &translation, nullptr, nullptr);
        auto record = output->metadataForKey("TRGlidezoom").asDictionary();
        ASSERT_TRUE(record);
        EXPECT_FLOAT_EQ(record->objectForKey("centerX").floatValue(), translation.x);
        EXPECT_TRUE(std::isfinite(record->objectForKey("centerX").floatValue()));
    }
}
