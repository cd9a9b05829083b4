// The slide wrappers, the framer and the pan-and-zoom injector, headless:
// the framer's three configurations and their rewiring, the shared frame
// cache, merged frame attributes, bad frames, and the injector's labelling.

#include "TavoloRenderer/Source/engine/layers/tests/TREffectLibraryFixture.hpp"

#include "TavoloRenderer/Source/engine/images/providers/TRQCSlideImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCFrameCompositions.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCGlidezoomerFramer.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCImageGZInfoInjector.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCSlideWrapper.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRSlideWrapperOwner.hpp"

#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "ci/Image.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"
#include "qc/Port.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Drives the wrapper, framer and injector directly and judges them by their ports, patches,
// connections and log lines, with nothing drawn. SetUp writes the effect library before each test,
// so the frame identifiers used below are looked up in it. Slide edits reach the framer through
// the wrapper's prerender, while the wrapper's requests for a new rendering go to the counting
// owner. The framers and the wrapper are cleaned up explicitly before their references go.
struct CountingOwner final : TRSlideWrapperOwner {
    void requestRenderingIfAppropriate() override { ++requests; }
    TCPlug* effectPlug() const override { return nullptr; }
    // Compared before and after an edit, not with a fixed number, since earlier edits may already
    // have raised it.
    std::atomic<int> requests { 0 };
};

struct SlideWrapperFixture : ::testing::Test {
    void SetUp() override { treffecttest::writeEffectLibrary(); }
};

bool hasDirectConnection(const TRQCGlidezoomerFramer& framer)
{
    // Tells the configurations apart: the connection is there when the image passes straight
    // through, and gone when a sprite or a frame patch stands in between.
    return framer.connectionForKey("directConnection") != nullptr;
}

} // namespace

TEST_F(SlideWrapperFixture, FramerWithoutAFramePassesOrRendersAsTheFlagSaysAndRewiresFromAFrame)
{
    auto framer = TRQCGlidezoomerFramer::createForTavolo();
    ASSERT_TRUE(framer);
    framer->setCanUseOptimizedConfiguration(true);
    EXPECT_TRUE(hasDirectConnection(*framer));
    EXPECT_FALSE(framer->renderInImage());
    framer->setCanUseOptimizedConfiguration(false);
    EXPECT_FALSE(hasDirectConnection(*framer));
    ASSERT_TRUE(framer->renderInImage());
    EXPECT_TRUE(framer->renderInImage()->nodeForKey("sprite"));

    // A frame outranks the flag: the render-in-image patch made for the false flag must go as
    // well.
    framer->setFrameID(fnd::String("Frame"));
    ASSERT_TRUE(framer->framePatch());
    EXPECT_FALSE(framer->renderInImage());
    EXPECT_FALSE(hasDirectConnection(*framer));
    framer->setCanUseOptimizedConfiguration(true); // a frame is set: no rewiring
    EXPECT_FALSE(hasDirectConnection(*framer));

    // The flag set while the frame was in place is remembered, so removing the frame gives the
    // direct connection and not the sprite used before it.
    framer->setFrameID(std::nullopt);
    EXPECT_FALSE(framer->framePatch());
    EXPECT_TRUE(hasDirectConnection(*framer));
    framer->cleanup();
}

TEST_F(SlideWrapperFixture, TwoFramersOfOneFrameReadItOnceAndOwnTheirPatches)
{
    auto first = TRQCGlidezoomerFramer::createForTavolo();
    first->setFrameID(fnd::String("Frame"));
    // Counted after the first load, so entries left by other tests don't matter; only growth
    // caused by the second framer would fail.
    const size_t loaded = trwrappers::cachedCompositionCount(trwrappers::TRCompositionCache::Frames);
    auto second = TRQCGlidezoomerFramer::createForTavolo();
    second->setFrameID(fnd::String("Frame"));
    EXPECT_EQ(trwrappers::cachedCompositionCount(trwrappers::TRCompositionCache::Frames), loaded);
    ASSERT_TRUE(first->framePatch() && second->framePatch());
    // One composition is shared but each framer has its own patch, so inputs set on one don't
    // reach the other.
    EXPECT_NE(first->framePatch(), second->framePatch());
    first->cleanup();
    second->cleanup();
}

TEST_F(SlideWrapperFixture, AFrameThatMakesNoUsablePatchIsLoggedAndFallsBack)
{
    for (const char* id : { "Missing", "NoImage" }) {
        lumtest::LogCapture log;
        auto framer = TRQCGlidezoomerFramer::createForTavolo();
        // The flag picks the fallback; true makes the direct connection the expected one.
        framer->setCanUseOptimizedConfiguration(true);
        framer->setFrameID(fnd::String(id));
        EXPECT_FALSE(framer->framePatch()) << id;
        EXPECT_TRUE(hasDirectConnection(*framer)) << id;
        EXPECT_EQ(log.count(std::string("Couldn't create patch for frame id '") + id + "'"), 1u) << id;
        framer->cleanup();
    }
}

TEST_F(SlideWrapperFixture, FrameAttributesAreThePresetsOverriddenByTheSlidesOwn)
{
    // Declared before the wrapper, which gets its bare address, so that it is destroyed after it.
    CountingOwner owner;
    auto wrapper = TRQCSlideWrapper::createForTavolo(&owner, nullptr);
    ASSERT_TRUE(wrapper);
    auto slide = fnd::Ref<TCSlide>::adopt(new TCSlide());
    slide->setFrameID(fnd::String("Frame"));
    slide->setFrameAttribute(fnd::String("Warm"), fnd::String(kTCFrameAttributePresetIDKey));
    // The slide sets only b: a stays 5 from the preset, while b becomes 9 over the preset's 6.
    slide->setFrameAttribute(fnd::Value(fnd::Dictionary::create({ { fnd::String("b"), 9 } })),
        fnd::String(kTCFrameAttributeQCPatchAttributesKey));
    wrapper->setSlide(slide);
    wrapper->prerender();
    auto attributes = wrapper->glidezoomerFramer()->frameAttributes();
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->objectForKey(fnd::String("a")).intValue(), 5);
    EXPECT_EQ(attributes->objectForKey(fnd::String("b")).intValue(), 9);
    ASSERT_TRUE(wrapper->glidezoomerFramer()->framePatch());
    EXPECT_TRUE(wrapper->glidezoomerFramer()->framePatch()->portForKey("attributes")->structureValue());

    const int before = owner.requests.load();
    // The request must come from the edit itself, before any further prerender.
    slide->setFrameID(std::nullopt);
    EXPECT_GT(owner.requests.load(), before);
    lumtest::LogCapture log;
    // A value of the wrong type is logged once and ignored, so b falls back from 9 to 6.
    slide->setFrameAttribute(fnd::String("not a dictionary"), fnd::String(kTCFrameAttributeQCPatchAttributesKey));
    slide->setFrameID(fnd::String("Frame"));
    wrapper->prerender();
    EXPECT_EQ(log.count("is not a dictionary"), 1u);
    EXPECT_EQ(wrapper->glidezoomerFramer()->frameAttributes()->objectForKey(fnd::String("b")).intValue(), 6);
    wrapper->cleanup();
}

TEST_F(SlideWrapperFixture, TheInjectorLabelsANewImageOverTheSameContent)
{
    auto injector = TRQCImageGZInfoInjector::createWithIdentifier();
    ASSERT_TRUE(injector);
    auto context = qc::Context::create();
    auto input = qc::Image::withCIImage(ci::Image::imageWithColor(1, 0, 0, 1))->createCroppedImage({ { 0, 0 }, { 2, 2 } });
    injector->portForKey("inputImage")->setImageValue(input);
    // Four different values, so that two swapped ports would show in the record.
    injector->portForKey("inputGZCenterX")->setDoubleValue(0.5);
    injector->portForKey("inputGZCenterY")->setDoubleValue(0);
    injector->portForKey("inputGZScale")->setDoubleValue(2);
    injector->portForKey("inputGZRotation")->setDoubleValue(45);
    ASSERT_TRUE(injector->execute(*context, 0, {}));
    fnd::Ref<qc::Image> output = injector->portForKey("outputImage")->imageValue();
    ASSERT_TRUE(output);
    EXPECT_NE(output.get(), input.get());
    // The input may have other users, so the label must not appear on it.
    EXPECT_TRUE(input->metadataForKey("TRGlidezoom").isNil());
    auto record = output->metadataForKey("TRGlidezoom").asDictionary();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->objectForKey(fnd::String("centerX")).doubleValue(), 0.5);
    EXPECT_EQ(record->objectForKey(fnd::String("centerY")).doubleValue(), 0);
    EXPECT_EQ(record->objectForKey(fnd::String("scale")).doubleValue(), 2);
    EXPECT_EQ(record->objectForKey(fnd::String("rotationAngle")).doubleValue(), 45);

    // A null input still executes successfully, and must clear the output instead of leaving the
    // previous image there.
    injector->portForKey("inputImage")->setImageValue(nullptr);
    ASSERT_TRUE(injector->execute(*context, 0.1, {}));
    EXPECT_FALSE(injector->portForKey("outputImage")->imageValue());
}
