// Patch class descriptions: every registered class, built-in, image-filter
// and test class alike, keeps its description (PatchDescriptionCheck.hpp).

#include "PatchDescriptionCheck.hpp"
#include "TestPatches.hpp"

#include "qc/PatchManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

TEST(PatchDescription, EveryRegisteredClassKeepsItsDescription)
{
    // Registering first puts TestImprint among the registered names, which the list below expects.
    qctest::registerTestPatches();
    auto& manager = qc::PatchManager::shared();
    ASSERT_TRUE(manager.classNamed("QCImageFilter:CIGaussianBlur")); // one image-filter record
    std::vector<std::string> names = manager.registeredClassNames();
    // These names guard the loop that follows: with an empty or partial registry it would check
    // little or nothing and still pass.
    for (const char* expected : { "QCPatch", "QCClear", "QCTime", "TestImprint", "QCImageFilter:CIGaussianBlur" })
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    for (const std::string& name : names)
        qctest::expectDescriptionHolds(manager, name);
}

TEST(PatchDescription, TheModesKeepTheirSavedNumbers)
{
    // Saved states and class attributes carry these numbers.
    static_assert(static_cast<int>(qc::ExecutionMode::Consumer) == 1);
    static_assert(static_cast<int>(qc::ExecutionMode::Processor) == 3);
    static_assert(static_cast<int>(qc::TimeMode::EveryPass) == 1);
    static_assert(static_cast<int>(qc::TimeMode::WhenChanged) == 2);
    static_assert(static_cast<int>(qc::Timebase::Zero) == 0);
    static_assert(static_cast<int>(qc::Timebase::TimeInput) == 2);
    auto patch = qc::PatchManager::shared().createPatchWithName("QCPatch");
    ASSERT_TRUE(patch);
    // A new patch starts at Parent, so the TimeInput read back further down can only come from
    // setTimebase() or setState().
    EXPECT_EQ(patch->timebase(), qc::Timebase::Parent);
    patch->setTimebase(qc::Timebase::TimeInput);
    // Compared with the bare number 2, not a cast of the enumerator, because the number is what a
    // saved state holds.
    EXPECT_EQ(patch->state()->objectForKey("timebase").integerValue(), 2);
    auto again = qc::PatchManager::shared().createPatchWithName("QCPatch");
    // The state goes into a second, fresh patch. Restoring the timebase must also bring back the
    // "_time" input, just as setTimebase() does.
    ASSERT_TRUE(again->setState(fnd::Value(patch->state())));
    EXPECT_EQ(again->timebase(), qc::Timebase::TimeInput);
    EXPECT_TRUE(again->portForKey("_time"));
    // A number outside the three is refused, changing nothing.
    auto bad = fnd::Dictionary::create({ { fnd::Value("timebase"), fnd::Value(3) } });
    // 3 is the first number past TimeInput (2). The patch already stands at TimeInput, so a
    // refusal that fell back to Parent on the way would show.
    EXPECT_FALSE(again->setState(fnd::Value(bad)));
    EXPECT_EQ(again->timebase(), qc::Timebase::TimeInput);
}
