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

} // namespace
