// The utility patches: layer info in and out of layers, the selector's
// connected inputs and port changes, the isolator, the colour multiplier and
// its stored colours, image equalisation once per input (and its failure),
// and the number logger's line.

#include "TavoloRenderer/Source/descriptions/patches/TRQCUtilityPatches.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/TRPatchTestSupport.hpp"

#include "ci/Image.hpp"
#include "qc/Image.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"

#include <gtest/gtest.h>

#include <cstdio>

using namespace trpatchtest;

namespace {

// The tests work on patches from outside: they set input ports by key, call execute themselves and
// read the output ports straight after. Where a patch's surroundings matter, it is first placed in
// a parent patch, and the layer test also runs one scheduler pass so that the layer has sizes to
// report. Image results are checked by pointer or by reading back rendered bytes.
TEST(TRQCUtilityPatches, LayerInfoReportsItsLayerOrTheContext)
{
    // Passed below by raw address, so it is declared before the patches and outlives them.
    FakeLayer topLayer { { 640, 480 } };
    auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    auto top = TRQCLayer::createWithTRLayer(&topLayer);
    top->setTimebase(qc::Timebase::Parent);
    top->addSubpatch(RecorderPatch::make(), "recorder");
    auto info = TRQCLayerInfo::createWithIdentifier();
    top->addSubpatch(info, "info");
    auto rii = FakeRenderInImage::make();
    auto nested = TRQCLayerInfo::createWithIdentifier();
    rii->addSubpatch(nested, "info");
    top->addSubpatch(rii, "rii");
    root->addSubpatch(top, "top");
    auto context = contextOfSize(4, 3, 640, 480);
    qc::Scheduler scheduler(context, root);
    // This pass must come before setFrame, because it gives the layer its 640 by 480.
    ASSERT_TRUE(scheduler.runPass(0));
    // From here the two sources differ, so a pixel width of 640 points to the layer and 800 to the
    // context. Both shapes are 4:3, so the aspect ratio cannot tell them apart.
    context->setFrame({ { 0, 0 }, { 800, 600 } }); // the layer keeps its sizes until its next pass

    info->enable(*context);
    EXPECT_EQ(info->parentLayer(), top.get());
    info->execute(*context, 0, {});
    EXPECT_EQ(info->portForKey("outputWidth")->doubleValue(), 4);
    EXPECT_EQ(info->portForKey("outputHeight")->doubleValue(), 3);
    EXPECT_EQ(info->portForKey("outputPixelWidth")->indexValue(), 640u);
    EXPECT_EQ(info->portForKey("outputPixelHeight")->indexValue(), 480u);
    EXPECT_NEAR(info->portForKey("outputAspectRatio")->doubleValue(), 4.0 / 3, 1e-6);
    info->disable(*context);

    // Inside a render-in-image: the context's values.
    nested->enable(*context);
    // The layer is still an ancestor, two levels up, but the render-in-image between them hides
    // it.
    EXPECT_EQ(nested->parentLayer(), nullptr);
    nested->execute(*context, 0, {});
    EXPECT_EQ(nested->portForKey("outputPixelWidth")->indexValue(), 800u);
    EXPECT_EQ(nested->portForKey("outputHeight")->doubleValue(), 3);

    // A zero height gives an aspect ratio of 0, not a division by zero.
    auto flat = contextOfSize(4, 0, 800, 0);
    // With no parent and no enable call, this one also falls back to the context; 4 / 0 would
    // otherwise be infinity.
    auto alone = TRQCLayerInfo::createWithIdentifier();
    alone->execute(*flat, 0, {});
    EXPECT_EQ(alone->portForKey("outputAspectRatio")->doubleValue(), 0);
    // Stopped while the patches, context and fake layer are all still alive.
    scheduler.stop();
}

TEST(TRQCUtilityPatches, SelectorCountsConnectedInputsThatAreOn)
{
    auto macro = qc::PatchManager::shared().createPatchWithName("QCPatch");
    auto selector = TRQCSelector::createWithIdentifier();
    ASSERT_TRUE(selector->setState(fnd::Value(fnd::Dictionary::create({ { fnd::Value("numberOfPorts"), 3 } }))));
    ASSERT_EQ(selector->numberOfInputs(), 3u);
    macro->addSubpatch(selector, "selector");
    // The splitters just make input1 and input2 count as connected; they are not executed, and the
    // test sets the selector's inputs directly.
    auto a = TRQCSplitterBoolean::createWithIdentifier(), b = TRQCSplitterBoolean::createWithIdentifier();
    macro->addSubpatch(a, "a");
    macro->addSubpatch(b, "b");
    macro->createConnection(a->outputPort(), selector->portForKey("input1"));
    macro->createConnection(b->outputPort(), selector->portForKey("input2"));
    auto context = qc::Context::create();
    // Executes before reading, so a result reflects the port values set just before the call.
    auto index = [&] {
        selector->execute(*context, 0, {});
        return selector->portForKey("outputIndex")->indexValue();
    };
    EXPECT_EQ(index(), 0u);
    selector->portForKey("input0")->setBooleanValue(true); // on, unconnected: nothing
    EXPECT_EQ(index(), 0u);
    selector->portForKey("input1")->setBooleanValue(true);
    selector->portForKey("input2")->setBooleanValue(true);
    // The result is a position counted from 1, not a tally: input1 is the first one on, giving 1 +
    // 1 = 2. With input1 off, input2 gives 2 + 1 = 3, and 0 means none.
    EXPECT_EQ(index(), 2u);
    selector->portForKey("input1")->setBooleanValue(false);
    EXPECT_EQ(index(), 3u);

    // Shrinking drops ports from the end, even though both dropped here are connected.
    selector->setNumberOfInputs(1);
    EXPECT_TRUE(selector->portForKey("input0"));
    EXPECT_FALSE(selector->portForKey("input1") || selector->portForKey("input2"));
    EXPECT_EQ(selector->state()->objectForKey(fnd::Value("numberOfPorts")).integerValue(), 1);
}

TEST(TRQCUtilityPatches, IsolatorAndColourMultiplier)
{
    auto context = qc::Context::create();
    auto isolator = TRQCIsolator::createWithIdentifier();
    auto image = qc::Image::withCIImage(ci::Image::imageWithColor(1, 0, 0, 1));
    isolator->portForKey("inputImage")->setImageValue(image);
    isolator->execute(*context, 0, {});
    // Enable has not been set yet, so the image is held back.
    EXPECT_FALSE(isolator->portForKey("outputImage")->imageValue());
    isolator->portForKey("inputEnable")->setBooleanValue(true);
    isolator->execute(*context, 0, {});
    // Comparing pointers shows that the same image object passes through, not a copy.
    EXPECT_EQ(isolator->portForKey("outputImage")->imageValue().get(), image.get());

    auto multiplier = TRQCColorMultiplier::createWithIdentifier();
    multiplier->portForKey("inputColor1")->setColorValue(1, 0.5f, 0.25f, 1);
    multiplier->portForKey("inputColor2")->setColorValue(0.5f, 0.5f, 1, 0.5f);
    multiplier->execute(*context, 0, {});
    // Multiplied component by component, alpha included: 1 * 0.5, 0.5 * 0.5, 0.25 * 1, 1 * 0.5.
    // These fractions are exact in binary, so plain equality holds.
    EXPECT_EQ(multiplier->portForKey("outputColor")->colorValue(), (qc::Color { 0.5f, 0.25f, 0.25f, 0.5f }));
    auto state = multiplier->state();
    // Stored as text in two pairs, red and green, then blue and alpha.
    EXPECT_EQ(state->objectForKey(fnd::Value("color1")).asString().str(), "{{1, 0.5}, {0.25, 1}}");
    auto restored = TRQCColorMultiplier::createWithIdentifier();
    state->removeObjectForKey(fnd::Value("color2"));
    ASSERT_TRUE(restored->setState(fnd::Value(state)));
    EXPECT_EQ(restored->portForKey("inputColor1")->colorValue(), (qc::Color { 1, 0.5f, 0.25f, 1 }));
    // A missing key does not make setState fail; that colour becomes transparent black.
    EXPECT_EQ(restored->portForKey("inputColor2")->colorValue(), (qc::Color { 0, 0, 0, 0 }));
}

// One row of four opaque greys, 100 to 103, a narrow range that equalisation has to stretch
// visibly.
fnd::Ref<qc::Image> trRampImage()
{
    auto buffer = qc::PixelBuffer::create(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), 4, 1,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    for (int x = 0; x < 4; ++x) {
        uint8_t* p = buffer->row(0) + 4 * x;
        p[0] = p[1] = p[2] = uint8_t(100 + x);
        p[3] = 255;
    }
    return qc::Image::withPixelBuffer(buffer);
}

TEST(TRQCUtilityPatches, EqualisationOncePerInputAndFailuresClear)
{
    auto context = qc::Context::create();
    auto patch = TRQCImageEqualization::createWithIdentifier();
    auto image = trRampImage();
    patch->inputImagePort()->setImageValue(image);
    EXPECT_TRUE(patch->execute(*context, 0, {}));
    EXPECT_TRUE(patch->execute(*context, 1, {}));
    // The second execute succeeds from the stored result, since the input image is unchanged.
    EXPECT_EQ(patch->equalisations(), 1u);
    auto output = patch->outputImagePort()->imageValue();
    ASSERT_TRUE(output);
    auto pixels = output->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->row(0)[2], 0); // the darkest red goes to 0
    // Pixel 3 starts at byte 12, and red is the third byte in BGRA, so this is byte 14: 103 became
    // 255.
    EXPECT_EQ(pixels->row(0)[4 * 3 + 2], 255); // the brightest to 255

    // An image with no pixels (an infinite constant colour): no output, and
    // it is tried again next time.
    patch->inputImagePort()->setImageValue(qc::Image::withCIImage(ci::Image::imageWithColor(1, 1, 1, 1)));
    EXPECT_FALSE(patch->execute(*context, 2, {}));
    // The earlier good output must not linger after a failure.
    EXPECT_FALSE(patch->outputImagePort()->imageValue());
    EXPECT_FALSE(patch->execute(*context, 3, {}));
    patch->inputImagePort()->setImageValue(image);
    EXPECT_TRUE(patch->execute(*context, 4, {}));
    // The failed image displaced the first one, so the ramp is equalised afresh: 1 + 1 = 2, with
    // failures not counted.
    EXPECT_EQ(patch->equalisations(), 2u);
}

TEST(TRQCUtilityPatches, LoggerPrintsTheWholeIdentity)
{
    auto logger = TRQCNumberLogger::createWithIdentifier();
    logger->portForKey("inputNumber")->setDoubleValue(2.5);
    // Must exist before execute so that it catches the line.
    LogLines log;
    logger->execute(*qc::Context::create(), 0, {});
    char identity[32];
    // The text of %p varies by platform, so the expected identity is formatted here rather than
    // written out.
    std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(logger.get()));
    EXPECT_EQ(log.count(std::string("Logger ") + identity + ": number = 2.500000"), 1u);
}

} // namespace
