// The per-thread libcurl multi handle on the run loop.

#include "net/detail/NetEngine.hpp"

#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Timer.hpp"
#include "net/URLConnection.hpp"

#include <openssl/crypto.h>

#include <memory>
#include <mutex>
#include <sys/epoll.h>
#include <unordered_map>
#include <vector>

namespace net::detail {

namespace {

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

struct Engine::Impl {
    CURLM* multi = nullptr;
    fnd::Ref<fnd::RunLoop> loop;
    fnd::Ref<fnd::Timer> timer;
    std::unordered_map<CURL*, EngineClient*> clients;
    int actionDepth = 0;
    std::vector<std::pair<CURL*, EngineClient*>> pendingAdds;
    std::vector<std::pair<CURL*, std::function<void()>>> pendingDiscards;
    std::shared_ptr<EngineLife> life = std::make_shared<EngineLife>();

    void addNow(CURL* easy, EngineClient* client)
    {
        clients[easy] = client;
        CURLMcode code = curl_multi_add_handle(multi, easy);
        if (code != CURLM_OK) {
            clients.erase(easy);
            client->transferDone(easy, CURLE_FAILED_INIT);
        }
    }

    void discardNow(CURL* easy, std::function<void()>& cleanup)
    {
        if (clients.erase(easy))
            curl_multi_remove_handle(multi, easy);
        if (cleanup)
            cleanup();
    }

    void flush()
    {
        while (!pendingAdds.empty() || !pendingDiscards.empty()) {
            auto discards = std::move(pendingDiscards);
            pendingDiscards.clear();
            for (auto& [easy, cleanup] : discards)
                discardNow(easy, cleanup);
            auto adds = std::move(pendingAdds);
            pendingAdds.clear();
            for (auto& [easy, client] : adds)
                addNow(easy, client);
        }
    }

    void action(curl_socket_t socket, int mask)
    {
        int running = 0;
        ++actionDepth;
        curl_multi_socket_action(multi, socket, mask, &running);
        // Ended transfers: removed first, so that their clients may start others.
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            CURLcode result = message->data.result;
            auto it = clients.find(easy);
            if (it == clients.end())
                continue;
            EngineClient* client = it->second;
            clients.erase(it);
            curl_multi_remove_handle(multi, easy);
            client->transferDone(easy, result);
        }
        --actionDepth;
        if (actionDepth == 0)
            flush();
    }

    static int onSocket(CURL*, curl_socket_t socket, int what, void* user, void*)
    {
        auto* self = static_cast<Impl*>(user);
        if (what == CURL_POLL_REMOVE) {
            self->loop->removeDescriptor(socket);
            return 0;
        }
        uint32_t events = 0;
        if (what & CURL_POLL_IN)
            events |= EPOLLIN;
        if (what & CURL_POLL_OUT)
            events |= EPOLLOUT;
        auto callback = [self, socket](uint32_t ready) {
            int mask = 0;
            if (ready & EPOLLIN)
                mask |= CURL_CSELECT_IN;
            if (ready & EPOLLOUT)
                mask |= CURL_CSELECT_OUT;
            if (ready & (EPOLLERR | EPOLLHUP))
                mask |= CURL_CSELECT_ERR;
            self->action(socket, mask);
        };
        self->loop->addDescriptor(socket, events, callback, fnd::RunLoopMode::commonModes());
        self->loop->addDescriptor(socket, events, callback, synchronousLoadMode());
        return 0;
    }

    static int onTimer(CURLM*, long timeoutMs, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        if (timeoutMs < 0) {
            if (self->timer)
                self->timer->invalidate();
            self->timer = nullptr;
            return 0;
        }
        fnd::Date due = fnd::Date::dateWithTimeIntervalSinceNow(double(timeoutMs) / 1000.0);
        if (self->timer && self->timer->isValid()) {
            self->timer->setFireDate(due);
            return 0;
        }
        self->timer = fnd::Timer::create(due, 0, false, [self](fnd::Timer&) { self->action(CURL_SOCKET_TIMEOUT, 0); });
        self->loop->addTimer(self->timer, fnd::RunLoopMode::commonModes());
        self->loop->addTimer(self->timer, synchronousLoadMode());
        return 0;
    }
};

Engine::Engine() : impl_(new Impl)
{
    initialiseCurlOnce();
    impl_->loop = fnd::Ref<fnd::RunLoop>::retain(&fnd::RunLoop::current());
    impl_->multi = curl_multi_init();
    curl_multi_setopt(impl_->multi, CURLMOPT_SOCKETFUNCTION, &Impl::onSocket);
    curl_multi_setopt(impl_->multi, CURLMOPT_SOCKETDATA, impl_);
    curl_multi_setopt(impl_->multi, CURLMOPT_TIMERFUNCTION, &Impl::onTimer);
    curl_multi_setopt(impl_->multi, CURLMOPT_TIMERDATA, impl_);
    curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 8L);
}

namespace {
// Trivially destructible, so it can still be read after the engine is gone.
thread_local bool tEngineDestroyed = false;
}

Engine::~Engine()
{
    tEngineDestroyed = true;
    // Transfers still running when the thread ends are dropped with it.
    for (auto& [easy, client] : impl_->clients)
        curl_multi_remove_handle(impl_->multi, easy);
    if (impl_->timer)
        impl_->timer->invalidate();
    curl_multi_cleanup(impl_->multi);
    std::vector<std::function<void()>> orphans;
    {
        std::lock_guard<std::mutex> lock(impl_->life->mutex_);
        impl_->life->ended_ = true;
        orphans.swap(impl_->life->orphans_);
    }
    for (auto& cleanup : orphans)
        cleanup();
    delete impl_;
    // The engine ends with its thread: the TLS library's state for the thread
    // (error queue, random generators) goes now rather than in the library's
    // own thread-exit hook, which runs after every thread-local object. Code
    // that announces the thread's end from a thread-local object (a waiting
    // owner may let the process exit at once) then leaves nothing behind.
    OPENSSL_thread_stop();
}

const std::shared_ptr<EngineLife>& Engine::life() const { return impl_->life; }

void EngineLife::releaseAfterEngine(std::function<void()> cleanup)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ended_) {
            orphans_.push_back(std::move(cleanup));
            return;
        }
    }
    cleanup();
}

bool Engine::currentIsAlive() noexcept { return !tEngineDestroyed; }

Engine& Engine::current()
{
    thread_local std::unique_ptr<Engine> engine;
    if (!engine)
        engine = std::make_unique<Engine>();
    return *engine;
}

void Engine::add(CURL* easy, EngineClient* client)
{
    if (impl_->actionDepth > 0) {
        impl_->pendingAdds.emplace_back(easy, client);
        return;
    }
    impl_->addNow(easy, client);
    impl_->flush();
}

void Engine::discard(CURL* easy, std::function<void()> cleanup)
{
    if (impl_->actionDepth > 0) {
        // Not yet started: it never reaches the multi handle.
        std::erase_if(impl_->pendingAdds, [&](const auto& entry) { return entry.first == easy; });
        impl_->pendingDiscards.emplace_back(easy, std::move(cleanup));
        return;
    }
    std::erase_if(impl_->pendingAdds, [&](const auto& entry) { return entry.first == easy; });
    impl_->discardNow(easy, cleanup);
}

} // namespace net::detail
