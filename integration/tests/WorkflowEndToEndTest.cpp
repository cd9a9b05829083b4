// The runner with both action bundles loaded: a workflow that starts with the
// host's items runs, is saved with the store-references step, and reopens.
#include "automator/WorkflowRunner.hpp"

#include "fnd/Array.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(WorkflowEndToEnd, ASavedWorkflowRunsAndReopens)
{
    am::WorkflowRunner runner;
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(runner.loadActionBundle(fnd::String(GETITEMS_BUNDLE_PATH), &error));
    ASSERT_TRUE(runner.loadActionBundle(fnd::String(QUILLMARK_BUNDLE_PATH), &error));
    auto items = runner.makeAction(fnd::String("org.lumetra.automator.GetLumetraItems"));
    auto references = runner.makeAction(fnd::String("org.lumetra.automator.Quillmark"));
    ASSERT_TRUE(items && references);

    auto photo = fnd::Dictionary::create({ { fnd::Value("kind"), fnd::Value("photo") }, { fnd::Value("name"), fnd::Value("Lake") },
        { fnd::Value("imagePath"), fnd::Value("/photos/lake.jpg") }, { fnd::Value("ID"), fnd::Value("P1") } });
    items->setParameters(fnd::Dictionary::create({ { fnd::Value("items"), fnd::Value(fnd::Array::create({ fnd::Value(photo) })) } }));

    auto out = runner.run({ items }, fnd::Value(), &error).as<fnd::Array>();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->count(), 1u);
    EXPECT_TRUE(out->objectAtIndex(0).as<fnd::Dictionary>()->objectForKey(fnd::Value("icon")).hasValue());

    const fnd::String path(std::string(std::getenv("TMPDIR")) + "/items.workflow");
    ASSERT_TRUE(runner.writeWorkflow(path, { items, references }, &error));
    auto reopened = runner.readWorkflow(path, &error);
    ASSERT_EQ(reopened.size(), 2u);
    out = runner.run({ reopened[0] }, fnd::Value(), &error).as<fnd::Array>();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->count(), 1u);
    // The whole workflow stops at the script step, which is carried but not run.
    error = nullptr;
    EXPECT_TRUE(runner.run(reopened, fnd::Value(), &error).isNil());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), am::AMErrorScriptNotRun);
    EXPECT_NE(error->localizedDescription().str().find("script language does not exist"), std::string::npos)
        << error->localizedDescription().str();
}

} // namespace
