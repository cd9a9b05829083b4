// The two-thread co-ordination the file-read and render factories share.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/factories/detail/DGFactoryCoordination.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

constexpr auto kBound = std::chrono::seconds(30);

fnd::Ref<DGImageKey> coordinationKey(uint64_t width)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    const DGRect_st extent = DGMakeRect(0, 0, width, 16);
    return DGImageKey::createWithExtent(extent, extent.size, 0, kDGFormatARGB8, space.get());
}

fnd::Ref<DGImageCachePage> coordinationPage(uint64_t width)
{
    auto request = DGImageRequest::createWithKey(coordinationKey(width));
    return DGImageCachePage::createWithRequest(*request);
}

} // namespace

// A fill beside the background thread's fill of a similar key waits for it,
// once, and is told so with its page already unlocked (the file-read copy
// used to report the wait with the page still locked).
TEST(FactoryCoordination, AFillBesideASimilarBackgroundFillWaitsOnceWithItsPageUnlocked)
{
    dgfactories::FactoryCoordination coordination;
    auto backgroundPage = coordinationPage(32);
    auto userPage = coordinationPage(33);
    ASSERT_TRUE(backgroundPage && userPage);
    std::promise<void> filling;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> backgroundEnded { false };
    std::thread background([&] {
        backgroundPage->lock();
        {
            dgfactories::FactoryCoordination::Fill fill(
                coordination, true, true, *backgroundPage, backgroundPage->key(), {});
            filling.set_value();
            released.wait_for(kBound);
            backgroundEnded = true;
        }
        backgroundPage->unlock();
    });
    ASSERT_EQ(filling.get_future().wait_for(kBound), std::future_status::ready);

    int waits = 0;
    bool pageWasFree = false;
    userPage->lock();
    {
        dgfactories::FactoryCoordination::Fill fill(coordination, true, false, *userPage, userPage->key(), [&] {
            ++waits;
            if (userPage->tryLock()) {
                pageWasFree = true;
                userPage->unlock();
            }
            release.set_value();
        });
        EXPECT_TRUE(backgroundEnded.load());
    }
    userPage->unlock();
    background.join();
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(pageWasFree);
}

// The background thread starts no fill while a fill runs elsewhere; it waits
// with its page unlocked and fills once the other has ended.
TEST(FactoryCoordination, TheBackgroundThreadWaitsForAFillElsewhereWithItsPageUnlocked)
{
    dgfactories::FactoryCoordination coordination;
    auto backgroundPage = coordinationPage(32);
    auto userPage = coordinationPage(40);
    ASSERT_TRUE(backgroundPage && userPage);
    std::atomic<bool> userEnded { false };
    std::atomic<bool> started { false };
    std::atomic<bool> backgroundFilled { false };
    userPage->lock();
    auto userFill = std::make_unique<dgfactories::FactoryCoordination::Fill>(
        coordination, true, false, *userPage, userPage->key(), std::function<void()>());
    std::thread background([&] {
        backgroundPage->lock();
        started = true;
        {
            dgfactories::FactoryCoordination::Fill fill(
                coordination, true, true, *backgroundPage, backgroundPage->key(), {});
            backgroundFilled = userEnded.load();
        }
        backgroundPage->unlock();
    });
    // Once the thread has locked its page, only its wait lets the page go.
    bool pageFreed = lumtest::eventually([&] {
        if (!started.load() || !backgroundPage->tryLock())
            return false;
        backgroundPage->unlock();
        return true;
    });
    userEnded = true;
    userFill.reset();
    userPage->unlock();
    background.join();
    EXPECT_TRUE(pageFreed);
    EXPECT_TRUE(backgroundFilled.load());
}
