// The file-read factory through a real master cache: whole reads into every
// tile below the read-all-at-once limit and band reads above it for JPEG,
// 16-bit PNG with alpha and LZW TIFF files, compared with a direct decode;
// thumbnails scaled into their page; pairs without read functions and
// undecodable or truncated files leaving pages empty; the background thread
// giving way to an interactive read of the same file.

#include "FactoryTestSupport.hpp"

#include "corwick/threads/XTThread.hpp"
#include "ostrite/core/factories/DGImageJPEGCachePage.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGCachedImageProvider.hpp"
#include "ostrite/core/providers/DGCachedTileImageDataInputStreamer.hpp"
#include "ostrite/core/providers/DGCachedTileImageProvider.hpp"
#include "ostrite/core/requests/DGImageIOThumbnailRequest.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"
#include "ostrite/core/tests/fixtures/DNGWriter.hpp"
#include "testing/Eventually.hpp"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace factorytest;

// Lowers the read-all-at-once limit for a test, so small files show both ways.
struct ReadAllLimit {
    explicit ReadAllLimit(uint64_t limit) : saved(DGReadAllAtOnceMaxSize.load()) { DGReadAllAtOnceMaxSize = limit; }
    ~ReadAllLimit() { DGReadAllAtOnceMaxSize = saved; }
    uint64_t saved;
};

class ImageIOFactoryReads : public FactoryFiles {
protected:
    // A tiled synchronous request with 256-pixel tiles.
    fnd::Ref<DGImageIORequest> tiledRequest(const XTFile* file, DGSize_st size, int format)
    {
        auto request = fileRequest(file, size, format);
        request->setIsSynchronous(true);
        request->setCanTile(true);
        request->setPreferredTileSize(DGMakeSize(256, 256));
        return request;
    }
    DGImageCachePage* pageOf(const fnd::Ref<XTCachePageRef>& ref)
    {
        return ref ? dynamic_cast<DGImageCachePage*>(ref->page()) : nullptr;
    }
    fnd::Ref<XTCacheRequest> tile(DGImageIORequest& request, uint32_t index)
    {
        auto entry = request.tiles()->tileEntryAtIndex(index);
        return entry ? entry->request() : nullptr;
    }
};

TEST_F(ImageIOFactoryReads, FirstTileMissBelowTheLimitDecodesTheWholeFileIntoEveryTile)
{
    ReadAllLimit limit(1500);
    fnd::Ref<fnd::Dictionary> lzw = fnd::Dictionary::createMutable();
    fnd::Ref<fnd::Dictionary> tiff = fnd::Dictionary::createMutable();
    tiff->setObject(fnd::Value(int64_t(5)), fnd::Value(fnd::String(iio::kCGImagePropertyTIFFCompression)));
    lzw->setObject(fnd::Value(tiff), fnd::Value(fnd::String(iio::kCGImagePropertyTIFFDictionary)));
    struct Case {
        const char* name;
        fnd::Ref<XTFile> file;
        DGSize_st size;
        int format;
    };
    const Case cases[] = {
        { "JPEG", write8("wide.jpg", 1400, 1000, iio::kUTTypeJPEG), { 1400, 1000 }, kDGFormatARGB8 },
        { "PNG16", writePNG16("alpha.png", 700, 500), { 700, 500 }, kDGFormatRGBA16 },
        { "TIFF", write8("lzw.tif", 600, 400, iio::kUTTypeTIFF, fnd::Value(lzw)), { 600, 400 }, kDGFormatARGB8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pixels reference = referencePixels(std::string(c.file->path().utf8()), c.format);
        auto request = tiledRequest(c.file.get(), c.size, c.format);
        ASSERT_TRUE(request->tiles());
        const uint32_t count = request->tiles()->count();
        ASSERT_GT(count, 3u);
        // The miss of the last tile reads the file once for all of them.
        auto first = cache_->newObjectForRequest(tile(*request, count - 1).get());
        ASSERT_TRUE(pageOf(first));
        EXPECT_TRUE(pageOf(first)->isReady());
        for (uint32_t i = 0; i < count; ++i) {
            auto ref = cache_->newObjectLookupForRequest(tile(*request, i).get());
            ASSERT_TRUE(pageOf(ref)) << "tile " << i << " not in the cache";
            EXPECT_TRUE(pageMatches(*pageOf(ref), reference)) << "tile " << i;
        }
    }
}

TEST_F(ImageIOFactoryReads, AboveTheLimitOnlyTheRequestedTilesBandIsDecoded)
{
    ReadAllLimit limit(1500);
    auto file = write8("large.jpg", 1600, 1200, iio::kUTTypeJPEG);
    const Pixels reference = referencePixels(std::string(file->path().utf8()), kDGFormatARGB8);
    auto request = tiledRequest(file.get(), { 1600, 1200 }, kDGFormatARGB8);
    fnd::Ref<DGTileArray> grid = request->tiles();
    ASSERT_TRUE(grid);
    const uint32_t across = uint32_t(grid->size().width);
    const uint32_t wanted = 2 * across + 3; // tile row 2
    auto ref = cache_->newObjectForRequest(tile(*request, wanted).get());
    ASSERT_TRUE(pageOf(ref));
    EXPECT_TRUE(pageMatches(*pageOf(ref), reference));
    for (uint32_t i = 0; i < grid->count(); ++i) {
        auto looked = cache_->newObjectLookupForRequest(tile(*request, i).get());
        DGImageCachePage* page = pageOf(looked);
        if (i / across == 2) {
            ASSERT_TRUE(page) << "band tile " << i;
            EXPECT_TRUE(pageMatches(*page, reference)) << "band tile " << i;
        } else {
            EXPECT_TRUE(!page || !page->isReady()) << "tile " << i << " outside the band was read";
        }
    }
}

TEST_F(ImageIOFactoryReads, UntiledRequestFillsItsOnePage)
{
    auto file = write8("small.jpg", 300, 200, iio::kUTTypeJPEG);
    auto request = fileRequest(file.get(), { 300, 200 }, kDGFormatARGB8);
    request->setIsSynchronous(true);
    auto ref = cache_->newObjectForRequest(request.get());
    ASSERT_TRUE(pageOf(ref));
    EXPECT_TRUE(pageMatches(*pageOf(ref), referencePixels(std::string(file->path().utf8()), kDGFormatARGB8)));
}

// A master whose depth differs from the file's: a 16-bit PNG into ARGB8 and
// an 8-bit JPEG into RGBA16 give the file's pixels at the master's depth
// (rounded down to 8 bits, widened as v x 257), not a black page.
TEST_F(ImageIOFactoryReads, MastersOfAnotherDepthThanTheFileGetItsPixels)
{
    auto png = writePNG16("deep.png", 40, 30);
    auto jpeg = write8("shallow.jpg", 40, 30, iio::kUTTypeJPEG);
    const Pixels png16 = referencePixels(std::string(png->path().utf8()), kDGFormatRGBA16);
    const Pixels jpeg8 = referencePixels(std::string(jpeg->path().utf8()), kDGFormatARGB8);
    Pixels png8 { png16.width, png16.height, 4, std::vector<uint8_t>(png16.width * png16.height * 4) };
    for (size_t i = 0; i < png16.width * png16.height; ++i) {
        uint16_t px[4];
        std::memcpy(px, png16.bytes.data() + i * 8, 8);
        const uint8_t out[4] = { 255, uint8_t((px[0] + 128u) / 257u), uint8_t((px[1] + 128u) / 257u),
            uint8_t((px[2] + 128u) / 257u) };
        std::memcpy(png8.bytes.data() + i * 4, out, 4);
    }
    Pixels jpeg16 { jpeg8.width, jpeg8.height, 8, std::vector<uint8_t>(jpeg8.width * jpeg8.height * 8) };
    for (size_t i = 0; i < jpeg8.width * jpeg8.height; ++i) {
        const uint8_t* p = jpeg8.bytes.data() + i * 4;
        const uint16_t out[4] = { uint16_t(p[1] * 257), uint16_t(p[2] * 257), uint16_t(p[3] * 257), 65535 };
        std::memcpy(jpeg16.bytes.data() + i * 8, out, 8);
    }
    struct Case {
        const char* label;
        const XTFile* file;
        int format;
        const Pixels* want;
    } cases[] = {
        { "16-bit PNG into ARGB8", png.get(), kDGFormatARGB8, &png8 },
        { "8-bit JPEG into RGBA16", jpeg.get(), kDGFormatRGBA16, &jpeg16 },
    };
    // The master format that loses nothing: the file's depth.
    EXPECT_EQ(DGMasterFormatForSource(iio::ImageSource::createWithURL(std::string(png->path().utf8())).get()), kDGFormatRGBA16);
    EXPECT_EQ(DGMasterFormatForSource(iio::ImageSource::createWithURL(std::string(jpeg->path().utf8())).get()), kDGFormatARGB8);
    EXPECT_EQ(DGMasterFormatForSource(nullptr), kDGFormatNil);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto request = fileRequest(c.file, { 40, 30 }, c.format);
        request->setIsSynchronous(true);
        auto ref = cache_->newObjectForRequest(request.get());
        ASSERT_TRUE(pageOf(ref));
        EXPECT_TRUE(pageMatches(*pageOf(ref), *c.want));
        EXPECT_FALSE(request->error());
    }
}

TEST_F(ImageIOFactoryReads, ThumbnailIsAskedAtMost1024AndScaledIntoThePage)
{
    auto file = write8("thumb.jpg", 2000, 1500, iio::kUTTypeJPEG);
    fnd::Ref<DGColorSpace> space = DGColorSpace::newsRGBColorSpace();
    auto key = DGFileKey::createWithFile(file.get(), { 2000, 1500 }, kDGFormatARGB8, 1, 0, space.get());
    auto request = DGImageIOThumbnailRequest::createWithFileKey(key.get());
    ASSERT_TRUE(request);
    request->setIsSynchronous(true);
    auto ref = cache_->newObjectForRequest(request.get());
    DGImageCachePage* page = pageOf(ref);
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->isReady());
    EXPECT_EQ(page->size(), (DGSize_st { 2000, 1500 }));
    // The gradient of the file is found across the whole page (red across, green down).
    const uint8_t* bytes = page->backing()->bytes();
    for (auto [x, y] : { std::pair<uint64_t, uint64_t> { 10, 10 }, { 1000, 750 }, { 1990, 1490 }, { 400, 1200 } }) {
        const uint8_t* p = bytes + y * page->bpr() + x * 4;
        EXPECT_EQ(p[0], 255);
        EXPECT_NEAR(p[1], double(x * 255 / 1999), 10) << x << "," << y;
        EXPECT_NEAR(p[2], double(y * 255 / 1499), 10) << x << "," << y;
    }
}

// A thumbnail fits the key's size with its aspect ratio kept: a 1282 x 1110
// photo in a 160 x 160 key is 160 x 139 in the page's middle, the rows above
// and below transparent, never squashed to the square.
TEST_F(ImageIOFactoryReads, ThumbnailKeepsTheAspectRatioInsideItsKey)
{
    auto file = write8("photo.jpg", 1282, 1110, iio::kUTTypeJPEG);
    fnd::Ref<DGColorSpace> space = DGColorSpace::newsRGBColorSpace();
    auto key = DGFileKey::createWithFile(file.get(), { 160, 160 }, kDGFormatARGB8, 1, 0, space.get());
    auto request = DGImageIOThumbnailRequest::createWithFileKey(key.get());
    ASSERT_TRUE(request);
    request->setIsSynchronous(true);
    auto ref = cache_->newObjectForRequest(request.get());
    DGImageCachePage* page = pageOf(ref);
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->isReady());
    const uint8_t* bytes = page->backing()->bytes();
    auto at = [&](uint64_t x, uint64_t y) { return bytes + y * page->bpr() + x * 4; };
    // 160 x 1110 / 1282 = 138.5: rows 10 and 149 are the first and last of the picture.
    for (uint64_t y : { 0u, 9u, 150u, 159u })
        for (uint64_t x : { 0u, 80u, 159u })
            EXPECT_EQ(at(x, y)[0], 0) << x << "," << y;  // transparent
    for (uint64_t y : { 11u, 80u, 148u }) {
        EXPECT_EQ(at(80, y)[0], 255) << y;
        // Green follows the photo's rows: its top near 0, its bottom near 255.
        EXPECT_NEAR(at(80, y)[2], double(y - 10) * 255 / 139, 12) << y;
    }
    EXPECT_NEAR(at(2, 80)[1], 0, 12);
    EXPECT_NEAR(at(157, 80)[1], 255, 12);
}

// A background thumbnail the asker has seen ready and let go of leaves the
// cache on the next purge, though the factory's answer still waits in the
// asking thread's loop (the loop is not served here, as on a busy core).
TEST_F(ImageIOFactoryReads, PurgeRightAfterABackgroundThumbnailLeavesNothingCached)
{
    auto file = write8("purged.jpg", 640, 480, iio::kUTTypeJPEG);
    fnd::Ref<DGColorSpace> space = DGColorSpace::newsRGBColorSpace();
    auto key = DGFileKey::createWithFile(file.get(), { 256, 192 }, kDGFormatARGB8, 1, 0, space.get());
    auto request = DGImageIOThumbnailRequest::createWithFileKey(key.get());
    ASSERT_TRUE(request);
    request->setIsSynchronous(false);
    auto ref = cache_->newObjectForRequest(request.get());
    ASSERT_TRUE(ref);
    XTCachePage* page = ref->page();
    ASSERT_TRUE(lumtest::eventually([&] { return page->isReady(); }));
    ref = nullptr;

    cache_->purgeAllStores();
    EXPECT_FALSE(cache_->newObjectLookupForRequest(request.get()));
    EXPECT_EQ(warehouse_->backingBytesInUse(), 0u);

    // The answer, served afterwards, reaches a page that is no longer filed.
    EXPECT_TRUE(lumtest::eventually([&] {
        fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.005));
        return factory_->backgroundRequests() == 0;
    }));
    EXPECT_FALSE(cache_->newObjectLookupForRequest(request.get()));
}

TEST_F(ImageIOFactoryReads, ThumbnailWaysFallThroughInOrder)
{
    // The file has no embedded thumbnail: asking for it falls through to a
    // thumbnail made from the image, unless the embedded one is all that is wanted.
    auto file = write8("plain.jpg", 640, 480, iio::kUTTypeJPEG);
    fnd::Ref<DGColorSpace> space = DGColorSpace::newsRGBColorSpace();
    struct Case {
        const char* name;
        bool useEmbedded, embeddedOnly, keepCompressed;
        bool ready;
    };
    const Case cases[] = {
        { "embedded wanted", true, false, false, true },
        { "embedded kept compressed", true, false, true, true },
        { "embedded only", true, true, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = DGFileKey::createWithFile(file.get(), { 320, 240 }, kDGFormatARGB8, 1, 0, space.get());
        cache_->removeCachedObjectsForKey(key); // each way reads afresh
        auto request = DGImageIOThumbnailRequest::createWithFileKey(key.get());
        request->setUseEmbeddedJPEG(c.useEmbedded);
        request->setEmbeddedJPEGOnly(c.embeddedOnly);
        request->setKeepJPEGCompressed(c.keepCompressed);
        request->setIsSynchronous(true);
        auto ref = cache_->newObjectForRequest(request.get());
        DGImageCachePage* page = ref ? pageOf(ref) : pageOf(cache_->newObjectLookupForRequest(request.get()));
        if (c.ready) {
            ASSERT_TRUE(page);
            EXPECT_TRUE(page->isReady());
            EXPECT_EQ(page->size(), (DGSize_st { 320, 240 }));
            // Kept compressed: a JPEG page holding the thumbnail encoded.
            EXPECT_EQ(page->isCompressedPage(), c.keepCompressed);
            if (c.keepCompressed) {
                fnd::Ref<XTCacheMemory> backing = page->backing();
                fnd::Ref<cg::Image> decoded
                    = CGImageWithJPEGData(backing->bytes(), backing->memoryLength(), cg::kCGRenderingIntentDefault);
                ASSERT_TRUE(decoded);
                EXPECT_EQ(decoded->width(), 320u);
                EXPECT_EQ(decoded->height(), 240u);
                continue;
            }
            const uint8_t* p = page->backing()->bytes() + 120 * page->bpr() + 160 * 4;
            EXPECT_NEAR(p[1], 128, 12);
            EXPECT_NEAR(p[2], 128, 12);
        } else {
            EXPECT_TRUE(!page || !page->isReady());
            EXPECT_TRUE(request->error());
        }
    }
}

TEST_F(ImageIOFactoryReads, RawThumbnailWithoutEmbeddedJPEGFallsBackToTheLibrarysThumbnail)
{
    // A camera file whose RAW properties name no embedded JPEG.
    std::ofstream(path("camera.dng"), std::ios::binary) << dgtest::linearDNG(96, 64);
    auto file = XTFile::fileWithPath(fnd::String(path("camera.dng")));
    fnd::Ref<DGColorSpace> space = DGColorSpace::newsRGBColorSpace();
    auto key = DGFileKey::createWithFile(file.get(), { 48, 32 }, kDGFormatARGB8, 1, 0, space.get());
    auto request = DGImageIOThumbnailRequest::createWithFileKey(key.get());
    ASSERT_TRUE(request);
    request->setUseEmbeddedJPEG(true);
    request->setKeepJPEGCompressed(true);
    request->setIsSynchronous(true);
    auto ref = cache_->newObjectForRequest(request.get());
    ASSERT_TRUE(pageOf(ref));
    EXPECT_TRUE(pageOf(ref)->isReady());
    EXPECT_EQ(pageOf(ref)->size(), (DGSize_st { 48, 32 }));
    EXPECT_GT(pageOf(ref)->backing()->memoryLength(), 0u);
}

TEST_F(ImageIOFactoryReads, BadFilesAndUnreadablePairsLeaveThePageEmptyWithAnError)
{
    auto good = write8("good.jpg", 600, 400, iio::kUTTypeJPEG);
    std::ifstream in(std::string(good->path().utf8()), std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(path("garbage.jpg"), std::ios::binary) << std::string(4096, '\x5A');
    // A JPEG decoder pads a cut stream with gray rows (as decoders do); a cut PNG stream fails.
    auto png = write8("good.png", 600, 400, iio::kUTTypePNG);
    std::ifstream pngIn(std::string(png->path().utf8()), std::ios::binary);
    const std::string pngBytes((std::istreambuf_iterator<char>(pngIn)), std::istreambuf_iterator<char>());
    std::ofstream(path("truncated.png"), std::ios::binary) << pngBytes.substr(0, pngBytes.size() / 2);
    struct Case {
        const char* name;
        std::string file;
        int format;
    };
    const Case cases[] = {
        { "undecodable", "garbage.jpg", kDGFormatARGB8 },
        { "truncated", "truncated.png", kDGFormatARGB8 },
        { "no read functions", "good.jpg", kDGFormatRGBAh },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = XTFile::fileWithPath(fnd::String(path(c.file)));
        auto request = tiledRequest(file.get(), { 600, 400 }, c.format);
        ASSERT_TRUE(request->tiles());
        auto ref = cache_->newObjectForRequest(tile(*request, 0).get());
        if (DGImageCachePage* page = pageOf(ref)) {
            EXPECT_FALSE(page->isReady());
            if (page->backing()) {
                EXPECT_EQ(page->backing()->memoryLength(), 0u);
            }
        }
        EXPECT_TRUE(request->error()) << "the request carries no error";
        for (uint32_t i = 0; i < request->tiles()->count(); ++i) {
            auto looked = cache_->newObjectLookupForRequest(tile(*request, i).get());
            DGImageCachePage* other = pageOf(looked);
            EXPECT_TRUE(!other || !other->isReady()) << "tile " << i << " is ready over unwritten bytes";
            if (other && other->backing()) {
                EXPECT_EQ(other->backing()->memoryLength(), 0u) << "tile " << i;
            }
            if (other) {
                // Every page the failed read held was given back.
                EXPECT_TRUE(other->tryLock()) << "tile " << i << " is still locked";
                other->unlock();
            }
        }
    }
}

// The events of the reads, in order, as the observer saw them.
struct FactoryReadLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool backgroundHeld = true;

    void add(const std::string& event)
    {
        {
            std::lock_guard held(lock);
            events.push_back(event);
        }
        changed.notify_all();
    }
    bool has(const std::string& event)
    {
        std::lock_guard held(lock);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    void release()
    {
        {
            std::lock_guard held(lock);
            backgroundHeld = false;
        }
        changed.notify_all();
    }
    void waitWhileHeld()
    {
        std::unique_lock held(lock);
        changed.wait_for(held, std::chrono::seconds(20), [&] { return !backgroundHeld; });
    }
};

TEST_F(ImageIOFactoryReads, InteractiveReadOfTheFileWaitsForTheRunningBackgroundRead)
{
    auto file = write8("shared.jpg", 400, 300, iio::kUTTypeJPEG);
    auto background = fileRequest(file.get(), { 400, 300 }, kDGFormatARGB8);
    background->setIsBackgroundTask(true);
    // Another page of the same file (another colour space): the keys differ, the file is the same.
    fnd::Ref<DGColorSpace> adobe = DGColorSpace::newAdobeRGB1998ColorSpace();
    auto interactiveKey = DGFileKey::createWithFile(file.get(), { 400, 300 }, kDGFormatARGB8, 1, 0, adobe.get());
    auto interactive = DGImageIORequest::createWithKey(
        interactiveKey, file.get(), { 400, 300 }, 1, std::nullopt, nullptr, nullptr);
    interactive->setIsSynchronous(true);
    interactive->setIsUserInteractionTask(true);

    FactoryReadLog log;
    XTCacheRequest* backgroundPtr = background.get();
    factory_->setReadObserver([&](DGImageIOReadEvent event, XTCacheRequest* request) {
        const std::string who = request == backgroundPtr ? "background" : "interactive";
        const char* what = event == DGImageIOReadEvent::Begins ? " begins"
            : event == DGImageIOReadEvent::Ends              ? " ends"
                                                             : " waits";
        log.add(who + what);
        if (request == backgroundPtr && event == DGImageIOReadEvent::Begins)
            log.waitWhileHeld();
    });

    auto backgroundRef = cache_->newObjectForRequest(background.get());
    ASSERT_TRUE(backgroundRef);
    ASSERT_TRUE(lumtest::eventually([&] { return log.has("background begins"); }));

    fnd::Ref<XTCachePageRef> interactiveRef;
    std::thread reader([&] { interactiveRef = cache_->newObjectForRequest(interactive.get()); });
    const bool waited = lumtest::eventually([&] { return log.has("interactive waits"); });
    log.release();
    reader.join();
    ASSERT_TRUE(waited);
    ASSERT_TRUE(lumtest::eventually([&] { return backgroundRef->page()->isReady(); }));
    ASSERT_TRUE(pageOf(interactiveRef)) << (interactive->error() ? "error" : "no error") << " aborted "
                                        << interactive->isAborted();
    EXPECT_TRUE(pageOf(interactiveRef)->isReady());
    factory_->setReadObserver(nullptr);
    std::lock_guard held(log.lock);
    EXPECT_EQ(log.events, (std::vector<std::string> { "background begins", "interactive waits", "background ends",
                              "interactive begins", "interactive ends" }));
}

// Runs a function on a core-services thread: an object message to a target
// subscribed there.
class FactoryCallerTarget final : public fnd::Object {
public:
    static fnd::Ref<FactoryCallerTarget> create() { return fnd::Ref<FactoryCallerTarget>::adopt(new FactoryCallerTarget()); }
};

TEST_F(ImageIOFactoryReads, SynchronousMissOnACoreServicesThreadIsReadOnAFactoryThread)
{
    auto file = write8("forwarded.jpg", 300, 200, iio::kUTTypeJPEG);
    std::mutex lock;
    std::vector<std::string> readOn;
    factory_->setReadObserver([&](DGImageIOReadEvent event, XTCacheRequest*) {
        if (event == DGImageIOReadEvent::Begins) {
            fnd::Ref<XTThread> thread = XTThread::currentThread();
            std::lock_guard held(lock);
            readOn.push_back(thread ? std::string(thread->name().utf8()) : std::string("(none)"));
        }
    });
    auto worker = XTThread::createWithName(fnd::String("Factory Test Caller"));
    worker->start();
    auto target = FactoryCallerTarget::create();
    constexpr uint32_t kRunTask = 77;
    std::atomic<int> ready { 0 };
    std::atomic<int> finished { 0 };
    worker->addObjectSubscriber(target, fnd::Selector("run:"),
        [&](fnd::Object&, const fnd::Ref<XTMessage>& message) {
            const bool interactive = message->payload()->objectForKey(fnd::String("interactive")).boolValue();
            auto request = fileRequest(file.get(), { 300, 200 }, kDGFormatARGB8);
            request->setIsUserInteractionTask(interactive);
            request->setIsSynchronous(true);
            auto ref = cache_->newObjectForRequest(request.get());
            if (ref && ref->page()->isReady())
                ready.fetch_add(1);
            finished.fetch_add(1);
        },
        kRunTask);
    for (bool interactive : { false, true }) {
        auto message = XTMessage::createWithTarget(target, kRunTask);
        message->setValue(fnd::Value(interactive), "interactive");
        worker->postMessage(message);
        ASSERT_TRUE(lumtest::eventually([&] { return finished.load() == (interactive ? 2 : 1); }));
        cache_->removeCachedObjectsForKey(fileRequest(file.get(), { 300, 200 }, kDGFormatARGB8)->key());
    }
    worker->removeObjectSubscriber(target, kRunTask);
    worker->stop();
    EXPECT_EQ(ready.load(), 2);
    std::lock_guard held(lock);
    EXPECT_EQ(readOn, (std::vector<std::string> { "ImageIO Thread", "ImageIO High Priority" }));
}

// A tile asked for on a core-services thread is answered once its band is
// decoded, while the read goes on: the read is held after its first band
// until the asker has its page, and the tiles below are not ready meanwhile.
TEST_F(ImageIOFactoryReads, TileIsAnsweredOnceItsBandIsReadWhileTheBandsBelowDecode)
{
    auto file = write8("bands.jpg", 512, 768, iio::kUTTypeJPEG);
    const Pixels reference = referencePixels(path("bands.jpg"), kDGFormatARGB8);
    auto request = tiledRequest(file.get(), { 512, 768 }, kDGFormatARGB8);
    ASSERT_TRUE(request->tiles());
    const uint32_t count = request->tiles()->count();
    ASSERT_EQ(count, 6u); // three bands of two tiles
    FactoryReadLog gate;
    std::atomic<int> bandsRead { 0 };
    factory_->setReadObserver([&](DGImageIOReadEvent event, XTCacheRequest*) {
        if (event == DGImageIOReadEvent::BandRead && bandsRead.fetch_add(1) == 0)
            gate.waitWhileHeld();
    });
    auto worker = XTThread::createWithName(fnd::String("Factory Test Band Asker"));
    worker->start();
    auto target = FactoryCallerTarget::create();
    constexpr uint32_t kRunTask = 79;
    std::atomic<int> finished { 0 };
    std::atomic<bool> firstReady { false };
    worker->addObjectSubscriber(target, fnd::Selector("run:"),
        [&](fnd::Object&, const fnd::Ref<XTMessage>&) {
            auto ref = cache_->newObjectForRequest(tile(*request, 1).get());
            firstReady = ref && ref->page()->isReady();
            finished.fetch_add(1);
        },
        kRunTask);
    worker->postMessage(XTMessage::createWithTarget(target, kRunTask));
    const bool answeredDuringRead = lumtest::eventually([&] { return finished.load() == 1; });
    bool belowReady = false;
    for (uint32_t i = 2; i < count; ++i) {
        auto looked = cache_->newObjectLookupForRequest(tile(*request, i).get());
        belowReady = belowReady || (looked && looked->isReady());
    }
    gate.release();
    EXPECT_TRUE(answeredDuringRead) << "the tile waited for the whole read";
    EXPECT_FALSE(belowReady) << "the read was not held after its first band";
    ASSERT_TRUE(lumtest::eventually([&] { return finished.load() == 1; }));
    EXPECT_TRUE(firstReady.load());
    for (uint32_t i = 0; i < count; ++i) {
        auto ref = cache_->newObjectForRequest(tile(*request, i).get());
        ASSERT_TRUE(pageOf(ref)) << "tile " << i;
        EXPECT_TRUE(pageMatches(*pageOf(ref), reference)) << "tile " << i;
    }
    factory_->setReadObserver(nullptr);
    worker->removeObjectSubscriber(target, kRunTask);
    worker->stop();
    EXPECT_EQ(bandsRead.load(), 2);
}

// A streamed image of a master whose cache request is asynchronous, asked
// for on a core-services thread while another request's background read of
// the same page, which answers that thread, is in flight: the pixels are
// served without the thread having to serve its loop.
TEST_F(ImageIOFactoryReads, StreamedImageOfAnAsynchronousMasterIsServedOnTheAskingThread)
{
    auto file = write8("streamed.png", 300, 200, iio::kUTTypePNG);
    const Pixels reference = referencePixels(path("streamed.png"), kDGFormatARGB8);
    auto worker = XTThread::createWithName(fnd::String("Factory Test Streamer"));
    worker->start();
    auto target = FactoryCallerTarget::create();
    constexpr uint32_t kRunTask = 78;
    std::atomic<int> matching { 0 };
    std::atomic<int> inFlightFirst { 0 };
    std::atomic<int> finished { 0 };
    // The background read is held until the worker has seen its page in flight.
    FactoryReadLog gate;
    factory_->setReadObserver([&](DGImageIOReadEvent event, XTCacheRequest*) {
        if (event == DGImageIOReadEvent::Begins)
            gate.waitWhileHeld();
    });
    worker->addObjectSubscriber(target, fnd::Selector("run:"),
        [&](fnd::Object&, const fnd::Ref<XTMessage>& message) {
            const bool tiled = message->payload()->objectForKey(fnd::String("tiled")).boolValue();
            auto request = fileRequest(file.get(), { 300, 200 }, kDGFormatARGB8);
            request->setIsSynchronous(false);
            request->setIsBackgroundTask(true);
            fnd::Ref<DGImageProvider> provider;
            if (tiled) {
                request->setCanTile(true);
                request->setPreferredTileSize(DGMakeSize(128, 128));
                provider = DGCachedTileImageProvider::createWithRequest(request, cache_);
            } else {
                provider = DGCachedImageProvider::createWithRequest(request, cache_);
            }
            // Another request's miss goes to the background thread first; its answer comes back here.
            auto earlier = fileRequest(file.get(), { 300, 200 }, kDGFormatARGB8);
            earlier->setIsSynchronous(false);
            earlier->setIsBackgroundTask(true);
            if (tiled) {
                earlier->setCanTile(true);
                earlier->setPreferredTileSize(DGMakeSize(128, 128));
            }
            fnd::Ref<XTCachePageRef> inFlight = cache_->newObjectForRequest(tiled ? tile(*earlier, 0).get() : earlier.get());
            inFlightFirst.fetch_add(inFlight && !inFlight->isReady() ? 1 : 0);
            gate.release();
            fnd::Ref<cg::Image> streamed = DGImage::createWithImageProvider(provider)->newStreamingCGImage();
            bool same = streamed != nullptr;
            if (same) {
                std::vector<uint8_t> bytes(streamed->bytesPerRow() * streamed->height());
                same = DGCopyCGImageToBuffer(streamed.get(), bytes.data(), streamed->bytesPerRow()) == bytes.size();
                for (uint64_t y = 0; same && y < 200; y += 13)
                    for (uint64_t x = 0; same && x < 300; x += 11)
                        same = std::memcmp(bytes.data() + y * streamed->bytesPerRow() + x * 4, reference.at(x, y), 4) == 0;
            }
            matching.fetch_add(same ? 1 : 0);
            finished.fetch_add(1);
        },
        kRunTask);
    int sent = 0;
    bool finishedInTime = true;
    for (bool tiled : { false, true }) {
        cache_->purgeAllStores();
        {
            std::lock_guard held(gate.lock);
            gate.backgroundHeld = true;
        }
        auto message = XTMessage::createWithTarget(target, kRunTask);
        message->setValue(fnd::Value(tiled), "tiled");
        worker->postMessage(message);
        ++sent;
        finishedInTime = lumtest::eventually([&] { return finished.load() == sent; }, std::chrono::seconds(20));
        if (!finishedInTime)
            break;
    }
    // The worker and the observer use this test's locals: both go before any verdict.
    gate.release();
    worker->removeObjectSubscriber(target, kRunTask);
    // The background reads answer the worker, which asked: it keeps serving its
    // loop until every read has ended and its answers (which hold the pages)
    // are handed out, so that no page waits in a stopped thread's queue.
    const bool answered = lumtest::eventually(
        [&] {
            cache_->purgeAllStores();
            return factory_->backgroundRequests() == 0 && warehouse_->backingBytesInUse() == 0;
        },
        std::chrono::seconds(20));
    worker->stop();
    EXPECT_TRUE(answered) << "background reads still in flight or unanswered";
    factory_->setReadObserver(nullptr);
    ASSERT_TRUE(finishedInTime) << (sent == 1 ? "whole" : "tiled") << " did not finish";
    EXPECT_EQ(inFlightFirst.load(), 2);
    EXPECT_EQ(matching.load(), 2);
}

} // namespace

namespace {

using namespace factorytest;

// A camera file written by the image library's DNG fixture, with its
// embedded JPEG preview of the given size.
struct CameraFile {
    fnd::Ref<XTFile> file;
    std::vector<uint8_t> preview;
};

class ImageIOFactoryCameraThumbnails : public ImageIOFactoryReads {
protected:
    CameraFile writeCamera(const std::string& name, size_t w, size_t h, size_t previewW, size_t previewH)
    {
        iiotest::DngSpec spec;
        spec.width = w;
        spec.height = h;
        spec.previewWidth = previewW;
        spec.previewHeight = previewH;
        // A ramp across x, so a stretched copy differs from a placed one.
        iiotest::DngFile dng = iiotest::writeDNG(spec, [&](size_t x, size_t, size_t) { return float(x) / float(w - 1); });
        EXPECT_TRUE(iiotest::writeFileBytes(path(name), dng.bytes));
        return { XTFile::fileWithPath(fnd::String(path(name))), std::move(dng.preview) };
    }
    fnd::Ref<DGImageIOThumbnailRequest> thumbnailRequest(const XTFile* file, DGSize_st size, bool keepCompressed)
    {
        fnd::Ref<DGColorSpace> space = DGColorSpace::newsRGBColorSpace();
        auto key = DGFileKey::createWithFile(file, size, kDGFormatARGB8, 1, 0, space.get());
        auto request = DGImageIOThumbnailRequest::createWithFileKey(key.get());
        request->setUseEmbeddedJPEG(true);
        request->setKeepJPEGCompressed(keepCompressed);
        request->setIsSynchronous(true);
        return request;
    }
};

TEST_F(ImageIOFactoryCameraThumbnails, EmbeddedJPEGIsCopiedByteForByteIntoAJPEGPage)
{
    CameraFile camera = writeCamera("camera.dng", 64, 48, 32, 24);
    ASSERT_FALSE(camera.preview.empty());
    // Asked at the preview's size, and at another (the page is re-keyed to the preview's).
    const DGSize_st asked[] = { { 32, 24 }, { 40, 30 } };
    for (const DGSize_st& size : asked) {
        SCOPED_TRACE(size.width);
        auto request = thumbnailRequest(camera.file.get(), size, true);
        cache_->removeCachedObjectsForKey(request->key());
        auto ref = cache_->newObjectForRequest(request.get());
        auto* page = ref ? dynamic_cast<DGImageJPEGCachePage*>(ref->page()) : nullptr;
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->isReady());
        EXPECT_EQ(page->size(), (DGSize_st { 32, 24 }));
        EXPECT_EQ(request->imageKey()->size(), (DGSize_st { 32, 24 }));
        fnd::Ref<XTCacheMemory> backing = page->backing();
        ASSERT_EQ(backing->memoryLength(), camera.preview.size());
        EXPECT_EQ(0, std::memcmp(backing->bytes(), camera.preview.data(), camera.preview.size()));
    }
}

TEST_F(ImageIOFactoryCameraThumbnails, ThumbnailAcrossTheMastersOrientationGetsTheMastersRatio)
{
    // A landscape master with portrait previews: the ratio is the master's
    // height / width (0.75); the preview is centred on a canvas of that
    // ratio, padded with its stretched copy when narrower, cropped when wider.
    struct Case {
        const char* name;
        size_t previewW, previewH;
        DGSize_st fitted;
        int64_t offsetX; // where the preview's column 0 lands
    };
    const Case cases[] = {
        { "padded", 24, 36, { 27, 36 }, 1 },
        { "cropped", 24, 30, { 22, 30 }, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraFile camera = writeCamera(std::string(c.name) + ".dng", 64, 48, c.previewW, c.previewH);
        auto request = thumbnailRequest(camera.file.get(), c.fitted, false);
        auto ref = cache_->newObjectForRequest(request.get());
        DGImageCachePage* page = pageOf(ref);
        ASSERT_TRUE(page);
        ASSERT_TRUE(page->isReady());
        ASSERT_EQ(page->size(), c.fitted);
        auto preview = CGImageWithJPEGData(camera.preview.data(), camera.preview.size(), cg::kCGRenderingIntentDefault);
        ASSERT_TRUE(preview);
        std::vector<uint8_t> want(preview->bytesPerRow() * preview->height());
        ASSERT_EQ(DGCopyCGImageToBuffer(preview.get(), want.data(), preview->bytesPerRow()), want.size());
        const uint32_t wantPixel = uint32_t(preview->bitsPerPixel() / 8);
        // The preview's own pixels, unscaled, on every column the page shows of them.
        int mismatches = 0;
        for (uint64_t y = 0; y < c.fitted.height; ++y)
            for (int64_t x = std::max<int64_t>(0, c.offsetX); x < std::min<int64_t>(c.fitted.width, c.offsetX + int64_t(c.previewW)); ++x) {
                const uint8_t* got = page->backing()->bytes() + y * page->bpr() + x * 4;
                const uint8_t* src = want.data() + y * preview->bytesPerRow() + uint64_t(x - c.offsetX) * wantPixel;
                const int red = wantPixel == 4 && preview->alphaInfo() != 0 ? src[1] : src[0];
                mismatches += std::abs(int(got[1]) - red) > 2;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(ImageIOFactoryCameraThumbnails, FileKeptAsJPEGBytesNeedsAJPEGStream)
{
    // A file request on a JPEG page keeps the file's bytes as the page's stream.
    auto jpeg = write8("kept.jpg", 64, 48, iio::kUTTypeJPEG);
    auto png = write8("kept.png", 64, 48, iio::kUTTypePNG);
    struct Case {
        const XTFile* file;
        bool ready;
    };
    for (const Case& c : { Case { jpeg.get(), true }, Case { png.get(), false } }) {
        SCOPED_TRACE(c.ready ? "jpeg" : "png");
        auto request = fileRequest(c.file, { 64, 48 }, kDGFormatARGB8);
        auto page = DGImageJPEGCachePage::createWithRequest(*request);
        ASSERT_TRUE(page);
        page->setLockRanks(kDGMasterCacheLockRanks.forStore(0)); // a master page, filled by the file-read factory
        auto memory = XTCacheMemory::createWithMemoryCapacity(0);
        memory->lockFocusForUpdate();
        memory->changeCapacity(1u << 16, false);
        memory->unlockFocusForPage(nullptr);
        page->setBacking(memory);
        auto ref = XTCachePageRef::createWithPage(page);
        page->lock();
        const bool read = factory_->readRequest(request.get(), ref.get());
        page->unlock();
        EXPECT_EQ(read, c.ready);
        EXPECT_EQ(page->isReady(), c.ready);
        std::vector<uint8_t> bytes;
        {
            std::ifstream in(std::string(c.file->path().utf8()), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        if (c.ready) {
            ASSERT_EQ(page->backing()->memoryLength(), bytes.size());
            EXPECT_EQ(0, std::memcmp(page->backing()->bytes(), bytes.data(), bytes.size()));
        } else {
            EXPECT_EQ(page->backing()->memoryLength(), 0u);
            EXPECT_TRUE(request->error());
        }
        memory->lockFocusForUpdate();
        memory->changeCapacity(0, false);
        memory->unlockFocusForPage(nullptr);
    }
}

} // namespace
