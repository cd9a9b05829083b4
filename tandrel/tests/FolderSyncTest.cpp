// End to end on two folder-backed stores: a synchronisation under each
// policy ends in the state the policy implies and a second one changes
// nothing; a synchronisation that fails part-way loses nothing, leaves no
// half-written file, reports the failure, and the next one finishes the work.

#include "tandrel/manager/MSSyncManager.hpp"
#include "tandrel/tests/FolderStore.hpp"

#include "fnd/Log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

using mstest::FolderSnapshot;
using mstest::FolderStore;

namespace {

const fnd::Date kLastSync(1000);
const fnd::Date kOld(500);
const fnd::Date kLocalEdit(1500);
const fnd::Date kRemoteEdit(1600);

// Two stores in a fresh temporary folder, with the logged lines dropped.
class FolderSync : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousSink_ = fnd::setLogSinkForTesting([](std::string_view) { });
        std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        base_ = pattern;
    }
    void TearDown() override
    {
        fnd::setLogSinkForTesting(previousSink_);
        std::filesystem::remove_all(base_);
    }

    // Makes "<base>/<name>/local" and ".../remote" with the fixture below
    // (written once, then copied).
    std::pair<std::string, std::string> makeStores(const std::string& name)
    {
        if (!std::filesystem::exists(base_ + "/fixture"))
            writeFixture(base_ + "/fixture/local", base_ + "/fixture/remote");
        std::filesystem::copy(base_ + "/fixture", base_ + "/" + name, std::filesystem::copy_options::recursive);
        return { base_ + "/" + name + "/local", base_ + "/" + name + "/remote" };
    }

    static void writeFixture(const std::string& local, const std::string& remote)
    {
        std::filesystem::create_directories(local);
        std::filesystem::create_directories(remote);
        auto l = FolderStore::open(local);
        auto r = FolderStore::open(remote);
        // Matched and unchanged at the top.
        l->addMedia("top.jpg", "TOP", "top", kOld, kOld);
        r->addMedia("top.jpg", "TOP", "top", kOld, kOld);
        // A matched album with changes on both sides.
        l->addContainer("Trips", "T", kOld, kOld);
        r->addContainer("Trips", "T", kOld, kOld);
        l->addMedia("Trips/a.jpg", "TA", "a-local-edit", kOld, kLocalEdit);
        r->addMedia("Trips/a.jpg", "TA", "a-v1", kOld, kOld);
        l->addMedia("Trips/b.jpg", "TB", "b-v1", kOld, kOld);
        r->addMedia("Trips/b.jpg", "TB", "b-remote-edit", kOld, kRemoteEdit);
        l->addMedia("Trips/c.jpg", "TC", "c-local-edit", kOld, kLocalEdit);
        r->addMedia("Trips/c.jpg", "TC", "c-remote-edit", kOld, kRemoteEdit);
        l->addMedia("Trips/new-local.jpg", "TN", "new-local", kLocalEdit, kLocalEdit);
        r->addMedia("Trips/new-remote.jpg", "TR", "new-remote", kRemoteEdit, kRemoteEdit);
        l->addMedia("Trips/old-local.jpg", "TO", "old-local", kOld, kOld); // deleted remotely
        r->addMedia("Trips/old-remote.jpg", "TP", "old-remote", kOld, kOld); // deleted locally
        // New albums, nested three deep on the local side.
        l->addContainer("NewLocal", "NL", kLocalEdit, kLocalEdit);
        l->addMedia("NewLocal/n1.jpg", "NL1", "n1", kLocalEdit, kLocalEdit);
        l->addContainer("NewLocal/Sub", "NLS", kLocalEdit, kLocalEdit);
        l->addMedia("NewLocal/Sub/s1.jpg", "NLS1", "s1", kLocalEdit, kLocalEdit);
        r->addContainer("NewRemote", "NR", kRemoteEdit, kRemoteEdit);
        r->addMedia("NewRemote/r1.jpg", "NR1", "r1", kRemoteEdit, kRemoteEdit);
        // An old album only on the local side: deleted remotely.
        l->addContainer("OldLocal", "OL", kOld, kOld);
        l->addMedia("OldLocal/o1.jpg", "OL1", "o1", kOld, kOld);
    }

    // One synchronisation between the two folders, with an optional failure.
    fnd::Ref<fnd::Error> sync(const std::pair<std::string, std::string>& roots, int policy,
        std::optional<fnd::Date> lastSync, int failAt = 0, FolderStore::Failure how = FolderStore::Failure::Error,
        int* changes = nullptr)
    {
        auto local = FolderStore::open(roots.first);
        auto remote = FolderStore::open(roots.second);
        // The n-th change of either store fails.
        int changeCount = 0;
        local->useChangeCounter(&changeCount);
        remote->useChangeCounter(&changeCount);
        local->failChange(failAt, how);
        remote->failChange(failAt, how);
        auto manager = MSSyncManager::create();
        manager->setLocalContainerContentsDelegate(local.get());
        manager->setRemoteContainerContentsDelegate(remote.get());
        fnd::Ref<fnd::Error> error;
        try {
            manager->synchronizeWithMergePolicy(policy, lastSync, &error);
        } catch (...) {
            if (changes)
                *changes = changeCount;
            throw;
        }
        if (changes)
            *changes = changeCount;
        return error;
    }

    std::string base_;

private:
    fnd::LogSink previousSink_;
};

struct Expected {
    const char* uuid;
    const char* contentByPolicy[3]; // nullptr: gone from both sides
};

// What each item holds on both sides after a synchronisation, by policy.
const Expected kExpected[] = {
    { "TOP", { "top", "top", "top" } },
    { "TA", { "a-local-edit", "a-v1", "a-local-edit" } },
    { "TB", { "b-v1", "b-remote-edit", "b-remote-edit" } },
    { "TC", { "c-local-edit", "c-remote-edit", "c-remote-edit" } },
    { "TN", { "new-local", "new-local", "new-local" } },
    { "TR", { "new-remote", "new-remote", "new-remote" } },
    { "TO", { "old-local", nullptr, nullptr } },
    { "TP", { nullptr, "old-remote", nullptr } },
    { "NL1", { "n1", "n1", "n1" } },
    { "NLS1", { "s1", "s1", "s1" } },
    { "NR1", { "r1", "r1", "r1" } },
    { "OL1", { "o1", nullptr, nullptr } },
};

} // namespace

TEST_F(FolderSync, EachPolicyEndsInItsState)
{
    for (int policy : { 0, 1, 2 }) {
        SCOPED_TRACE(policy);
        auto roots = makeStores("policy" + std::to_string(policy));
        EXPECT_FALSE(sync(roots, policy, kLastSync));
        FolderSnapshot local = FolderStore::snapshot(roots.first);
        FolderSnapshot remote = FolderStore::snapshot(roots.second);
        EXPECT_EQ(local, remote);
        for (const Expected& e : kExpected) {
            SCOPED_TRACE(e.uuid);
            const char* content = e.contentByPolicy[policy];
            ASSERT_EQ(local.count(e.uuid), content ? 1u : 0u);
            if (content) {
                EXPECT_EQ(local[e.uuid].content, content);
            }
        }
        // Dates travel with the content: the newer edit's date where it won.
        EXPECT_EQ(local["TC"].modified, policy == 0 ? kLocalEdit : kRemoteEdit);
        EXPECT_EQ(local["TB"].modified, policy == 0 ? kOld : kRemoteEdit);
        EXPECT_EQ(local["NLS1"].created, kLocalEdit);
        EXPECT_EQ(FolderStore::inconsistencies(roots.first), "");
        EXPECT_EQ(FolderStore::inconsistencies(roots.second), "");

        // Nothing left to do once the last sync date moves past the edits.
        int changes = -1;
        EXPECT_FALSE(sync(roots, policy, fnd::Date(2000), 0, FolderStore::Failure::Error, &changes));
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(FolderStore::snapshot(roots.first), local);
        EXPECT_EQ(FolderStore::snapshot(roots.second), remote);
    }
}

TEST_F(FolderSync, FirstSynchronisationMergesBothStores)
{
    auto roots = makeStores("first");
    EXPECT_FALSE(sync(roots, 2, std::nullopt));
    FolderSnapshot local = FolderStore::snapshot(roots.first);
    EXPECT_EQ(local, FolderStore::snapshot(roots.second));
    // Nothing is taken as deleted: every item of either side is on both.
    for (const char* uuid : { "TO", "TP", "OL", "OL1", "NLS1", "NR1" })
        EXPECT_EQ(local.count(uuid), 1u) << uuid;
    EXPECT_EQ(local["TC"].content, "c-remote-edit");
}

// Fails the n-th change for every n that the synchronisation reaches.
TEST_F(FolderSync, InterruptedSynchronisationLosesNothingAndFinishesLater)
{
    for (int policy : { 0, 1, 2 }) {
        auto reference = makeStores("reference" + std::to_string(policy));
        int total = 0;
        ASSERT_FALSE(sync(reference, policy, kLastSync, 0, FolderStore::Failure::Error, &total));
        const FolderSnapshot expectedLocal = FolderStore::snapshot(reference.first);
        const FolderSnapshot expectedRemote = FolderStore::snapshot(reference.second);
        ASSERT_GT(total, 10);

        // Every change under policy 2, a spread of them under the others (each
        // case writes some hundred files, each synced to disk); a few throw.
        std::vector<std::pair<int, FolderStore::Failure>> cases;
        for (int n = 1; n <= total; ++n)
            if (policy == 2 || n == 1 || n == total / 3 || n == 2 * total / 3 || n == total)
                cases.emplace_back(n, FolderStore::Failure::Error);
        if (policy == 2)
            for (int n : { 1, total / 2, total })
                cases.emplace_back(n, FolderStore::Failure::Throw);
        for (auto [n, how] : cases) {
            SCOPED_TRACE("policy " + std::to_string(policy) + ", change " + std::to_string(n)
                + (how == FolderStore::Failure::Throw ? ", throwing" : ""));
            auto roots = makeStores("p" + std::to_string(policy) + "n" + std::to_string(n)
                + (how == FolderStore::Failure::Throw ? "t" : "e"));
            const FolderSnapshot beforeLocal = FolderStore::snapshot(roots.first);
            const FolderSnapshot beforeRemote = FolderStore::snapshot(roots.second);
            if (how == FolderStore::Failure::Throw) {
                EXPECT_THROW(sync(roots, policy, kLastSync, n, how), std::runtime_error);
            } else {
                fnd::Ref<fnd::Error> error = sync(roots, policy, kLastSync, n, how);
                ASSERT_TRUE(error);
                EXPECT_EQ(error->domain(), "MSFolderStoreErrorDomain");
                EXPECT_EQ(error->code(), 1);
            }
            EXPECT_EQ(FolderStore::inconsistencies(roots.first), "");
            EXPECT_EQ(FolderStore::inconsistencies(roots.second), "");
            // Whatever the finished synchronisation keeps is still on its side,
            // with its old content or its final one.
            for (const auto* side : { &beforeLocal, &beforeRemote }) {
                const FolderSnapshot now = FolderStore::snapshot(side == &beforeLocal ? roots.first : roots.second);
                const FolderSnapshot& expected = side == &beforeLocal ? expectedLocal : expectedRemote;
                for (const auto& [uuid, entry] : *side) {
                    if (!expected.count(uuid))
                        continue; // deleted on purpose
                    ASSERT_EQ(now.count(uuid), 1u) << uuid;
                    const std::string& content = now.at(uuid).content;
                    EXPECT_TRUE(content == entry.content || content == expected.at(uuid).content) << uuid;
                }
            }
            // The next synchronisation ends where an uninterrupted one does.
            EXPECT_FALSE(sync(roots, policy, kLastSync));
            EXPECT_EQ(FolderStore::snapshot(roots.first), expectedLocal);
            EXPECT_EQ(FolderStore::snapshot(roots.second), expectedRemote);
            std::filesystem::remove_all(base_ + "/p" + std::to_string(policy) + "n" + std::to_string(n)
                + (how == FolderStore::Failure::Throw ? "t" : "e"));
        }
    }
}
