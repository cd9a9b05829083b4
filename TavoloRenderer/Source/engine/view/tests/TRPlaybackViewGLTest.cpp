// The playback view and layer on llvmpipe: pixel formats, the renderer's
// parameters, the layer's clock and synchronous frames, navigation, and a
// renderer made again after cleanup.

#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"
#include "TavoloRenderer/Source/engine/view/TRRendererSizeFromFrame.hpp"
#include "TavoloRenderer/Source/engine/view/TRTavoloLayer.hpp"
#include "TavoloRenderer/Source/engine/view/TRTavoloView.hpp"

#include "appkit/Window.hpp"
#include "gl/PixelFormat.hpp"
#include "qc/OpenGLContext.hpp"

#include <gtest/gtest.h>

using namespace trenginetest;

namespace {

// Drives the playback view and layer on a real GL context and checks what reaches the renderer:
// pass counts, size, montage, context and time. Document supplies a montage and one duration, and
// answers each asset question with an empty or zero value. The tests that draw install solid red
// test layers first, then put the view in a window or the layer on a DisplayClock, and call
// display or tick. Pass counts are read just before a draw and compared after it. Those tests end
// by detaching the view or layer and then calling cleanup, which drops the renderer.
class Document final : public TRPlaybackDocument {
public:
    // One length feeds both the montage and duration(), so the end of the show agrees whichever of
    // the two the code under test reads.
    explicit Document(double seconds) : mMontage(montageLasting(seconds)), mDuration(seconds) { }
    fnd::Ref<TCMontage> montage() const override { return mMontage; }
    double duration() const override { return mDuration; }
    bool isSupportedMovie(fnd::Object*) override { return false; }
    fnd::Size resolutionForAsset(fnd::Object*) override { return {}; }
    double startTimeForAsset(fnd::Object*) override { return 0; }
    double stopTimeForAsset(fnd::Object*) override { return 0; }
    fnd::Value attributeForAssetForKey(fnd::Object*, const fnd::String&) override { return {}; }
    fnd::Value descriptionForRandomTransitionPresetID(const fnd::String&) override { return {}; }

private:
    fnd::Ref<TCMontage> mMontage;
    double mDuration;
};

// Scope guard for the top layer factory, which is global state: the destructor clears it so that
// the next test does not inherit these layers. Tests declare it ahead of the view or layer, so it
// is destroyed after them.
struct TestLayers {
    TestLayers() { installTestLayers(solidPicture({ 255, 0, 0, 255 }), { 0, 0, 2, 2 }); }
    ~TestLayers() { TRSetTopLayerFactory({}); }
};

TEST(RendererSizeFromFrame, CoversEveryPixelTheFrameTouches)
{
    // The size counts whole pixels from the floor of the near edge to the ceiling of the far edge.
    // In the first case x runs from 10.5 to 110.5 and touches pixels 10 to 110, which is 101,
    // though the width is 100. In the third, x from -0.5 to 0.5 touches pixels -1 and 0, so a
    // width of 1 gives 2. An empty frame on whole coordinates touches none.
    struct Case {
        TRFrameRect32 frame;
        float width, height;
    } cases[] = {
        { { 10.5f, 20.25f, 100, 50 }, 101, 51 },
        { { 0, 0, 640, 480 }, 640, 480 },
        { { -0.5f, 0.5f, 1, 0.25f }, 2, 1 },
        { { 3, 4, 0, 0 }, 0, 0 },
    };
    for (const Case& c : cases) {
        const TRFrameSize32 size = RendererSizeFromFrame(c.frame);
        // The x origin differs in each case, so printing it tells which one failed.
        EXPECT_EQ(size.width, c.width) << c.frame.x;
        EXPECT_EQ(size.height, c.height) << c.frame.x;
    }
}

TEST(TRTavoloView, PixelFormatsFollowTheirAttributeLists)
{
    GL_REQUIRE_CONTEXT();
    const int* view = TRTavoloView::defaultPixelFormatAttributes();
    // The list is a bare pointer ended by 0. Nine ints are compared so that the terminator is
    // checked too.
    EXPECT_EQ(std::vector<int>(view, view + 9), (std::vector<int> { 84, 1, 72, 5, 73, 12, 24, 90, 0 }));
    fnd::Ref<gl::PixelFormat> viewFormat = TRTavoloView::defaultPixelFormat();
    ASSERT_TRUE(viewFormat);
    EXPECT_EQ(viewFormat->describe(gl::Attr::DepthSize), 24);
    EXPECT_EQ(viewFormat->describe(gl::Attr::DoubleBuffer), 1);
    // The argument lands in the second entry: 3 here, where the view's list above has 1.
    EXPECT_EQ(TRTavoloLayer::pixelFormatAttributes(3), (std::vector<int> { 84, 3, 73, 8, 24, 11, 8, 12, 24, 5, 72, 90, 0 }));
    fnd::Ref<TRTavoloLayer> layer = TRTavoloLayer::create();
    fnd::Ref<gl::PixelFormat> layerFormat = layer->copyCGLPixelFormatForDisplayMask(1);
    ASSERT_TRUE(layerFormat);
    // Compares addresses: the layer must keep the very format it handed out, not an equal one.
    EXPECT_EQ(layer->layerPixelFormat(), layerFormat.get());
    EXPECT_TRUE(layerFormat->requested(gl::Attr::AlphaSize));
    EXPECT_EQ(layerFormat->describe(gl::Attr::DepthSize), 24);
    layer->cleanup();
}

TEST(TRTavoloView, NotEditableWithoutAudioGivesAReadonlySilentRendererAndDrawsWhenPaused)
{
    GL_REQUIRE_CONTEXT();
    TestLayers layers;
    auto document = std::make_shared<Document>(10);
    // The two false arguments come out as readonly and noAudio set to true. The fractional frame
    // tests the rounding: x runs from 0.5 to 64 and y from 0.5 to 47.5, so the renderer must be 64
    // by 48 after the draw.
    fnd::Ref<TRTavoloView> view = TRTavoloView::create(fnd::makeRect(0.5, 0.5, 63.5, 47), document, false, false);
    ASSERT_TRUE(view);
    fnd::Ref<fnd::Dictionary> parameters = view->renderer()->parameters();
    EXPECT_TRUE(parameters->objectForKey(fnd::Value("readonly")).boolValue());
    EXPECT_TRUE(parameters->objectForKey(fnd::Value("noAudio")).boolValue());
    EXPECT_FALSE(view->renderer()->montage()); // not before the view is in a window
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 100, 100), 0, 0, false);
    window->contentView()->addSubview(view);
    EXPECT_EQ(view->renderer()->montage().get(), document->montage().get());
    // Entering the window hands over the montage, but the GL context waits for the first
    // display().
    EXPECT_FALSE(view->contextIsSetOnRenderer());
    const uint64_t passes = view->renderer()->passCount();
    view->display();
    EXPECT_TRUE(view->contextIsSetOnRenderer());
    EXPECT_TRUE(view->renderer()->qcOpenGLContext());
    EXPECT_EQ(view->renderer()->size(), (TRFloatSize { 64, 48 }));
    EXPECT_GT(view->renderer()->passCount(), passes);
    // Navigation raises the bail flag; nextFrame steps 1/60 s.
    EXPECT_FALSE(view->bailTimeWatcher());
    // Starting at 2.0, one step forward and one back must return to 2.0, which leaves 8 of the
    // document's 10 seconds.
    view->setTime(2.0);
    view->nextFrame();
    EXPECT_TRUE(view->bailTimeWatcher());
    EXPECT_DOUBLE_EQ(view->time(), 2.0 + 1.0 / 60);
    view->prevFrame();
    EXPECT_DOUBLE_EQ(view->time(), 2.0);
    EXPECT_DOUBLE_EQ(view->timeRemaining(), 8.0);
    view->removeFromSuperview();
    view->cleanup();
    EXPECT_FALSE(view->renderer());
}

TEST(TRTavoloLayer, TheFirstDrawStartsTheShowAtZeroAndTheLayerStaysAsynchronous)
{
    GL_REQUIRE_CONTEXT();
    TestLayers layers;
    fnd::Ref<TRTavoloLayer> layer = TRTavoloLayer::layerWithDocument(std::make_shared<Document>(60));
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->isAsynchronous());
    // The request is ignored: the layer must go on drawing with the display clock.
    layer->setAsynchronous(false);
    EXPECT_TRUE(layer->isAsynchronous());
    layer->setBounds(fnd::makeRect(0, 0, 64, 48));
    // A time other than zero is set first, so that the 0.0 after the first tick proves a restart
    // and not just an untouched default.
    layer->setTime(30);
    EXPECT_DOUBLE_EQ(layer->time(), 30);
    appkit::DisplayClock clock;
    clock.addLayer(layer);
    const uint64_t passes = layer->renderer()->passCount();
    // The first tick ties host time 100 to show time 0. The tick 1/60 s later must therefore read
    // 1/60 on the master clock, not 100 and a bit.
    clock.tick(100.0);
    EXPECT_TRUE(layer->masterClockIsSet());
    EXPECT_DOUBLE_EQ(layer->time(), 0.0);
    EXPECT_GT(layer->renderer()->passCount(), passes); // one synchronous frame per refresh
    EXPECT_EQ(layer->renderer()->size(), (TRFloatSize { 64, 48 }));
    const uint64_t afterFirst = layer->renderer()->passCount();
    clock.tick(100.0 + 1.0 / 60);
    EXPECT_GT(layer->renderer()->passCount(), afterFirst);
    EXPECT_NEAR(layer->renderer()->masterClock(), 1.0 / 60, 1e-9);
    // Navigation.
    layer->setTime(2.0);
    layer->nextFrame();
    EXPECT_DOUBLE_EQ(layer->time(), 2.0 + 1.0 / 60);
    layer->gotoEnd();
    EXPECT_DOUBLE_EQ(layer->time(), 60.0); // no sound: the root plug's main duration
    layer->gotoBeginning();
    EXPECT_DOUBLE_EQ(layer->time(), 0.0);
    clock.removeLayer(*layer);
    // Leaving the clock already takes the layer's context away, before cleanup is called.
    EXPECT_FALSE(layer->layerContext());
    layer->cleanup();
}

TEST(TRTavoloLayer, CleanupThenSetDocumentMakesARendererWithTheSurfaceAndTheMontageAtOnce)
{
    GL_REQUIRE_CONTEXT();
    TestLayers layers;
    fnd::Ref<TRTavoloLayer> layer = TRTavoloLayer::layerWithDocument(std::make_shared<Document>(10));
    layer->setBounds(fnd::makeRect(0, 0, 32, 24));
    appkit::DisplayClock clock;
    clock.addLayer(layer);
    clock.tick(1.0);
    ASSERT_TRUE(layer->layerContext());
    // The layer is cleaned up while still on the clock, so its surface outlives the renderer. The
    // new renderer can then get context, size and montage from setDocument alone, with no tick in
    // between.
    layer->cleanup();
    EXPECT_FALSE(layer->renderer());
    EXPECT_FALSE(layer->document());
    auto next = std::make_shared<Document>(20);
    layer->setDocument(next);
    ASSERT_TRUE(layer->renderer());
    EXPECT_EQ(layer->renderer()->montage().get(), next->montage().get());
    EXPECT_TRUE(layer->renderer()->qcOpenGLContext());
    EXPECT_EQ(layer->renderer()->size(), (TRFloatSize { 32, 24 }));
    // The cast gives the address of the protocol base inside the document, which is what the
    // delegate pointer holds and which may differ from the address of the whole object.
    EXPECT_EQ(layer->renderer()->assetManagementDelegate().get(), static_cast<MediaManagementProtocol*>(next.get()));
    const uint64_t passes = layer->renderer()->passCount();
    // The layer was never taken off the clock, so the next tick must draw through the new
    // renderer.
    clock.tick(1.0 + 1.0 / 60);
    EXPECT_GT(layer->renderer()->passCount(), passes);
    clock.removeLayer(*layer);
    layer->cleanup();
}

} // namespace
