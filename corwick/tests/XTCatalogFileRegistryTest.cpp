// Catalog file registry: one file object per path, handles that pin it, the
// idle close pass on a manual clock, the open-file maximum, closing by
// provider key under live handles, shut-down, the maintenance thread's cron
// job, and handles made and dropped on several threads while passes run.

#include "CacheStoresTestSupport.hpp"
#include "CatalogTestProvider.hpp"
#include "FilesTestFolder.hpp"
#include "corwick/cache/XTCatalogFile.hpp"
#include "corwick/cache/XTCatalogFileHandle.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTCron.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Clock.hpp"
#include "fnd/Thread.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Key = CatalogTestKey;

using lumtest::eventually;

/// The process cron's jobs of that name.
std::vector<fnd::Ref<XTCronJob>> cronJobsNamed(const char* name)
{
    return cachestorestest::cronJobsWhere([name](XTCronJob& job) { return job.name() == fnd::String(name); });
}

class CatalogRegistryTest : public ::testing::Test {
protected:
    ~CatalogRegistryTest() override
    {
        XTCatalogFile::closeCatalogFilesForIndexProviderKey(Key::make(kProviderKey));
        XTCatalogFile::setMaximumOpenFiles(1000);
    }
    fnd::Ref<XTCatalogFileHandle> handle(const std::string& name)
    {
        return XTCatalogFile::newCatalogFileHandleWithFile(
            XTFile::fileWithPath(fnd::String(folder_.path(name))), provider_);
    }
    void pass() { XTCatalogFile::closeFilesHandler(nullptr); }

    static constexpr uint64_t kProviderKey = 4242;
    fnd::ManualClock clock_ { fnd::Date(1000.0) };
    FilesTestFolder folder_;
    fnd::Ref<CatalogTestProvider> provider_ = CatalogTestProvider::make(32, 7, kProviderKey);
};

TEST_F(CatalogRegistryTest, IdleFileClosesAfterAMinute)
{
    auto first = handle("a.catalog");
    auto second = handle("a.catalog");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    fnd::Ref<XTCatalogFile> file = fnd::Ref<XTCatalogFile>::retain(first->file());
    EXPECT_EQ(second->file(), file.get());
    EXPECT_EQ(file->pinCount(), 2);
    first = nullptr;
    second = nullptr;
    EXPECT_TRUE(file->isClosing());

    // Within the minute the file stays open and a new handle reuses it.
    clock_.advance(59.0);
    pass();
    EXPECT_TRUE(file->isFileOpen());
    auto again = handle("a.catalog");
    EXPECT_EQ(again->file(), file.get());
    EXPECT_FALSE(file->isClosing());
    ASSERT_TRUE(file->saveData("x", 1, 1, Key::make(1)));
    again = nullptr;

    // Idle for a minute: the first pass moves it to the closing list, the next closes it.
    clock_.advance(61.0);
    const uint32_t closingBefore = XTCatalogFile::closingListCount();
    pass();
    EXPECT_EQ(XTCatalogFile::closingListCount(), closingBefore + 1);
    EXPECT_TRUE(file->isFileOpen());
    pass();
    EXPECT_FALSE(file->isFileOpen());
    auto fresh = handle("a.catalog");
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->file(), file.get());
    void* data = nullptr;
    ASSERT_TRUE(fresh->file()->loadData(&data, nullptr, Key::make(1)));
    fresh->file()->freeData(data, Key::make(1));
}

TEST_F(CatalogRegistryTest, FilePinnedWhileClosingGoesBackToTheOpenList)
{
    auto h = handle("b.catalog");
    fnd::Ref<XTCatalogFile> file = fnd::Ref<XTCatalogFile>::retain(h->file());
    h = nullptr;
    clock_.advance(61.0);
    pass(); // now in the closing list
    h = handle("b.catalog");
    EXPECT_EQ(h->file(), file.get());
    clock_.advance(61.0);
    pass();
    pass();
    EXPECT_TRUE(file->isFileOpen());
}

TEST_F(CatalogRegistryTest, TooManyFilesCloseTheLeastRecentlyUsed)
{
    std::vector<fnd::Ref<XTCatalogFile>> files;
    for (const char* name : { "c1.catalog", "c2.catalog", "c3.catalog" }) {
        auto h = handle(name);
        ASSERT_TRUE(h);
        files.push_back(fnd::Ref<XTCatalogFile>::retain(h->file()));
    }
    files[0]->setLastAccess(500.0);
    files[1]->setLastAccess(300.0); // least recently used
    files[2]->setLastAccess(400.0);
    XTCatalogFile::setMaximumOpenFiles(XTCatalogFile::openListCount() + XTCatalogFile::closingListCount() - 1);
    clock_.advance(1000.0);
    pass();
    EXPECT_TRUE(files[0]->isFileOpen());
    EXPECT_FALSE(files[1]->isFileOpen());
    EXPECT_TRUE(files[2]->isFileOpen());
}

// Closing by provider key does not pull a file from under a live handle: the
// handle goes on working, no second object is made for the path, and the file
// closes when the handle goes.
TEST_F(CatalogRegistryTest, ClosingByProviderKeyWaitsForLiveHandles)
{
    auto live = handle("d.catalog");
    auto idle = handle("e.catalog");
    ASSERT_TRUE(live);
    fnd::Ref<XTCatalogFile> idleFile = fnd::Ref<XTCatalogFile>::retain(idle->file());
    idle = nullptr;
    XTCatalogFile::closeCatalogFilesForIndexProviderKey(Key::make(kProviderKey + 1)); // another provider's
    EXPECT_TRUE(idleFile->isFileOpen());

    XTCatalogFile::closeCatalogFilesForIndexProviderKey(Key::make(kProviderKey));
    EXPECT_FALSE(idleFile->isFileOpen());
    XTCatalogFile* file = live->file();
    EXPECT_TRUE(file->isFileOpen());
    EXPECT_TRUE(file->saveData("kept", 4, 4, Key::make(1)));
    EXPECT_FALSE(handle("d.catalog"));
    fnd::Ref<XTCatalogFile> retained = fnd::Ref<XTCatalogFile>::retain(file);
    live = nullptr;
    EXPECT_FALSE(retained->isFileOpen());

    auto reopened = handle("d.catalog");
    ASSERT_TRUE(reopened);
    EXPECT_NE(reopened->file(), retained.get());
    void* data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(reopened->file()->loadData(&data, &length, Key::make(1)));
    EXPECT_EQ(std::string(static_cast<char*>(data), length), "kept");
    reopened->file()->freeData(data, Key::make(1));
}

// The maintenance thread gets the close pass (12/2) and the recurring,
// local-only "Close Catalog Files" job aimed at it; the cron then runs the
// pass every 60 seconds of the (manual) clock: the first moves an idle file
// to the closing list, the next closes it.
TEST_F(CatalogRegistryTest, MaintenanceThreadRunsTheClosePassEveryMinute)
{
    XTCron::cron();
    auto registerCode = XTMessage::createWithCategory(kXTCategoryCron, kXTCronTaskRegister);
    ASSERT_TRUE(eventually([&] {
        return XTMessageHub::hub()->hubDistributor()->newSubscribersListForMessage(*registerCode)->count() > 0;
    }));
    // The maintenance thread is set once per process and keeps its job, so
    // the thread and the job outlive a run; a later run in the same process
    // re-arms the job from this run's clock and registers it again.
    static fnd::Ref<XTThread>* const kept = new fnd::Ref<XTThread>();
    static fnd::Ref<XTCronJob>* const keptJob = new fnd::Ref<XTCronJob>();
    const bool firstRun = !*kept;
    if (firstRun) {
        *kept = XTThread::createWithName(fnd::String("Catalog Maintenance"));
        (*kept)->start();
        XTCatalogFile::setMaintenanceThread(*kept);
    } else {
        (*keptJob)->calcNextFireDate();
        (*keptJob)->registerCronJob();
    }
    const fnd::Ref<XTThread> thread = *kept;
    ASSERT_TRUE(eventually([] { return cronJobsNamed("Close Catalog Files").size() == 1; }));
    const fnd::Ref<XTCronJob> job = cronJobsNamed("Close Catalog Files").front();
    if (!firstRun)
        EXPECT_EQ(job.get(), keptJob->get());
    *keptJob = job;
    EXPECT_TRUE(job->isRecurring());
    EXPECT_EQ(job->fireInterval(), 60.0);
    EXPECT_TRUE(job->isLocalOnly());
    EXPECT_EQ(job->destinationThread().get(), thread.get());
    ASSERT_TRUE(job->action());
    EXPECT_EQ(job->action()->category(), 12u);
    EXPECT_EQ(job->action()->task(), 2u);
    // Set once: a second call makes no second job.
    XTCatalogFile::setMaintenanceThread(XTThread::generalThread());
    EXPECT_FALSE(eventually([] { return cronJobsNamed("Close Catalog Files").size() > 1; }, std::chrono::milliseconds(200)));

    auto h = handle("m.catalog");
    ASSERT_TRUE(h);
    fnd::Ref<XTCatalogFile> file = fnd::Ref<XTCatalogFile>::retain(h->file());
    h = nullptr;
    const uint32_t closingBefore = XTCatalogFile::closingListCount();
    const fnd::Date firstDue = job->fireDate();
    clock_.advance(61.0);
    ASSERT_TRUE(eventually([&] { return job->fireDate() != firstDue; })); // fired and re-armed
    ASSERT_TRUE(eventually([&] { return XTCatalogFile::closingListCount() == closingBefore + 1; }));
    EXPECT_TRUE(file->isFileOpen());
    clock_.advance(61.0);
    EXPECT_TRUE(eventually([&] { return !file->isFileOpen(); }));

    // Later tests in this process run their passes by hand.
    job->deregisterCronJob();
    EXPECT_TRUE(eventually([] { return cronJobsNamed("Close Catalog Files").empty(); }));
}

// Handles for a few paths are made, used and dropped on several threads while
// another thread runs the pass (on a clock that moves a minute each time) with
// an open-file maximum of 1. A handle's file is always open and usable, only
// one object per path is ever open, and once the handles are gone the passes
// close every file: none is leaked, and every save is still there.
TEST_F(CatalogRegistryTest, HandlesOnManyThreadsWhilePassesRun)
{
    const char* const paths[] = { "t0.catalog", "t1.catalog", "t2.catalog" };
    constexpr int kPaths = 3, kWorkers = 4, kRounds = 150;
    XTCatalogFile::setMaximumOpenFiles(1);

    std::mutex seenMutex;
    std::map<int, std::vector<fnd::Ref<XTCatalogFile>>> seen; // every object handed out, per path
    std::atomic<int> faults { 0 };
    std::atomic<int> reopened { 0 };
    std::atomic<bool> working { true };
    std::vector<std::vector<std::pair<int, uint64_t>>> saved(kWorkers);

    std::thread passes([&] {
        while (working.load()) {
            clock_.advance(61.0);
            pass();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            std::mt19937 random(uint32_t(w + 7));
            std::vector<fnd::Ref<XTCatalogFileHandle>> held;
            for (int round = 0; round < kRounds; ++round) {
                const int p = int(random() % kPaths);
                auto h = handle(paths[p]);
                if (!h) {
                    faults.fetch_add(1);
                    continue;
                }
                XTCatalogFile* file = h->file();
                {
                    std::lock_guard guard(seenMutex);
                    auto& objects = seen[p];
                    for (const auto& other : objects)
                        if (other.get() != file && other->isFileOpen())
                            faults.fetch_add(1); // a second open object for the path
                    if (std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o.get() == file; })
                        == objects.end()) {
                        objects.push_back(fnd::Ref<XTCatalogFile>::retain(file));
                        reopened.fetch_add(1);
                    }
                }
                const uint64_t key = uint64_t(w) * 1000 + uint64_t(round) + 1;
                const std::string bytes = "w" + std::to_string(w) + "r" + std::to_string(round);
                void* data = nullptr;
                uint32_t length = 0;
                if (!file->isFileOpen() || !file->saveData(bytes.data(), 32, uint32_t(bytes.size()), Key::make(key))
                    || !file->loadData(&data, &length, Key::make(key))
                    || std::string(static_cast<char*>(data), length) != bytes)
                    faults.fetch_add(1);
                if (data)
                    file->freeData(data, Key::make(key));
                saved[size_t(w)].push_back({ p, key });
                // Some handles are kept for a few rounds, most go at once.
                if (random() % 4 == 0)
                    held.push_back(std::move(h));
                if (held.size() > 2 || (!held.empty() && random() % 3 == 0))
                    held.erase(held.begin());
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    working.store(false);
    passes.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(reopened.load(), kPaths); // the passes did close files under the workers

    // Without handles, the passes close everything that was handed out.
    for (int i = 0; i < 3; ++i) {
        clock_.advance(61.0);
        pass();
    }
    for (const auto& [p, objects] : seen)
        for (const auto& object : objects)
            EXPECT_FALSE(object->isFileOpen()) << paths[p];
    for (int p = 0; p < kPaths; ++p) {
        auto h = handle(paths[p]);
        ASSERT_TRUE(h);
        for (const auto& keys : saved) {
            for (const auto& [path, key] : keys) {
                if (path != p)
                    continue;
                void* data = nullptr;
                EXPECT_TRUE(h->file()->loadData(&data, nullptr, Key::make(key))) << paths[p] << " " << key;
                h->file()->freeData(data, Key::make(key));
            }
        }
    }
    EXPECT_EQ(provider_->liveBuffers.load(), 0);
}

TEST_F(CatalogRegistryTest, NoHandlesAfterShutdown)
{
    // Shut-down is for the whole process, so it runs in a child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool before = bool(handle("f.catalog"));
        XTCatalogFile::shutdown();
        bool after = bool(handle("g.catalog"));
        ::_exit(before && !after && XTCatalogFile::isShuttingDown() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
