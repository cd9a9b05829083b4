#pragma once
// PSStaticResourceProtocol: the "ps-static-resource" URL scheme, by which an
// order page shows images that ship with the library. The URL's path
// without its leading "/" is a path relative to the library's resource
// folder (the framework bundle's resources); the file is answered
// re-encoded as JPEG at quality 1.0. Absolute paths, ".." components and
// anything that resolves (through symbolic links) outside the resource
// folder are refused; refused, missing and undecodable files fail with -1008.
// Ownership: the registered handler is kept for the process's life.
// Threads: thread-safe (no shared state beyond the registration flag).

#include "fnd/String.hpp"
#include "net/URLProtocol.hpp"

#include <optional>

class PSStaticResourceProtocol final : public net::URLSchemeHandler {
    FND_CLASS(PSStaticResourceProtocol, net::URLSchemeHandler)
    /// Registers the scheme with the URL loading system; later calls do nothing.
    static void registerStaticResourceProtocol();
    /// The one handler that registerStaticResourceProtocol registers.
    static fnd::Ref<PSStaticResourceProtocol> sharedHandler();
    /// "ps-static-resource".
    static fnd::String protocolScheme();

    /// The file a URL path names inside the resource folder; nil when the
    /// path is refused or there is no resource folder.
    static std::optional<fnd::String> resourceFilePathForURLPath(const fnd::String& urlPath);

    /// YES when the request's scheme is this one, in any case.
    bool canInitWithRequest(const net::URLRequest& request) const override;
    /// The request itself.
    static fnd::Ref<net::URLRequest> canonicalRequestForRequest(const fnd::Ref<net::URLRequest>& request) { return request; }
    /// Answers before it returns: the JPEG form of the resource, or -1008.
    void startLoading(const net::URLRequest& request, net::URLProtocolClient& client) override;
    /// Nothing: loading ends within startLoading.
    void stopLoading() { }

private:
    PSStaticResourceProtocol() = default;
};
