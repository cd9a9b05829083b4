// The movie frame server's binding, its calls and its end.

#include "TavoloRenderer/Source/engine/images/TRMovieServerLink.hpp"

#include "TavoloRenderer/Source/descriptions/TRRendererResources.hpp"

#include "services/protocols/ServiceProtocols.hpp"

#include "fnd/BoxedValue.hpp"
#include "fnd/Log.hpp"
#include "fnd/Thread.hpp"
#include "ipc/Proxy.hpp"

#include <chrono>

// Keeps the process's one connection to the program that decodes movies elsewhere, and turns its
// failures into empty answers. The state goes from Unbound to Binding on the first request, then
// to Bound or Unavailable when the background launch ends. Calls fetch the proxy under the mutex
// and make their round trip after letting it go, so a slow server does not block readers of the
// state. A call that was not delivered leads back to the proxy check, which retires a dead server.
// A generation number keeps a launch begun before a reset from storing its result.
TRMovieServerLink& TRMovieServerLink::shared()
{
    static auto* link = new TRMovieServerLink();
    return *link;
}

void TRMovieServerLink::bindInBackground()
{
    uint64_t generation;
    {
        std::lock_guard guard(mMutex);
        // Test and change happen under one lock, so of several callers arriving together one
        // starts the thread and the others return.
        if (mState != State::Unbound)
            return;
        mState = State::Binding;
        generation = mGeneration;
    }
    auto thread = fnd::Thread::detach([this, generation] { bind(generation); }, fnd::String("TRMovieServer binding"));
    // Without a thread bind() never runs, so the state is settled here; otherwise it would stay
    // Binding and waiters would sit out their time.
    if (!thread) {
        std::lock_guard guard(mMutex);
        if (generation == mGeneration)
            mState = State::Unavailable;
        mSettled.notify_all();
        fnd::log("Movie server not available\n");
    }
}

void TRMovieServerLink::bind(uint64_t generation)
{
    std::string program;
    {
        // The name is copied so that the launch, which can take long, runs without the mutex.
        std::lock_guard guard(mMutex);
        program = mProgram;
    }
    if (program.empty())
        program = std::string(TRRendererResourcePath(fnd::String("TRMovieServer"), fnd::String()).utf8());
    ipc::Launched launched;
    if (!program.empty())
        launched = ipc::launchService(fnd::String(program), services::movieFrameProtocol());
    if (!launched.task)
        fnd::log("Movie server not available\n");
    // Held from the generation check through the assignments, so that a reset cannot slip in
    // between and be overwritten by this result.
    std::lock_guard guard(mMutex);
    if (generation != mGeneration)
        return; // reset meanwhile; the launched proxy goes with this scope
    mTask = launched.task;
    mProxy = launched.proxy;
    // The proxy decides, not the task: a program that started without yielding a proxy still
    // counts as Unavailable.
    mState = mProxy ? State::Bound : State::Unavailable;
    mSettled.notify_all();
}

TRMovieServerLink::State TRMovieServerLink::state() const
{
    std::lock_guard guard(mMutex);
    return mState;
}

fnd::Ref<ipc::Proxy> TRMovieServerLink::proxy()
{
    bool logDeath = false;
    {
        std::lock_guard guard(mMutex);
        if (mState != State::Bound || !mProxy)
            return nullptr;
        // Validity is asked at each fetch, so a server's death is noticed here at the next use.
        // The state then becomes Unavailable, later calls stop at the check above, and the message
        // is not repeated.
        if (mProxy->isValid())
            return mProxy;
        logDeath = !mDeathLogged;
        mDeathLogged = true;
        mState = State::Unavailable;
    }
    if (logDeath)
        fnd::log("TRImageManager: the movie server is gone; its movies keep their last picture\n");
    return nullptr;
}

void TRMovieServerLink::noteUndelivered(const fnd::Ref<ipc::Proxy>& proxy)
{
    // While the proxy is still valid the state stays Bound and the next call tries again. The
    // explicit this-> is needed because the parameter hides the method of the same name.
    if (!proxy->isValid())
        (void)this->proxy(); // logs the end once
}

std::optional<bool> TRMovieServerLink::configureMovie(const std::string& path, float width, float height, const std::string& key)
{
    fnd::Ref<ipc::Proxy> server = proxy();
    if (!server)
        return std::nullopt;
    auto size = fnd::BoxedValue::valueWithSize(fnd::makeSize(width, height));
    ipc::Reply reply = server->call("configureMovieAtPath:forSize:andKey:",
        { fnd::Value(fnd::String(path)), fnd::Value(size), fnd::Value(fnd::String(key)) });
    // Empty means the question got no answer, which is distinct from a delivered NO.
    if (!reply.delivered) {
        noteUndelivered(server);
        return std::nullopt;
    }
    return reply.result.boolValue();
}

fnd::Ref<fnd::Dictionary> TRMovieServerLink::imageFromMovie(const std::string& key, double seconds)
{
    fnd::Ref<ipc::Proxy> server = proxy();
    if (!server)
        return nullptr;
    ipc::Reply reply = server->call("imageFromMovieForKey:atTime:", { fnd::Value(fnd::String(key)), fnd::Value(seconds) });
    if (!reply.delivered) {
        noteUndelivered(server);
        return nullptr;
    }
    return reply.result.asDictionary();
}

void TRMovieServerLink::releaseStuff(const std::string& key)
{
    if (fnd::Ref<ipc::Proxy> server = proxy()) {
        ipc::Reply reply = server->call("releaseStuffForKey:", { fnd::Value(fnd::String(key)) });
        if (!reply.delivered)
            noteUndelivered(server);
    }
}

TRMovieServerLink::State TRMovieServerLink::waitUntilSettled(double seconds)
{
    std::unique_lock lock(mMutex);
    // Unbound satisfies the condition too, so a link that was never asked to bind returns at once.
    // When the time runs out the result is still Binding.
    mSettled.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return mState != State::Binding; });
    return mState;
}

void TRMovieServerLink::resetForTesting(const std::string& program)
{
    fnd::Ref<ipc::Proxy> old;
    {
        std::lock_guard guard(mMutex);
        // A bind() under way carries the old number, say 0 against 1 now, and drops what it
        // launched.
        ++mGeneration;
        old = std::move(mProxy);
        mTask = nullptr;
        mProgram = program;
        mState = State::Unbound;
        mDeathLogged = false;
    }
    // The old proxy ends its server when it goes (outside the mutex).
}

fnd::Ref<fnd::Task> TRMovieServerLink::task() const
{
    std::lock_guard guard(mMutex);
    return mTask;
}
