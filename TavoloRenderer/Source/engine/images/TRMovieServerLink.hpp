#pragma once
// TRMovieServerLink: the image manager's movie frame server (the
// TRMovieServer program of the renderer's bundle). Bound once per process,
// lazily, on a thread of its own when the first movie needs it, never on
// the caller's thread: the program is started over an inherited socket pair
// with the service stand-in's peer check and its hello waited for as the
// stand-in gives it (20 s). A launch that fails logs "Movie server not
// available\n"; a program that starts but never says hello leaves the link
// without a server, silently. Calls have the protocol's deadlines
// (configure 10 s, frame 2 s, release 5 s); a server that dies or misses
// one is gone for good (logged once) and the renderer never starts another.
// Errors: a launch that fails or a server that goes is logged (once) and
// answers null from then on.
// Ownership: process-wide, never destroyed; it keeps the proxy.
// Threads: thread-safe; calls are synchronous round trips on the caller's
// thread, one at a time (the proxy's turn); the state mutex is a leaf.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Task.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace ipc {
class Proxy;
}

class TR_EXPORT TRMovieServerLink final {
public:
    enum class State { Unbound, Binding, Bound, Unavailable };

    static TRMovieServerLink& shared();

    /// Starts binding on a thread of its own, the first time only.
    void bindInBackground();
    State state() const;
    /// The proxy while the server is bound and alive, else null.
    fnd::Ref<ipc::Proxy> proxy();

    /// configureMovieAtPath:forSize:andKey:; none when there is no server
    /// or the call was not delivered.
    std::optional<bool> configureMovie(const std::string& path, float width, float height, const std::string& key);
    /// imageFromMovieForKey:atTime: (the reply, or null).
    fnd::Ref<fnd::Dictionary> imageFromMovie(const std::string& key, double seconds);
    /// releaseStuffForKey:
    void releaseStuff(const std::string& key);

    // For tests.
    /// Waits (at most `seconds`) until binding has ended; its state.
    State waitUntilSettled(double seconds);
    /// Forgets the server (ending a live one) and binds `program` next (empty: the bundle's).
    void resetForTesting(const std::string& program);
    /// The server's task, when one was started.
    fnd::Ref<fnd::Task> task() const;

private:
    TRMovieServerLink() = default;
    void bind(uint64_t generation);
    // Turns an undelivered call into the server's end (logged once).
    void noteUndelivered(const fnd::Ref<ipc::Proxy>& proxy);

    mutable std::mutex mMutex; // leaf: guards what follows
    std::condition_variable mSettled;
    State mState = State::Unbound;
    uint64_t mGeneration = 0;
    std::string mProgram; // empty: the bundle's TRMovieServer
    fnd::Ref<ipc::Proxy> mProxy;
    fnd::Ref<fnd::Task> mTask;
    bool mDeathLogged = false;
};
