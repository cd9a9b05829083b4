/*
 * Exercises playback navigation against a fake view whose clock moves only when a test moves it.
 * Moves set the view's time and may start it playing; a watcher then waits for the clock to pass a
 * stop time and pauses the view, unless the bail flag or a newer move's generation ends it first.
 * The fake view's atomics are shared between the test thread and the watcher or clock threads, so
 * the tests poll or join before checking results. The last test covers layer-relative time and
 * wrapping between containers.
 */
#include "TavoloProducer/document/navigation/TPPlaybackNavigation.hpp"

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/document/document/TPDocumentKeys.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"

#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A playback view over a clock the test moves; it raises the bail flag on
// every time change, start and pause, as a real view does.
class FakeView final : public fnd::Object, public TPPlaybackView {
public:
    explicit FakeView(fnd::Ref<TPDocument> document) : mDocument(std::move(document)) { }
    std::shared_ptr<TCPlaybackDocument> document() const override { return TCSharePlaybackDocument(mDocument); }
    fnd::Object& playbackViewObject() override { return *this; }
    double time() const override { return mTime.load(); }
    void setTime(double seconds) override
    {
        // Raised before the time is stored, so a watcher that sees the new time finds the flag
        // already up.
        raiseBailTimeWatcher();
        mTime.store(seconds);
    }
    bool isPlaying() const override { return mPlaying.load(); }
    void play() override
    {
        raiseBailTimeWatcher();
        mPlaying.store(true);
        ++plays;
    }
    void pause() override
    {
        raiseBailTimeWatcher();
        mPlaying.store(false);
        // Counted after the playing state is cleared: once a test sees the count rise, isPlaying()
        // is already false.
        ++pauses;
    }
    /// The clock running on by itself: no user action.
    void advance(double seconds) { mTime.store(mTime.load() + seconds); }

    std::atomic<int> plays { 0 }, pauses { 0 };

private:
    fnd::Ref<TPDocument> mDocument;
    std::atomic<double> mTime { 0 };
    std::atomic<bool> mPlaying { false };
};

fnd::Ref<TPEffectContainer> containerAt(double start)
{
    auto container = TPEffectContainer::effectContainer();
    container->setStartTime(start);
    return container;
}

} // namespace

TEST(PlaybackNavigation, AJumpSetsTheTimeWithoutPlaying)
{
    ProducerTestHost host;
    auto view = fnd::make<FakeView>(host.doc);
    tpnavigation::moveToEffectContainer(*view, *containerAt(10), -1, 2, false);
    // The container's start 10, plus the offset 0.00001, plus 2 s into it.
    EXPECT_DOUBLE_EQ(view->time(), 12.00001);
    EXPECT_FALSE(view->isPlaying());
    EXPECT_EQ(view->plays, 0);
}

TEST(PlaybackNavigation, TheWatcherPausesOnlyWhatItStarted)
{
    ProducerTestHost host;
    auto view = fnd::make<FakeView>(host.doc);
    tpnavigation::moveToEffectContainer(*view, *containerAt(10), 1, 5, false);
    // One second of lead-in before the start: 10 - 1 = 9. The stop is 10 + 0.00001 + 5 = 15.00001.
    EXPECT_DOUBLE_EQ(view->time(), 9);
    EXPECT_TRUE(view->isPlaying());
    view->advance(6); // 15: not yet past 15.00001
    view->advance(0.5);
    EXPECT_TRUE(lumtest::eventually([&] { return view->pauses.load() == 1; }));
    EXPECT_FALSE(view->isPlaying());

    // Already playing: the watcher ends without pausing (blocking here).
    view->play();
    // The blocking move below holds this thread, so another one has to run the clock. The time
    // stands at 15.5 until the move sets it to 9; then 9 + 7 = 16 passes the stop.
    std::thread clock([&] {
        lumtest::eventually([&] { return view->time() == 9; });
        view->advance(7);
    });
    tpnavigation::moveToEffectContainer(*view, *containerAt(10), 1, 5, true);
    clock.join();
    // Still the one pause from the first half.
    EXPECT_EQ(view->pauses, 1);
    EXPECT_TRUE(view->isPlaying());
}

TEST(PlaybackNavigation, AManualMoveOrALaterMoveEndsTheWatcherWithoutAPause)
{
    ProducerTestHost host;
    auto view = fnd::make<FakeView>(host.doc);
    std::atomic<bool> ended { false };
    // A move's watcher run on a thread of the test's, so its end is observable.
    view->setTime(9);
    view->play();
    const uint64_t generation = view->beginMove();
    // setTime() and play() above raised the flag; left up, it would end the watcher at once.
    view->setBailTimeWatcher(false);
    std::thread watcher([&, generation] {
        tpnavigation::watchTime(*view, 15.00001, false, generation);
        ended = true;
    });
    // 3 lies before the stop, so only the raised flag can end the watcher.
    view->setTime(3); // the user moves the time
    watcher.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(view->pauses, 0);

    // A watcher of an earlier move never pauses a later one.
    const uint64_t old = view->beginMove();
    view->setBailTimeWatcher(false);
    view->beginMove();
    view->setBailTimeWatcher(false);
    view->setTime(20);
    // The time is past the stop and the flag is down again, so only the outdated generation keeps
    // this watcher from pausing.
    view->setBailTimeWatcher(false);
    tpnavigation::watchTime(*view, 15.00001, false, old);
    EXPECT_EQ(view->pauses, 0);
}

TEST(PlaybackNavigation, RelativeTimesAndSteppingThroughTheMainLayer)
{
    ProducerTestHost host;
    auto layer = TPLayer::layer();
    host.doc->addLayer(layer);
    for (double seconds : { 4.0, 4.0, 4.0 }) {
        auto container = TPEffectContainer::effectContainer();
        container->addEffect(TPEffect::effectWithEffectID(fnd::String("Any")));
        container->setDuration(seconds);
        layer->addEffectContainer(container);
    }
    auto view = fnd::make<FakeView>(host.doc);
    auto looped = TPLayer::layer();
    looped->setTimeIn(2);
    looped->setDuration(5);
    view->setTime(20);
    host.doc->setDocumentAttribute(fnd::Value(int64_t { 2 }), kTPDocumentLoopingModeKey);
    // The looped layer's span is its time in plus its duration, 2 + 5 = 7, and 20 - 2 * 7 = 6.
    EXPECT_DOUBLE_EQ(tpnavigation::relativeTimeForLayer(*view, *looped), 6); // 20 modulo 7
    host.doc->setDocumentAttribute(fnd::Value(int64_t { 0 }), kTPDocumentLoopingModeKey);
    EXPECT_DOUBLE_EQ(tpnavigation::relativeTimeForLayer(*view, *looped), tpnavigation::relativeTime(*view));

    // From the last container, next wraps to the first; previous from the first to the last.
    const auto& containers = layer->effectContainers();
    // One second into the last of the three containers, so the next one has to wrap.
    view->setTime(containers[2]->startTime() + 1);
    tpnavigation::moveToNextEffectContainer(*view);
    EXPECT_DOUBLE_EQ(view->time(), containers[0]->startTime() + 0.00001);
    tpnavigation::moveToPreviousEffectContainer(*view);
    EXPECT_DOUBLE_EQ(view->time(), containers[2]->startTime() + 0.00001 + containers[2]->introTransitionDuration());
    EXPECT_FALSE(view->isPlaying());
}
