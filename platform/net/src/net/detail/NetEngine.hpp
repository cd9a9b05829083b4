#pragma once
// The HTTP engine of one run-loop thread: a libcurl multi handle driven by
// descriptor sources and one timer of that thread's run loop, in the common
// modes and the synchronous-load mode. Transfers added to it report their
// end through EngineClient::transferDone on the same thread.
// Ownership: the engine is made on first use per thread and ends with the
// thread; it owns the easy handles added to it until they are done or
// discarded.
// Threads: confined to its thread.

#include "fnd/Dictionary.hpp"
#include "fnd/URL.hpp"

#include <curl/curl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace net::detail {

class EngineClient {
public:
    /// The transfer ended (it has been removed from the engine; the client
    /// now owns the handle again).
    virtual void transferDone(CURL* easy, CURLcode result) = 0;

protected:
    ~EngineClient() = default;
};

/// The lifetime of one thread's engine, shared with the transfers it
/// served: a handle let go of from another thread after its thread's run
/// loop closed is freed when the engine ends (it may still be in the multi
/// handle until then), or at once when the engine has already ended.
/// Threads: thread-safe.
class EngineLife {
public:
    void releaseAfterEngine(std::function<void()> cleanup);

private:
    friend class Engine;
    std::mutex mutex_;
    bool ended_ = false;
    std::vector<std::function<void()>> orphans_;
};

class Engine {
public:
    /// The calling thread's engine.
    static Engine& current();
    /// Whether this thread's engine still exists: false once it was destroyed
    /// at thread exit (it removed every transfer from its multi handle then).
    static bool currentIsAlive() noexcept;

    /// Starts a transfer (deferred until the engine's current callback returns).
    void add(CURL* easy, EngineClient* client);
    /// Stops a transfer without a done report, then runs `cleanup` (which
    /// frees the handle and what it uses).
    void discard(CURL* easy, std::function<void()> cleanup);
    /// This engine's lifetime record.
    const std::shared_ptr<EngineLife>& life() const;

    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    struct Impl;

private:
    Impl* impl_;
};

/// The proxy URL ("http://host:port") for a request, empty for none.
std::string proxyForURL(const fnd::Dictionary* override, const fnd::URL& url);

} // namespace net::detail
