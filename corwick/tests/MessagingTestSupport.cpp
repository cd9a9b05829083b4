/*
 * Keeps a list of the live collectors so that a test listener can empty them after each test.
 * Constructors and destructors edit the list under one lock, and resetAll works from a retained
 * snapshot of it.
 */
#include "MessagingTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

void setUpCollector(fnd::ClassBuilder<msgtest::Collector>& builder)
{
    builder.method("gotMessage:", &msgtest::Collector::gotMessage).method("ping", &msgtest::Collector::ping);
}

} // namespace

namespace msgtest {
FND_DEFINE_CLASS(Collector, setUpCollector)
}

namespace {

std::mutex& collectorsLock()
{
    // Never deleted, so a collector destroyed during static destruction can still lock it.
    static std::mutex* const sLock = new std::mutex();
    return *sLock;
}

std::vector<msgtest::Collector*>& collectors()
{
    static auto* const sCollectors = new std::vector<msgtest::Collector*>();
    return *sCollectors;
}

// Collected messages often name their collector (as reply target or
// thread): drop them after each test so that nothing is left in a cycle.
class ResetCollectors : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { msgtest::Collector::resetAll(); }
};

// Runs during static initialization, before any test starts; the listener list takes ownership of
// the pointer.
const bool sListenerInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetCollectors);
    return true;
}();

} // namespace

namespace msgtest {

Collector::Collector()
{
    std::lock_guard guard(collectorsLock());
    collectors().push_back(this);
}

Collector::~Collector()
{
    std::lock_guard guard(collectorsLock());
    auto& all = collectors();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void Collector::resetAll()
{
    // Declared outside the locked block: resetting or releasing may destroy a collector, whose
    // destructor takes the same non-recursive lock.
    std::vector<fnd::Ref<Collector>> live;
    {
        std::lock_guard guard(collectorsLock());
        for (Collector* c : collectors()) {
            // At count zero a collector may already be waiting in its destructor for this lock, so
            // it is not retained.
            if (c->retainCount() > 0)
                live.push_back(fnd::Ref<Collector>::retain(c));
        }
    }
    for (const auto& c : live)
        c->reset();
}

} // namespace msgtest
