// The renderer's patches together on OpenGL (Mesa llvmpipe): a composition
// built in code, with a render-in-image at the root holding a wrapper of the
// built-in 3D transition (the authored "Simple3DTransition" resource) whose
// target is a Core Image transition wrapper's output, and a cropping sprite
// showing a filter chain with a preset animation; and the authored test
// library loaded through the managers and played.

#include "TavoloRenderer/Source/descriptions/TREffectManager.hpp"
#include "TavoloRenderer/Source/descriptions/TRFrameManager.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRFilterChain.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCRenderInImage.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/TRTestFilters.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/gl/TRGLPatchTestSupport.hpp"

#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "qc/Composition.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using gltest::Rgba8;
using namespace trgltest::colours;

// Hands out one buffer whatever ID is asked for. The first request fixes its size; later requests
// get the same buffer even if they ask for another size.
class OneBufferProvider final : public TRTextureBufferProvider {
public:
    fnd::Ref<qc::TextureBuffer> textureBufferForID(
        const fnd::Value&, const std::vector<fnd::Value>*, TRFloatSize size, qc::Context&) override
    {
        // Rounding up keeps a fractional size fully covered: a width of 63.2 would give 64 pixels.
        if (!buffer)
            buffer = qc::TextureBuffer::create(int(std::ceil(size.width)), int(std::ceil(size.height)));
        return buffer;
    }
    fnd::Ref<qc::TextureBuffer> buffer;
};

fnd::Ref<qc::Image> trSolid(Rgba8 c) { return trgltest::halvesImage(8, 8, c, c); }

// Reads one pixel as RGBA, with y counted from the bottom. Rows are stored from the top, so in an
// image 48 high y = 24 is row 23, and x = 40 starts at byte 160 of that row. The context is made
// current first, since the conversion may need it.
std::array<uint8_t, 4> trImagePixel(const trgltest::GLFixture& f, const fnd::Ref<qc::Image>& image, int x, int y)
{
    gl::ScopedCurrent current(*f.context);
    auto buffer = image ? image->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr) : nullptr;
    // A failed conversion is recorded with EXPECT, because ASSERT can't be used in a function that
    // returns a value; the zeros returned then only let the caller go on.
    EXPECT_TRUE(buffer);
    if (!buffer)
        return {};
    const uint8_t* p = buffer->row(buffer->height() - 1 - y) + 4 * x;
    // The bytes lie as blue, green, red, alpha, so the first and third change places.
    return { p[2], p[1], p[0], p[3] };
}

std::vector<fnd::String> trLibraryFolders() { return { fnd::String(TR_TEST_LIBRARY_DIR) }; }

class RendererScenario : public ::testing::Test {
protected:
    // Runs before each test. The patch manager is shared by the whole process, so registration is
    // repeated and has to bear that, while the filter and animation managers are made anew.
    void SetUp() override
    {
        RegisterTRQCPatches(qc::PatchManager::shared());
        trpatchtest::registerTestFilters();
        filters_ = TRFilterAndTransitionManager::createWithLibraryFolders(trLibraryFolders());
        animations_ = TRAnimationManager::createWithLibraryFolders(trLibraryFolders());
    }
    fnd::Ref<TRFilterAndTransitionManager> filters_;
    fnd::Ref<TRAnimationManager> animations_;
};

// Everything is drawn inside the render-in-image patch, whose output goes to the catcher, so the
// pixels are read from the caught image and not from the frame. The sprite is added last so that
// it lies over the transition.
TEST_F(RendererScenario, ACompositionBuiltInCodeRendersTheExpectedPixels)
{
    GL_REQUIRE_CONTEXT();
    trgltest::GLFixture f(64, 48);
    auto& manager = qc::PatchManager::shared();
    auto root = manager.createPatchWithName("QCPatch");
    auto rii = TRQCRenderInImage::createWithIdentifier();
    OneBufferProvider provider;
    rii->setTextureBufferProvider(&provider);
    rii->setObjectID(fnd::Value(1));
    auto catcher = TRQCImageCatcher::createWithIdentifier();
    root->addSubpatch(rii, "rii");
    root->addSubpatch(catcher, "catcher");
    root->createConnection(rii->portForKey("outputImage"), catcher->inputImagePort());

    auto clear = manager.createPatchWithName("QCClear");
    clear->portForKey("inputColor")->setColorValue(0, 0, 0, 1);
    rii->addSubpatch(clear, "clear");

    // A Core Image transition past its middle gives its target (green).
    auto cut = TRQCTransitionWrapper::createForTavoloWithTransitionID("TRCIFilterTransitionTestCut", *filters_);
    cut->setSize({ 8, 8 });
    cut->portForKey("_time")->setDoubleValue(0.75);
    cut->setSourceLayerImage(trSolid(kBlue));
    cut->setTargetLayerImage(trSolid(kGreen));
    rii->addSubpatch(cut, "cut");

    // The built-in 3D transition at rest draws the target over the source.
    auto builtIn = TRQCTransitionWrapper::createForTavoloWithTransitionID("UndescribedTransition", *filters_);
    ASSERT_TRUE(builtIn->innerPatch()) << "the Simple3DTransition resource beside the library";
    builtIn->portForKey("_time")->setDoubleValue(0);
    builtIn->setSourceLayerImage(trSolid(kRed));
    rii->addSubpatch(builtIn, "builtIn");
    // The target comes through this connection, not from a layer image. Green in the result
    // therefore proves that the cut's output arrived; the source alone would give red.
    rii->createConnection(cut->portForKey("outputImage"), builtIn->portForKey("inputTargetImage"));

    // A filter chain with a preset animation, shown by a cropping sprite in
    // the left quarter.
    auto tone = fnd::make<TCFilter>();
    tone->setFilterID(fnd::String("TestTone"));
    // The Pulse preset sets no attributes of its own; its one animation drives inputIntensity
    // along TestRamp, which rises from 0 to 1.
    tone->setAttribute(fnd::Value(fnd::String("Pulse")), kTCFilterAttributePresetIDKey);
    std::vector<fnd::Ref<TRQCAnimation>> chainAnimations;
    // Besides the patch, the call fills chainAnimations, which gives the test a hold on the
    // animation to set its duration before rendering.
    auto chain = TRBuildFiltersPatchForFilters({ tone }, 1, nullptr, &chainAnimations, *filters_, *animations_);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chainAnimations.size(), 1u);
    // Half of the duration has passed at time 1, and halfway along the ramp the value is 0.5.
    chainAnimations[0]->setDuration(2); // at time 1: intensity 0.5
    chain->portForKey("inputImage")->setImageValue(trSolid(kRed));
    rii->addSubpatch(chain, "chain");
    auto sprite = TRQCCroppingSprite::createWithIdentifier();
    // Centred at -0.75 and 0.5 wide, the sprite runs from -1 to -0.5. In an image 64 wide that is
    // pixels 0 to 16, so x = 8 below is its middle and x = 40 lies clear of it.
    sprite->portForKey("inputX")->setDoubleValue(-0.75);
    sprite->portForKey("inputWidth")->setDoubleValue(0.5);
    sprite->portForKey("inputHeight")->setDoubleValue(0.5);
    rii->addSubpatch(sprite, "sprite");
    rii->createConnection(chain->portForKey("outputImage"), sprite->portForKey("inputImage"));

    auto renderer = qc::Renderer::create(f.qcContext, root);
    ASSERT_TRUE(renderer->renderAtTime(1));
    auto image = catcher->image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelsWide(), 64);
    EXPECT_TRUE(trgltest::pixelIs(trImagePixel(f, image, 40, 24), kGreen));

    // The sprite shows the red image toned at intensity 0.5.
    auto sepia = ci::filterWithName("CISepiaTone");
    sepia->setValue(fnd::Value(trSolid(kRed)->createCIImage()), "inputImage");
    sepia->setValue(fnd::Value(0.5), "inputIntensity");
    auto expectedImage = qc::Image::withCIImage(sepia->outputImage());
    auto expected = trImagePixel(f, expectedImage, 4, 4);
    EXPECT_TRUE(trgltest::pixelIs(trImagePixel(f, image, 8, 24), { expected[0], expected[1], expected[2], expected[3] }));
    // Without this, the comparison above would also pass if both paths returned the plain red
    // image.
    EXPECT_GT(expected[1], 20); // visibly toned, not the red input
}

TEST_F(RendererScenario, TheAuthoredLibraryLoadsThroughTheManagersAndPlays)
{
    GL_REQUIRE_CONTEXT();
    // The transition: a push to the right at its middle.
    trgltest::GLFixture f(100, 100);
    // The library's TestWipe composition is the built-in transition with subtype 3 and direction
    // 1, and its quad takes the layer's size. At 0.5 the target's right half (yellow) is on the
    // left and the source's left half (red) on the right.
    auto wipe = TRQCTransitionWrapper::createForTavoloWithTransitionID("TestWipe", *filters_);
    ASSERT_TRUE(wipe->innerPatch());
    wipe->portForKey("_time")->setDoubleValue(0.5);
    wipe->setSourceLayerImage(trgltest::halvesImage(8, 8, kRed, kGreen));
    wipe->setTargetLayerImage(trgltest::halvesImage(8, 8, kBlue, kYellow));
    auto renderer = qc::Renderer::create(f.qcContext, trgltest::clearedRoot(wipe));
    ASSERT_TRUE(renderer->renderAtTime(0));
    EXPECT_TRUE(trgltest::pixelIs(f.pixel(30, 50), kYellow));
    EXPECT_TRUE(trgltest::pixelIs(f.pixel(70, 50), kRed));

    // The filter preset's animation.
    auto presetAnimations = TRAnimationsForFilterID(*filters_, "TestTone", "Pulse", *animations_);
    ASSERT_TRUE(presetAnimations);
    EXPECT_EQ(presetAnimations->count(), 1u);

    // The effect and the frame: sprites filling the layer with their image.
    auto effects = TREffectManager::createWithLibraryFolders(trLibraryFolders());
    auto frames = TRFrameManager::createWithLibraryFolders(trLibraryFolders());
    // The effect and the frame are both written as the same sprite composition, so one set of
    // checks serves for the two.
    for (const fnd::String& path : { effects->patchPathForEffectID("TestSlide"), frames->patchPathForFrameID("TestFrame") }) {
        SCOPED_TRACE(path.str());
        ASSERT_FALSE(path.isEmpty());
        auto composition = qc::Composition::fromFile(path.str());
        ASSERT_TRUE(composition);
        // Starts as false, so createPatch has to report success itself; a patch alone isn't
        // enough.
        bool complete = false;
        auto patch = composition->createPatch({}, &complete);
        ASSERT_TRUE(patch && complete);
        patch->portForKey("inputImage")->setImageValue(trSolid(kBlue));
        // The fixture is shared by both rounds. The cleared root wipes the blue of the first, so
        // the second can't pass on leftover pixels.
        auto shown = qc::Renderer::create(f.qcContext, trgltest::clearedRoot(patch));
        ASSERT_TRUE(shown->renderAtTime(0));
        // Both points lie outside the middle half, pixels 25 to 75, that a 1 × 1 quad would cover.
        // Blue there shows that the sprite took its size from the layer.
        EXPECT_TRUE(trgltest::pixelIs(f.pixel(15, 15), kBlue));
        EXPECT_TRUE(trgltest::pixelIs(f.pixel(85, 85), kBlue));
    }
}

} // namespace
