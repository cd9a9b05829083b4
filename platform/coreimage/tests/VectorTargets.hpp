#pragma once
// Runs a check once on each vector target the library was built for and the
// processor has, then restores the normal dispatch.

#include <cstdint>
#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace citest {

template <class Check> void onEveryTarget(Check check)
{
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        check();
    }
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace citest
