#pragma once
// DGJPEGDecodeFactory: the tier-3 cache's factory for JPEG decode requests.
// It turns the JPEG bytes of a decode request (read in place from the
// payload page, or the request's private copy) back into pixels: an untiled
// request is decoded whole into its page, rows copied straight from the
// decoder when the formats agree; a tile request is decoded through the
// shared band machinery of the format readers, converting the decoder's
// pixels into the page format on the way, into every tile page of the image
// (or, for an image whose longer side reaches DGReadAllAtOnceMaxSize, of the
// requested tile's band).
// A page is marked ready only when every byte of it was written: bytes that
// are missing or do not decode, a decoded size other than the request's, a
// pair of formats without read functions, a request without tile consumers
// or a short read leave it not ready (the pages of the unfinished bands
// with memory length 0).
// Ownership: no fields. Pointer parameters are borrowed for the call.
// Threads: no threads of its own: the decode runs on the thread that misses
// the cache, with the tier-3 page locked. The payload page's bytes are
// copied under its lock and read focus before decoding, so a decode holds
// no payload lock while it waits for the tile pages it fills. While one
// thread fills every tile of a key, another thread that misses one of them
// decodes that tile alone (never waiting for a page the first one holds).

#include "corwick/cache/XTCacheFactory.hpp"
#include "fnd/Ref.hpp"

namespace cg {
class AccessSession;
class Image;
}
class DGColorSpace;
class DGJPEGDecodeRequest;
class DGTileRequest;
class XTCachePageRef;
class XTCacheRequest;

class DGJPEGDecodeFactory final : public XTCacheFactory {
    FND_CLASS(DGJPEGDecodeFactory, XTCacheFactory)
public:
    /// init: no threads.
    static fnd::Ref<DGJPEGDecodeFactory> create();

    /// A decode request, or a tile request whose parent is one.
    bool canHandleRequest(XTCacheRequest* request) override;
    /// A pixel page for an exact decode request or any tile request; none otherwise.
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override;
    /// NO when the request is not handled or the page is already ready; else
    /// the tile decode for a tile request, the whole decode for the rest.
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache* cache, XTCacheStore* cacheStore,
        XTCacheRequest* request, XTCachePageRef* intoPageRef) override;

    /// The parent of a tile request, else the request, as a decode request (null when none).
    static DGJPEGDecodeRequest* jpegDecodeRequest(XTCacheRequest* request);
    /// Decodes the whole image into the referenced page (locked by the caller).
    bool decodeJPEGRequest(DGJPEGDecodeRequest* request, XTCachePageRef* intoPageRef);
    /// Decodes the image, or the band of `tile`, into the tile pages of the
    /// request's grid; the referenced page (the tile's, locked) among them.
    bool decodeJPEGRequest(DGJPEGDecodeRequest* request, XTCachePageRef* intoPageRef, DGTileRequest* tile);

    /// The decoded image's colour space: the standard space of its colour
    /// space's name, else (no colour space, another name) a new sRGB space.
    static fnd::Ref<DGColorSpace> fileColorSpaceForCGImage(const cg::Image* image);

private:
    /// The rows of the opened image through the read functions of (decoded
    /// format, request format): into the grid's pages for a tile, else into
    /// the locked page alone.
    static bool decodeThroughReaders(DGJPEGDecodeRequest* request, const cg::Image& image,
        cg::AccessSession* session, XTCachePage* lockedPage, DGTileRequest* tile);

    DGJPEGDecodeFactory() = default;
    ~DGJPEGDecodeFactory() override = default;
};
