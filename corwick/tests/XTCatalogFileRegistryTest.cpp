// Catalog file registry: one file object per path, handles that pin it, the
// idle close pass on a manual clock, the open-file maximum, closing by
// provider key under live handles, and shut-down.

#include "CatalogTestProvider.hpp"
#include "FilesTestFolder.hpp"
#include "corwick/cache/XTCatalogFile.hpp"
#include "corwick/cache/XTCatalogFileHandle.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "fnd/Clock.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Key = CatalogTestKey;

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
