// The beat lock, the analysis threads and their handshake with the run.
#include "TavoloProducer/authoring/beats/TPBeatAnalysis.hpp"

#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/Thread.hpp"

#include <algorithm>

namespace {

// A deadline long enough to mean "no limit", short enough that adding it to
// a clock's now cannot overflow.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(24 * 365);

// A negative deadline becomes 0, which turns a wait into a single check of its condition.
std::chrono::milliseconds bounded(std::chrono::milliseconds deadline)
{
    return std::clamp(deadline, std::chrono::milliseconds(0), kLongestWait);
}

// Clamps first, so a logged or Date-based deadline agrees with the steady-clock waits: 1500 ms
// gives 1.5, -5 ms gives 0.
double seconds(std::chrono::milliseconds deadline)
{
    return std::chrono::duration<double>(bounded(deadline)).count();
}

/// Runs its function when the scope ends, however it ends.
template <class F> struct AtExit {
    F run;
    ~AtExit() { run(); }
};
// Lets the type of a lambda be deduced from the braces, as in analyse.
template <class F> AtExit(F) -> AtExit<F>;

} // namespace

// One mutex serves all controllers, so two threads asking at once get the same object. It must be
// owned by a shared_ptr, because start calls shared_from_this.
std::shared_ptr<TPBeatAnalysis> TPBeatAnalysis::of(TPAuthoringController& controller)
{
    static std::mutex making;
    std::lock_guard held(making);
    if (!controller.mBeatAnalysis)
        controller.mBeatAnalysis = std::make_shared<TPBeatAnalysis>();
    return controller.mBeatAnalysis;
}

// Answers true once the new thread has taken beatLock_, so that a later lockBefore waits for the
// analysis instead of slipping in ahead of it.
bool TPBeatAnalysis::start(const fnd::Dictionary* options, std::vector<fnd::String> paths,
    std::chrono::milliseconds deadline)
{
    // The run goes on changing its options: the thread reads a copy of its own.
    fnd::Ref<fnd::Dictionary> copied = options
        ? fnd::dynamicRefCast<fnd::Dictionary>(options->copy())
        : fnd::Ref<fnd::Dictionary>();
    // Shared with the thread because start may time out and return first; the thread still writes
    // to it later.
    auto handshake = std::make_shared<Handshake>();
    SongAnalyser analyser;
    {
        std::lock_guard held(stateLock_);
        // Counted before the thread exists, so a waitUntilIdle right after start cannot miss it.
        // The analyser is copied under the same lock and stays fixed for this run.
        ++running_;
        analyser = analyser_;
    }
    // The thread's own reference keeps this object alive even if the controller goes away.
    auto self = shared_from_this();
    auto thread = fnd::Thread::detach(
        [self, copied, paths = std::move(paths), analyser, handshake] {
            self->analyse(copied.get(), paths, analyser, *handshake);
        },
        fnd::String(kThreadName));
    // Without a thread analyse never runs its exit step, so the count is taken back here.
    if (!thread) {
        finishRun();
        fnd::log("WendlowSlideshow Authoring: no thread for the beat analysis; beat alignment "
                 "uses the stored beats only");
        return false;
    }
    bool holding;
    {
        std::unique_lock held(stateLock_);
        holding
            = stateChanged_.wait_until(held, std::chrono::steady_clock::now() + bounded(deadline),
                [&] { return handshake->holding; });
    }
    // The thread is not cancelled: it keeps waiting for beatLock_ and analyses its songs once it
    // gets it.
    if (!holding)
        fnd::log("WendlowSlideshow Authoring: the beat analysis did not start within %g s (an "
                 "earlier one still runs); the run goes on without waiting for it",
            seconds(deadline));
    return holding;
}

void TPBeatAnalysis::analyse(const fnd::Dictionary* options, const std::vector<fnd::String>& paths,
    const SongAnalyser& analyser, Handshake& handshake)
{
    // Declared first, hence destroyed last: beatLock_ is already released when the count drops,
    // also when an exception unwinds the scope.
    AtExit ended { [this] { finishRun(); } };
    // The style's own songs come with their beats; they are not analysed.
    const auto styles = TPStyleManager::sharedManager();
    const auto ownSongs = styles
        ? styles->songPathsForStyleID(TPAuthoringUtilities::styleFromOptions(options))
        : fnd::Ref<fnd::Array>();
    const auto songs = analyser ? nullptr : TPSongManager::sharedManager();

    // Waits without limit, so analyses run one at a time. stateLock_ is taken inside beatLock_
    // here; taking them the other way round elsewhere could deadlock.
    std::lock_guard beats(beatLock_);
    {
        std::lock_guard held(stateLock_);
        handshake.holding = true;
    }
    stateChanged_.notify_all();
    for (const fnd::String& path : paths) {
        if (ownSongs && ownSongs->containsObject(fnd::Value(path)))
            continue;
        // The answer is not used: the manager stores the beats it finds.
        if (analyser)
            analyser(path);
        else
            (void)songs->beatsForSongAtPath(path, nullptr, nullptr);
    }
}

void TPBeatAnalysis::finishRun()
{
    {
        std::lock_guard held(stateLock_);
        // Only the last run to end clears gaveUp_: with two running, going from 2 to 1 keeps it
        // and from 1 to 0 resets it, so later callers wait again.
        if (--running_ == 0)
            gaveUp_ = false;
    }
    stateChanged_.notify_all();
}

// Answers an owning lock, or an empty one on failure. After one call has waited out its deadline
// during an analysis, later calls only try the lock: with 2000 ms the first costs 2 s and the next
// ones return at once.
std::unique_lock<fnd::RecursiveLock> TPBeatAnalysis::lockBefore(
    std::chrono::milliseconds deadline, bool* firstExpiry)
{
    if (firstExpiry)
        *firstExpiry = false;
    bool waited;
    {
        std::lock_guard held(stateLock_);
        waited = !gaveUp_;
    }
    // The lock is already held at this point, so it is adopted; locking again would leave the
    // recursive lock held once after release.
    if (waited ? beatLock_.lockBefore(fnd::Date::dateWithTimeIntervalSinceNow(seconds(deadline)))
               : beatLock_.tryLock())
        return std::unique_lock(beatLock_, std::adopt_lock);
    if (waited) {
        if (firstExpiry)
            *firstExpiry = true;
        std::lock_guard held(stateLock_);
        // Set only while an analysis runs, since it is the end of a run that clears the flag.
        if (running_ > 0)
            gaveUp_ = true;
    }
    return {};
}

// Threads still queueing for beatLock_ count as running too. False means the deadline passed
// first.
bool TPBeatAnalysis::waitUntilIdle(std::chrono::milliseconds deadline)
{
    std::unique_lock held(stateLock_);
    return stateChanged_.wait_until(
        held, std::chrono::steady_clock::now() + bounded(deadline), [&] { return running_ == 0; });
}

size_t TPBeatAnalysis::runningCount() const
{
    std::lock_guard held(stateLock_);
    return running_;
}

// Affects later starts only; an empty analyser sends them back to the song manager.
void TPBeatAnalysis::setSongAnalyser(SongAnalyser analyser)
{
    std::lock_guard held(stateLock_);
    analyser_ = std::move(analyser);
}
