#pragma once
// The check every registered patch class passes: the registry's attributes,
// a fresh instance and its state all agree with the class's description
// (qc/PatchDescription.hpp). Shared by the runtime's tests and the tests of
// libraries that register classes of their own.
// Threads: call on the test's thread.

#include "qc/Patch.hpp"
#include "qc/PatchManager.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qctest {

/// Adds a failure for every way the class named `name` departs from its description.
inline void expectDescriptionHolds(const qc::PatchManager& manager, const std::string& name)
{
    SCOPED_TRACE(name);
    const qc::PatchClass* record = manager.classNamed(name);
    ASSERT_TRUE(record);
    const qc::PatchDescription& d = record->description();
    EXPECT_TRUE(d.executionMode == qc::ExecutionMode::Dynamic || d.executionMode == qc::ExecutionMode::Consumer
        || d.executionMode == qc::ExecutionMode::Processor);
    EXPECT_TRUE(d.timeMode == qc::TimeMode::EveryPass || d.timeMode == qc::TimeMode::WhenChanged);

    // The registry's attributes say what the description says.
    fnd::Ref<fnd::Dictionary> attributes = manager.patchAttributesWithName(name).asDictionary();
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->objectForKey("isSafe").boolValue(), d.isSafe);
    EXPECT_EQ(attributes->objectForKey("allowsSubpatches").boolValue(), d.allowsSubpatches);
    EXPECT_EQ(attributes->objectForKey("timeMode").integerValue(), static_cast<int>(d.timeMode));
    fnd::Value mode = attributes->objectForKey("executionMode");
    if (d.executionMode == qc::ExecutionMode::Dynamic)
        EXPECT_TRUE(mode.isNil());
    else
        EXPECT_EQ(mode.integerValue(), static_cast<int>(d.executionMode));

    // A fresh instance carries the description and acts on it.
    fnd::Ref<qc::Patch> patch = manager.createPatchWithName(name);
    ASSERT_TRUE(patch);
    const qc::PatchDescription& own = patch->classDescription();
    EXPECT_EQ(own.executionMode, d.executionMode);
    EXPECT_EQ(own.timeMode, d.timeMode);
    EXPECT_EQ(own.allowsSubpatches, d.allowsSubpatches);
    EXPECT_EQ(own.isSafe, d.isSafe);
    EXPECT_EQ(own.usesLocalContext, d.usesLocalContext);
    EXPECT_EQ(own.stateVersion, d.stateVersion);
    EXPECT_EQ(own.stateKeys.size(), d.stateKeys.size());
    EXPECT_EQ(own.timeIndependent, d.timeIndependent);
    if (d.executionMode != qc::ExecutionMode::Dynamic)
        EXPECT_EQ(patch->executionMode(), d.executionMode);
    if (patch->executionMode() == qc::ExecutionMode::Consumer)
        EXPECT_TRUE(patch->portForKey("_enable")) << "a consumer has \"_enable\"";
    if (!d.allowsSubpatches) {
        fnd::Ref<qc::Patch> child = manager.createPatchWithName("QCPatch");
        EXPECT_FALSE(patch->addSubpatch(child)) << "subpatches are refused";
    }

    // Its state carries the version and every state key reads.
    fnd::Ref<fnd::Dictionary> state = patch->state();
    ASSERT_TRUE(state);
    if (d.stateVersion)
        EXPECT_EQ(state->objectForKey("stateVersion").integerValue(), *d.stateVersion);
    for (const char* key : d.stateKeys) {
        ASSERT_TRUE(key);
        EXPECT_NO_THROW(patch->valueForKey(key)) << "state key \"" << key << "\"";
    }
}

} // namespace qctest
