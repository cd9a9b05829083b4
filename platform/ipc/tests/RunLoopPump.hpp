#pragma once
// Runs the calling thread's run loop until a condition holds (bounded).
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ipctest {

inline void pumpUntil(const std::function<bool()>& condition)
{
    ASSERT_TRUE(lumtest::eventually([&] {
        fnd::RunLoop::current().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.01));
        return condition();
    }));
}

} // namespace ipctest
