// The thread-check setting as a host's debug build sees it (this file is
// compiled without NDEBUG whatever the build's type, Sources.cmake): the
// libraries' own, so a class holding a ranked lock or an owner record has
// the same layout here as in the libraries.

#include "fnd/LockRank.hpp"
#include "fnd/OwnerThread.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <type_traits>

#ifdef NDEBUG
#error "compiled as a debug host is: without NDEBUG"
#endif

TEST(ThreadChecksSetting, AHostWithoutNDEBUGTakesTheLibrariesSetting)
{
    EXPECT_EQ(FND_THREAD_CHECKS != 0, fnd::libraryThreadChecks());
    EXPECT_EQ(FND_THREAD_CHECKS, FND_LIBRARY_THREAD_CHECKS);
    // The layout that follows from it.
    EXPECT_EQ(sizeof(fnd::RankedLock<std::mutex>) == sizeof(std::mutex), !fnd::libraryThreadChecks());
    EXPECT_EQ(std::is_empty_v<fnd::OwnerThread>, !fnd::libraryThreadChecks());
}
