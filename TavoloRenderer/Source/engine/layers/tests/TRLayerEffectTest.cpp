// The effect layer, headless: what the build loads and wires for each kind
// of effect description and composition, the model's inputs reaching the
// composition, accumulation, opacity and tear-down. The effect library is
// written at test time (TREffectLibraryFixture.hpp).

#include "TavoloRenderer/Source/engine/layers/tests/TREffectLibraryFixture.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"

#include "TavoloRenderer/Source/descriptions/TREffectManager.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCEffectTimer.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCImageRouting.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCSlideImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCFrameCompositions.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCGlidezoomerFramer.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCMultiSlideWrapper.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCSlideWrapper.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Effects/TCText.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "ci/Image.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/OperationQueue.hpp"
#include "qc/Image.hpp"
#include "qc/Port.hpp"
#include "qc/Structure.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace trlayertest;

namespace {

struct EffectLayerFixture : ::testing::Test {
    fnd::Ref<TRRenderer> renderer;
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    fnd::Ref<TCPlugParallel> plug;
    // Layers handed out by layerFor() are kept here so that TearDown can clean them up even when a
    // test stops early.
    std::vector<fnd::Ref<TRLayerEffect>> made;

    void SetUp() override
    {
        treffecttest::writeEffectLibrary();
        plug = addEffectChild(*montage, rootContainer(*montage), "a", 5);
    }
    void TearDown() override
    {
        // The queue is resumed before the wait, since operations pending in a suspended queue
        // would not finish and the wait would not return. The layers are cleaned up only after
        // that, and the renderer last.
        if (renderer && renderer->layerOperationQueue()) {
            renderer->layerOperationQueue()->setSuspended(false);
            renderer->layerOperationQueue()->waitUntilAllOperationsAreFinished();
        }
        for (auto& layer : made)
            layer->cleanup();
        made.clear();
        if (renderer)
            renderer->cleanup();
    }
    // The cast is unchecked, so the plug's container must be an effect container, as those from
    // addEffectChild are taken to be.
    TCContainerEffect& effect(const fnd::Ref<TCPlugParallel>& p) const
    {
        return static_cast<TCContainerEffect&>(*p->container());
    }
    TCContainerEffect& effect() const { return effect(plug); }
    // A null effect ID leaves the model as it is. The renderer is made on first use, so a test can
    // put its own in place beforehand, and all layers of one test share it. When creation fails
    // the null is returned and nothing is recorded.
    fnd::Ref<TRLayerEffect> layerFor(const fnd::Ref<TCPlugParallel>& p, const char* effectID)
    {
        if (effectID)
            effect(p).setEffectID(fnd::String(effectID));
        if (!renderer)
            renderer = TRRenderer::createWithParameters(fnd::Dictionary::createMutable().get());
        auto layer = TRLayerEffect::create(*p, renderer->parameters(), nullptr);
        if (layer) {
            made.push_back(layer);
            layer->setPixelSize({ 640, 480 });
        }
        return layer;
    }
    fnd::Ref<TRLayerEffect> layer(const char* effectID) { return layerFor(plug, effectID); }
    // One frame pass inside the activation window, building the graph.
    static void pass(TRLayerEffect& layer, double time = 1)
    {
        layer.prerenderInContext(headlessContext(), time);
        // A failed ASSERT returns from pass() and marks the test as failed, but the calling test
        // goes on.
        ASSERT_TRUE(layer.graphIsDefined());
    }
    fnd::Ref<TCAssetVideo> asset(const char* path)
    {
        return montage->videoAssetForFileAtPath(fnd::String(path));
    }
    // Gives null when the wrapper under the key is of another type.
    static TRQCSlideWrapper* single(TRLayerEffect& layer, const char* key)
    {
        return dynamic_cast<TRQCSlideWrapper*>(layer.slideWrapperForKey(key));
    }
};

// An image made from a colour has no bounds of its own; the crop gives it a finite 2 × 2 extent.
// Each call makes a new object, so pictures can be told apart by pointer.
fnd::Ref<qc::Image> picture()
{
    return qc::Image::withCIImage(ci::Image::imageWithColor(1, 0, 0, 1))->createCroppedImage({ { 0, 0 }, { 2, 2 } });
}

} // namespace

TEST_F(EffectLayerFixture, NoEffectIDIsBypassedAlways2DAndLoadsNothing)
{
    auto l = layer(nullptr);
    EXPECT_TRUE(l->_canBypassEffect());
    EXPECT_FALSE(l->prefersOutputIn3D());
    pass(*l);
    EXPECT_FALSE(l->graphIs3D());
    EXPECT_FALSE(l->effectPatch());
    EXPECT_FALSE(l->renderInImage());
    EXPECT_FALSE(l->clearPatch());
    EXPECT_TRUE(l->slideWrapperKeys().empty());
    // Even with nothing loaded the box is made and hangs directly under the layer's patch.
    ASSERT_TRUE(l->convenienceBox());
    EXPECT_EQ(l->convenienceBox()->parentPatch(), l->qcLayer());
}

TEST_F(EffectLayerFixture, JustASlideOutsideEditingFeedsImage0ThroughTheBoxAndLoadsInEditing)
{
    // The cache outlives a single layer, so the test compares counts before and after instead of
    // expecting a fixed number.
    const size_t loadedBefore = trwrappers::cachedCompositionCount(trwrappers::TRCompositionCache::Effects);
    auto l = layer("JustASlide");
    pass(*l);
    EXPECT_FALSE(l->effectPatch());
    EXPECT_FALSE(l->renderInImage());
    EXPECT_EQ(trwrappers::cachedCompositionCount(trwrappers::TRCompositionCache::Effects), loadedBefore);
    ASSERT_TRUE(single(*l, "image0"));
    qc::Port* boxOutput = l->convenienceBox()->portForKey("outputImage");
    ASSERT_TRUE(boxOutput);
    // With no effect patch in between, the picture goes from the box's output to the isolator, so
    // the isolator's input must still be connected.
    qc::Port* isolatorInput = l->outputImageIsolator()->portForKey("inputImage");
    ASSERT_TRUE(isolatorInput->connectedPort());

    // The flag is set before the second layer is created. The renderer exists by now because
    // layer() above made it.
    renderer->setIsEditing(true);
    auto edited = layerFor(addEffectChild(*montage, rootContainer(*montage), "b", 5), "JustASlide");
    EXPECT_FALSE(edited->_canBypassEffect());
    pass(*edited);
    ASSERT_TRUE(edited->effectPatch());
    ASSERT_TRUE(edited->effectPatch()->portForKey("image0")->connectedPort());
    // While editing, the same effect ID loads its composition, and the wrapper feeds the patch's
    // "image0" port directly.
    EXPECT_EQ(edited->effectPatch()->portForKey("image0")->connectedPort()->node(), single(*edited, "image0"));
}

TEST_F(EffectLayerFixture, TwoLayersShowingOneEffectShareOneReadButOwnTheirPatches)
{
    auto first = layer("Clear");
    pass(*first);
    // Taken after the first layer's pass, so the result is the same whether or not an earlier test
    // had already loaded "Clear".
    const size_t loaded = trwrappers::cachedCompositionCount(trwrappers::TRCompositionCache::Effects);
    auto second = layerFor(addEffectChild(*montage, rootContainer(*montage), "b", 5), "Clear");
    pass(*second);
    EXPECT_EQ(trwrappers::cachedCompositionCount(trwrappers::TRCompositionCache::Effects), loaded);
    ASSERT_TRUE(first->effectPatch());
    ASSERT_TRUE(second->effectPatch());
    EXPECT_NE(first->effectPatch(), second->effectPatch());
}

TEST_F(EffectLayerFixture, PortsWithoutInfosGetWrappersByKeyAndOddPortsAreSkippedWithALine)
{
    // Capturing starts before the layer is built, because the lines counted at the end are written
    // along the way.
    LogCapture log;
    // Sets a seed in the model, so that the layer has a value to offer to the "seed" port, which
    // here takes no number.
    effect().setEffectAttribute(fnd::Value(7), fnd::String(kTCEffectAttributeRandomSeedKey));
    auto l = layer("Ports");
    pass(*l);
    ASSERT_TRUE(l->effectPatch());
    // The wrappers follow the port names: "image1" gets one although its port can't take a picture
    // and stays unconnected, while "image2Edited" gets none.
    EXPECT_EQ(l->slideWrapperKeys(), (std::vector<std::string> { "image0", "image1", "image2" }));
    EXPECT_TRUE(l->effectPatch()->portForKey("image2")->connectedPort());
    EXPECT_FALSE(l->effectPatch()->portForKey("image2Edited")->connectedPort());
    EXPECT_FALSE(l->effectPatch()->portForKey("image1")->connectedPort()); // a number port
    EXPECT_FALSE(single(*l, "image0")->canUseOptimizedConfiguration()); // only "JustASlide" is
    EXPECT_EQ(log.count("\"image1\" takes no image"), 1u);
    EXPECT_EQ(log.count("\"seed\" port takes no number"), 1u);
}

TEST_F(EffectLayerFixture, InfosMakeImageKeysAndTheMultiFlagOneWrapperFromTheLastInfo)
{
    effect().setEffectAttribute(fnd::Value(7), fnd::String(kTCEffectAttributeRandomSeedKey));
    auto two = layer("TwoImages");
    pass(*two);
    EXPECT_EQ(two->slideWrapperKeys(), (std::vector<std::string> { "image0", "image1" }));
    EXPECT_EQ(single(*two, "image1")->glidezoomType(), 1);
    EXPECT_TRUE(single(*two, "image1")->canUseOptimizedConfiguration());
    EXPECT_FALSE(single(*two, "image0")->canUseOptimizedConfiguration());
    EXPECT_TRUE(two->showTimeScriptForKey("image1"));
    // The seed set in the model as 7 arrives at the port as an index value.
    EXPECT_EQ(two->effectPatch()->portForKey("seed")->indexValue(), 7u);
    EXPECT_EQ(two->effectPatch()->timebase(), qc::Timebase::TimeInput);
    // The composition takes its time from an input, and that input is fed by the layer's own
    // effect timer.
    ASSERT_TRUE(two->effectPatch()->portForKey("_time")->connectedPort());
    EXPECT_EQ(two->effectPatch()->portForKey("_time")->connectedPort()->node(), two->effectTimer());

    auto multi = layerFor(addEffectChild(*montage, rootContainer(*montage), "b", 5), "Multi");
    pass(*multi);
    // A single wrapper under "images" stands in for the numbered ones, and it is of the
    // multi-slide type, hence the separate cast.
    EXPECT_EQ(multi->slideWrapperKeys(), (std::vector<std::string> { "images" }));
    auto* wrapper = dynamic_cast<TRQCMultiSlideWrapper*>(multi->slideWrapperForKey("images"));
    ASSERT_TRUE(wrapper);
    ASSERT_TRUE(wrapper->imageSizeScript());
    EXPECT_EQ(wrapper->imageSizeScript()->str(), "last");
}

TEST_F(EffectLayerFixture, OpacityFollowsTheTwoNamedEffectsThenTheDescription)
{
    const std::pair<const char*, bool> cases[] = { { "JustASlide", true }, { "Movable_Titles", false },
        { "Clear", false }, { "TwoImages", true }, { "Unknown", true } };
    // No pass is run, so isOpaque() has to answer before any graph exists. An ID the library
    // doesn't describe counts as opaque.
    for (const auto& [id, opaque] : cases) {
        auto l = layerFor(addEffectChild(*montage, rootContainer(*montage), id, 5), id);
        EXPECT_EQ(l->isOpaque(), opaque) << id;
    }
}

TEST_F(EffectLayerFixture, ABrokenCompositionLeavesTheTimerAloneAndLogsNothing)
{
    LogCapture log;
    auto l = layer("Broken");
    // pass() also asserts that the graph is defined, so a composition that can't be loaded still
    // ends in a finished, if nearly empty, graph.
    pass(*l);
    EXPECT_FALSE(l->effectPatch());
    EXPECT_TRUE(l->slideWrapperKeys().empty());
    ASSERT_TRUE(l->convenienceBox());
    // One subpatch is left in the box: nothing from the composition was added.
    EXPECT_EQ(l->convenienceBox()->subpatches().size(), 1u);
    EXPECT_EQ(log.count("Couldn't create patch"), 0u);
}

TEST_F(EffectLayerFixture, SlidesReachTheirWrappersByIndexTextsTheirPortsAndShowTimesTheProviders)
{
    auto& container = effect();
    // The model is filled before the layer exists, so the first pass has to bring over all of it
    // and not just later changes.
    auto slide0 = container.addSlideForAsset(asset("/nowhere/a.jpg"));
    auto slide1 = container.addSlide(); // no asset
    // Fills up to six slides, indexes 0 to 5, while the effect has two image inputs. The extra
    // slides must neither get a wrapper nor disturb the build.
    while (container.slides().size() < 6)
        container.addSlide();
    ASSERT_TRUE(container.slideAtIndex(5)); // beyond the inputs
    for (const char* text : { "one", "two", "three" })
        container.addTextForAttributedString(fnd::AttributedString::create(fnd::String(text)));
    auto l = layer("TwoImages");
    pass(*l);
    EXPECT_EQ(single(*l, "image0")->slide().get(), slide0.get());
    // The second slide exists but has no asset, so its wrapper is left without a slide.
    EXPECT_FALSE(single(*l, "image1")->slide());
    qc::Patch* fx = l->effectPatch();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(fx->portForKey("text" + std::to_string(i))->structureValue()) << i;
    // Three texts fill "text0" to "text2"; the ports after them stay empty.
    for (int i = 3; i < 6; ++i)
        EXPECT_FALSE(fx->portForKey("text" + std::to_string(i))->structureValue()) << i;
    TRQCSlideImageProvider* provider = single(*l, "image1")->imageProvider();
    // The provider shows from 2.0 for 3.0, so it ends at 5.0, the main duration checked below.
    EXPECT_EQ(provider->showTime(), 2.0);
    EXPECT_EQ(provider->showDuration(), 3.0);
    EXPECT_EQ(fx->portForKey("mainDuration")->doubleValue(), 5.0);
    ASSERT_TRUE(fx->portForKey("attributes")->structureValue());
}

TEST_F(EffectLayerFixture, TheMultiWrapperTakesEverySlideInIndexOrderAndAnEqualListChangesNothing)
{
    auto& container = effect();
    auto a = container.addSlideForAsset(asset("/nowhere/a.jpg"));
    auto b = container.addSlideForAsset(asset("/nowhere/b.jpg"));
    auto c = container.addSlideForAsset(asset("/nowhere/c.jpg"));
    auto l = layer("Multi");
    pass(*l);
    auto* multi = dynamic_cast<TRQCMultiSlideWrapper*>(l->slideWrapperForKey("images"));
    ASSERT_TRUE(multi);
    ASSERT_EQ(multi->slideWrappers().size(), 3u);
    const std::vector<TCSlide*> expected = { a.get(), b.get(), c.get() };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(multi->slideWrappers()[i]->slide().get(), expected[i]);
        // Input N of the concentrator must come from wrapper N; that is what keeps the pictures in
        // slide order.
        qc::Port* in = multi->concentrator()->portForKey("inputImage" + std::to_string(i));
        ASSERT_TRUE(in && in->connectedPort());
        EXPECT_EQ(in->connectedPort()->node(), multi->slideWrappers()[i].get());
    }
    TRQCSlideWrapper* firstWrapper = multi->slideWrappers()[0].get();
    // The copy is a different vector holding the same slides. Comparing by content leaves the
    // wrappers in place, and the unchanged pointer shows that they were not rebuilt.
    multi->setSlides(std::vector<fnd::Ref<TCSlide>>(multi->slides()));
    EXPECT_EQ(multi->slideWrappers()[0].get(), firstWrapper);
}

TEST_F(EffectLayerFixture, AccumulatedPictureTakesItsStampAndASizeChangeDropsIt)
{
    // This effect doesn't support accumulation, so the picture is refused and the waiting flag
    // stays set, as nothing was taken.
    auto plain = layer("TwoImages");
    plain->setWaitingForAccumulatedImage(true);
    plain->setAccumulatedImage(picture());
    EXPECT_FALSE(plain->accumulatedImage());
    EXPECT_TRUE(plain->waitingForAccumulatedImage());

    auto l = layerFor(addEffectChild(*montage, rootContainer(*montage), "b", 5), "Accum");
    ASSERT_TRUE(l->supportsAccumulation());
    pass(*l);
    auto image = picture();
    // The layer reads its time stamp from the picture's "timeStamp" metadata, so it has to be
    // attached before the picture is handed over.
    image->setMetadata(fnd::Value(42.5), "timeStamp", false);
    l->setWaitingForAccumulatedImage(true);
    l->setAccumulatedImage(image);
    EXPECT_EQ(l->accumulatedImage().get(), image.get());
    EXPECT_EQ(l->accumulatedImageTimeStamp(), 42.5);
    EXPECT_FALSE(l->waitingForAccumulatedImage());
    EXPECT_EQ(l->effectPatch()->portForKey("accumulatedImage")->imageValue().get(), image.get());

    // A picture without a stamp sets the time to 0; the 42.5 of the one before must not linger.
    l->setAccumulatedImage(picture()); // no stamp
    EXPECT_EQ(l->accumulatedImageTimeStamp(), 0.0);
    auto kept = l->accumulatedImage();
    // layerFor() already set 640 × 480, so this is no change and the picture stays. The next call
    // does change the size, and the old picture no longer fits.
    l->setPixelSize({ 640, 480 });
    EXPECT_EQ(l->accumulatedImage().get(), kept.get());
    l->setPixelSize({ 320, 240 });
    EXPECT_FALSE(l->accumulatedImage());
}

TEST_F(EffectLayerFixture, WatercolorsPanelsClearsTransparentInsideAColouredContainer)
{
    rootContainer(*montage).setBackgroundColor(TCColor { 0.2, 0.4, 0.6, 1 });
    // The renderer is assigned inside the argument list, so the parent and the layers made below
    // share it and TearDown cleans it up.
    auto parent = TRLayerParallelizer::create(*montage->rootPlug(),
        (renderer = TRRenderer::createWithParameters(fnd::Dictionary::createMutable().get()))->parameters(), nullptr);
    ASSERT_TRUE(parent);
    const std::pair<const char*, float> cases[] = { { "WatercolorsPanelsA", 0.0f }, { "Clear", 1.0f } };
    for (const auto& [id, alpha] : cases) {
        auto p = addEffectChild(*montage, rootContainer(*montage), id, 5);
        effect(p).setEffectID(fnd::String(id));
        // Created directly because layerFor() passes no parent, and here the parent is the
        // coloured container's layer. It is added to `made` by hand for TearDown.
        auto l = TRLayerEffect::create(*p, renderer->parameters(), parent.get());
        ASSERT_TRUE(l);
        made.push_back(l);
        l->setForceOutputTo2D(true);
        pass(*l);
        ASSERT_TRUE(l->clearPatch()) << id;
        // The container's colour has alpha 1, and "Clear" clears with that alpha;
        // "WatercolorsPanelsA" must clear with 0 in the same container.
        EXPECT_EQ(l->clearPatch()->portForKey("inputColor")->colorValue().alpha, alpha) << id;
    }
    // The parent is not in `made`, so it is cleaned up here, ahead of its sublayers.
    parent->cleanup();
}

TEST_F(EffectLayerFixture, ChangingTheEffectRebuildsAndRereadsAccumulationAndCleanupTwiceIsInert)
{
    auto l = layer("TwoImages");
    pass(*l);
    EXPECT_FALSE(l->supportsAccumulation());
    effect().setEffectID(fnd::String("Accum"));
    // The new effect's accumulation support is reported at once, while the graph is only marked
    // for rebuilding until the next pass.
    EXPECT_TRUE(l->supportsAccumulation());
    EXPECT_TRUE(l->needsToRebuildLayer());
    pass(*l, 1.5);
    // The old "image1" wrapper has to go with the old graph, leaving the one input of the new
    // effect.
    EXPECT_EQ(l->slideWrapperKeys(), (std::vector<std::string> { "image0" }));
    l->cleanup();
    EXPECT_TRUE(l->isCleanedUp());
    // The second cleanup and the pass after it have nothing to check but that they return quietly;
    // TearDown then cleans the layer up a third time.
    l->cleanup();
    l->prerenderInContext(headlessContext(), 1);
}

TEST_F(EffectLayerFixture, TheSublayerFactoryMakesEffectLayersByDefault)
{
    // This test doesn't go through layerFor(), which would otherwise make the renderer.
    if (!renderer)
        renderer = TRRenderer::createWithParameters(fnd::Dictionary::createMutable().get());
    auto parent = TRLayerParallelizer::create(*montage->rootPlug(), renderer->parameters(), nullptr);
    ASSERT_TRUE(parent);
    auto sub = parent->sublayerWithPlug(*plug);
    EXPECT_TRUE(fnd::dynamicRefCast<TRLayerEffect>(sub));
    // Neither layer is in `made`, so both are cleaned up by hand, the sublayer before its parent.
    if (sub)
        sub->cleanup();
    parent->cleanup();
}

// Model edits on one thread, the frame pass on another and the serial
// layer's hand-over of accumulated pictures on a third: the observers only
// set flags, the passes consume them under the tweaking lock. As in the
// renderer, edits and passes each hold the montage's lock (the model's own
// rule); the accumulated pictures and the queries take no model lock.
TEST_F(EffectLayerFixture, ModelEditsAndPicturesFromOtherThreadsDuringPasses)
{
    auto& container = effect();
    container.addSlideForAsset(asset("/nowhere/a.jpg"));
    auto l = layer("Accum");
    pass(*l);
    // Enough rounds for the three threads to overlap; the last picture's stamp, 199, is checked at
    // the end.
    constexpr int kRounds = 200;
    std::atomic<bool> editing { true };
    std::thread editor([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Locked anew in each round, so that passes can get in between edits.
            std::lock_guard<TCMontage> model(*montage);
            container.setEffectAttribute(fnd::Value(i), fnd::String(kTCEffectAttributeRandomSeedKey));
            // The duration runs through 5, 6 and 7, so each round really changes it.
            plug->setMainDuration(5 + (i % 3));
            // Rounds 0, 50, 100 and 150 each add a text, four in all.
            if (i % 50 == 0)
                container.addTextForAttributedString(fnd::AttributedString::create(fnd::String("t")));
        }
        editing.store(false);
    });
    std::thread accumulator([&] {
        for (int i = 0; i < kRounds; ++i) {
            auto image = picture();
            image->setMetadata(fnd::Value(double(i)), "timeStamp", false);
            l->setAccumulatedImage(image);
            (void)l->accumulatedImageTimeStamp();
            (void)l->isPreloadedForTime(1);
        }
    });
    // Runs at least 200 passes and goes on until the editor is done, so edits meet passes right to
    // the end. The times stay between 1 and 1.099.
    for (int i = 0; i < kRounds || editing.load(); ++i) {
        std::lock_guard<TCMontage> model(*montage);
        l->prerenderInContext(headlessContext(), 1 + 0.001 * (i % 100));
    }
    // Joined with the model lock released; holding it here could leave the editor waiting for the
    // lock and this thread waiting for the editor.
    editor.join();
    accumulator.join();
    // An edit may have set its flags after the last pass in the loop. With both threads finished,
    // this pass consumes what is left, so the flags can be expected to be clear.
    l->prerenderInContext(headlessContext(), 1.5);
    EXPECT_FALSE(l->needsToUpdateEffectAttributes());
    EXPECT_FALSE(l->needsToUpdateTexts());
    // One thread hands over all the pictures in order, so the stamp that remains is the last
    // one's, 199.
    EXPECT_EQ(l->accumulatedImageTimeStamp(), double(kRounds - 1));
}
