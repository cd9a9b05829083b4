// lumetra-demo: a small host of the core services. Loading Corwick has run
// XTCoreInit (the main thread object, the message hub and the general and
// proxy threads); the demo then starts a worker thread that subscribes to a
// named message, sends that message through the hub and waits for the reply,
// lets the cron fire a job on the worker, lists the threads, renders a
// photograph and a DNG master through the image engine (EngineRenderDemo.cpp),
// exports a slideshow movie (slideshow/SlideshowDemo.cpp), and stops the
// threads before it exits. Standard output is line-buffered so
// that it survives a pipe or a log file, and flushed before the exit.

#include "EngineRenderDemo.hpp"
#include "SlideshowDemo.hpp"
#include "corwick/threads/XTCron.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThread.hpp"
#include "corwick/threads/XTThreadMessages.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/RunLoop.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

// The worker's receiver: its registered methods are what the subscriptions call.
class Greeter : public fnd::Object {
    FND_CLASS(Greeter, fnd::Object)
    void greet(const fnd::Ref<XTMessage>& message)
    {
        auto payload = fnd::Dictionary::createMutable();
        auto here = XTThread::currentThread();
        payload->setObject(fnd::String::format("Hello from %@", here->name()), "Reply");
        message->replyWithPayload(payload);
    }
    void tick(const fnd::Ref<XTMessage>&) { ticked.store(true); }
    std::atomic<bool> ticked { false };
};

void setUpGreeter(fnd::ClassBuilder<Greeter>& builder)
{
    builder.method("greet:", &Greeter::greet);
    builder.method("tick:", &Greeter::tick);
}

// Serves the main thread's messages while waiting (bounded) for `done`.
bool waitFor(const std::function<bool()>& done, double seconds = 5.0)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        fnd::RunLoop::main().runMode(
            fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.01));
    }
    return true;
}

bool stopAndWait(const fnd::Ref<XTThread>& thread)
{
    thread->stop();
    return waitFor(
        [&] { return thread->state() >= kXTThreadStateStopping && !thread->OSThread(); });
}

void printThreads(const fnd::Ref<XTThread>& main)
{
    auto request
        = XTMessage::createWithCategory(kXTCategoryThreadControl, kXTThreadControlListThreads);
    main->sendMessageSynch(request); // answered by the hub
    auto threads = request->payload()->objectForKey(kXTThreadListKey).as<fnd::Array>();
    std::printf("Threads:\n");
    for (size_t i = 0; threads && i < threads->count(); ++i) {
        auto info = threads->objectAtIndex(i).as<fnd::Dictionary>();
        const auto state = XTThreadStateName(info->objectForKey("XT_ThreadStateKey").intValue());
        std::printf("  %2d  %-32s %s\n", info->objectForKey("XT_ThreadIDKey").intValue(),
            info->objectForKey("XT_ThreadNameKey").asString().str().c_str(),
            state ? state->str().c_str() : "?");
    }
}

} // namespace

FND_DEFINE_CLASS(Greeter, setUpGreeter)

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The slideshow's effect library (written at build time) is the engine's
    // user library for this run: set before anything reads the library folders.
    std::error_code noLibrary;
    if (std::filesystem::is_directory(std::filesystem::path(LUMETRA_DEMO_LIBRARY) / "WendlowSlideshow", noLibrary))
        ::setenv("XDG_DATA_HOME", LUMETRA_DEMO_LIBRARY, 1);
    std::printf("Lumetra core services demo\n");
    auto main = XTThread::mainThread();
    const uint32_t category = XTMessage::registerMessageCategoryForName("LumetraDemoCategory");
    const uint32_t greeting = XTMessage::registerMessageTaskForName("Greeting", category);
    const uint32_t tick = XTMessage::registerMessageTaskForName("Tick", category);

    // A worker thread that announces both codes to the hub.
    auto worker = XTThread::createWithName("Demo Worker");
    auto greeter = fnd::make<Greeter>();
    worker->addSubscriber(greeter, fnd::Selector("greet:"), category, greeting);
    worker->addSubscriber(greeter, fnd::Selector("tick:"), category, tick);
    worker->start();

    // A synchronous round trip through the hub.
    auto hello = XTMessage::createWithCategory(category, greeting);
    main->sendMessageSynch(hello);
    std::printf("Sent \"Greeting\" through the hub; reply: %s (result 0x%08X)\n",
        hello->payload()->objectForKey("Reply").asString().str().c_str(), hello->errorCode());

    // The hub starts the cron on request; a one-shot job sends "Tick" to the worker.
    main->sendMessage(XTMessage::createWithCategory(kXTCategoryMessageHub, kXTMHTaskCreateCron));
    const bool cronUp = waitFor([] { return XTCron::isCronEnabled(); });
    auto job = XTCronJob::createWithFireInterval(
        0.05, false, "demo tick", XTMessage::createWithCategory(category, tick));
    job->registerCronJob();
    const bool fired = cronUp && waitFor([&] { return greeter->ticked.load(); });
    std::printf("Cron job \"demo tick\" %s\n", fired ? "fired on Demo Worker" : "did not fire");

    printThreads(main);

    const bool rendered = runEngineRenderDemo(LUMETRA_DEMO_OUTPUT, LUMETRA_DEMO_PHOTOS);
    const bool exported = demo::runSlideshowDemo(LUMETRA_DEMO_OUTPUT, LUMETRA_DEMO_PHOTOS, LUMETRA_DEMO_LIBRARY);

    // Stop the threads before leaving: the worker, then the core services'.
    bool stopped = stopAndWait(worker);
    for (auto thread : { XTThread::generalThread(), XTThread::proxyThread() })
        stopped = stopAndWait(thread) && stopped;
    fnd::Ref<XTThread> hub = fnd::Ref<XTThread>::retain(XTMessageHub::hub());
    stopped = stopAndWait(hub) && stopped;
    std::printf(stopped ? "Threads stopped.\n" : "Some threads did not stop in time.\n");
    const bool ok = fired && rendered && exported && stopped;
    std::printf(ok ? "Demo done.\n" : "Demo FAILED: see the lines above.\n");
    std::fflush(stdout);
    return ok ? 0 : 1;
}
