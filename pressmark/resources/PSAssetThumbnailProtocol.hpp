#pragma once
// PSAssetThumbnailProtocol: the "ps-asset-thumbnail" URL scheme, by which an
// order page shows the user's own pictures. The URL's path names a local
// image file, answered re-encoded as JPEG at quality 1.0. Only files
// registered for the running order are answered (the order registers its
// assets' files and thumbnails and clears them when it ends): a remote page
// cannot read any other file through the scheme. Anything else, a missing
// file or one that is not an image, fails with -1008.
// Ownership: the registered handler is kept for the process's life.
// Threads: thread-safe; the registered files are guarded by one lock, and
// loads run on the thread of the connection that asks.

#include "fnd/String.hpp"
#include "net/URLProtocol.hpp"

#include <string_view>

class PSAssetThumbnailProtocol final : public net::URLSchemeHandler {
    FND_CLASS(PSAssetThumbnailProtocol, net::URLSchemeHandler)
    /// Registers the scheme with the URL loading system; later calls do nothing.
    static void registerAssetThumbnailProtocol();
    /// The one handler that registerAssetThumbnailProtocol registers.
    static fnd::Ref<PSAssetThumbnailProtocol> sharedHandler();
    /// "ps-asset-thumbnail".
    static fnd::String protocolScheme();

    /// Lets the scheme answer the file for the running order.
    static void registerFileForRunningOrder(const fnd::String& path);
    /// Forgets every registered file (the order has ended).
    static void unregisterFilesForRunningOrder();
    /// The file (after resolving "." and symbolic links) is registered.
    static bool isFileRegisteredForRunningOrder(const fnd::String& path);

    /// YES when the request's scheme is this one, in any case.
    bool canInitWithRequest(const net::URLRequest& request) const override;
    /// The request itself.
    static fnd::Ref<net::URLRequest> canonicalRequestForRequest(const fnd::Ref<net::URLRequest>& request) { return request; }
    /// Answers before it returns: the JPEG form of the registered file, or -1008.
    void startLoading(const net::URLRequest& request, net::URLProtocolClient& client) override;
    /// Nothing: loading ends within startLoading.
    void stopLoading() { }

private:
    PSAssetThumbnailProtocol() = default;
};
