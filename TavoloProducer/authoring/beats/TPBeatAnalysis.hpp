#pragma once
// TPBeatAnalysis: the beat lock of one authoring controller and the threads
// that analyse a run's songs under it. A run starts one detached, named
// thread (start). The thread reads the run's style, takes the beat lock,
// asks the song manager for the beats of every path that is not one of the
// style's own songs (the manager analyses and stores those it has none
// for), and releases the lock after the last one. start returns once the
// thread signals that it holds the lock, so a beat reading of the run
// (lockBefore) comes after the analysis; every wait is bounded by a
// deadline, so a hanging analysis costs the run its beat alignment, never
// its progress.
// Ownership: the controller and every running thread share the object
// (std::shared_ptr); a thread also holds its own copy of the options and
// paths and the shared song manager, so it outlives nothing it uses.
// Threads: thread-safe. The beat lock is recursive and is released by the
// thread that took it. The state lock guards the running count, the
// handshakes, the expired-wait flag and the song analyser; it is held only
// for those fields, never across an analysis, a log line or the beat
// lock's wait.

#include "fnd/Dictionary.hpp"
#include "fnd/Lock.hpp"
#include "fnd/String.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TPAuthoringController;

class TPBeatAnalysis : public std::enable_shared_from_this<TPBeatAnalysis> {
public:
    /// The analysis of one song path; null means the shared song manager's
    /// beatsForSongAtPath without progress callback.
    using SongAnalyser = std::function<void(const fnd::String& path)>;
    /// The name of every analysis thread.
    static constexpr const char* kThreadName = "Authoring beat analysis";

    /// The controller's analysis state, made on first use.
    static std::shared_ptr<TPBeatAnalysis> of(TPAuthoringController& controller);

    /// Starts one analysis thread over `paths` with (a copy of) `options`
    /// and waits until it holds the beat lock. NO, with one log line, when no
    /// thread could be started or it did not take the lock within `deadline`
    /// (an earlier analysis still holding it); the thread then goes on alone.
    bool start(const fnd::Dictionary* options, std::vector<fnd::String> paths,
        std::chrono::milliseconds deadline);

    /// The beat lock, taken within `deadline`; an empty lock when it did not
    /// come. Once a wait has expired, later ones only try the lock until the
    /// analysis threads then running have ended, so that a hanging analysis
    /// costs the deadline once, not once per layer. `firstExpiry` tells
    /// whether this call is the one whose wait expired.
    std::unique_lock<fnd::RecursiveLock> lockBefore(
        std::chrono::milliseconds deadline, bool* firstExpiry = nullptr);

    /// Waits, at most `deadline`, until no analysis thread runs; YES when none does.
    bool waitUntilIdle(std::chrono::milliseconds deadline);
    /// Analysis threads started and not yet ended.
    size_t runningCount() const;

    /// Replaces the analysis of a song for the threads started from now on.
    void setSongAnalyser(SongAnalyser analyser);

    TPBeatAnalysis() = default;
    TPBeatAnalysis(const TPBeatAnalysis&) = delete;
    TPBeatAnalysis& operator=(const TPBeatAnalysis&) = delete;

private:
    /// One run's signal: set, under the state lock, once its thread holds the beat lock.
    struct Handshake {
        bool holding = false;
    };

    void analyse(const fnd::Dictionary* options, const std::vector<fnd::String>& paths,
        const SongAnalyser& analyser, Handshake& handshake);
    void finishRun();

    fnd::RecursiveLock beatLock_; // the controller's beat lock
    mutable std::mutex stateLock_;
    std::condition_variable stateChanged_; // a handshake set or a thread ended
    size_t running_ = 0; // guarded by stateLock_
    bool gaveUp_ = false; // a wait expired while threads ran; guarded by stateLock_
    SongAnalyser analyser_; // guarded by stateLock_
};
