// Reference counting: adoption, retention and the last-release hook.

#include "fnd/Object.hpp"

#include <gtest/gtest.h>

namespace {

struct Counted : fnd::Object {
    explicit Counted(int* deaths) : deaths_(deaths) { }
    ~Counted() override { ++*deaths_; }
    int* deaths_;
};

TEST(Ref, AdoptRetainAndRelease)
{
    int deaths = 0;
    {
        auto a = fnd::make<Counted>(&deaths);
        EXPECT_EQ(a->retainCount(), 1);
        auto b = fnd::Ref<Counted>::retain(a.get());
        EXPECT_EQ(a->retainCount(), 2);
        fnd::Ref<fnd::Object> base = std::move(b);
        EXPECT_EQ(a->retainCount(), 2);
        EXPECT_FALSE(b);
    }
    EXPECT_EQ(deaths, 1);
}

// A list that names objects without owning them may see one whose last
// release has happened while its destructor has not yet taken it out: it
// must not retain it back to life (that would free it twice).
struct Listed : fnd::Object {
    explicit Listed(int* deaths, bool* retainedWhileDying) : deaths_(deaths), retainedWhileDying_(retainedWhileDying) { }
    ~Listed() override
    {
        *retainedWhileDying_ = retainUnlessReleased();
        ++*deaths_;
    }
    int* deaths_;
    bool* retainedWhileDying_;
};

TEST(Ref, RetainUnlessReleasedRetainsTheLivingAndRefusesTheDying)
{
    int deaths = 0;
    bool retainedWhileDying = true;
    {
        auto a = fnd::make<Listed>(&deaths, &retainedWhileDying);
        ASSERT_TRUE(a->retainUnlessReleased());
        EXPECT_EQ(a->retainCount(), 2);
        a->release();
        EXPECT_EQ(a->retainCount(), 1);
    }
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(retainedWhileDying);
}

} // namespace
