// The registry of native scheme handlers.

#include "net/URLProtocol.hpp"

#include <mutex>
#include <vector>

namespace net::URLProtocolRegistry {

namespace {
// Keeps a process-wide list of scheme handlers behind one mutex and finds the one that takes a
// request. Registration appends to the list, and lookup walks a copy of it from the back, so a
// later handler wins over an earlier one that accepts the same request.
std::mutex gHandlersMutex;
std::vector<fnd::Ref<URLSchemeHandler>> gHandlers; // registration order
} // namespace

void registerHandler(fnd::Ref<URLSchemeHandler> handler)
{
    if (!handler)
        return;
    std::lock_guard lock(gHandlersMutex);
    gHandlers.push_back(std::move(handler));
}

void unregisterHandler(const URLSchemeHandler& handler)
{
    std::lock_guard lock(gHandlersMutex);
    // Matches by address, so a handler registered twice loses both entries in one call.
    std::erase_if(gHandlers, [&](const auto& entry) { return entry.get() == &handler; });
}

fnd::Ref<URLSchemeHandler> handlerForRequest(const URLRequest& request)
{
    std::vector<fnd::Ref<URLSchemeHandler>> handlers;
    {
        std::lock_guard lock(gHandlersMutex);
        // The copied references keep the handlers alive while canInitWithRequest runs unlocked; a
        // handler may therefore register or unregister from inside that call without deadlocking
        // on this mutex.
        handlers = gHandlers;
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        if ((*it)->canInitWithRequest(request))
            return *it;
    return nullptr;
}

} // namespace net::URLProtocolRegistry
