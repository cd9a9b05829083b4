// The thread checks compiled out, as a build whose libraries leave them out
// compiles them: nothing is checked and nothing is added: a ranked lock is
// its mutex, an owner record is empty. This file sets the unchecked form on
// purpose whatever the build's own setting (fnd/ThreadChecks.hpp), and is
// built outside the unity batches and without sanitizers (Sources.cmake).

#define FND_THREAD_CHECKS_OWN_FORM
#define FND_THREAD_CHECKS 0

#include "fnd/LockRank.hpp"
#include "fnd/OwnerThread.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <type_traits>

static_assert(FND_THREAD_CHECKS == 0);
static_assert(sizeof(fnd::RankedLock<std::mutex>) == sizeof(std::mutex));
static_assert(sizeof(fnd::RankedLock<std::recursive_mutex>) == sizeof(std::recursive_mutex));
static_assert(std::is_empty_v<fnd::OwnerThread>);
static_assert(std::is_empty_v<fnd::HandedOwner>);

namespace {

struct ConfinedThing {
    int value = 0;
    [[no_unique_address]] fnd::OwnerThread owner;
    [[no_unique_address]] fnd::HandedOwner handed;
};
static_assert(sizeof(ConfinedThing) == sizeof(int));

constexpr fnd::LockRank kLoneRank { 100, "a rank without siblings" };

// Two locks of a rank without siblings, which a checked build refuses (an
// inverted pair would show the same, but ThreadSanitizer reports that one).
TEST(ThreadChecksOff, AReleaseBuildChecksNeitherOrderNorOwner)
{
    fnd::RankedLock<std::mutex> first(kLoneRank);
    fnd::RankedLock<std::mutex> second(kLoneRank);
    {
        std::lock_guard one(first);
        std::lock_guard two(second); // not noticed
    }
    EXPECT_EQ(fnd::detail::lockRanksHeld(), 0);
    ConfinedThing thing;
    thing.handed.assertOwner("not checked");
    std::thread([&] {
        thing.owner.assertOwner("not checked");
        thing.handed.assertOwner("not checked");
        thing.handed.handOver("not checked");
    }).join();
}

} // namespace
