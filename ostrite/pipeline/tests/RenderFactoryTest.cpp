// The render factory through the started engine: a JPEG and a DNG master
// rendered with a description (RAW decode, white balance, crop and
// straighten, rotation) through imageForRequest, tile by tile equal to the
// whole render; a neutral patch of the DNG stays neutral at as-shot white;
// the region of a tile scaled to the processed size before it is mapped; a
// CMYK16 page converted from RGBA16 with the description's intent; misses on
// core-services threads rendered on the factory's threads; failures leaving
// the page not ready; and the wait for the interactive session with the page
// unlocked.

#include "ostrite/core/tests/fixtures/FacadeTestEngine.hpp"
#include "ostrite/pipeline/tests/fixtures/OperationTestKinds.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCacheBroker.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheStore.hpp"
#include "corwick/cache/XTCacheWarehouse.hpp"
#include "corwick/files/XTFile.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Data.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/color/DGColourWorld.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageRenderRequest.hpp"
#include "ostrite/filters/colormath/DGColorMath.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGRawDecodeOperation.hpp"
#include "ostrite/pipeline/operations/DGWhiteBalanceOperation.hpp"
#include "ostrite/pipeline/render/DGRenderFactory.hpp"
#include "platform/imageio/tests/Fixtures.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using facadetest::engine;

namespace {

struct Pixels {
    uint64_t width = 0, height = 0, pixelBytes = 0;
    std::vector<uint8_t> bytes;
    const uint16_t* rgba16(uint64_t x, uint64_t y) const
    {
        return reinterpret_cast<const uint16_t*>(bytes.data() + (y * width + x) * pixelBytes);
    }
};

Pixels readArea(DGImage& image, DGRect_st area)
{
    Pixels out;
    out.width = area.size.width;
    out.height = area.size.height;
    out.pixelBytes = DGFormatBytesPerPixel(image.format());
    out.bytes.assign(out.width * out.height * out.pixelBytes, 0xA5);
    EXPECT_TRUE(image.provideImageData(out.bytes.data(), out.width * out.pixelBytes, &area));
    return out;
}

Pixels readWhole(DGImage& image) { return readArea(image, image.extent()); }

/// Runs functions on a core-services thread of its own, one at a time.
class CoreServicesCaller {
public:
    CoreServicesCaller() : worker_(XTThread::createWithName(fnd::String("Render Test Caller")))
    {
        worker_->start();
        worker_->addObjectSubscriber(target_, fnd::Selector("run:"),
            [this](fnd::Object&, const fnd::Ref<XTMessage>&) {
                job_();
                done_.store(true);
            },
            kRunTask);
    }
    ~CoreServicesCaller()
    {
        worker_->removeObjectSubscriber(target_, kRunTask);
        worker_->stop();
    }
    /// Starts `job` there.
    void start(std::function<void()> job)
    {
        job_ = std::move(job);
        done_.store(false);
        worker_->postMessage(XTMessage::createWithTarget(target_, kRunTask));
    }
    /// Waits for the job started last.
    bool finish() { return lumtest::eventually([&] { return done_.load(); }); }
    /// Runs `job` there and waits for it.
    bool run(std::function<void()> job)
    {
        start(std::move(job));
        return finish();
    }

private:
    static constexpr uint32_t kRunTask = 78;
    fnd::Ref<XTThread> worker_;
    fnd::Ref<fnd::Object> target_ = fnd::make<fnd::Object>();
    std::function<void()> job_;
    std::atomic<bool> done_ { false };
};

class RenderFactoryRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Render keys name only the extent, format and colour space: no page of an earlier test may answer.
        engine().purgeAllCaches();
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/renderFactoryXXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
    }
    void TearDown() override
    {
        DGRenderFactory::sharedInstance()->setRenderObserver(nullptr);
        DGRenderFactory::sharedInstance()->setSessionGate({});
        std::filesystem::remove_all(folder_);
    }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    /// A smooth 8-bit RGB photo-like pattern written as JPEG.
    fnd::Ref<XTFile> writeJPEG(const std::string& name, size_t w, size_t h)
    {
        std::vector<uint8_t> pixels(w * h * 3);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                uint8_t* p = pixels.data() + (y * w + x) * 3;
                p[0] = uint8_t(x * 255 / (w - 1));
                p[1] = uint8_t(y * 255 / (h - 1));
                p[2] = uint8_t(128 + 100 * std::sin(double(x + y) / 23.0));
            }
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
        auto image = cg::Image::create(w, h, 8, 24, w * 3, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0,
            provider, nullptr, false, cg::kCGRenderingIntentDefault);
        auto destination = iio::ImageDestination::createWithURL(path(name), iio::kUTTypeJPEG, 1);
        EXPECT_TRUE(destination);
        destination->addImage(image, {});
        EXPECT_TRUE(destination->finalize());
        return XTFile::fileWithPath(fnd::String(path(name)));
    }

    /// A linear DNG: a patch in the middle half, a ramp around it; the
    /// patch's camera values are `patch` (one per channel).
    fnd::Ref<XTFile> writeDNG(const std::string& name, size_t w, size_t h, const std::array<float, 3>& patch)
    {
        iiotest::DngSpec spec;
        spec.width = w;
        spec.height = h;
        spec.preview = false;
        const iiotest::DngFile file = iiotest::writeDNG(spec, [&](size_t x, size_t y, size_t c) {
            const bool inside = x >= w / 4 && x < 3 * w / 4 && y >= h / 4 && y < 3 * h / 4;
            return inside ? patch[c] : float(x) / float(w - 1);
        });
        EXPECT_TRUE(iiotest::writeFileBytes(path(name), file.bytes));
        return XTFile::fileWithPath(fnd::String(path(name)));
    }

    /// The RAW dictionary the host hands with renders of the file.
    static fnd::Ref<fnd::Dictionary> rawDictionaryOf(const XTFile& file)
    {
        auto source = iio::ImageSource::createWithURL(std::string(file.path().utf8()));
        return source ? source->copyRAWDictionaryAtIndex(0).asDictionary() : nullptr;
    }

    static fnd::Ref<DGImageIORequest> fileRequest(const XTFile* file, int format)
    {
        fnd::Ref<DGColorSpace> space = DGImageIORequest::colorSpaceForFile(file, format);
        auto key = DGFileKey::createWithFile(file, DGSize_st {}, format, 0, 0, space.get());
        return DGImageIORequest::createWithKey(key, file, DGSize_st {}, 0, std::nullopt, nullptr, nullptr);
    }

    /// A render request of `size` for the master, keyed in `space`.
    static fnd::Ref<DGImageRenderRequest> renderRequest(DGImageRequest* master, DGDescription* description,
        DGSize_st size, int format, DGColorSpace* space, uint64_t tile, int32_t quality = 0)
    {
        auto render = DGImageRenderRequest::createWithKey(
            DGImageKey::createWithExtent(DGMakeRect(0, 0, size.width, size.height), 0, format, space, quality));
        render->setMasterImageRequest(master);
        render->setRenderDescription(description);
        render->setCanTile(tile != 0);
        if (tile)
            render->setPreferredTileSize(DGMakeSize(tile, tile));
        return render;
    }

    static XTCache& renderCache()
    {
        static fnd::Ref<XTCache> cache = engine().cacheForName(fnd::String("Ostrite Render Cache"));
        return *cache;
    }

    /// Crop, straighten and rotation in the stack.
    static void addGeometry(DGMutableDescription& description, DGSize_st master)
    {
        auto straighten = opstest::makeGeometry(kDGGeometryOperationStraighten);
        straighten->degrees = 3;
        auto crop = opstest::makeGeometry(kDGGeometryOperationCrop);
        crop->crop = DGMakeRect(int64_t(master.width / 8), int64_t(master.height / 8), master.width * 3 / 4,
            master.height * 3 / 4);
        description.addOperation(straighten);
        description.addOperation(crop);
        description.setRotation(90);
    }

    std::filesystem::path folder_;
};

::testing::AssertionResult samePixels(const Pixels& a, const Pixels& b)
{
    if (a.width != b.width || a.height != b.height || a.pixelBytes != b.pixelBytes)
        return ::testing::AssertionFailure() << a.width << " x " << a.height << " vs " << b.width << " x " << b.height;
    for (uint64_t y = 0; y < a.height; ++y) {
        const size_t row = a.width * a.pixelBytes;
        if (std::memcmp(a.bytes.data() + y * row, b.bytes.data() + y * row, row) != 0)
            return ::testing::AssertionFailure() << "row " << y << " differs";
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_F(RenderFactoryRoad, TheRenderCacheHasTheSharedFactoryWithItsTwoThreads)
{
    fnd::Ref<DGRenderFactory> factory = DGRenderFactory::sharedInstance();
    ASSERT_TRUE(factory->fulfillmentThread() && factory->userInteractionFulfillmentThread());
    EXPECT_EQ(factory->fulfillmentThread()->name(), fnd::String("Render Factory"));
    EXPECT_EQ(factory->userInteractionFulfillmentThread()->name(), fnd::String("Render High Priority"));
    EXPECT_EQ(factory->userInteractionFulfillmentThread()->priority(), 4);
    auto master = fileRequest(writeJPEG("probe.jpg", 64, 48).get(), kDGFormatARGB8);
    auto description = DGMutableDescription::create();
    auto render = renderRequest(master.get(), description.get(), { 64, 48 }, kDGFormatARGB8, master->colorSpace().get(), 0);
    fnd::Ref<XTCacheBroker> broker = renderCache().brokerForRequest(render.get());
    ASSERT_TRUE(broker);
    EXPECT_EQ(broker->factory().get(), factory.get());
}

// A JPEG master with white balance, crop, straighten and rotation: the image
// has the processed size turned and its tiles equal the whole render.
TEST_F(RenderFactoryRoad, AJPEGMasterRendersTileByTileAsAWhole)
{
    auto file = writeJPEG("photo.jpg", 600, 400);
    const DGSize_st masterSize { 600, 400 };
    auto description = DGMutableDescription::create();
    auto balance = DGWhiteBalanceOperation::create();
    balance->setEnabled(true);
    balance->setInputTemperature(6500);
    balance->setInputTint(10);
    description->addOperation(balance);
    addGeometry(*description, masterSize);
    const DGSize_st processed = description->processedSizeFromMasterSize(masterSize);
    ASSERT_EQ(processed.width, 300u); // the crop's 450 x 300, turned
    const DGSize_st size { processed.width / 2, processed.height / 2 };

    struct Case {
        int format; // of the render; the master is ARGB8
        int32_t quality;
    };
    for (const Case c : { Case { kDGFormatARGB8, 0 }, Case { kDGFormatRGBA16, 0 }, Case { kDGFormatARGB8, 1 } }) {
        SCOPED_TRACE(std::to_string(c.format) + " quality " + std::to_string(c.quality));
        auto master = fileRequest(file.get(), kDGFormatARGB8);
        fnd::Ref<DGColorSpace> space = master->colorSpace();
        auto wholeRequest = renderRequest(master.get(), description.get(), size, c.format, space.get(), 0, c.quality);
        fnd::Ref<DGImage> whole = engine().imageForRequest(wholeRequest);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->size(), size);
        const Pixels wholePixels = readWhole(*whole);

        // The same render in 64-pixel tiles, nothing of the whole one left in the caches.
        engine().purgeAllCaches();
        fnd::Ref<DGMutableDescription> copy = description->mutableCopyDescription();
        auto tiledRequest = renderRequest(fileRequest(file.get(), kDGFormatARGB8).get(), copy.get(), size, c.format,
            space.get(), 64, c.quality);
        fnd::Ref<DGImage> tiled = engine().imageForRequest(tiledRequest);
        ASSERT_TRUE(tiled);
        EXPECT_TRUE(samePixels(readWhole(*tiled), wholePixels));
        // Not a blank page: the pattern varies across the image.
        EXPECT_NE(std::memcmp(wholePixels.bytes.data(),
                      wholePixels.bytes.data() + (wholePixels.height / 2) * wholePixels.width * wholePixels.pixelBytes,
                      wholePixels.pixelBytes * 8),
            0);
    }
}

// An empty description renders the master itself, rows in order (top row
// first), whole and in tiles, within a unit of the 8-bit samples.
TEST_F(RenderFactoryRoad, AnEmptyDescriptionRendersTheMasterItself)
{
    auto file = writeJPEG("plain.jpg", 300, 200);
    auto master = fileRequest(file.get(), kDGFormatARGB8);
    fnd::Ref<DGImage> masterImage = engine().imageForRequest(fileRequest(file.get(), kDGFormatARGB8));
    ASSERT_TRUE(masterImage);
    const Pixels want = readWhole(*masterImage);
    auto description = DGMutableDescription::create();
    for (uint64_t tile : { 0, 64 }) {
        SCOPED_TRACE(tile);
        engine().purgeAllCaches();
        auto render = renderRequest(fileRequest(file.get(), kDGFormatARGB8).get(), description.get(), { 300, 200 },
            kDGFormatARGB8, master->colorSpace().get(), tile);
        fnd::Ref<DGImage> image = engine().imageForRequest(render);
        ASSERT_TRUE(image);
        const Pixels got = readWhole(*image);
        ASSERT_EQ(got.bytes.size(), want.bytes.size());
        int worst = 0;
        for (size_t i = 0; i < got.bytes.size(); ++i)
            worst = std::max(worst, std::abs(int(got.bytes[i]) - int(want.bytes[i])));
        EXPECT_LE(worst, 1);
    }
}

// A master decoded from its file is purgeable under a render that is not:
// the flush writes no copy of it into the virtual store (it can be decoded
// again), while the render's own pages are copied there as before.
TEST_F(RenderFactoryRoad, AFileMasterIsPurgeableAndNotCopiedIntoTheVirtualStore)
{
    auto file = writeJPEG("purgeable.jpg", 640, 480);
    auto master = fileRequest(file.get(), kDGFormatARGB8);
    auto description = DGMutableDescription::create();
    auto render = renderRequest(master.get(), description.get(), { 320, 240 }, kDGFormatARGB8, master->colorSpace().get(), 0);
    ASSERT_FALSE(render->isPurgable());
    fnd::Ref<DGImage> image = engine().imageForRequest(render);
    ASSERT_TRUE(image);
    readWhole(*image);

    fnd::Ref<XTCacheStore> masterRAM = engine().cacheForName(fnd::String(kDGMasterCacheName))->storeChain();
    fnd::Ref<XTCacheStore> renderRAM = renderCache().storeChain();
    ASSERT_TRUE(masterRAM && masterRAM->successor() && renderRAM && renderRAM->successor());
    EXPECT_GE(masterRAM->purgableBytes(), 640u * 480 * 4);
    EXPECT_EQ(masterRAM->nonPurgableBytes(), 0u);
    EXPECT_GE(renderRAM->nonPurgableBytes(), 320u * 240 * 4);

    fnd::Ref<XTCacheWarehouse> ram = masterRAM->warehouse();
    ASSERT_TRUE(ram);
    ram->flushAll();
    ram->cacheFlushHandler(nullptr);
    EXPECT_EQ(masterRAM->successor()->bytesUsed(), 0u);
    EXPECT_GE(renderRAM->successor()->bytesUsed(), 320u * 240 * 4);
}

// A DNG master: RAW decode first, white balance at the truncated as-shot
// values, crop, straighten, rotation; the grey patch comes out neutral, and
// the tiled render equals the whole one.
TEST_F(RenderFactoryRoad, ADNGMastersNeutralPatchStaysNeutralAtAsShotWhite)
{
    // A grey under the as-shot light: camera values proportional to the as-shot neutral.
    const iiotest::DngSpec spec;
    auto file = writeDNG("camera.dng", 480, 320,
        { 0.3f * spec.neutral[0], 0.3f * spec.neutral[1], 0.3f * spec.neutral[2] });
    fnd::Ref<fnd::Dictionary> raw = rawDictionaryOf(*file);
    ASSERT_TRUE(raw);
    const DGSize_st masterSize { 480, 320 };

    auto description = DGMutableDescription::create();
    // The host puts the RAW decode first, at the current decoding method.
    auto decode = DGRawDecodeOperation::create();
    decode->setEnabled(true);
    decode->setInputMethodVersion(fnd::Value(fnd::String("2")));
    description->addOperation(decode);
    auto probe = DGRawDecodeOperation::create();
    probe->setInputRAWDictionary(raw.get());
    DGFloat temperature = 0, tint = 0;
    xy_to_tempTint_dng(probe->asShotWhiteX(), probe->asShotWhiteY(), &temperature, &tint);
    auto balance = DGWhiteBalanceOperation::create();
    balance->setEnabled(true);
    balance->setInputTemperature(std::floor(temperature));
    balance->setInputTint(std::trunc(tint));
    description->addOperation(balance);
    addGeometry(*description, masterSize);
    const DGSize_st size = description->processedSizeFromMasterSize(masterSize);
    fnd::Ref<DGColorSpace> sRGB = DGColorSpace::newsRGBColorSpace();

    std::vector<Pixels> renders;
    for (uint64_t tile : { 0, 96 }) {
        engine().purgeAllCaches();
        auto master = fileRequest(file.get(), kDGFormatRGBA16);
        fnd::Ref<DGMutableDescription> stack = tile ? description->mutableCopyDescription() : description;
        auto render = renderRequest(master.get(), stack.get(), size, kDGFormatRGBA16, sRGB.get(), tile);
        render->setRawDictionary(raw.get());
        fnd::Ref<DGImage> image = engine().imageForRequest(render);
        ASSERT_TRUE(image);
        renders.push_back(readWhole(*image));
    }
    EXPECT_TRUE(samePixels(renders[1], renders[0]));
    const Pixels& out = renders[0];
    ASSERT_EQ(out.width, size.width);
    for (uint64_t dy : { 0, 10 }) {
        for (uint64_t dx : { 0, 10 }) {
            const uint16_t* p = out.rgba16(out.width / 2 + dx, out.height / 2 + dy);
            SCOPED_TRACE(std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]));
            EXPECT_GT(p[1], 2000);
            EXPECT_NEAR(p[0], p[1], 160);
            EXPECT_NEAR(p[2], p[1], 160);
            EXPECT_EQ(p[3], 65535);
        }
    }
}

// A tile of a render whose processed size is twice the requested size: its
// region is doubled before it is mapped to the master.
TEST_F(RenderFactoryRoad, ATilesRegionIsScaledToTheProcessedSizeBeforeMapping)
{
    auto master = fileRequest(writeJPEG("large.jpg", 2000, 1500).get(), kDGFormatARGB8);
    auto description = DGMutableDescription::create();
    auto render = renderRequest(master.get(), description.get(), { 1000, 750 }, kDGFormatARGB8,
        master->colorSpace().get(), 256);
    fnd::Ref<DGImage> image = engine().imageForRequest(render);
    ASSERT_TRUE(image);
    readArea(*image, DGMakeRect(0, 0, 256, 256));
    EXPECT_EQ(render->masterROI(), DGMakeRect(0, 0, 512, 512));
}

// A CMYK16 page renders through RGBA16 in the working space and is
// converted to the page's space with the description's intent.
TEST_F(RenderFactoryRoad, ACMYK16PageIsConvertedFromRGBA16WithTheIntent)
{
    auto file = writeJPEG("print.jpg", 160, 120);
    auto description = DGMutableDescription::create();
    description->setColorRenderingIntent(3);
    fnd::Ref<DGColorSpace> cmyk = DGColorSpace::newCMYKColorSpace();
    auto cmykRender = renderRequest(fileRequest(file.get(), kDGFormatRGBA16).get(), description.get(), { 160, 120 },
        kDGFormatCMYK16, cmyk.get(), 0);
    fnd::Ref<DGImage> printed = engine().imageForRequest(cmykRender);
    ASSERT_TRUE(printed);
    const Pixels got = readWhole(*printed);

    // The reference: the RGBA16 render in the working space, converted here.
    auto plain = DGMutableDescription::create();
    fnd::Ref<DGColorSpace> working = DGColorSpace::newWorkingColorSpaceIsRAW(false);
    auto rgbRender = renderRequest(fileRequest(file.get(), kDGFormatRGBA16).get(), plain.get(), { 160, 120 },
        kDGFormatRGBA16, working.get(), 0);
    fnd::Ref<DGImage> rgb = engine().imageForRequest(rgbRender);
    ASSERT_TRUE(rgb);
    Pixels rgbPixels = readWhole(*rgb);
    Pixels want;
    want.width = 160;
    want.height = 120;
    want.pixelBytes = DGFormatBytesPerPixel(kDGFormatCMYK16);
    want.bytes.assign(want.width * want.height * want.pixelBytes, 0);
    DGImageData from { rgbPixels.bytes.data(), { 160, 120 }, uint32_t(160 * rgbPixels.pixelBytes), kDGFormatRGBA16, 1,
        nullptr };
    DGImageData to { want.bytes.data(), { 160, 120 }, uint32_t(160 * want.pixelBytes), kDGFormatCMYK16, 1, nullptr };
    fnd::Ref<DGRenderIntentColorSpace> target = DGRenderIntentColorSpace::initWithColorSpace(cmyk.get());
    target->setIntent(3);
    ASSERT_EQ(DGConvertColorSpaceImageData(&from, &to, working.get(), target.get()), 1);
    EXPECT_TRUE(samePixels(got, want));
}

// Misses on a core-services thread: a user-interaction one renders on
// "Render High Priority" with message priority 4, a background one on
// "Render Factory" with priority 2, while the caller waits; a miss on a
// thread outside the core services renders on that thread.
TEST_F(RenderFactoryRoad, MissesRenderOnTheFactoryThreadsOrAtOnce)
{
    auto file = writeJPEG("threads.jpg", 96, 64);
    std::mutex lock;
    std::vector<std::string> events;
    DGRenderFactory::sharedInstance()->setRenderObserver([&](DGRenderEvent event, XTCacheRequest*, XTCachePage*, uint32_t priority) {
        fnd::Ref<XTThread> thread = XTThread::currentThread();
        const std::string where = thread ? std::string(thread->name().utf8()) : std::string("(caller)");
        std::lock_guard held(lock);
        if (event == DGRenderEvent::Handles)
            events.push_back("handles " + std::to_string(priority) + " on " + where);
        else if (event == DGRenderEvent::Begins)
            events.push_back("renders on " + where);
    });
    CoreServicesCaller caller;
    auto description = DGMutableDescription::create();
    struct Case {
        bool interactive, background, onCoreThread;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        { true, false, true, { "handles 4 on Render High Priority", "renders on Render High Priority" } },
        { false, true, true, { "handles 2 on Render Factory", "renders on Render Factory" } },
        { true, false, false, { "renders on (caller)" } },
    };
    int width = 40;
    for (const Case& c : cases) {
        auto master = fileRequest(file.get(), kDGFormatARGB8);
        auto render = renderRequest(master.get(), description.get(), { uint64_t(width), uint64_t(width) * 2 / 3 },
            kDGFormatARGB8, master->colorSpace().get(), 0);
        ++width; // a key of its own
        render->setIsUserInteractionTask(c.interactive);
        render->setIsBackgroundTask(c.background);
        render->setIsSynchronous(true);
        {
            std::lock_guard held(lock);
            events.clear();
        }
        bool ready = false;
        const auto miss = [&] {
            fnd::Ref<XTCachePageRef> ref = renderCache().newObjectForRequest(render.get());
            ready = ref && ref->page()->isReady();
        };
        if (c.onCoreThread) {
            ASSERT_TRUE(caller.run(miss));
        } else {
            std::thread foreign(miss); // a thread the core services do not know
            foreign.join();
        }
        EXPECT_TRUE(ready);
        std::lock_guard held(lock);
        EXPECT_EQ(events, c.want);
    }
}

// A render that cannot be made (no description) answers NO, also when it was
// forwarded to a render thread, and the page stays not ready; background
// renders go on afterwards.
TEST_F(RenderFactoryRoad, AFailedRenderLeavesThePageNotReady)
{
    auto master = fileRequest(writeJPEG("failing.jpg", 64, 48).get(), kDGFormatARGB8);
    CoreServicesCaller caller;
    for (bool forwarded : { false, true }) {
        SCOPED_TRACE(forwarded);
        auto render = renderRequest(master.get(), nullptr, { 60 + uint64_t(forwarded), 40 }, kDGFormatARGB8,
            master->colorSpace().get(), 0);
        render->setIsSynchronous(true);
        render->setIsUserInteractionTask(true);
        fnd::Ref<XTCachePageRef> ref;
        const auto miss = [&] { ref = renderCache().newObjectForRequest(render.get()); };
        if (forwarded)
            ASSERT_TRUE(caller.run(miss));
        else
            miss();
        EXPECT_FALSE(ref && ref->page()->isReady());
    }
    // The failed user renders released the background thread: a background render still runs.
    auto description = DGMutableDescription::create();
    auto later = renderRequest(master.get(), description.get(), { 62, 40 }, kDGFormatARGB8, master->colorSpace().get(), 0);
    later->setIsSynchronous(true);
    later->setIsBackgroundTask(true);
    bool ready = false;
    ASSERT_TRUE(caller.run([&] {
        fnd::Ref<XTCachePageRef> ref = renderCache().newObjectForRequest(later.get());
        ready = ref && ref->page()->isReady();
    }));
    EXPECT_TRUE(ready);
}

// While the interactive session renders, a background render waits before it
// draws, with its page unlocked and its backing's focus free: a thread that
// locks the page then takes the focus does not wait for the render.
TEST_F(RenderFactoryRoad, ABackgroundRenderWaitsForTheSessionWithThePageUnlocked)
{
    auto master = fileRequest(writeJPEG("session.jpg", 64, 48).get(), kDGFormatARGB8);
    fnd::Ref<DGRenderFactory> factory = DGRenderFactory::sharedInstance();
    std::atomic<bool> sessionRenders { true };
    std::atomic<int> waits { 0 };
    factory->setSessionGate({ [&] { return sessionRenders.load(); },
        [&] {
            ++waits;
            sessionRenders = false;
        } });
    std::atomic<bool> pageWasFree { false };
    std::atomic<bool> focusWasFree { false };
    factory->setRenderObserver([&](DGRenderEvent event, XTCacheRequest*, XTCachePage* page, uint32_t) {
        if (event != DGRenderEvent::WaitsForSession || !page)
            return;
        std::thread other([&] {
            if (page->tryLock()) {
                pageWasFree = true;
                fnd::Ref<XTCacheMemory> backing = page->backing();
                if (backing && backing->tryLockFocus()) {
                    focusWasFree = true;
                    backing->unlockFocusForPage(page);
                }
                page->unlock();
            }
        });
        other.join();
    });
    auto description = DGMutableDescription::create();
    auto render = renderRequest(master.get(), description.get(), { 50, 30 }, kDGFormatARGB8, master->colorSpace().get(), 0);
    render->setIsSynchronous(true);
    render->setIsBackgroundTask(true);
    CoreServicesCaller caller;
    bool ready = false;
    ASSERT_TRUE(caller.run([&] {
        fnd::Ref<XTCachePageRef> ref = renderCache().newObjectForRequest(render.get());
        ready = ref && ref->page()->isReady();
    }));
    EXPECT_EQ(waits.load(), 1);
    EXPECT_TRUE(pageWasFree.load());
    EXPECT_TRUE(focusWasFree.load());
    EXPECT_TRUE(ready);
}

// A user render that arrives while the background thread renders (every
// engine key is similar to every other) waits for that render with its page
// unlocked, then renders its own page.
TEST_F(RenderFactoryRoad, AUserRenderWaitsForTheRunningBackgroundRender)
{
    auto file = writeJPEG("precedence.jpg", 64, 48);
    fnd::Ref<DGRenderFactory> factory = DGRenderFactory::sharedInstance();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held { false };
    std::atomic<bool> first { true };
    // The background render stops in its wait for the session until the test releases it.
    factory->setSessionGate({ [&] { return first.exchange(false); },
        [&] {
            held = true;
            released.wait_for(std::chrono::seconds(30));
        } });
    std::mutex lock;
    std::vector<std::string> events;
    factory->setRenderObserver([&](DGRenderEvent event, XTCacheRequest*, XTCachePage*, uint32_t) {
        fnd::Ref<XTThread> thread = XTThread::currentThread();
        const std::string where = thread ? std::string(thread->name().utf8()) : std::string("?");
        std::lock_guard guard(lock);
        if (event == DGRenderEvent::WaitsForBackgroundRender)
            events.push_back("waits on " + where);
        else if (event == DGRenderEvent::Ends)
            events.push_back("ends on " + where);
    });
    auto description = DGMutableDescription::create();
    const auto request = [&](uint64_t width, bool interactive) {
        auto master = fileRequest(file.get(), kDGFormatARGB8);
        auto render = renderRequest(master.get(), description.get(), { width, 30 }, kDGFormatARGB8,
            master->colorSpace().get(), 0);
        render->setIsSynchronous(true);
        render->setIsUserInteractionTask(interactive);
        render->setIsBackgroundTask(!interactive);
        return render;
    };
    auto background = request(50, false);
    auto user = request(51, true);
    CoreServicesCaller backgroundCaller;
    CoreServicesCaller userCaller;
    std::atomic<bool> backgroundReady { false };
    std::atomic<bool> userReady { false };
    backgroundCaller.start([&] {
        fnd::Ref<XTCachePageRef> ref = renderCache().newObjectForRequest(background.get());
        backgroundReady = ref && ref->page()->isReady();
    });
    ASSERT_TRUE(lumtest::eventually([&] { return held.load(); }));
    userCaller.start([&] {
        fnd::Ref<XTCachePageRef> ref = renderCache().newObjectForRequest(user.get());
        userReady = ref && ref->page()->isReady();
    });
    ASSERT_TRUE(lumtest::eventually([&] {
        std::lock_guard guard(lock);
        return !events.empty();
    }));
    release.set_value();
    ASSERT_TRUE(backgroundCaller.finish());
    ASSERT_TRUE(userCaller.finish());
    EXPECT_TRUE(backgroundReady.load());
    EXPECT_TRUE(userReady.load());
    std::lock_guard guard(lock);
    EXPECT_EQ(events, (std::vector<std::string> { "waits on Render High Priority", "ends on Render Factory",
                          "ends on Render High Priority" }));
}

// The tiles of one render read on several threads at once (each renders its
// own tiles with the one description) equal the whole render.
TEST_F(RenderFactoryRoad, TilesOfOneRenderOnSeveralThreadsEqualTheWholeRender)
{
    auto file = writeJPEG("parallel.jpg", 400, 300);
    auto description = DGMutableDescription::create();
    auto balance = DGWhiteBalanceOperation::create();
    balance->setEnabled(true);
    balance->setInputTemperature(4500);
    description->addOperation(balance);
    description->setRotation(180);
    const DGSize_st size { 400, 300 };
    auto wholeMaster = fileRequest(file.get(), kDGFormatARGB8);
    fnd::Ref<DGImage> whole = engine().imageForRequest(
        renderRequest(wholeMaster.get(), description->mutableCopyDescription().get(), size, kDGFormatARGB8,
            wholeMaster->colorSpace().get(), 0));
    ASSERT_TRUE(whole);
    const Pixels want = readWhole(*whole);

    auto master = fileRequest(file.get(), kDGFormatARGB8);
    fnd::Ref<DGImage> tiled = engine().imageForRequest(
        renderRequest(master.get(), description.get(), size, kDGFormatARGB8, master->colorSpace().get(), 64));
    ASSERT_TRUE(tiled);
    Pixels top, bottom;
    std::thread first([&] { top = readArea(*tiled, DGMakeRect(0, 0, 400, 150)); });
    std::thread second([&] { bottom = readArea(*tiled, DGMakeRect(0, 150, 400, 150)); });
    first.join();
    second.join();
    const size_t half = want.bytes.size() / 2;
    ASSERT_EQ(top.bytes.size(), half);
    ASSERT_EQ(bottom.bytes.size(), half);
    EXPECT_EQ(std::memcmp(top.bytes.data(), want.bytes.data(), half), 0);
    EXPECT_EQ(std::memcmp(bottom.bytes.data(), want.bytes.data() + half, half), 0);
}

// Once the engine is shutting down, a render answers NO and its page stays
// not ready (in a child process: the shutting-down flag stays set).
TEST_F(RenderFactoryRoad, RendersDuringShutdownAnswerNo)
{
    auto file = writeJPEG("late.jpg", 64, 48);
    FACADE_RUN_ISOLATED({
        auto master = fileRequest(file.get(), kDGFormatARGB8);
        auto description = DGMutableDescription::create();
        auto render = renderRequest(master.get(), description.get(), { 64, 48 }, kDGFormatARGB8,
            master->colorSpace().get(), 0);
        render->setIsSynchronous(true);
        engine().shutdownImminent();
        fnd::Ref<XTCachePageRef> ref = renderCache().newObjectForRequest(render.get());
        EXPECT_FALSE(ref && ref->page()->isReady());
    });
}
