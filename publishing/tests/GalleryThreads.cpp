// A core-services thread of the test's own.
#include "GalleryThreads.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"

#include <cstdio>
#include <deque>
#include <mutex>

namespace gallerytest {

namespace {
constexpr uint32_t kRunTask = 0x7A1;

// Made first on the thread, so that it ends last among the thread's own
// objects (its network engine among them): its end tells the thread is done.
struct ExitSignal {
    std::shared_ptr<std::promise<void>> ended;
    ~ExitSignal()
    {
        if (ended)
            ended->set_value();
    }
};
thread_local ExitSignal tExitSignal;
}

struct CoreThread::Queue {
    std::mutex mutex;
    std::deque<std::pair<std::function<void()>, std::shared_ptr<std::promise<void>>>> work;
};

CoreThread::CoreThread(const char* name)
    : thread_(XTRunLoopThread::createWithName(name)), target_(fnd::Dictionary::createMutable()),
      queue_(std::make_shared<Queue>())
{
    thread_->start();
    auto queue = queue_;
    thread_->addObjectSubscriber(target_, fnd::Selector("runTestWork:"), [queue](fnd::Object&, const fnd::Ref<XTMessage>&) {
        std::function<void()> work;
        std::shared_ptr<std::promise<void>> done;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            if (queue->work.empty())
                return;
            work = std::move(queue->work.front().first);
            done = std::move(queue->work.front().second);
            queue->work.pop_front();
        }
        work();
        done->set_value();
    }, kRunTask);
    auto ended = std::make_shared<std::promise<void>>();
    ended_ = ended->get_future().share();
    run([ended] { tExitSignal.ended = ended; });
}

CoreThread::~CoreThread()
{
    thread_->removeObjectSubscriber(target_, kRunTask);
    thread_->stop();
    // Waits for the thread's end, so nothing of it is torn down while the
    // next test, or the process's exit, runs.
    if (ended_.valid() && ended_.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        std::fprintf(stderr, "CoreThread: the thread did not end within 60 s\n");
}

std::shared_future<void> CoreThread::start(std::function<void()> work)
{
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> future = done->get_future().share();
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->work.emplace_back(std::move(work), std::move(done));
    }
    thread_->postMessage(XTMessage::createWithTarget(target_, kRunTask));
    return future;
}

bool CoreThread::run(std::function<void()> work, std::chrono::seconds limit)
{
    return wait(start(std::move(work)), limit);
}

bool CoreThread::wait(const std::shared_future<void>& done, std::chrono::seconds limit)
{
    // The caller's run loop turns meanwhile: the utilities do some of their
    // work on the main thread, as the host's main loop would run it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        fnd::RunLoop::current().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.02));
    }
    return true;
}

} // namespace gallerytest
