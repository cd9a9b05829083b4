// The asset cache: its file, merging, the delayed save and the regions.
#include "AssetTestSupport.hpp"
#include "TavoloProducer/catalogues/assets/AssetCacheSaver.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloCore/Source/Library/TCPictureCacheName.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Clock.hpp"
#include "fnd/Exception.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/PropertyList.hpp"
#include "testing/Eventually.hpp"
#include "testing/LogCapture.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Reads the file without a manager, so a test sees what was really written. The result is null
// when the top of the list is no dictionary, so callers assert it before use.
fnd::Ref<fnd::Dictionary> readFile(const fs::path& path)
{
    return fnd::plist::readFile(path.string()).asDictionary();
}

// Builds the smallest cache file: a version and the entries by path. The result stays mutable, so
// a test can add further top-level keys.
fnd::Ref<fnd::Dictionary> cacheFile(float version, fnd::Ref<fnd::Dictionary> references)
{
    auto file = fnd::Dictionary::createMutable();
    file->setObject(fnd::Value(version), fnd::Value(kTPCacheVersionNumberKey));
    file->setObject(fnd::Value(references), fnd::Value(kTPCachedMediaReferences));
    return file;
}

// Mutable on purpose: the merge test changes its entry between two calls.
fnd::Ref<fnd::Dictionary> entry(std::initializer_list<std::pair<fnd::Value, fnd::Value>> values)
{
    return fnd::Dictionary::createMutable(values);
}

// Runs one version below the current 0.17, the current one and one above it. Only the lower one
// may lose its entries.
TEST(AssetCacheTest, OldVersionsAreFlushedNewerOnesLoad)
{
    for (float version : { 0.16f, 0.17f, 0.18f }) {
        const fs::path folder = assettest::freshFolder("asset-version");
        auto references = fnd::Dictionary::createMutable();
        references->setObject(fnd::Value(entry({ { fnd::Value("Caption"), fnd::Value("Beach") } })),
            fnd::Value("/p/a.jpg"));
        auto file = cacheFile(version, references);
        // A top-level key the manager has no use for. It must survive loading and saving.
        file->setObject(fnd::Value("kept as it is"), fnd::Value("Someone else's key"));
        ASSERT_TRUE(assettest::writePropertyList(folder / "assets.plist", *file));

        // The capture has to exist before the manager, because the flush is logged while the
        // manager is being created.
        lumtest::LogCapture log;
        auto manager = TPAssetManager::create(fnd::String(folder.string()));
        // Both sides are floats, so 0.17f compares equal and takes the second branch. Against the
        // double 0.17, rounding would decide.
        if (version < 0.17f) {
            EXPECT_EQ(manager->cachedAssetCount(), 0u);
            // The flush deletes the old file at once, without waiting for the delayed save.
            EXPECT_FALSE(fs::exists(folder / "assets.plist"));
            EXPECT_EQ(log.count("Flushing outdated cache using Tavolo cache version 0.16, current "
                                "version is 0.17"),
                1u);
            // The flush starts the usual delayed save.
            EXPECT_TRUE(manager->isSaveScheduled());
        } else {
            ASSERT_TRUE(manager->entryForPath("/p/a.jpg"));
            EXPECT_EQ(
                manager->entryForPath("/p/a.jpg")->objectForKey(fnd::Value("Caption")).asString(),
                fnd::String("Beach"));
            ASSERT_TRUE(manager->writeCacheNow());
            const auto written = readFile(folder / "assets.plist");
            ASSERT_TRUE(written);
            EXPECT_EQ(written->objectForKey(fnd::Value("Someone else's key")).asString(),
                fnd::String("kept as it is"));
            // In the 0.18 round this shows that a save replaces the newer number with the current
            // version.
            EXPECT_FLOAT_EQ(
                written->objectForKey(fnd::Value(kTPCacheVersionNumberKey)).floatValue(), 0.17f);
        }
        manager->release();
    }
}

// Loading judges each value by itself. Of the eight keys of the first entry six are dropped, which
// leaves the caption and a shortened region list; a broken value must not cost the entry its other
// values.
TEST(AssetCacheTest, DamagedValuesAreDroppedAndSoundOnesKept)
{
    const fs::path folder = assettest::freshFolder("asset-damaged");
    auto references = fnd::Dictionary::createMutable();
    references->setObject(
        fnd::Value(entry({
            { fnd::Value("Media Type"), fnd::Value("two") },
            { fnd::Value("Duration"), fnd::Value(std::nan("")) },
            { fnd::Value("Start Time"), fnd::Value(1e300) },
            { fnd::Value("Creation Date"), fnd::Value("2020-01-01 00:00:00 +0000") },
            { fnd::Value("Resolution"), fnd::Value("{nan, 3}") },
            { fnd::Value("Latitude"), fnd::Value(400.0) },
            { fnd::Value("ROI Rectangles"),
                fnd::Value(fnd::Array::create({ fnd::Value("{{nan, 1}, {1e308, -3}}"),
                    fnd::Value("{{0.1, 0.2}, {0.3, 0.4}}"), fnd::Value(7) })) },
            { fnd::Value("Caption"), fnd::Value("kept") },
        })),
        fnd::Value("/p/bad.jpg"));
    // A sound entry beside the damaged one shows that the damage stays within its own entry.
    references->setObject(fnd::Value(entry({
                              { fnd::Value("Media Type"), fnd::Value(2) },
                              { fnd::Value("Resolution"), fnd::Value("{4000, 3000}") },
                              { fnd::Value("Duration"), fnd::Value(0.0) },
                          })),
        fnd::Value("/p/good.jpg"));
    // A reference that is no dictionary is dropped whole, so three references give two cached
    // assets.
    references->setObject(fnd::Value("not an entry"), fnd::Value("/p/text"));
    ASSERT_TRUE(
        assettest::writePropertyList(folder / "assets.plist", *cacheFile(0.17f, references)));

    lumtest::LogCapture log;
    auto manager = TPAssetManager::create(fnd::String(folder.string()));
    // The many dropped values are reported together, not one by one.
    EXPECT_EQ(log.count("dropped"), 1u);
    EXPECT_EQ(manager->cachedAssetCount(), 2u);
    const auto bad = manager->entryForPath("/p/bad.jpg");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->count(), 2u) << bad->description().str();
    EXPECT_EQ(bad->objectForKey(fnd::Value("Caption")).asString(), fnd::String("kept"));
    const auto regions = bad->objectForKey(fnd::Value("ROI Rectangles")).asArray();
    ASSERT_TRUE(regions);
    // Only the middle one of the three rectangles is sound. The list closes up around it, so it
    // moves from index 1 to index 0.
    ASSERT_EQ(regions->count(), 1u);
    EXPECT_EQ(manager->regionOfInterestAtIndex(0, "/p/bad.jpg"),
        (fnd::Rect { { 0.1, 0.2 }, { 0.3, 0.4 } }));
    EXPECT_EQ(manager->resolutionForAssetAtPath("/p/good.jpg"), (fnd::Size { 4000, 3000 }));
    EXPECT_TRUE(manager->isAssetAtPathASupportedImage("/p/good.jpg"));
    manager->release();
}

// Covers a text that does not parse, a valid property list with the wrong top-level type, and a
// file of no bytes. Each must give an empty manager that still works.
TEST(AssetCacheTest, FilesThatAreNoCacheStartEmpty)
{
    // The bytes of "array" stay empty because its file is written as a property list in the loop.
    const std::pair<const char*, std::string> files[] = {
        { "garbage", "this is no property list" },
        { "array", "" },
        { "empty", "" },
    };
    for (const auto& [name, bytes] : files) {
        const fs::path folder = assettest::freshFolder(std::string("asset-") + name);
        if (std::string(name) == "array")
            fnd::plist::writeFile((folder / "assets.plist").string(),
                fnd::Value(fnd::Array::create({ fnd::Value(1) })), fnd::plist::Format::Binary,
                true);
        else
            std::ofstream(folder / "assets.plist") << bytes;
        lumtest::LogCapture log;
        auto manager = TPAssetManager::create(fnd::String(folder.string()));
        EXPECT_EQ(manager->cachedAssetCount(), 0u) << name;
        // One merge and one save show that the unusable file does not block later work and is
        // replaced by a proper cache.
        manager->cacheAttributes(
            *entry({ { fnd::Value("Caption"), fnd::Value("new") } }), "/p/x.jpg");
        ASSERT_TRUE(manager->writeCacheNow());
        // Made while the first manager is still alive; its one entry can only come from the file
        // just written.
        auto again = TPAssetManager::create(fnd::String(folder.string()));
        EXPECT_EQ(again->cachedAssetCount(), 1u) << name;
        again->release();
        manager->release();
    }
}

// The generation counts real changes to the cache, so a merge that brings nothing new must leave
// it alone.
TEST(AssetCacheTest, MergingEqualAttributesChangesNothing)
{
    const fs::path folder = assettest::freshFolder("asset-merge");
    auto manager = TPAssetManager::create(fnd::String(folder.string()));
    auto attributes = entry({ { fnd::Value("Caption"), fnd::Value("Sea") },
        { fnd::Value("Last Modification Date"), fnd::Value(fnd::Date(100)) } });
    manager->cacheAttributes(*attributes, "/p/sea.jpg");
    // Taken after the first merge, which did change the cache. The second merge with the same
    // caption and date must keep this number.
    const uint64_t generation = manager->cacheGeneration();
    manager->cacheAttributes(*attributes, "/p/sea.jpg");
    EXPECT_EQ(manager->cacheGeneration(), generation);
    // The value comes first and the key second, so this replaces the caption "Sea". The date stays
    // equal, and the next merge counts as one change.
    attributes->setObject(fnd::Value("Sky"), fnd::Value("Caption"));
    manager->cacheAttributes(*attributes, "/p/sea.jpg");
    EXPECT_EQ(manager->cacheGeneration(), generation + 1);
    EXPECT_EQ(manager->entryForPath("/p/sea.jpg")->objectForKey(fnd::Value("Caption")).asString(),
        fnd::String("Sky"));
    EXPECT_FALSE(manager->isSaveScheduled()); // merging requests no save
    manager->release();
}

// A property list has no rectangle type, so the merge has to turn boxed rectangles into texts
// before they can be saved.
TEST(AssetCacheTest, RectangleValuesBecomeTextsAndForceOrderOff)
{
    const fs::path folder = assettest::freshFolder("asset-rects");
    auto manager = TPAssetManager::create(fnd::String(folder.string()));
    auto attributes = entry({ { fnd::Value("ROI Rectangles"),
        fnd::Value(fnd::Array::create(
            { fnd::Value(fnd::BoxedValue::valueWithRect({ { 0.25, 0.5 }, { 0.125, 0.2 } })),
                fnd::Value(fnd::BoxedValue::valueWithRect({ { 0, 0 }, { 1, 1 } })) })) } });
    manager->cacheAttributes(*attributes, "/p/faces.jpg");
    const auto stored = manager->entryForPath("/p/faces.jpg");
    ASSERT_TRUE(stored);
    const auto regions = stored->objectForKey(fnd::Value("ROI Rectangles")).asArray();
    ASSERT_TRUE(regions && regions->count() == 2);
    // The text keeps the digits each number needs: 0.125 is not rounded, and whole numbers appear
    // without a decimal point.
    EXPECT_EQ(regions->objectAtIndex(0).asString(), fnd::String("{{0.25, 0.5}, {0.125, 0.2}}"));
    EXPECT_EQ(regions->objectAtIndex(1).asString(), fnd::String("{{0, 0}, {1, 1}}"));
    // The attributes given hold no such key, so the merge itself added it. The type is checked
    // first, because a missing value could also read as false.
    EXPECT_TRUE(stored->objectForKey(fnd::Value("ROI Force Order")).isBool());
    EXPECT_FALSE(stored->objectForKey(fnd::Value("ROI Force Order")).boolValue());
    manager->release();
}

// Setting inserts, updating replaces, and moving names the index the region ends up at. The steps
// run on one list, so each index depends on the edits before it.
TEST(AssetCacheTest, RegionEditsKeepTheIndexRules)
{
    const fs::path folder = assettest::freshFolder("asset-regions");
    auto manager = TPAssetManager::create(fnd::String(folder.string()));
    const fnd::String path("/p/group.jpg");
    const fnd::Rect a { { 0.1, 0.1 }, { 0.1, 0.1 } }, b { { 0.2, 0.2 }, { 0.1, 0.1 } },
        c { { 0.3, 0.3 }, { 0.1, 0.1 } }, d { { 0.4, 0.4 }, { 0.1, 0.1 } };
    manager->addRegionOfInterest(a, path, false); // no entry: keeps nothing
    EXPECT_FALSE(manager->regionsOfInterestForAssetAtPath(path));
    // Regions are kept only for a path that has an entry, so this has to come before the adds that
    // count.
    manager->cacheAttributes(*entry({ { fnd::Value("Caption"), fnd::Value("group") } }), path);
    manager->addRegionOfInterest(a, path, false);
    manager->addRegionOfInterest(b, path, false);
    manager->addRegionOfInterest(c, path, false);
    EXPECT_EQ(manager->regionOfInterestAtIndex(2, path), c); // added at index 2
    manager->setRegionOfInterest(d, 0, path, false); // d a b c
    manager->moveRegionOfInterest(path, 0, 3, false); // a b c d
    manager->updateRegionOfInterest(1, path, d, false); // a d c d
    manager->removeRegionOfInterest(2, path, false); // a d d
    manager->setRegionOfInterest(c, 3, path, false); // a d d c (index == count inserts at the end)
    // The rectangle d stands in the list twice: equal regions are neither merged nor refused.
    const fnd::Rect expected[] = { a, d, d, c };
    ASSERT_EQ(manager->regionsOfInterestForAssetAtPath(path)->count(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(manager->regionOfInterestAtIndex(i, path), expected[i]) << i;

    // Taken after the valid edits. The failing calls below must leave it unchanged, which means an
    // index is checked before anything is altered.
    const uint64_t generation = manager->cacheGeneration();
    // True only for a range exception. Another exception of the same class gives false, and one of
    // a foreign type escapes and fails the test.
    auto raisesRange = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const fnd::Exception& exception) {
            return exception.name() == fnd::NSRangeException;
        }
        return false;
    };
    // With four regions, inserting accepts 0 to 4, so 5 is the first bad index there. Reading,
    // updating, moving and removing need an existing place, so 4 is already too large.
    EXPECT_TRUE(raisesRange([&] { manager->regionOfInterestAtIndex(4, path); }));
    EXPECT_TRUE(raisesRange([&] { manager->setRegionOfInterest(a, 5, path, true); }));
    EXPECT_TRUE(raisesRange([&] { manager->updateRegionOfInterest(4, path, a, true); }));
    EXPECT_TRUE(raisesRange([&] { manager->moveRegionOfInterest(path, 0, 4, true); }));
    EXPECT_TRUE(raisesRange([&] { manager->moveRegionOfInterest(path, 9, 0, true); }));
    EXPECT_TRUE(raisesRange([&] { manager->removeRegionOfInterest(4, path, true); }));
    EXPECT_EQ(manager->cacheGeneration(), generation);
    EXPECT_EQ(manager->regionsOfInterestForAssetAtPath(path)->count(), 4u);
    // The failing edits pass true as their last argument, where the edits above pass false, and
    // even so no save may have been scheduled.
    EXPECT_FALSE(manager->isSaveScheduled());

    manager->setForceOrderForRegionsOfInterest(true, path, false);
    EXPECT_TRUE(
        manager->entryForPath(path)->objectForKey(fnd::Value("ROI Force Order")).boolValue());
    manager->release();
}

// Moves the manual clock one second once the saving thread waits on it, and
// waits until the thread has moved on (a new wait, or its write).
void advanceOneSecond(fnd::ManualClock& clock, const tp::AssetCacheSaver& saver)
{
    // Both counts are read before the clock moves. Read afterwards, they could already include the
    // thread's step, and the wait below would look for one that never comes.
    const unsigned waits = saver.waitsBegun();
    const unsigned writes = saver.writes();
    clock.advance(1.0);
    // A failed assertion returns from this helper only; the calling test goes on and meets its own
    // checks.
    ASSERT_TRUE(
        lumtest::eventually([&] { return saver.waitsBegun() > waits || saver.writes() > writes; }));
}

// Requests fall at 1000, 1001 and 1002 on the manual clock. Each new one puts the write off again,
// so the single write belongs at 1006 or 1007, not at 1004, four seconds after the first request.
TEST(AssetCacheTest, ChangesASecondApartGiveOneWriteFourSecondsAfterTheLast)
{
    // The clock is not handed to the manager, so it has to be in place before the saving thread
    // begins to wait.
    fnd::ManualClock clock(fnd::Date(1000));
    const fs::path folder = assettest::freshFolder("asset-delay");
    auto manager = TPAssetManager::create(fnd::String(folder.string()));
    const tp::AssetCacheSaver& saver = manager->saver();
    manager->cacheAttributes(*entry({ { fnd::Value("Caption"), fnd::Value("1") } }), "/p/a.jpg");
    manager->tryToSaveCache();
    // The saving thread must be waiting before time moves, or it could begin its wait after the
    // first second has already passed.
    ASSERT_TRUE(lumtest::eventually([&] { return saver.waitsBegun() == 1; }));
    advanceOneSecond(clock, saver);
    manager->tryToSaveCache();
    advanceOneSecond(clock, saver);
    manager->tryToSaveCache();
    const double last = clock.now().timeIntervalSinceReferenceDate();
    double wroteAt = 0;
    // The loop gives up after eight seconds, so a write that never comes fails the assertion below
    // instead of hanging the test.
    for (int second = 0; second < 8 && saver.writes() == 0; ++second) {
        advanceOneSecond(clock, saver);
        if (saver.writes() > 0)
            wroteAt = clock.now().timeIntervalSinceReferenceDate();
    }
    ASSERT_EQ(saver.writes(), 1u);
    // Time moves in whole seconds, so the write may be noticed four or five seconds after the last
    // request.
    EXPECT_GE(wroteAt - last, 4.0);
    EXPECT_LE(wroteAt - last, 5.0);
    EXPECT_TRUE(fs::exists(folder / "assets.plist"));
    // The thread may still be finishing when its write is counted, so this is polled rather than
    // checked once.
    EXPECT_TRUE(lumtest::eventually([&] { return !manager->isSaveScheduled(); }));
    manager->release();
}

// Uses a saver without a manager. The callback stands for the write, and returning false means
// that the write could not be done now.
TEST(AssetCacheTest, BusyWriterMakesTheSavingThreadTryAgain)
{
    fnd::ManualClock clock(fnd::Date(0));
    // Atomic because the callback runs on the saving thread while the test reads and sets them.
    // They are declared before the saver, so they outlive the saver, whose callback refers to
    // them.
    std::atomic<int> attempts { 0 };
    std::atomic<bool> busy { true };
    tp::AssetCacheSaver saver([&](bool) {
        ++attempts;
        return !busy.load();
    });
    saver.request();
    ASSERT_TRUE(lumtest::eventually([&] { return saver.waitsBegun() == 1; }));
    // Five seconds cover the delay and the first, refused attempt, but not a second one, since the
    // thread waits again before it retries.
    for (int i = 0; i < 5; ++i)
        advanceOneSecond(clock, saver);
    ASSERT_TRUE(lumtest::eventually([&] { return attempts.load() == 1; }));
    // A refused write leaves the request standing; no new request is needed for the retry.
    EXPECT_TRUE(saver.isScheduled());
    busy = false;
    for (int i = 0; i < 4; ++i)
        advanceOneSecond(clock, saver);
    ASSERT_TRUE(lumtest::eventually([&] { return saver.writes() == 1; }));
    // One attempt was refused and one succeeded. The saver counts only the second as a write.
    EXPECT_EQ(attempts.load(), 2);
    EXPECT_TRUE(lumtest::eventually([&] { return !saver.isScheduled(); }));
    // A new change starts a new saving thread.
    saver.request();
    EXPECT_TRUE(saver.isScheduled());
    // Stopping ends the new thread before its delay is over, and the pending request is not
    // written: the count stays at 1.
    EXPECT_TRUE(saver.stop());
    EXPECT_EQ(saver.writes(), 1u);
}

// Follows two managers on one folder, to tell a write caused by the notification from one caused
// by a release.
TEST(AssetCacheTest, TerminationWritesAndReleaseEndsTheObservation)
{
    const fs::path folder = assettest::freshFolder("asset-quit");
    auto manager = TPAssetManager::create(fnd::String(folder.string()));
    manager->cacheAttributes(*entry({ { fnd::Value("Caption"), fnd::Value("quit") } }), "/p/q.jpg");
    // No save was requested, as merging alone requests none, so the file can only come from the
    // notification. It is checked right after the post because the write happens within it.
    fnd::NotificationCenter::defaultCenter().post("NSApplicationWillTerminateNotification");
    ASSERT_TRUE(fs::exists(folder / "assets.plist"));
    const auto written = readFile(folder / "assets.plist");
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->objectForKey(fnd::Value(kTPCachedMediaReferences))
                    .asDictionary()
                    ->containsKey(fnd::Value("/p/q.jpg")));

    // Release with a save pending writes it; afterwards the notification
    // no longer reaches the manager.
    manager->cacheAttributes(
        *entry({ { fnd::Value("Caption"), fnd::Value("late") } }), "/p/late.jpg");
    manager->tryToSaveCache();
    manager->release();
    // Release returns only when the pending save is settled, so no polling is needed here.
    EXPECT_FALSE(manager->isSaveScheduled());
    auto reread = TPAssetManager::create(fnd::String(folder.string()));
    // The two entries are q.jpg, written at termination, and late.jpg, written by the release.
    EXPECT_EQ(reread->cachedAssetCount(), 2u);
    // With the file gone, its return proves that the living manager answered the notification.
    fs::remove(folder / "assets.plist");
    fnd::NotificationCenter::defaultCenter().post("NSApplicationWillTerminateNotification");
    reread->release();
    fnd::NotificationCenter::defaultCenter().post("NSApplicationWillTerminateNotification");
    EXPECT_TRUE(
        fs::exists(folder / "assets.plist")); // written by the reread manager, before its release
}

// A single value that a property list cannot hold would make the whole file unwritable. The merge
// therefore refuses that value and keeps the rest of the entry.
TEST(AssetCacheTest, ValuesNoFileCanHoldAreRefusedSoSavesGoOn)
{
    const fs::path folder = assettest::freshFolder("asset-refused");
    auto manager = TPAssetManager::create(fnd::String(folder.string()));
    lumtest::LogCapture log;
    manager->cacheAttributes(
        *entry({ { fnd::Value("Caption"), fnd::Value("first") },
            { fnd::Value("Bad"), fnd::Value(fnd::BoxedValue::valueWithRect({})) } }),
        "/p/a.jpg");
    // The log names the refused key, so the loss can be traced.
    EXPECT_EQ(log.count("Bad"), 1u);
    ASSERT_TRUE(manager->writeCacheNow());
    // A second manager shows what reached the file, not merely what the first one holds in memory.
    auto reread = TPAssetManager::create(fnd::String(folder.string()));
    const auto stored = reread->entryForPath("/p/a.jpg");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->objectForKey(fnd::Value("Caption")).asString(), fnd::String("first"));
    EXPECT_FALSE(stored->containsKey(fnd::Value("Bad")));
    reread->release();
    manager->release();
}

// Unlike the other tests, this one works on the shared cache location rather than on a fresh
// folder, and it writes no entries of its own.
TEST(AssetCacheTest, SharedManagerLivesInTheEngineCacheFolder)
{
    auto shared = TPAssetManager::sharedManager();
    EXPECT_EQ(shared.get(), TPAssetManager::sharedManager().get());
    EXPECT_TRUE(shared->assetCachePath().hasSuffix("/com.corvane.WendlowSlideshow/assets.plist"));
    EXPECT_TRUE(fs::is_directory(fs::path(shared->assetCachePath().str()).parent_path()));
    TPAssetManager::releaseSharedManager();
    // `shared` still holds the old manager, so its address cannot be used again and the comparison
    // is meaningful. This call also makes a new shared manager, which the next line drops so that
    // later tests start without one.
    EXPECT_NE(TPAssetManager::sharedManager().get(), shared.get());
    TPAssetManager::releaseSharedManager();
}


#if TP_DEBUG_DRAWING
// An opaque grey picture written as TIFF; false when it could not be.
bool writeGreyPicture(const fs::path& path, size_t width, size_t height)
{
    // A null buffer lets the context provide its own memory. Each pixel takes four bytes of 8
    // bits, hence the row length of 4 * width.
    auto bitmap = cg::Context::createBitmap(nullptr, width, height, 8, 4 * width,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), pixfmt::kAlphaPremultipliedLast);
    if (!bitmap)
        return false;
    // Half intensity comes out near 128, in the middle of the range that the drawing test accepts
    // as grey.
    bitmap->setRGBFillColor(0.5, 0.5, 0.5, 1);
    bitmap->fillRect(cg::Rect { { 0, 0 }, { double(width), double(height) } });
    auto image = bitmap->createImage();
    // A missing image leads to a null destination, so one check covers both failures.
    auto destination = image ? iio::ImageDestination::createWithURL(path.string(), iio::kUTTypeTIFF, 1) : nullptr;
    if (!destination)
        return false;
    destination->addImage(image);
    // The picture is complete on disk only after this call, which must follow the adding of the
    // image.
    return destination->finalize();
}

// RGBA pixels of the picture at `path`, rows top first; empty when unreadable.
std::vector<uint8_t> picturePixels(const fs::path& path, size_t width, size_t height)
{
    auto source = iio::ImageSource::createWithURL(path.string());
    auto image = source ? source->createImageAtIndex(0) : nullptr;
    // A picture of another size counts as unreadable, since the caller computes pixel offsets from
    // the size it asked for.
    if (!image || image->width() != width || image->height() != height)
        return {};
    // The context draws straight into this buffer, so the buffer has to outlive the context and
    // must not be resized while it is in use.
    std::vector<uint8_t> pixels(4 * width * height);
    auto bitmap = cg::Context::createBitmap(pixels.data(), width, height, 8, 4 * width,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), pixfmt::kAlphaPremultipliedLast);
    if (!bitmap || !bitmap->drawImage(cg::Rect { { 0, 0 }, { double(width), double(height) } }, *image))
        return {};
    return pixels;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string.
std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The engine's folder holds one picture with a known region, one of an unknown asset and two stray
// files. Only the first may get a copy, and the renderer's own files must stay as they were.
TEST(AssetCacheTest, RegionsAreDrawnIntoCopiesOfTheRenderersPicturesOnly)
{
    const fs::path folder = assettest::freshFolder("asset-draw-regions");
    const fs::path engine = folder / "engine";
    fs::create_directories(engine / "Pictures");
    const std::string path = "/p/faces.jpg";
    // The name is derived from the size 64 and the asset's path. The manager has to arrive at the
    // same name to match a picture with its entry.
    const std::string name = TCPictureCacheFileName(64, path);
    constexpr size_t width = 64, height = 48;
    ASSERT_TRUE(writeGreyPicture(engine / "Pictures" / name, width, height));
    ASSERT_TRUE(writeGreyPicture(engine / "Pictures" / TCPictureCacheFileName(64, "/p/unknown.jpg"), width, height));
    std::ofstream(engine / "Pictures" / (name + ".stamp")) << "stamp";
    std::ofstream(engine / "Pictures" / "notes.txt") << "stray";
    const std::string original = fileBytes(engine / "Pictures" / name);

    auto manager = TPAssetManager::create(fnd::String((folder / "cache").string()));
    manager->cacheAttributes(*entry({ { fnd::Value("Caption"), fnd::Value("faces") } }), fnd::String(path));
    // 8..40 across, 12..36 down: the left edge nearer the picture's left side.
    manager->addRegionOfInterest({ { 0.125, 0.25 }, { 0.5, 0.5 } }, fnd::String(path), false);

    EXPECT_EQ(manager->drawFaceRectsToCache(fnd::String(engine.string())), 1u);
    const fs::path drawn = engine / "Pictures With Regions" / name;
    ASSERT_TRUE(fs::exists(drawn));
    // Exactly one file in the output folder means that the unknown picture, the stamp and the
    // notes were all passed over.
    EXPECT_EQ(std::distance(fs::directory_iterator(engine / "Pictures With Regions"), fs::directory_iterator()), 1);
    // A TIFF file begins with its byte order, "II" for little endian or "MM" for big endian.
    const std::string order = fileBytes(drawn).substr(0, 2);
    EXPECT_TRUE(order == "II" || order == "MM") << "not TIFF";
    EXPECT_EQ(fileBytes(engine / "Pictures" / name), original);

    const auto pixels = picturePixels(drawn, width, height);
    ASSERT_EQ(pixels.size(), 4 * width * height);
    // Rows start at the top and a pixel takes four bytes, so (8, 24) begins at 4 * (24 * 64 + 8) =
    // 6176.
    auto at = [&](size_t x, size_t y) { return &pixels[4 * (y * width + x)]; };
    // The limits are loose, so that smoothed edges and colour conversion do not fail the test.
    auto isYellow = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] < 60; };
    auto isGrey = [](const uint8_t* p) { return p[0] > 100 && p[0] < 160 && p[0] == p[1] && p[1] == p[2]; };
    EXPECT_TRUE(isYellow(at(8, 24))); // left edge
    EXPECT_TRUE(isYellow(at(40, 24))); // right edge
    // The region lies 12 pixels from both the top and the bottom of the 48 rows, so this holds
    // whichever way y runs. Across it is not symmetric: a mirrored region would span 24 to 56 and
    // fail the left edge check at 8.
    EXPECT_TRUE(isYellow(at(24, 12))); // one horizontal edge
    EXPECT_TRUE(isGrey(at(24, 24))); // inside
    EXPECT_TRUE(isGrey(at(56, 24))); // right of the region
    EXPECT_TRUE(isGrey(at(2, 24))); // left of the region
    manager->release();
}
#endif

} // namespace
