// The engine end to end: started at load, caches built, files written by the
// image library read through imageForRequest (first from disk, then from the
// master cache; whole and subsampled; ARGB8 and RGBA16), compared with the
// same file decoded straight through the image library and converted to the
// page format; and a render request that reaches the master through the
// render cache (a render factory double), synchronously and on the async
// render thread with its ready handler told on the requesting thread.

#include "fixtures/FacadeRoadDoubles.hpp"
#include "fixtures/DNGWriter.hpp"
#include "fixtures/FacadeTestEngine.hpp"

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/factories/DGImageIOFactory.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/io/DGCGImageHelpers.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageRenderRequest.hpp"

#include "cg/ColorSpace.hpp"
#include "ci/Context.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCacheBroker.hpp"
#include "corwick/files/XTFile.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Data.hpp"
#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/RunLoop.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


using facadetest::engine;

namespace {

/// Pixels of one format, tightly packed, top row first.
struct EnginePixels {
    uint64_t width = 0, height = 0;
    uint64_t pixelBytes = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* at(uint64_t x, uint64_t y) const { return bytes.data() + (y * width + x) * pixelBytes; }
};

/// The file decoded straight through the image library with the request's
/// own options, converted by plain per-pixel code to `format`: ARGB8 from
/// 8-bit RGB, RGBX and RGBA (opaque), RGBA16 from 16-bit RGB (opaque) and
/// RGBA (as decoded), samples in host order.
EnginePixels engineReferencePixels(DGImageIORequest& request, int format)
{
    EnginePixels out;
    auto source = iio::ImageSource::createWithURL(std::string(request.file()->path().utf8()));
    fnd::Ref<fnd::Dictionary> options = request.newImageOptions();
    auto image = source ? source->createImageAtIndex(0, fnd::Value(options)) : nullptr;
    EXPECT_TRUE(image);
    if (!image)
        return out;
    const size_t rowBytes = image->bytesPerRow();
    std::vector<uint8_t> raw(rowBytes * image->height());
    EXPECT_EQ(DGCopyCGImageToBuffer(image.get(), raw.data(), rowBytes), raw.size());
    const int sourceFormat = DGFormatFromCGImage(image.get());
    const bool hostOrder = DGByteOrderFromCGImage(image.get());
    out.width = image->width();
    out.height = image->height();
    out.pixelBytes = DGFormatBytesPerPixel(format);
    out.bytes.resize(out.width * out.height * out.pixelBytes);
    for (uint64_t y = 0; y < out.height; ++y) {
        const uint8_t* row = raw.data() + y * rowBytes;
        for (uint64_t x = 0; x < out.width; ++x) {
            uint8_t* d = out.bytes.data() + (y * out.width + x) * out.pixelBytes;
            if (format == kDGFormatARGB8) {
                d[0] = 255;
                if (sourceFormat == kDGFormatRGB8)
                    std::memcpy(d + 1, row + 3 * x, 3);
                else if (sourceFormat == kDGFormatXRGB8)
                    std::memcpy(d + 1, row + 4 * x + 1, 3);
                else if (sourceFormat == kDGFormatRGBA8)
                    std::memcpy(d + 1, row + 4 * x, 3);
                else {
                    ADD_FAILURE() << "reference from format " << sourceFormat;
                    return out;
                }
            } else {
                const uint32_t samples = sourceFormat == kDGFormatRGB16 ? 3 : 4;
                if (sourceFormat != kDGFormatRGB16 && sourceFormat != kDGFormatRGBA16) {
                    ADD_FAILURE() << "reference from format " << sourceFormat;
                    return out;
                }
                uint16_t px[4] = { 0, 0, 0, 65535 };
                for (uint32_t k = 0; k < samples; ++k) {
                    uint16_t v;
                    std::memcpy(&v, row + (x * samples + k) * 2, 2);
                    px[k] = hostOrder ? v : uint16_t((v << 8) | (v >> 8));
                }
                std::memcpy(d, px, 8);
            }
        }
    }
    return out;
}

/// The whole image read through the handle, tightly packed.
EnginePixels engineReadWhole(DGImage& image)
{
    EnginePixels out;
    const DGRect_st extent = image.extent();
    out.width = extent.size.width;
    out.height = extent.size.height;
    out.pixelBytes = DGFormatBytesPerPixel(image.format());
    out.bytes.assign(out.width * out.height * out.pixelBytes, 0xA5);
    EXPECT_TRUE(image.provideImageData(out.bytes.data(), out.width * out.pixelBytes, &extent));
    return out;
}

::testing::AssertionResult enginePixelsEqual(const EnginePixels& got, const EnginePixels& want)
{
    if (got.width != want.width || got.height != want.height || got.pixelBytes != want.pixelBytes)
        return ::testing::AssertionFailure() << "size " << got.width << " x " << got.height << " (" << got.pixelBytes
                                             << " bytes a pixel), wanted " << want.width << " x " << want.height
                                             << " (" << want.pixelBytes << ")";
    for (uint64_t y = 0; y < got.height; ++y)
        if (std::memcmp(got.at(0, y), want.at(0, y), got.width * got.pixelBytes) != 0)
            return ::testing::AssertionFailure() << "row " << y << " differs";
    return ::testing::AssertionSuccess();
}

// Counts the file reads of the engine's file-read factory while it lives.
struct EngineReadCounter {
    explicit EngineReadCounter(DGImageIOFactory* factory)
        : factory_(factory)
    {
        if (factory_)
            factory_->setReadObserver([this](DGImageIOReadEvent event, XTCacheRequest*) {
                if (event == DGImageIOReadEvent::Begins)
                    reads.fetch_add(1);
            });
    }
    ~EngineReadCounter()
    {
        if (factory_)
            factory_->setReadObserver(nullptr);
    }
    std::atomic<int> reads { 0 };

private:
    DGImageIOFactory* factory_;
};

// A ready handler that notes the thread it was told on.
class EngineReadyHandler final : public fnd::Object, public DGImageReady {
public:
    void imageReadyForRequest(DGImageRequest* request, const DGRect_st& rect) override
    {
        std::lock_guard held(lock);
        last = request;
        lastRect = rect;
        thread = std::this_thread::get_id();
        calls.fetch_add(1);
    }
    std::atomic<int> calls { 0 };
    std::mutex lock;
    DGImageRequest* last = nullptr;
    DGRect_st lastRect {};
    std::thread::id thread;
};

bool engineEventuallyOnMainLoop(const std::function<bool()>& condition)
{
    return lumtest::eventually(
        [&] {
            if (condition())
                return true;
            fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.005));
            return false;
        },
        std::chrono::milliseconds(20000));
}

class EngineEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/engineE2EXXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
        // Render keys name an extent and a format, not a file: renders that an
        // earlier run of these tests left in the render cache would answer for
        // this run's files.
        if (fnd::Ref<XTCache> render = engine().renderCache())
            render->purgeAllStores();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    fnd::Ref<XTFile> writeImage(const std::string& name, fnd::Ref<cg::Image> image, std::string_view type,
        const fnd::Value& properties = {})
    {
        auto destination = iio::ImageDestination::createWithURL(path(name), type, 1);
        EXPECT_TRUE(destination);
        if (!destination)
            return nullptr;
        destination->addImage(std::move(image), properties);
        EXPECT_TRUE(destination->finalize());
        return XTFile::fileWithPath(fnd::String(path(name)));
    }
    /// A smooth 8-bit RGB pattern.
    fnd::Ref<XTFile> write8(const std::string& name, size_t w, size_t h, std::string_view type, const fnd::Value& properties = {})
    {
        std::vector<uint8_t> pixels(w * h * 3);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                uint8_t* p = pixels.data() + (y * w + x) * 3;
                p[0] = uint8_t(x * 255 / (w - 1));
                p[1] = uint8_t(y * 255 / (h - 1));
                p[2] = uint8_t(((x / 7) ^ (y / 5)) * 9);
            }
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
        return writeImage(name,
            cg::Image::create(w, h, 8, 24, w * 3, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0, provider,
                nullptr, false, cg::kCGRenderingIntentDefault),
            type, properties);
    }
    /// A 16-bit RGBA pattern with translucent pixels (premultiplied).
    fnd::Ref<XTFile> writePNG16(const std::string& name, size_t w, size_t h)
    {
        std::vector<uint16_t> pixels(w * h * 4);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                uint16_t* p = pixels.data() + (y * w + x) * 4;
                const uint16_t a = (x + 2 * y) % 5 == 0 ? 20000 : 65535;
                p[0] = uint16_t(uint32_t(x * 1013) % a);
                p[1] = uint16_t(uint32_t(y * 1733) % a);
                p[2] = uint16_t(uint32_t((x ^ y) * 257) % a);
                p[3] = a;
            }
        std::vector<uint8_t> bytes(pixels.size() * 2);
        std::memcpy(bytes.data(), pixels.data(), bytes.size());
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(bytes)));
        return writeImage(name,
            cg::Image::create(w, h, 16, 64, w * 8, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
                pixfmt::kAlphaPremultipliedLast | pixfmt::kByteOrder16Little, provider, nullptr, false,
                cg::kCGRenderingIntentDefault),
            iio::kUTTypePNG);
    }

    /// A host's file request: the key's size (zero: the file's), the factor
    /// computed from it, keyed in the file's colour space.
    static fnd::Ref<DGImageIORequest> fileRequest(const XTFile* file, DGSize_st keySize, int format)
    {
        fnd::Ref<DGColorSpace> space = DGImageIORequest::colorSpaceForFile(file, format);
        auto key = DGFileKey::createWithFile(file, keySize, format, 0, 0, space.get());
        return DGImageIORequest::createWithKey(key, file, DGSize_st {}, 0, std::nullopt, nullptr, nullptr);
    }

    static DGImageIOFactory* masterFactory(XTCacheRequest* request)
    {
        fnd::Ref<XTCacheBroker> broker = engine().masterCache()->brokerForRequest(request);
        return broker ? dynamic_cast<DGImageIOFactory*>(broker->factory().get()) : nullptr;
    }

    std::filesystem::path folder_;
};

/// The render factory double, added once to "Ostrite Render Cache".
facadetest::FacadeScalingRenderFactory& engineRenderDouble()
{
    static facadetest::FacadeScalingRenderFactory* sDouble = [] {
        auto factory = facadetest::FacadeScalingRenderFactory::create();
        fnd::Ref<XTCache> render = engine().cacheForName(fnd::String("Ostrite Render Cache"));
        EXPECT_TRUE(render);
        if (render)
            render->addCacheFactory(factory);
        return factory.leak(); // the cache keeps it for the process
    }();
    return *sDouble;
}

} // namespace

TEST_F(EngineEndToEnd, TheEngineStartsWithItsCachesAndThreads)
{
    Ostrite& facade = engine();
    for (const char* name : { "Ostrite Tier 1 Cache", "Ostrite Master Cache", "Ostrite Proxy Cache", "Ostrite Render Cache",
             "Ostrite Tier 3 Cache" })
        EXPECT_TRUE(facade.cacheForName(fnd::String(name))) << name;
    ASSERT_TRUE(facade.cacheMaintenanceThread());
    EXPECT_EQ(facade.cacheMaintenanceThread()->name(), fnd::String("Ostrite Maintenance Thread"));
    auto file = write8("probe.jpg", 64, 48, iio::kUTTypeJPEG);
    auto request = fileRequest(file.get(), DGSize_st {}, kDGFormatARGB8);
    DGImageIOFactory* factory = masterFactory(request.get());
    ASSERT_TRUE(factory) << "the master cache has no file-read factory";
    ASSERT_TRUE(factory->fulfillmentThread() && factory->userInteractionFulfillmentThread());
    EXPECT_EQ(factory->fulfillmentThread()->name(), fnd::String("ImageIO Thread"));
    EXPECT_EQ(factory->userInteractionFulfillmentThread()->name(), fnd::String("ImageIO High Priority"));
    EXPECT_EQ(factory->userInteractionFulfillmentThread()->priority(), 4);
    EXPECT_TRUE(factory->fulfillmentThread()->isRunning());
}

// Each file is read twice through imageForRequest: the first read comes from
// disk (the file-read factory reads), the second from the master cache (it
// is ready before any read and the factory reads nothing).
TEST_F(EngineEndToEnd, FilesReadThroughTheFacadeFromDiskThenFromTheMasterCache)
{
    Ostrite& facade = engine();
    fnd::Ref<fnd::Dictionary> lzw = fnd::Dictionary::createMutable();
    fnd::Ref<fnd::Dictionary> tiff = fnd::Dictionary::createMutable();
    tiff->setObject(fnd::Value(int64_t(5)), fnd::Value(fnd::String(iio::kCGImagePropertyTIFFCompression)));
    lzw->setObject(fnd::Value(tiff), fnd::Value(fnd::String(iio::kCGImagePropertyTIFFDictionary)));

    struct Case {
        const char* what;
        fnd::Ref<XTFile> file;
        DGSize_st keySize; // zero: the file's size
        int format;
        uint64_t tile; // preferred tile side (0: the format's)
    };
    auto jpeg = write8("photo.jpg", 1400, 1000, iio::kUTTypeJPEG);
    auto png = writePNG16("alpha16.png", 1100, 700);
    auto lzwTiff = write8("scan.tif", 1200, 900, iio::kUTTypeTIFF, fnd::Value(lzw));
    std::vector<Case> cases = {
        { "JPEG, full size, ARGB8", jpeg, {}, kDGFormatARGB8, 512 },
        { "JPEG, subsampled, ARGB8", jpeg, { 700, 500 }, kDGFormatARGB8, 0 },
        { "16-bit PNG with alpha, full size, RGBA16", png, {}, kDGFormatRGBA16, 256 },
        { "16-bit PNG with alpha, subsampled, RGBA16", png, { 550, 350 }, kDGFormatRGBA16, 0 },
        { "LZW TIFF, full size, ARGB8", lzwTiff, {}, kDGFormatARGB8, 384 },
        { "LZW TIFF, subsampled, ARGB8", lzwTiff, { 600, 450 }, kDGFormatARGB8, 0 },
    };
    {
        const std::string dngPath = path("camera.dng");
        std::ofstream(dngPath, std::ios::binary) << dgtest::linearDNG(1200, 800);
        auto dng = XTFile::fileWithPath(fnd::String(dngPath));
        cases.push_back({ "DNG, full size, RGBA16", dng, {}, kDGFormatRGBA16, 512 });
        cases.push_back({ "DNG, subsampled, RGBA16", dng, { 600, 400 }, kDGFormatRGBA16, 0 });
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.file);
        auto first = fileRequest(c.file.get(), c.keySize, c.format);
        ASSERT_TRUE(first);
        if (c.tile)
            first->setPreferredTileSize(DGMakeSize(c.tile, c.tile));
        EngineReadCounter counter(masterFactory(first.get()));
        const EnginePixels reference = engineReferencePixels(*first, c.format);

        fnd::Ref<DGImage> fromDisk = facade.imageForRequest(first);
        ASSERT_TRUE(fromDisk);
        EXPECT_FALSE(fromDisk->isReady());
        EXPECT_TRUE(enginePixelsEqual(engineReadWhole(*fromDisk), reference));
        EXPECT_GE(counter.reads.load(), 1);
        if (c.keySize.width) {
            EXPECT_EQ(fromDisk->size(), c.keySize);
        }

        const int readsBefore = counter.reads.load();
        auto again = fileRequest(c.file.get(), c.keySize, c.format);
        if (c.tile)
            again->setPreferredTileSize(DGMakeSize(c.tile, c.tile));
        fnd::Ref<DGImage> fromCache = facade.imageForRequest(again);
        ASSERT_TRUE(fromCache);
        EXPECT_TRUE(fromCache->isReady());
        EXPECT_TRUE(enginePixelsEqual(engineReadWhole(*fromCache), reference));
        EXPECT_EQ(counter.reads.load(), readsBefore);
    }
}

// The render double reads the master through the facade and scales it to
// the render key's size: render request -> render cache -> master request ->
// master cache -> file read.
TEST_F(EngineEndToEnd, RenderRequestsReachTheMasterThroughTheRenderCache)
{
    Ostrite& facade = engine();
    facadetest::FacadeScalingRenderFactory& renderer = engineRenderDouble();
    auto file = write8("master.jpg", 1200, 800, iio::kUTTypeJPEG);
    auto master = fileRequest(file.get(), DGSize_st {}, kDGFormatARGB8);
    const EnginePixels masterPixels = engineReferencePixels(*master, kDGFormatARGB8);
    ASSERT_EQ(masterPixels.width, 1200u);

    auto render = DGImageRenderRequest::createWithKey(
        DGImageKey::createWithExtent(DGMakeRect(0, 0, 600, 400), 0, kDGFormatARGB8, master->colorSpace().get()));
    ASSERT_TRUE(render);
    render->setMasterImageRequest(master.get());
    render->setCanTile(true);
    render->setPreferredTileSize(DGMakeSize(256, 256));
    const int fillsBefore = renderer.fills.load();
    fnd::Ref<DGImage> image = facade.imageForRequest(render);
    ASSERT_TRUE(image);
    const EnginePixels rendered = engineReadWhole(*image);
    EXPECT_GT(renderer.fills.load(), fillsBefore);
    ASSERT_EQ(rendered.width, 600u);
    ASSERT_EQ(rendered.height, 400u);
    for (uint64_t y = 0; y < 400; y += 7)
        for (uint64_t x = 0; x < 600; x += 5)
            ASSERT_EQ(std::memcmp(rendered.at(x, y), masterPixels.at(x * 2, y * 2), 4), 0) << x << ", " << y;
    EXPECT_EQ(render->masterROI(), DGMakeRect(0, 0, 1200, 800));
    // The master is in the master cache now.
    EXPECT_TRUE(facade.masterForRequest(fileRequest(file.get(), DGSize_st {}, kDGFormatARGB8))->isReady());
}

// A whole-image render that is not ready is prefetched on the async render
// thread; the request's handler is told on the thread that asked.
TEST_F(EngineEndToEnd, WholeImageRenderRunsOnTheAsyncThreadAndRepliesToTheRequester)
{
    Ostrite& facade = engine();
    facadetest::FacadeScalingRenderFactory& renderer = engineRenderDouble();
    ASSERT_TRUE(XTThread::currentThread()) << "the test's main thread is the core services' main thread";
    auto asyncThread = XTThread::createWithName(fnd::String("Engine Test Async Render"));
    ASSERT_TRUE(asyncThread);
    asyncThread->start();
    facade.setAsyncRenderThread(asyncThread);

    auto file = write8("async.jpg", 900, 600, iio::kUTTypeJPEG);
    auto master = fileRequest(file.get(), DGSize_st {}, kDGFormatARGB8);
    const EnginePixels masterPixels = engineReferencePixels(*master, kDGFormatARGB8);
    auto render = DGImageRenderRequest::createWithKey(
        DGImageKey::createWithExtent(DGMakeRect(0, 0, 300, 200), 0, kDGFormatARGB8, master->colorSpace().get()));
    render->setMasterImageRequest(master.get());
    auto handler = fnd::make<EngineReadyHandler>();
    render->setReadyHandler(handler.get()); // asynchronous, told on this thread
    const int fillsBefore = renderer.fills.load();

    fnd::Ref<DGImage> image = facade.renderEntireImageForRequest(render);
    ASSERT_TRUE(image); // answered at once
    ASSERT_TRUE(engineEventuallyOnMainLoop([&] { return handler->calls.load() >= 1; }));
    {
        std::lock_guard held(handler->lock);
        EXPECT_EQ(handler->thread, std::this_thread::get_id());
        EXPECT_EQ(handler->last, render.get());
        EXPECT_EQ(handler->lastRect, DGMakeRect(0, 0, 300, 200));
    }
    EXPECT_GT(renderer.fills.load(), fillsBefore);
    EXPECT_FALSE(render->isSynchronous()); // given back its asynchrony
    EXPECT_TRUE(image->isReady());
    const EnginePixels rendered = engineReadWhole(*image);
    ASSERT_EQ(rendered.width, 300u);
    EXPECT_EQ(std::memcmp(rendered.at(100, 50), masterPixels.at(300, 150), 4), 0);

    // Ready now: the next whole-image render is answered without the thread.
    const int callsBefore = handler->calls.load();
    EXPECT_TRUE(facade.renderEntireImageForRequest(render)->isReady());
    EXPECT_EQ(handler->calls.load(), callsBefore);

    facade.setAsyncRenderThread(nullptr);
    asyncThread->stop();
}

// An image aborted before the async render thread takes its message is not
// rendered and gets no reply; the next render's reply shows the thread has
// handled both (one queue, in order).
TEST_F(EngineEndToEnd, AnAbortedWholeImageRenderIsNotRenderedAndNotAnswered)
{
    Ostrite& facade = engine();
    facadetest::FacadeScalingRenderFactory& renderer = engineRenderDouble();
    auto asyncThread = XTThread::createWithName(fnd::String("Engine Test Held Render"));
    facade.setAsyncRenderThread(asyncThread); // not started yet: messages wait in its queue

    auto file = write8("held.jpg", 640, 480, iio::kUTTypeJPEG);
    auto renderFor = [&](uint64_t width, uint64_t height, EngineReadyHandler& handler) {
        auto master = fileRequest(file.get(), DGSize_st {}, kDGFormatARGB8);
        auto render = DGImageRenderRequest::createWithKey(DGImageKey::createWithExtent(
            DGMakeRect(0, 0, width, height), 0, kDGFormatARGB8, master->colorSpace().get()));
        render->setMasterImageRequest(master.get());
        render->setReadyHandler(&handler);
        return render;
    };
    auto abortedHandler = fnd::make<EngineReadyHandler>();
    auto laterHandler = fnd::make<EngineReadyHandler>();
    auto aborted = renderFor(320, 240, *abortedHandler);
    auto later = renderFor(160, 120, *laterHandler);
    const int fillsBefore = renderer.fills.load();

    fnd::Ref<DGImage> abortedImage = facade.renderEntireImageForRequest(aborted);
    ASSERT_TRUE(abortedImage);
    abortedImage->abort();
    fnd::Ref<DGImage> laterImage = facade.renderEntireImageForRequest(later);
    ASSERT_TRUE(laterImage);
    asyncThread->start();
    ASSERT_TRUE(engineEventuallyOnMainLoop([&] { return laterHandler->calls.load() >= 1; }));
    EXPECT_TRUE(laterImage->isReady());
    EXPECT_EQ(abortedHandler->calls.load(), 0);
    EXPECT_FALSE(abortedImage->isReady());
    EXPECT_EQ(renderer.fills.load(), fillsBefore + 1); // the later image's one page only

    facade.setAsyncRenderThread(nullptr);
    asyncThread->stop();
}

namespace {

// An 8-bit JPEG has no read functions into half-float pages (16-bit ones it
// has): the master's read fails once, with the request's error set, its
// tiles stay not ready and are not read again, whether the pixels are asked
// for directly or through Core Image first.
TEST_F(EngineEndToEnd, JPEGMasterWithoutReadFunctionsFailsOnceAndCleanly)
{
    Ostrite& facade = engine();
    for (const bool coreImageFirst : { false, true }) {
        SCOPED_TRACE(coreImageFirst ? "Core Image first" : "pixels first");
        auto file = write8(coreImageFirst ? "sixteen-ci.jpg" : "sixteen.jpg", 600, 400, iio::kUTTypeJPEG);
        auto request = fileRequest(file.get(), DGSize_st {}, kDGFormatRGBAh);
        ASSERT_TRUE(request);
        request->setPreferredTileSize(DGMakeSize(256, 256));
        EngineReadCounter counter(masterFactory(request.get()));
        fnd::Ref<DGImage> image = facade.imageForRequest(request);
        ASSERT_TRUE(image);
        const DGRect_st extent = image->extent();
        const size_t rowBytes = extent.size.width * 8;
        std::vector<uint8_t> pixels(rowBytes * extent.size.height);
        if (coreImageFirst) {
            fnd::Ref<ci::Image> ciImage = image->CIImageOfSize(extent.size);
            if (ciImage) {
                std::vector<uint8_t> rendered(extent.size.width * 4 * extent.size.height);
                auto space = DGColorSpace::newsRGBColorSpace();
                ci::Context::create()->render(*ciImage, rendered.data(), extent.size.width * 4,
                    cg::Rect { { 0, 0 }, { double(extent.size.width), double(extent.size.height) } },
                    ci::Format(DGFormatsPtr[kDGFormatARGB8]), space->CGColorSpaceRef());
            }
        }
        EXPECT_FALSE(image->provideImageData(pixels.data(), rowBytes, &extent));
        EXPECT_FALSE(image->isReady());
        EXPECT_TRUE(request->error());
        EXPECT_EQ(counter.reads.load(), 1);
        // Asked again, nothing is read again and nothing becomes ready.
        EXPECT_FALSE(image->provideImageData(pixels.data(), rowBytes, &extent));
        EXPECT_FALSE(image->isReady());
        EXPECT_EQ(counter.reads.load(), 1);
    }
}

} // namespace
