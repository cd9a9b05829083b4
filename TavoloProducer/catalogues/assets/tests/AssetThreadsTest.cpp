// The asset manager under concurrent use: facts asked and regions edited
// from four threads while the cache file is written, and release while a
// delayed save is pending.
#include "AssetTestSupport.hpp"
#include "TavoloProducer/catalogues/assets/AssetCacheSaver.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "fnd/Clock.hpp"
#include "fnd/PropertyList.hpp"
#include "testing/Eventually.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Each of the 4 threads adds one region in each of 20 rounds, so exactly 80 must be found, first
// in the live manager and then in one that rereads the folder. A smaller count means that a
// concurrent edit or save lost a region.
TEST(AssetThreadsTest, FactsAndRegionsFromFourThreadsWhileTheCacheIsWritten)
{
    const fs::path media = assettest::freshFolder("asset-threads-media");
    std::vector<fnd::String> photos;
    for (int i = 0; i < 4; ++i) {
        const fs::path photo = media / ("photo" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(assettest::writePhoto(
            photo, { .width = 16 + i, .height = 12, .dateTimeOriginal = "2023:05:04 10:00:00" }));
        photos.emplace_back(photo.string());
    }
    const fs::path folder = assettest::freshFolder("asset-threads");
    auto manager = TPAssetManager::create(fnd::String(folder.string()));
    std::atomic<bool> done { false };
    // Saves in a loop for as long as the askers run, so that edits and file writes overlap.
    std::thread writer([&] {
        while (!done.load()) {
            manager->writeCacheNow(true);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Starts every thread on a different photo and rotates: thread 2 in round 3 takes
                // photo (2 + 3) % 4 = 1. Each photo ends with 20 regions, 5 from each thread.
                const fnd::String& photo = photos[size_t((t + round) % 4)];
                EXPECT_TRUE(manager->isAssetAtPathASupportedImage(photo));
                EXPECT_GT(manager->resolutionForAssetAtPath(photo).width, 0);
                EXPECT_TRUE(manager->creationDateForAssetAtPath(photo));
                // A thread adds the same rectangle to a photo five times; the total of 80 holds
                // only if equal regions are kept apart.
                manager->addRegionOfInterest({ { 0.1 * t, 0.1 }, { 0.1, 0.1 } }, photo, true);
                manager->writeCacheNow(false);
                // Other threads may add regions after the count is read. Nothing here removes any,
                // so index 0 and the old last index stay valid.
                if (auto regions = manager->regionsOfInterestForAssetAtPath(photo);
                    regions && regions->count() > 1)
                    manager->moveRegionOfInterest(photo, 0, regions->count() - 1, false);
                (void)manager->entryForPath(photo);
            }
        });
    }
    for (auto& asker : askers)
        asker.join();
    // Set only after the askers are joined, so the writer covers all their work.
    done = true;
    writer.join();
    size_t regions = 0;
    for (const auto& photo : photos)
        regions += manager->regionsOfInterestForAssetAtPath(photo)->count();
    EXPECT_EQ(regions, 80u);
    manager->release();
    // This manager did not see the edits, so it can know the regions only from the cache in the
    // folder.
    auto reread = TPAssetManager::create(fnd::String(folder.string()));
    size_t reread_regions = 0;
    for (const auto& photo : photos)
        reread_regions += reread->regionsOfInterestForAssetAtPath(photo)->count();
    EXPECT_EQ(reread_regions, 80u);
    reread->release();
}

TEST(AssetThreadsTest, ReleaseDuringAPendingSaveWritesAndEndsTheThread)
{
    fnd::ManualClock clock(fnd::Date(0));
    // Case 0 releases straight after the save is scheduled; case 1 first waits until the saver has
    // begun its delay, so that release has to interrupt a wait.
    for (int waitFirst : { 0, 1 }) {
        const fs::path folder = assettest::freshFolder("asset-release");
        auto manager = TPAssetManager::create(fnd::String(folder.string()));
        // Gives the cache something to save; the path need not name a real file.
        manager->cacheAttributes(
            *fnd::Dictionary::create({ { fnd::Value("Caption"), fnd::Value("pending") } }),
            "/p/x.jpg");
        manager->tryToSaveCache();
        if (waitFirst)
            ASSERT_TRUE(lumtest::eventually([&] { return manager->saver().waitsBegun() > 0; }));
        manager->release();
        EXPECT_FALSE(manager->isSaveScheduled());
        // The file must exist as soon as release returns, without the delay having to run out.
        EXPECT_TRUE(fs::exists(folder / "assets.plist"));
        manager->tryToSaveCache(); // after release: no new thread
        EXPECT_FALSE(manager->isSaveScheduled());
    }
}

} // namespace
