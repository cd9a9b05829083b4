// The image manager: fitted sizes, counted records, still pictures through
// the picture cache, retries, and concurrent callers.

#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"
#include "TavoloRenderer/Source/engine/images/TRPictureCache.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"

#include "TavoloCore/Source/Library/TCPictureCacheName.hpp"
#include "iio/ImageSource.hpp"
#include "qc/Context.hpp"
#include "testing/Eventually.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <condition_variable>
#include <future>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using trimagetest::TableAssetManager;

namespace {

// Fixture with its own context, answer table and scratch folder per test. The manager is the
// shared one for the whole process, so its records and decode counts outlive a test: compare
// counts as differences and give back the keys you retain.
struct TRImageManagerTest : ::testing::Test {
    TRImageManager& manager = TRImageManager::sharedManager();
    fnd::Ref<qc::Context> context = qc::Context::create();
    TableAssetManager assets;
    std::string folder = trimagetest::scratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());

    // Writes a real file and enters the same size in the table, because the manager is handed the
    // table as the source of resolutions. A path needs both to yield a picture.
    std::string picture(const std::string& name, int w, int h, bool alpha = false)
    {
        std::string path = folder + "/" + name;
        EXPECT_TRUE(trimagetest::writePicture(path, w, h, alpha));
        assets.set(path, { fnd::Size { double(w), double(h) } });
        return path;
    }
    // A null `in` means the fixture's context. Once a key has been handed out it must be released,
    // even if the returned image is empty.
    fnd::Ref<qc::Image> retain(const std::string& path, TRFloatSize size, std::optional<std::string>* key,
        qc::Context* in = nullptr)
    {
        auto asset = TRAsset::trAssetWithPath(fnd::String(path));
        return manager.retainImageForAsset(asset.get(), size, 0, assets, key, in ? *in : *context);
    }
    // The cached file name is derived from both the picture side and the source path, so one
    // source can have a cached picture per side.
    std::string cachedPicture(const std::string& source, int side)
    {
        return TRPictureCacheFolder() + "/" + TCPictureCacheFileName(side, source);
    }
    // Cached pictures are written on the manager's queue after retain returns. Look at the cache
    // folder or its stamps only after this wait.
    void finishWrites() { manager.imageCacheQueue().waitUntilAllOperationsAreFinished(); }
};

} // namespace

TEST(TRFittedImageSize, CoversTheBoxWithinTheResolution)
{
    struct Case {
        fnd::Size resolution;
        TRFloatSize request, fitted;
    };
    // A zero side leaves that side free, and the larger of the two scales wins: 400 x 100 on 1000
    // x 1000 gives max(0.4, 0.1) = 0.4, hence 400 x 400. In the fourth case 300 drops to 37 × 8 =
    // 296 and the height follows as 296 × 500 / 1000 = 148.
    const Case cases[] = {
        { { 1000, 1000 }, { 400, 100 }, { 400, 400 } },
        { { 1000, 1000 }, { 0, 0 }, { 1000, 1000 } },
        { { 1000, 500 }, { 0, 100 }, { 200, 100 } },
        { { 1000, 500 }, { 300, 0 }, { 296, 148 } }, // the width rounded down to a multiple of 8
        { { 800, 600 }, { 4000, 10 }, { 800, 600 } }, // never enlarged
        { { 4000, 3000 }, { 0, 0 }, { 2000, 1500 } }, // texture limit
    };
    for (const Case& c : cases) {
        auto fitted = TRFittedImageSize(c.resolution, c.request);
        ASSERT_TRUE(fitted);
        EXPECT_EQ(*fitted, c.fitted) << c.request.width << " x " << c.request.height;
    }
    // Zero, negative and NaN sides give no size at all. NaN needs its own case because it compares
    // false with everything, so a plain `<= 0` test would let it through.
    EXPECT_FALSE(TRFittedImageSize({ 0, 100 }, { 10, 10 }));
    EXPECT_FALSE(TRFittedImageSize({ 100, -1 }, { 10, 10 }));
    EXPECT_FALSE(TRFittedImageSize({ NAN, 100 }, { 10, 10 }));
}

TEST_F(TRImageManagerTest, NoResolutionGivesNoRecordAndNoKey)
{
    std::string path = folder + "/unknown.jpg";
    // A preset value tells "left alone" apart from "cleared", which an empty optional could not
    // show.
    std::optional<std::string> key = "untouched";
    size_t before = manager.recordCount();
    EXPECT_FALSE(retain(path, { 10, 10 }, &key));
    EXPECT_EQ(key, "untouched");
    EXPECT_EQ(manager.recordCount(), before);
}

TEST_F(TRImageManagerTest, RecordsAreCountedAndKeyedByContextAtFullWidth)
{
    std::string path = picture("counted.jpg", 320, 240);
    std::optional<std::string> key, second;
    // Half the width of a 320 x 240 source with the height left free, so the fitted size is 160 x
    // 120.
    auto image = retain(path, { 160, 0 }, &key);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelsWide(), 160);
    EXPECT_EQ(image->pixelsHigh(), 120);
    ASSERT_TRUE(key);
    // Sixteen hex digits, two colons and the terminator need 19 bytes, so 32 hold a full 64-bit
    // address.
    char address[32];
    std::snprintf(address, sizeof address, ":%llX:", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(context.get())));
    // The key is the path, the context's address in upper-case hex and the width with six
    // decimals. Changing any part of this format changes which requests share a record.
    EXPECT_EQ(*key, path + address + "160.000000");
    EXPECT_EQ(retain(path, { 160, 0 }, &second), image); // shared
    EXPECT_EQ(second, key);
    EXPECT_EQ(manager.retainCountForKey(*key), 2u);

    // Another context, even one whose address agrees in its low 32 bits, gets its own record.
    auto other = qc::Context::create();
    std::optional<std::string> otherKey;
    // The image is dropped here, but the count stays in the manager until the key is released.
    retain(path, { 160, 0 }, &otherKey, other.get());
    ASSERT_TRUE(otherKey);
    // Both contexts are alive at once, so their addresses differ and the keys must too.
    EXPECT_NE(*otherKey, *key);
    manager.releaseImageForKey(otherKey);

    manager.releaseImageForKey(key);
    EXPECT_EQ(manager.retainCountForKey(*key), 1u);
    // An empty key and an unknown key must both be harmless and leave the remaining count at 1.
    manager.releaseImageForKey(std::nullopt);
    manager.releaseImageForKey(std::string("no such key"));
    manager.releaseImageForKey(key);
    // At zero the record is removed, so the lookup answers with nothing rather than with a count
    // of 0.
    EXPECT_FALSE(manager.retainCountForKey(*key));
    manager.releaseImageForKey(key); // gone: nothing happens
}

TEST_F(TRImageManagerTest, LargeSourcesAreCachedAsJPEGOrPNGAndReadBack)
{
    // Alpha decides the cached format: a source with transparency goes to PNG, one without to
    // JPEG.
    for (bool alpha : { false, true }) {
        SCOPED_TRACE(alpha ? "PNG" : "JPEG");
        std::string source = picture(alpha ? "alpha.png" : "large.jpg", 1600, 1000, alpha);
        std::optional<std::string> key;
        ASSERT_TRUE(retain(source, { 1000, 0 }, &key)); // side 1024, 0.7 × 1600 ≥ 1024
        finishWrites();
        std::string cached = cachedPicture(source, 1024);
        ASSERT_TRUE(fs::is_regular_file(cached));
        auto reader = iio::ImageSource::createWithURL(cached);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->type(), alpha ? "public.png" : "public.jpeg");
        auto header = reader->copyPropertiesAtIndex(0).asDictionary();
        // The cached picture has the full side of 1024, while the caller's image is fitted to the
        // 1000 it asked for.
        EXPECT_EQ(header->objectForKey("PixelWidth").intValue(), 1024);
        EXPECT_EQ(header->objectForKey("PixelHeight").intValue(), 640); // ceil(1024 × 1000 / 1600)
        auto stamp = TRValidPictureStamp(cached, source);
        ASSERT_TRUE(stamp);
        EXPECT_EQ(stamp->pictureWidth, 1024u);
        // This drops the last count, so the retain below cannot share the record and has to decode
        // again.
        manager.releaseImageForKey(key);

        // The next use reads the small picture and rewrites nothing.
        auto written = fs::last_write_time(cached);
        size_t decodes = manager.decodeCount();
        std::optional<std::string> again;
        auto image = retain(source, { 1000, 0 }, &again);
        ASSERT_TRUE(image);
        EXPECT_EQ(manager.decodeCount(), decodes + 1);
        EXPECT_EQ(image->pixelsWide(), 1000);
        finishWrites();
        EXPECT_GE(fs::last_write_time(cached), written); // touched as last use
        // Touching the cached file as a sign of use must not make its stamp invalid, or each use
        // would force a rewrite.
        EXPECT_TRUE(TRValidPictureStamp(cached, source));
        manager.releaseImageForKey(again);
    }
    // A source too small for the picture side is not cached.
    std::string small = picture("small.jpg", 1400, 1000);
    std::optional<std::string> key;
    // Here 0.7 × 1400 = 980 is below the side of 1024, so the picture comes straight from the
    // source and no file may appear.
    ASSERT_TRUE(retain(small, { 1000, 0 }, &key));
    finishWrites();
    EXPECT_FALSE(fs::exists(cachedPicture(small, 1024)));
    manager.releaseImageForKey(key);
}

TEST_F(TRImageManagerTest, AModifiedSourceOrABrokenPictureIsReadFromTheSourceAndRewritten)
{
    std::string source = picture("modified.jpg", 1600, 1200);
    std::string cached = cachedPicture(source, 1024);
    std::optional<std::string> key;
    ASSERT_TRUE(retain(source, { 1000, 0 }, &key));
    // Releasing before the next retain matters: a live record would be shared and the cache would
    // not be consulted.
    manager.releaseImageForKey(key);
    finishWrites();
    auto first = TRValidPictureStamp(cached, source);
    ASSERT_TRUE(first);

    // Touching the source invalidates the picture; the next use rewrites it.
    ASSERT_TRUE(trimagetest::setModificationTime(source, 1500000000, 7));
    EXPECT_FALSE(TRValidPictureStamp(cached, source));
    ASSERT_TRUE(retain(source, { 1000, 0 }, &key));
    manager.releaseImageForKey(key);
    finishWrites();
    auto second = TRValidPictureStamp(cached, source);
    ASSERT_TRUE(second);
    // The stamp keeps whole nanoseconds. The 7 would be lost in a double, which cannot hold 19
    // digits exactly, and the cast comes first because the product overflows a 32-bit int.
    EXPECT_EQ(second->sourceMtimeNs, int64_t(1500000000) * 1000000000 + 7);

    // Planted and truncated pictures, and pictures of another size, are not used.
    auto plant = [&](const std::string& bytes, bool keepStampSize) {
        {
            // The inner block closes the stream, so the bytes are on file before the stamp is
            // written or the manager reads them.
            std::ofstream out(cached, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        // With the old stamp the byte count alone gives the plant away. Copying the valid stamp
        // and correcting just its byte count gets past that check, so the contents have to be
        // judged.
        if (keepStampSize) {
            TRPictureStamp stamp = *second;
            stamp.pictureBytes = bytes.size();
            std::string error;
            ASSERT_TRUE(TRWriteFileAtomically(cached + ".stamp", TRFormatPictureStamp(stamp), &error));
        }
    };
    std::string otherSize = folder + "/other-size.jpg";
    ASSERT_TRUE(trimagetest::writePicture(otherSize, 300, 200, false));
    std::ifstream in(otherSize, std::ios::binary);
    std::string otherBytes((std::istreambuf_iterator<char>(in)), {});
    // Three plants: garbage with the wrong length, garbage with a matching length, and a readable
    // 300 x 200 JPEG with a matching length but the wrong dimensions.
    for (auto [bytes, keep] : { std::pair(std::string("garbage"), false), std::pair(std::string("garbage"), true),
             std::pair(otherBytes, true) }) {
        plant(bytes, keep);
        std::optional<std::string> again;
        auto image = retain(source, { 1000, 0 }, &again);
        ASSERT_TRUE(image);
        // 1000 x 750 has the 4:3 shape of the 1600 x 1200 source, so the image cannot have come
        // from the 300 x 200 plant.
        EXPECT_EQ(image->pixelsWide(), 1000);
        EXPECT_EQ(image->pixelsHigh(), 750);
        manager.releaseImageForKey(again);
        finishWrites();
        EXPECT_TRUE(TRValidPictureStamp(cached, source)); // written again
    }
}

TEST_F(TRImageManagerTest, AnUnreadableStillIsAskedAgainOnceTheFileChanged)
{
    std::string path = folder + "/later.jpg";
    { std::ofstream(path) << "still being copied"; }
    // The table knows a size although the file cannot be decoded. That is enough for a record and
    // a key to be made.
    assets.set(path, { fnd::Size { 320, 240 } });
    std::optional<std::string> key, second, third;
    EXPECT_FALSE(retain(path, { 160, 0 }, &key));
    ASSERT_TRUE(key); // the record exists and must be released
    EXPECT_FALSE(retain(path, { 160, 0 }, &second)); // unchanged: not read again
    ASSERT_TRUE(trimagetest::writePicture(path, 320, 240, false));
    // An explicit time makes the change certain even if the rewrite fell within the file clock's
    // resolution.
    ASSERT_TRUE(trimagetest::setModificationTime(path, 1600000000));
    EXPECT_TRUE(retain(path, { 160, 0 }, &third));
    // The two failed retains count like the successful one, so three releases are due.
    EXPECT_EQ(manager.retainCountForKey(*key), 3u);
    for (int i = 0; i < 3; ++i)
        manager.releaseImageForKey(key);
    EXPECT_FALSE(manager.retainCountForKey(*key));
}

TEST_F(TRImageManagerTest, FourThreadsAskingForOneNewKeyDecodeOnce)
{
    std::string path = picture("shared.jpg", 640, 480);
    size_t decodes = manager.decodeCount();
    // The barrier lets the four threads go together, so that their requests overlap while the key
    // is still new.
    std::barrier start(4);
    std::vector<std::thread> threads;
    // Both vectors are sized beforehand and each thread writes only its own slot, so no lock is
    // needed around them.
    std::vector<std::optional<std::string>> keys(4);
    std::vector<fnd::Ref<qc::Image>> images(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            images[i] = retain(path, { 320, 0 }, &keys[i]);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(manager.decodeCount(), decodes + 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(images[i], images[0]);
        EXPECT_EQ(keys[i], keys[0]);
    }
    EXPECT_EQ(manager.retainCountForKey(*keys[0]), 4u);
    for (auto& key : keys)
        manager.releaseImageForKey(key);
    EXPECT_FALSE(manager.retainCountForKey(*keys[0]));
}

TEST_F(TRImageManagerTest, RetainsAndReleasesRacingKeepTheCountsWhole)
{
    std::string path = picture("racing.jpg", 200, 100);
    // This extra count keeps the record alive throughout, so the racing pairs move the count up
    // and down from 1 and do not remove the record.
    std::optional<std::string> held;
    ASSERT_TRUE(retain(path, { 100, 0 }, &held));
    std::barrier start(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int n = 0; n < 200; ++n) {
                std::optional<std::string> key;
                EXPECT_TRUE(retain(path, { 100, 0 }, &key));
                manager.releaseImageForKey(key);
            }
        });
    // A second key comes and goes meanwhile, from zero each time.
    std::thread churn([&] {
        // Nothing else holds this key, so each pass creates and removes a record while the other
        // threads look theirs up.
        for (int n = 0; n < 50; ++n) {
            std::optional<std::string> key;
            retain(path, { 60, 0 }, &key);
            manager.releaseImageForKey(key);
        }
    });
    for (auto& thread : threads)
        thread.join();
    churn.join();
    // 800 retains and 800 releases cancel out. A lost or doubled update would leave something
    // other than the one held count.
    EXPECT_EQ(manager.retainCountForKey(*held), 1u);
    manager.releaseImageForKey(held);
    EXPECT_FALSE(manager.retainCountForKey(*held));
}

namespace {

// Answers as the table does, but the first question whether `gated` is a
// movie (asked while its new record is being filled) waits for open().
class GatedAssetManager final : public MediaManagementProtocol {
public:
    // The table is kept by reference and must outlive this object.
    GatedAssetManager(TableAssetManager& table, std::string gated) : mTable(table), mGated(std::move(gated)) { }
    bool isSupportedMovie(fnd::Object* asset) override
    {
        if (MediaWorkingPathOfAsset(asset) == fnd::String(mGated)) {
            std::unique_lock lock(mMutex);
            // The flag is set under the mutex before notifying, so waitUntilEntered() returns even
            // if it is called after the gate was reached.
            mEntered = true;
            mChanged.notify_all();
            // Waiting gives up the mutex, which is what allows open() to get in. The predicate
            // covers spurious wakeups and a gate that is already open.
            mChanged.wait(lock, [&] { return mOpen; });
        }
        return mTable.isSupportedMovie(asset);
    }
    fnd::Size resolutionForAsset(fnd::Object* asset) override { return mTable.resolutionForAsset(asset); }
    double startTimeForAsset(fnd::Object* asset) override { return mTable.startTimeForAsset(asset); }
    double stopTimeForAsset(fnd::Object* asset) override { return mTable.stopTimeForAsset(asset); }
    fnd::Value attributeForAssetForKey(fnd::Object* asset, const fnd::String& key) override
    {
        return mTable.attributeForAssetForKey(asset, key);
    }
    void waitUntilEntered()
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return mEntered; });
    }
    void open()
    {
        std::lock_guard lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    TableAssetManager& mTable;
    std::string mGated;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEntered = false, mOpen = false;
};

} // namespace

TEST_F(TRImageManagerTest, OtherKeysAreServedWhileACallerWaitsForAKeyBeingMade)
{
    std::string slow = picture("slow.jpg", 64, 64), other = picture("other.jpg", 64, 64);
    GatedAssetManager gated(assets, slow);
    // The fixture's retain() passes the plain table, so the gated manager needs its own helper.
    auto ask = [&](const std::string& path, std::optional<std::string>* key) {
        auto asset = TRAsset::trAssetWithPath(fnd::String(path));
        return manager.retainImageForAsset(asset.get(), { 32, 0 }, 0, gated, key, *context);
    };
    std::optional<std::string> firstKey, secondKey, otherKey;
    std::thread first([&] { ask(slow, &firstKey); }); // fills the new record, held at the gate
    // Without this wait the second thread might become the one that fills the record, and the
    // roles would be swapped.
    gated.waitUntilEntered();
    std::atomic<pid_t> secondThread { 0 };
    std::thread second([&] {
        secondThread = ::gettid();
        ask(slow, &secondKey); // waits for the record
    });
    // Zero means the thread has not yet published its id. Finding it asleep is taken as the sign
    // that it is blocked on the record.
    ASSERT_TRUE(lumtest::eventually([&] { return secondThread != 0 && lumtest::isAsleep(secondThread); }));
    // With the second caller waiting, another key is still served.
    auto served = std::async(std::launch::async, [&] { return ask(other, &otherKey); });
    // The time limit turns a manager that blocks other keys into a failed test instead of a hang.
    bool answered = served.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The gate opens and both threads are joined before the result is asserted, since leaving the
    // test with joinable threads would terminate the process.
    gated.open();
    first.join();
    second.join();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(served.get());
    EXPECT_EQ(manager.retainCountForKey(*firstKey), 2u);
    for (auto* key : { &firstKey, &secondKey, &otherKey })
        manager.releaseImageForKey(*key);
}
