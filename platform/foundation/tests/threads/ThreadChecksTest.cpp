// Lock ranks and owner threads in a checked build: a broken order or a
// confined object used off its thread aborts with the names involved.

#include "fnd/LockRank.hpp"
#include "fnd/OwnerThread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if FND_THREAD_CHECKS

namespace {

constexpr fnd::LockRank kOuterRank { 100, "outer lock" };
constexpr fnd::LockRank kInnerRank { 200, "inner lock" };
constexpr fnd::LockRank kTileRank { 300, "tile page", true };

class ThreadChecks : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ThreadChecks, LocksTakenOutsideInAreRecordedAndReleasedInAnyOrder)
{
    fnd::RankedLock<std::mutex> outer(kOuterRank);
    fnd::RankedLock<std::mutex> inner(kInnerRank);
    {
        std::scoped_lock both(outer, inner);
        EXPECT_EQ(fnd::detail::lockRanksHeld(), 2);
    }
    EXPECT_EQ(fnd::detail::lockRanksHeld(), 0);
    outer.lock();
    inner.lock();
    outer.unlock(); // out of order: the inner stays recorded alone
    EXPECT_EQ(fnd::detail::lockRanksHeld(), 1);
    inner.assertHeld();
    inner.unlock();
    EXPECT_EQ(fnd::detail::lockRanksHeld(), 0);
}

TEST_F(ThreadChecks, TakingAnOuterLockUnderAnInnerOneAbortsWithBothNames)
{
    fnd::RankedLock<std::mutex> outer(kOuterRank);
    fnd::RankedLock<std::mutex> inner(kInnerRank);
    EXPECT_DEATH(
        {
            std::lock_guard first(inner);
            std::lock_guard second(outer);
        },
        "takes \"outer lock\" \\(rank 100\\) while holding \"inner lock\" \\(rank 200\\)");
}

// The development aid: with FND_LOCK_RANK_EDGES set, a broken order is
// written down once per pair instead of aborting. Run in a child process,
// which reads the variable when it first takes a ranked lock.
// A lock that does nothing, for the tests that break the order on purpose or
// hold more locks than ThreadSanitizer's own deadlock detector follows (64 a
// thread): only the rank checker sees them.
struct UnwatchedMutex {
    void lock() noexcept { }
    void unlock() noexcept { }
    bool try_lock() noexcept { return true; }
};

TEST_F(ThreadChecks, TheEdgeRecorderWritesEachHeldTakenPairOnceAndDoesNotAbort)
{
    // The child runs this body again in a temporary folder of its own, so it
    // is handed the parent's path.
    const char* handed = std::getenv("FND_LOCK_RANK_EDGES_TEST_FILE");
    const std::string path = handed ? handed : ::testing::TempDir() + "fnd_lock_rank_edges_test.txt";
    ::setenv("FND_LOCK_RANK_EDGES_TEST_FILE", path.c_str(), 1);
    if (!handed)
        std::remove(path.c_str());
    EXPECT_EXIT(
        {
            ::setenv("FND_LOCK_RANK_EDGES", path.c_str(), 1);
            fnd::RankedLock<UnwatchedMutex> outer(kOuterRank);
            fnd::RankedLock<UnwatchedMutex> inner(kInnerRank);
            for (int i = 0; i < 3; ++i) {
                std::lock_guard first(inner);
                std::lock_guard second(outer); // broken, recorded
            }
            std::thread([&] {
                std::lock_guard first(outer);
                std::lock_guard second(inner); // kept, recorded
            }).join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string> { "100\touter lock\t200\tinner lock", "200\tinner lock\t100\touter lock" }));
    std::remove(path.c_str());
    ::unsetenv("FND_LOCK_RANK_EDGES_TEST_FILE");
}

TEST_F(ThreadChecks, AnotherThreadsLocksDoNotCount)
{
    fnd::RankedLock<std::mutex> outer(kOuterRank);
    fnd::RankedLock<std::mutex> inner(kInnerRank);
    std::lock_guard held(inner);
    std::thread other([&] {
        std::lock_guard mine(outer);
        EXPECT_EQ(fnd::detail::lockRanksHeld(), 1);
    });
    other.join();
}

// Siblings of one rank may be held together; two locks of a rank without
// siblings may not.
TEST_F(ThreadChecks, OneRankHoldsSeveralLocksOnlyWhenItHasSiblings)
{
    fnd::RankedLock<std::mutex> tileA(kTileRank);
    fnd::RankedLock<std::mutex> tileB(kTileRank);
    {
        std::lock_guard first(tileA); // the holder orders siblings itself
        std::lock_guard second(tileB);
        EXPECT_EQ(fnd::detail::lockRanksHeld(), 2);
    }
    fnd::RankedLock<std::mutex> innerA(kInnerRank);
    fnd::RankedLock<std::mutex> innerB(kInnerRank);
    EXPECT_DEATH(
        {
            std::lock_guard first(innerA);
            std::lock_guard second(innerB);
        },
        "takes \"inner lock\" \\(rank 200\\) while holding \"inner lock\" \\(rank 200\\) of the same rank");
}

// A band read holds a page and a focus per tile of a row: far more than a
// handful of siblings fit, and one more than the stack holds aborts, naming it.
TEST_F(ThreadChecks, TheHeldStackHoldsManySiblingsAndAbortsPastItsDepth)
{
    std::vector<std::unique_ptr<fnd::RankedLock<UnwatchedMutex>>> tiles;
    for (int i = 0; i <= fnd::detail::kMaxHeldLockRanks; ++i)
        tiles.push_back(std::make_unique<fnd::RankedLock<UnwatchedMutex>>(kTileRank));
    for (int i = 0; i < fnd::detail::kMaxHeldLockRanks; ++i)
        tiles[i]->lock();
    EXPECT_EQ(fnd::detail::lockRanksHeld(), fnd::detail::kMaxHeldLockRanks);
    EXPECT_DEATH(tiles.back()->lock(), "takes \"tile page\" \\(rank 300\\) with 512 ranked locks held already");
    for (int i = 0; i < fnd::detail::kMaxHeldLockRanks; ++i)
        tiles[i]->unlock();
    EXPECT_EQ(fnd::detail::lockRanksHeld(), 0);
}

// A lock placed after it was made takes its rank then: the new rank is checked.
TEST_F(ThreadChecks, ALockGivenAnotherRankIsCheckedByIt)
{
    fnd::RankedLock<std::mutex> outer(kOuterRank);
    fnd::RankedLock<std::mutex> placed(kOuterRank);
    placed.setRank(kInnerRank);
    EXPECT_EQ(placed.rank(), &kInnerRank);
    {
        std::lock_guard first(outer);
        std::lock_guard second(placed);
        EXPECT_EQ(fnd::detail::lockRanksHeld(), 2);
    }
    EXPECT_DEATH(
        {
            std::lock_guard first(placed);
            std::lock_guard second(outer);
        },
        "takes \"outer lock\" \\(rank 100\\) while holding \"inner lock\" \\(rank 200\\)");
}

TEST_F(ThreadChecks, ARecursiveLockIsTakenAgainUnderInnerLocksAndAPlainOneIsNot)
{
    fnd::RankedLock<std::recursive_mutex> outer(kOuterRank);
    fnd::RankedLock<std::mutex> inner(kInnerRank);
    {
        std::lock_guard first(outer);
        std::lock_guard second(inner);
        std::lock_guard again(outer); // holds it already: waits for nothing
        EXPECT_EQ(fnd::detail::lockRanksHeld(), 3);
    }
    EXPECT_EQ(fnd::detail::lockRanksHeld(), 0);
    EXPECT_DEATH(
        {
            inner.lock();
            inner.lock();
        },
        "takes \"inner lock\" \\(rank 200\\) again while holding it");
}

// A lock got by try_lock never waited, but it is held: a later blocking take
// of a lower rank could deadlock against a thread taking them in order.
TEST_F(ThreadChecks, ALockGotByTryLockCountsForLaterTakes)
{
    fnd::RankedLock<std::mutex> outer(kOuterRank);
    fnd::RankedLock<std::mutex> inner(kInnerRank);
    EXPECT_DEATH(
        {
            ASSERT_TRUE(inner.try_lock());
            outer.lock();
        },
        "takes \"outer lock\" \\(rank 100\\) while holding \"inner lock\"");
}

TEST_F(ThreadChecks, ReleasingOrAssertingALockNotHeldAborts)
{
    fnd::RankedLock<std::mutex> inner(kInnerRank);
    EXPECT_DEATH(inner.assertHeld(), "needs \"inner lock\" \\(rank 200\\) held");
    EXPECT_DEATH(
        {
            inner.underlying().lock(); // taken around the check
            inner.unlock();
        },
        "releases \"inner lock\" \\(rank 200\\), which it does not hold");
}

TEST_F(ThreadChecks, AConfinedObjectAssertsItsOwnerThread)
{
    fnd::OwnerThread owner;
    owner.assertOwner("a confined object");
    EXPECT_DEATH(std::thread([&] { owner.assertOwner("a confined object"); }).join(),
        "\"a confined object\" is confined to thread [0-9]+ and was used on thread [0-9]+");
}

TEST_F(ThreadChecks, AnOwnerRecordMovesWithTakeOwnershipAndBindsAfterRelease)
{
    fnd::OwnerThread owner;
    std::thread([&] {
        owner.takeOwnership();
        owner.assertOwner("handed over");
    }).join();
    EXPECT_DEATH(owner.assertOwner("handed over"), "\"handed over\" is confined");

    owner.release();
    std::thread([&] { owner.assertOwner("built for another thread"); }).join(); // binds here
    EXPECT_DEATH(owner.assertOwner("built for another thread"), "\"built for another thread\" is confined");

    fnd::OwnerThread copy;
    std::thread([&] {
        fnd::OwnerThread mine(copy); // a copy belongs to the copying thread
        mine.assertOwner("a copy");
    }).join();
}

// One owner at a time: the first user claims the record, a hand-over frees
// it for the next thread, and the owner may use it again once it is back.
TEST_F(ThreadChecks, AHandedOwnerPassesBetweenThreadsAtItsHandOvers)
{
    fnd::HandedOwner owner;
    std::thread([&] { // built on one thread...
        owner.assertOwner("a session");
        owner.handOver("a session");
    }).join();
    owner.assertOwner("a session"); // ...used on another
    owner.handOver("a session");
    std::thread([&] {
        owner.assertOwner("a session");
        owner.handOver("a session"); // returned to its caller
    }).join();
    owner.assertOwner("a session");
    owner.handOver("a session");
    owner.handOver("a session"); // an unowned record may be handed over again

    fnd::HandedOwner original;
    original.assertOwner("a copied session");
    std::thread([&] {
        fnd::HandedOwner copy(original); // a copy is unowned
        copy.assertOwner("a copied session");
    }).join();
}

TEST_F(ThreadChecks, AHandedOwnerUsedByASecondThreadWithNoHandOverAborts)
{
    const char* const expected = "\"a session\" is owned by thread [0-9]+ and was used on thread [0-9]+ "
                                 "\\(\"[^\"]*\"\\) with no hand-over by its owner";
    fnd::HandedOwner owner;
    owner.assertOwner("a session");
    EXPECT_DEATH(std::thread([&] { owner.assertOwner("a session"); }).join(), expected);

    // Claimed on another thread and never handed back: the first user aborts.
    fnd::HandedOwner kept;
    std::thread([&] { kept.assertOwner("a session"); }).join();
    EXPECT_DEATH(kept.assertOwner("a session"), expected);
}

TEST_F(ThreadChecks, AHandOverByAThreadThatDoesNotOwnTheRecordAborts)
{
    fnd::HandedOwner owner;
    owner.assertOwner("a session");
    EXPECT_DEATH(std::thread([&] { owner.handOver("a session"); }).join(),
        "\"a session\" is owned by thread [0-9]+ and was handed over on thread [0-9]+");
}

} // namespace

#endif // FND_THREAD_CHECKS
