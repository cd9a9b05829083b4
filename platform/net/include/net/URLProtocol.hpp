#pragma once
// URLProtocolRegistry: scheme handlers that answer requests natively
// (NSURLProtocol's registered classes). Connections and the web view ask the
// registry before any network use; the most recently registered handler
// that accepts a request answers it.
// Ownership: the registry retains its handlers for the process's life.
// Threads: registration and lookup are thread-safe (one lock, not held while
// a handler runs); a handler runs on the thread of the load it answers.

#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "net/URLRequest.hpp"
#include "net/URLResponse.hpp"

namespace net {

/// What a handler reports (NSURLProtocolClient), in order: one response, data,
/// then finish, or a failure.
class URLProtocolClient {
public:
    virtual void didReceiveResponse(fnd::Ref<URLResponse> response) = 0;
    virtual void didLoadData(const fnd::Data& data) = 0;
    virtual void didFinishLoading() = 0;
    virtual void didFailWithError(fnd::Ref<fnd::Error> error) = 0;

protected:
    ~URLProtocolClient() = default;
};

class URLSchemeHandler : public fnd::Object {
public:
    /// canInitWithRequest:.
    virtual bool canInitWithRequest(const URLRequest& request) const = 0;
    /// startLoading: answers the request through the client before it returns.
    virtual void startLoading(const URLRequest& request, URLProtocolClient& client) = 0;
};

namespace URLProtocolRegistry {
/// registerClass:.
void registerHandler(fnd::Ref<URLSchemeHandler> handler);
void unregisterHandler(const URLSchemeHandler& handler);
/// The handler for the request, null when none accepts it.
fnd::Ref<URLSchemeHandler> handlerForRequest(const URLRequest& request);
} // namespace URLProtocolRegistry

} // namespace net
