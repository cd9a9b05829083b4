// Data providers: release callbacks, copies of all data, refused set-ups.

#include "cg/DataProvider.hpp"
#include "platform/graphics/tests/image/ProviderFixtures.hpp"

#include <gtest/gtest.h>

using namespace imgtest;

// Checks who owns what a data provider is built on. Providers are shared by reference, and the
// release callback must run once, when the last reference goes or when the set-up is refused. The
// counters handed to the fixtures make those calls visible. Copying is checked by comparing the
// result with the bytes put in.
TEST(DataProvider, ReleaseCallbacksRunOnceWhenTheLastReferenceGoes)
{
    for (ProviderKind kind : { ProviderKind::Direct, ProviderKind::Sequential }) {
        SCOPED_TRACE(kindName(kind));
        Counters counters;
        auto provider = makeProvider(kind, patternBytes(32), 8, &counters);
        ASSERT_TRUE(provider);
        // A second reference to the same provider, so dropping the first must not release
        // anything.
        auto second = provider;
        provider = nullptr;
        EXPECT_EQ(counters.releases.load(), 0);
        second = nullptr;
        EXPECT_EQ(counters.releases.load(), 1);
    }
}

TEST(DataProvider, CopyDataGivesAllBytesOfEveryKind)
{
    const auto bytes = patternBytes(12 * 9);
    for (ProviderKind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        // The provider is a temporary that is gone after this line, so the copy has to stand on
        // its own.
        auto data = makeProvider(kind, bytes, 12)->copyData();
        ASSERT_TRUE(data);
        EXPECT_EQ(data->vector(), bytes);
    }
}

TEST(DataProvider, BadSetUpsGiveNullAndReleaseTheInfo)
{
    Counters counters;
    // Handed over with the call below: no provider exists afterwards to release it, so the refused
    // call must do so itself.
    auto* stream = new FakeStream { {}, 0, 5, &counters };
    cg::DataProviderSequentialCallbacks callbacks;
    callbacks.version = 1;
    callbacks.getBytes = fakeStreamGetBytes;
    callbacks.rewind = fakeStreamRewind;
    callbacks.releaseInfo = fakeStreamRelease;
    EXPECT_FALSE(cg::DataProvider::createSequential(stream, callbacks));
    EXPECT_EQ(counters.releases.load(), 1);
    // A length of 4 with no bytes behind it is refused.
    EXPECT_FALSE(cg::DataProvider::createWithData(nullptr, nullptr, 4, nullptr));
    EXPECT_FALSE(cg::DataProvider::createWithDecoder(nullptr));
}
