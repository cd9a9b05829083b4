// The store-references action loaded from its bundle by the workflow runner:
// retyping keeps the other entries and tells the workflow, its script is
// carried but running it answers an error, and a saved workflow reopens
// with its parameters. Saved workflows are outside data: bad ones are
// refused whole.
#include "automator/WorkflowRunner.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Actions are made by this identifier, and the saved workflow texts further down name the same
// bundle.
constexpr const char* kQuillmark = "org.lumetra.automator.Quillmark";

// Each test gets its own runner with the bundle already loaded, which makeAction needs in order to
// find the action. A failed load ends the test before its body runs.
class QuillmarkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::Ref<fnd::Error> error;
        ASSERT_TRUE(runner_.loadActionBundle(fnd::String(QUILLMARK_BUNDLE_PATH), &error))
            << (error ? error->localizedDescription().str() : std::string());
    }
    // A missing "Types" entry, or one that is not an array, gives an empty list, so the caller's
    // comparison fails with a readable difference.
    static std::vector<std::string> types(const fnd::Ref<fnd::Dictionary>& described)
    {
        std::vector<std::string> out;
        if (auto list = described->objectForKey(fnd::Value("Types")).as<fnd::Array>())
            for (size_t i = 0; i < list->count(); ++i)
                out.push_back(list->objectAtIndex(i).asString().str());
        return out;
    }
    static std::string tmp(const char* name) { return std::string(std::getenv("TMPDIR")) + "/" + name; }
    am::WorkflowRunner runner_;
};

// Performs the type change by selector and checks three things: both descriptions carry the new
// type, their other entries are unchanged, and the workflow is told once.
TEST_F(QuillmarkTest, ChangingTheInputTypeRetypesBothSidesAndTellsTheWorkflow)
{
    auto action = runner_.makeAction(fnd::String(kQuillmark));
    ASSERT_TRUE(action);
    EXPECT_EQ(types(action->acceptsDictionary()), (std::vector<std::string> { "org.lumetra.item" }));

    std::vector<std::string> told;
    // The handler captures a local vector by reference, so the observer has to be removed before
    // the test returns.
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(this,
        fnd::String(am::AMActionChangedAcceptsType), nullptr, [&](const fnd::Notification& note) {
            // The notification's object is expected to be a dictionary holding the action's UUID.
            // Anything else is recorded as a marker text, which makes the final comparison fail
            // visibly.
            auto* who = dynamic_cast<const fnd::Dictionary*>(note.object());
            told.push_back(who ? who->objectForKey(fnd::Value("Action")).asString().str() : std::string("(no dictionary)"));
            EXPECT_FALSE(note.userInfo());
        });
    const fnd::Value type("public.image");
    action->perform(fnd::Selector("changeInputType:"), std::span<const fnd::Value>(&type, 1));
    fnd::NotificationCenter::defaultCenter().removeObserver(this);

    EXPECT_EQ(types(action->acceptsDictionary()), (std::vector<std::string> { "public.image" }));
    EXPECT_EQ(types(action->providesDictionary()), (std::vector<std::string> { "public.image" }));
    EXPECT_EQ(action->acceptsDictionary()->objectForKey(fnd::Value("Container")).asString().str(), "List");
    EXPECT_FALSE(action->acceptsDictionary()->objectForKey(fnd::Value("Optional")).boolValue());
    EXPECT_EQ(action->providesDictionary()->objectForKey(fnd::Value("Container")).asString().str(), "List");
    // One element means exactly one notification for one change, and it names this action.
    EXPECT_EQ(told, (std::vector<std::string> { action->UUID().str() }));
}

TEST_F(QuillmarkTest, TheScriptIsCarriedAndRunningItAnswersAnError)
{
    auto action = runner_.makeAction(fnd::String(kQuillmark));
    ASSERT_TRUE(action);
    auto* script = dynamic_cast<am::ScriptAction*>(action.get());
    ASSERT_TRUE(script);
    EXPECT_NE(script->script().str().find("on run {input, parameters}"), std::string::npos);
    fnd::Ref<fnd::Error> error;
    // The input is a valid list, so the nil result and the error come from the script step and not
    // from bad input.
    const fnd::Value out = runner_.run({ action }, fnd::Value(fnd::Array::create({ fnd::Value("a") })), &error);
    EXPECT_TRUE(out.isNil());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), am::AMErrorScriptNotRun);
}

TEST_F(QuillmarkTest, ASavedWorkflowReopensWithItsParameters)
{
    auto first = runner_.makeAction(fnd::String(kQuillmark)), second = runner_.makeAction(fnd::String(kQuillmark));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->parameters()->objectForKey(fnd::Value("referenceKind")).asString().str(), "photo"); // the default
    // Only the second action is changed. Reading back "photo" and then "album" shows that
    // parameters belong to each action and that the saved order is kept.
    second->parameters()->setObject(fnd::Value("album"), fnd::Value("referenceKind"));
    const fnd::String path(tmp("references.workflow"));
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(runner_.writeWorkflow(path, { first, second }, &error));
    auto reopened = runner_.readWorkflow(path, &error);
    ASSERT_EQ(reopened.size(), 2u) << (error ? error->localizedDescription().str() : std::string());
    EXPECT_EQ(reopened[0]->parameters()->objectForKey(fnd::Value("referenceKind")).asString().str(), "photo");
    EXPECT_EQ(reopened[1]->parameters()->objectForKey(fnd::Value("referenceKind")).asString().str(), "album");
    EXPECT_NE(reopened[0]->UUID(), first->UUID()); // a reopened action is a new one
}

TEST_F(QuillmarkTest, BadWorkflowsAreRefusedWhole)
{
    struct Case {
        const char* name;
        std::string text;
    };
    // Several cases put this valid entry before the bad one. A reader that returned the entries it
    // had understood so far would give one action there, where an empty result is required.
    const std::string good = "{ bundle = org.lumetra.automator.Quillmark; }";
    const Case cases[] = {
        { "not a property list", "<<<" },
        { "no action list", "{ steps = (); }" },
        { "an entry that is no dictionary", "{ actions = (" + good + ", x); }" },
        { "an entry without its bundle", "{ actions = (" + good + ", { parameters = {}; }); }" },
        { "parameters that are no dictionary", "{ actions = ({ bundle = org.lumetra.automator.Quillmark; parameters = x; }); }" },
        { "an unknown bundle", "{ actions = (" + good + ", { bundle = org.example.Nothing; }); }" },
    };
    // Each case gets a fresh error, so a message left by an earlier case can't satisfy the check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fnd::Ref<fnd::Error> error;
        auto data = fnd::Data::create(c.text.data(), c.text.size());
        EXPECT_TRUE(runner_.readWorkflowData(*data, &error).empty());
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->localizedDescription().isEmpty());
    }
    fnd::Ref<fnd::Error> error;
    // The counterpart to the refusals: the same entry on its own loads as one action, so it was
    // not the cause of the failures above.
    const std::string one = "{ actions = (" + good + "); }";
    auto data = fnd::Data::create(one.data(), one.size());
    EXPECT_EQ(runner_.readWorkflowData(*data, &error).size(), 1u);
}

} // namespace
