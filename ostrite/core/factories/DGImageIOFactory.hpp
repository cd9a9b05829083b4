#pragma once
// DGImageIOFactory: fills the master cache's pages from image files through
// the image I/O library: whole images or the band of a tile, decoded row by
// row from an access session into every tile page the read covers, and
// thumbnails (a raw file's embedded JPEG, the library's thumbnail of the
// file, or one made from the full image), scaled into the page when their
// size differs; thumbnails kept as JPEG bytes get a JPEG page, into which a
// raw file's embedded JPEG is copied byte for byte.
// It owns two threads: "ImageIO Thread" (default priority) for background
// reads and "ImageIO High Priority" (priority 4) for user interaction. A miss
// of a synchronous request on another core-services thread is sent to one of
// them as a synchronous local "DGImageIORead" message, with the page unlocked
// while the sender waits. Interactive reads have precedence: the background
// thread waits before each read while any other read runs, and a read that
// finds the background thread reading (every key of a file is similar)
// waits, its page unlocked, until that read has finished.
// A page is marked ready only when every byte of it was written: a pair of
// formats without read functions, a request without tile consumers, an image
// that does not decode, a truncated band or a short read leave the page not
// ready with its memory length 0 and the request's error set, and give up
// the pages of the remaining bands.
// Ownership: the factory retains its threads through the base class and the
// key of the background read while it runs. Pointer parameters are borrowed.
// Threads: the hooks run on any thread with the page locked; the key is
// guarded by a mutex, the two waits by condition locks.

#include "corwick/cache/XTCacheFactory.hpp"
#include "ostrite/core/factories/detail/DGFactoryCoordination.hpp"
#include "fnd/Lock.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/factories/DGFormatReaders.hpp"
#include "ostrite/core/engine/DGLockRanks.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_set>

namespace cg {
class Image;
}
class DGColorSpace;
class DGImageCachePage;
class DGImageJPEGCachePage;
class DGImageIORequest;
class DGImageIOThumbnailRequest;
class DGTileRequest;
class XTCacheKey;
class XTMessage;

/// Steps of a read, reported to an observer (diagnostics and tests).
enum class DGImageIOReadEvent {
    Begins, ///< the read itself starts (after every wait)
    Ends, ///< the read has finished
    WaitsForBackgroundRead, ///< an interactive read waits for the background thread's read
    BandRead, ///< a band of tiles is ready and the read goes on with the next (tile pages locked)
};

/// The byte range of an embedded JPEG in a file, from the "{Raw}" property
/// "jpegThumbnail" ("{offset, length}"): valid only when the length is above
/// 2, offset + length lies inside the file and the bytes there begin with a
/// JPEG start-of-image marker (FF D8). False otherwise.
bool DGEmbeddedJPEGRangeInFile(const fnd::String& jpegThumbnail, const fnd::String& path, uint64_t* offset,
    uint64_t* length);

class DGImageIOFactory : public XTCacheFactory {
    FND_CLASS(DGImageIOFactory, XTCacheFactory)
    /// init: both threads made, started and installed.
    static fnd::Ref<DGImageIOFactory> create();

    /// Both fulfilment threads to none (their loops are stopped).
    void shutdown() override;
    /// The cache is shutting down: the threads are stopped as by shutdown().
    void shutdown(XTCache* cache) override;
    /// The co-ordination's key lock takes the cache's factory rank, the reading lock its factory inner rank.
    void setCacheLockRanks(const XTCacheLockRanks& ranks) override;

    // Hooks.
    /// A file request, or a tile request whose parent is one.
    bool canHandleRequest(XTCacheRequest* request) override;
    /// A pixel page for a file or tile request; none otherwise. A thumbnail
    /// request that keeps JPEG data compressed gets a JPEG page (a pixel page
    /// when none can be made).
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override;
    /// The fulfilment entry, the page locked: forwards to a factory thread
    /// or reads in place; YES when the page is ready.
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache* cache, XTCacheStore* cacheStore,
        XTCacheRequest* request, XTCachePageRef* intoPageRef) override;
    void onFulfillmentThreadChanged(const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread) override;
    void onUserInteractionFulfillmentThreadChanged(
        const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread) override;

    // Reads.
    /// The read message's handler (either factory thread): reads when the page is not ready, then replies.
    void readHandler(const fnd::Ref<XTMessage>& message);
    /// The read with the thread co-ordination; the page locked by the caller.
    bool readRequest(XTCacheRequest* request, XTCachePageRef* intoPageRef);
    /// The parent of a tile request, else the request itself as a file request (borrowed; may be null).
    static DGImageIORequest* imageIORequest(XTCacheRequest* request);
    bool fulfillImageRequest(DGImageIORequest* request, DGImageCachePage* lockedPage, DGTileRequest* tile);
    /// The first thumbnail way that succeeds: the raw file's embedded JPEG
    /// (bytes copied into a JPEG page, decoded into a pixel page), the
    /// library's thumbnail, one made from the image.
    bool fulfillThumbnailRequest(DGImageIOThumbnailRequest* request, DGImageCachePage* page);
    /// The file's bytes kept as the JPEG page's stream; a file that is no
    /// JPEG stream, too large or read short leaves the page not ready and empty.
    bool fulfillImageRequestAsJPEGData(DGImageIORequest* request, DGImageJPEGCachePage* page);
    bool readImageSource(DGImageSourceData* data, DGTileConsumer* band, size_t count, const DGReadFunctions* functions);
    void cleanUpTilesAfterError(DGImageSourceData* data, DGTileConsumer* consumers, size_t count);
    /// Marks the band's pages ready, converts their colour, releases them.
    void postProcessImageSource(DGImageSourceData* data, DGTileConsumer* band, size_t count);
    /// The colour space of the file's pixels (never null).
    static fnd::Ref<DGColorSpace> fileColorSpaceForCGImage(const cg::Image* image, DGImageIORequest* request);

    /// Called on the reading thread at each step of every read (none: nothing).
    using ReadObserver = std::function<void(DGImageIOReadEvent event, XTCacheRequest* request)>;
    void setReadObserver(ReadObserver observer);

protected:
    DGImageIOFactory();
    ~DGImageIOFactory() override;

private:
    bool isFactoryThread() const;
    /// The request's read failed (aborted with an error): it is not read again.
    static bool hasFailed(DGImageIORequest& request);
    /// Waits, with `page` unlocked, while another thread reads `request`; then marks it being read.
    void beginReadOf(DGImageIORequest* request, XTCachePage* page);
    void endReadOf(DGImageIORequest* request);
    /// While another thread reads `request`, waits with `page` unlocked until
    /// that read makes the page ready (it fills every tile of its area, band
    /// by band) or ends; the page is locked again. True when it is ready.
    bool waitForPageOfOtherRead(DGImageIORequest* request, XTCachePage* page);
    /// Wakes the waits of waitForPageOfOtherRead: a band of pages was made ready.
    void announceBandRead();
    /// Sends the reply of the read message this thread handles, if not sent
    /// yet: its page is ready, while the read goes on with the bands below.
    static void answerReadEarly();
    /// The reply readHandler sends when the read ends, unless answerReadEarly sent it.
    static thread_local fnd::Ref<XTMessage> pendingReadReply_;
    /// The way of reading for the page and request: thumbnail, JPEG bytes or pixels.
    bool dispatchRead(XTCacheRequest* request, DGImageIORequest* fileRequest, XTCachePage* page);
    void notify(DGImageIOReadEvent event, XTCacheRequest* request);
    void subscribeReads(const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread);
    bool embeddedJPEGThumbnail(DGImageIOThumbnailRequest* request, DGImageCachePage* page);
    bool thumbnailFromImageIO(DGImageIOThumbnailRequest* request, DGImageCachePage* page, bool fromImage);

    dgfactories::FactoryCoordination coordination_;
    fnd::RankedLock<std::mutex> readingLock_ { kXTDefaultCacheLockRanks.factoryInner }; // reading_
    std::condition_variable_any readingDone_;
    std::unordered_set<const DGImageIORequest*> reading_; // requests being read, each by one thread
    fnd::RankedLock<std::mutex> observerLock_ { kDGFactoryHooksLockRank };
    ReadObserver observer_;
};
