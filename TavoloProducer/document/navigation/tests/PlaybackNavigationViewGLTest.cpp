// The producer's playback navigation on the renderer's real playback view
// (off screen, on llvmpipe): a producer document plays in the view, the
// time watcher reads the view's own bail flag, and moving the time by hand
// on the view ends the watcher without a pause.

#include "TavoloProducer/document/navigation/TPPlaybackNavigation.hpp"

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/view/TRTavoloView.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include "appkit/Window.hpp"
#include "platform/opengl/tests/GLTestSupport.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A show of three containers of 4 s in one serial layer.
fnd::Ref<TPLayer> threeContainers(TPDocument& document)
{
    auto layer = TPLayer::layer();
    document.addLayer(layer);
    for (int i = 0; i < 3; ++i) {
        auto container = TPEffectContainer::effectContainer();
        container->addEffect(TPEffect::effectWithEffectID(fnd::String("Any")));
        container->setDuration(4);
        layer->addEffectContainer(container);
    }
    return layer;
}

struct ShownView {
    fnd::Ref<TRTavoloView> view;
    fnd::Ref<appkit::Window> window;
    explicit ShownView(fnd::Ref<TPDocument> document)
    {
        // The producer's document itself, held by its own count; no sound.
        view = TRTavoloView::create(fnd::makeRect(0, 0, 64, 48), std::move(document), true, false);
        if (!view)
            return;
        window = appkit::Window::create(fnd::makeRect(0, 0, 100, 100), 0, 0, false);
        window->contentView()->addSubview(view);
        view->display();
    }
    ~ShownView()
    {
        if (!view)
            return;
        view->pause();
        view->removeFromSuperview();
        view->cleanup();
    }
};

} // namespace

TEST(PlaybackNavigationOnTheView, TheDocumentPlaysInTheViewAndTheWatcherPausesItPastTheStop)
{
    GL_REQUIRE_CONTEXT();
    ProducerTestHost host;
    auto layer = threeContainers(*host.doc);
    ShownView shown(host.doc);
    ASSERT_TRUE(shown.view);
    TRTavoloView& view = *shown.view;
    EXPECT_EQ(view.document().get(), static_cast<TCPlaybackDocument*>(host.doc.get()));
    ASSERT_TRUE(view.renderer());
    EXPECT_EQ(view.renderer()->montage().get(), host.doc->montage().get());
    EXPECT_EQ(tpnavigation::documentOf(view).get(), host.doc.get());

    // Play the second container from its start to 0.1 s in; the watcher,
    // on its own thread, pauses the view once the show time has passed it.
    const auto& containers = layer->effectContainers();
    const double stop = containers[1]->startTime() + 0.00001 + 0.1;
    tpnavigation::moveToEffectContainer(view, *containers[1], 0, 0.1, false);
    EXPECT_TRUE(view.isPlaying());
    ASSERT_TRUE(lumtest::eventually([&] { return !view.isPlaying(); }, 60s));
    EXPECT_GT(view.time(), stop);

    // Next and previous jump through the view's time, nothing plays.
    view.setTime(containers[2]->startTime() + 1);
    tpnavigation::moveToNextEffectContainer(view);
    EXPECT_DOUBLE_EQ(view.time(), containers[0]->startTime() + 0.00001);
    tpnavigation::moveToPreviousEffectContainer(view);
    EXPECT_DOUBLE_EQ(view.time(), containers[2]->startTime() + 0.00001 + containers[2]->introTransitionDuration());
    EXPECT_FALSE(view.isPlaying());
}

TEST(PlaybackNavigationOnTheView, MovingTheTimeByHandEndsTheWatcherWithoutAPause)
{
    GL_REQUIRE_CONTEXT();
    ProducerTestHost host;
    auto layer = threeContainers(*host.doc);
    ShownView shown(host.doc);
    ASSERT_TRUE(shown.view);
    TRTavoloView& view = *shown.view;
    const auto& containers = layer->effectContainers();

    // A blocking move far beyond the show, on a thread of the test's so its end is seen.
    std::atomic<bool> ended { false };
    std::thread mover([&] {
        tpnavigation::moveToEffectContainer(view, *containers[0], 0, 1000, true);
        ended = true;
    });
    // The move has started the view and lowered the bail flag: its watcher runs.
    const bool watching = lumtest::eventually([&] { return view.isPlaying() && !view.bailTimeWatcher(); }, 60s);
    view.setTime(2.5); // the user moves the time
    const bool stopped = lumtest::eventually([&] { return ended.load(); }, 60s);
    const bool stillPlaying = view.isPlaying();
    if (!stopped)
        view.pause(); // ends a watcher that missed the move
    mover.join();
    EXPECT_TRUE(watching);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(stillPlaying); // the watcher ended without pausing
}
