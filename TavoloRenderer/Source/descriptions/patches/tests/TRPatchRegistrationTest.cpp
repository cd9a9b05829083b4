// Registration: every filled slot creates an instance of its own class by
// name, the intermediate classes are never registered, and the slots still
// empty are listed.

#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"

#include "fnd/Dictionary.hpp"
#include "platform/patches/tests/core/PatchDescriptionCheck.hpp"
#include "qc/Patch.hpp"
#include "qc/PatchManager.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

TEST(TRPatchRegistration, FilledSlotsCreateTheirClassByName)
{
    auto& manager = qc::PatchManager::shared();
    RegisterTRQCPatches(manager);
    auto slots = TRPatchRegistrationSlots();
    ASSERT_EQ(slots.size(), 72u);
    std::set<std::string> names;
    for (const auto& slot : slots) {
        names.insert(slot.className);
        if (!slot.registerClass)
            continue;
        auto patch = manager.createPatchWithName(slot.className);
        ASSERT_TRUE(patch) << slot.className;
        EXPECT_EQ(patch->className(), slot.className);
        // The class's own state comes back through a fresh instance.
        auto again = manager.createPatchWithName(slot.className);
        EXPECT_TRUE(again->setState(fnd::Value(patch->state()))) << slot.className;
    }
    EXPECT_EQ(names.size(), 72u); // unique names
    for (const char* never : { "TRQCImageProvider", "TRQCGLSLShader" }) {
        EXPECT_FALSE(names.count(never));
        EXPECT_FALSE(manager.classNamed(never));
    }
}

// Each filled slot's class keeps its description (the runtime's check).
TEST(TRPatchRegistration, EveryRegisteredClassKeepsItsDescription)
{
    auto& manager = qc::PatchManager::shared();
    RegisterTRQCPatches(manager);
    for (const auto& slot : TRPatchRegistrationSlots())
        if (slot.registerClass)
            qctest::expectDescriptionHolds(manager, slot.className);
}

TEST(TRPatchRegistration, SlotsStillEmpty)
{
    // Every slot is filled.
    EXPECT_EQ(TREmptyPatchRegistrationSlots(), std::vector<std::string> {});
}

#include "fnd/Data.hpp"
#include "qc/Composition.hpp"

#include <cstdlib>
#include <filesystem>

// Every registered class inside a composition file comes back whole. The
// files are the seeds of the renderer's composition fuzz target: with
// TR_FUZZ_SEEDS_DIR set they are written there (otherwise under the
// temporary folder, removed after).
TEST(TRPatchRegistration, EveryClassRoundTripsThroughACompositionFile)
{
    auto& manager = qc::PatchManager::shared();
    RegisterTRQCPatches(manager);
    const char* seeds = std::getenv("TR_FUZZ_SEEDS_DIR");
    std::filesystem::path folder = seeds ? std::filesystem::path(seeds)
                                         : std::filesystem::temp_directory_path() / ("tr-patch-seeds-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const auto& slot : TRPatchRegistrationSlots()) {
        if (!slot.registerClass)
            continue;
        SCOPED_TRACE(slot.className);
        auto root = manager.createPatchWithName("QCPatch");
        auto patch = manager.createPatchWithName(slot.className);
        ASSERT_TRUE(root->addSubpatch(patch, "node"));
        std::string path = (folder / (std::string(slot.className) + ".qtz")).string();
        ASSERT_TRUE(qc::Composition::fromPatch(*root)->writeToFile(path));
        auto composition = qc::Composition::fromFile(path);
        ASSERT_TRUE(composition);
        bool complete = false;
        auto loaded = composition->createPatch({}, &complete);
        ASSERT_TRUE(loaded && complete);
        ASSERT_TRUE(loaded->nodeForKey("node"));
        EXPECT_EQ(loaded->nodeForKey("node")->className(), slot.className);
        EXPECT_TRUE(qc::Composition::fromPatch(*loaded)->data()->isEqual(*qc::Composition::fromPatch(*root)->data()));
    }
    if (!seeds) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}
