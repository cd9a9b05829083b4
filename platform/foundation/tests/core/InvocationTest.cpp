// Invocations: argument slots by the selector's colons, performing on a
// target through its method table, refusals, and a hand-over to a thread.

#include "fnd/ClassInfo.hpp"
#include "fnd/Invocation.hpp"
#include "fnd/String.hpp"

#include <gtest/gtest.h>

#include <thread>

// A small target whose methods are reached by selector. One takes an argument and returns a
// result, the other does neither, so both shapes of call are covered.
class InvocationTestEditor final : public fnd::Object {
    FND_CLASS(InvocationTestEditor, fnd::Object)
    fnd::String text;
    int pokes = 0;
    fnd::Value insert(const fnd::String& more)
    {
        text = text + more;
        return fnd::Value(int64_t(text.length()));
    }
    void poke() { ++pokes; }
    InvocationTestEditor() = default;
};

namespace {
void setUpEditor(fnd::ClassBuilder<InvocationTestEditor>& c)
{
    // Only selectors entered here can be performed on the editor. "selectAll:" is left out, and a
    // test below relies on that.
    c.method("insertText:", &InvocationTestEditor::insert);
    c.method("poke", &InvocationTestEditor::poke);
}
} // namespace

FND_DEFINE_CLASS(InvocationTestEditor, setUpEditor)

TEST(Invocation, ArgumentsFollowTheSelectorsColons)
{
    auto invocation = fnd::Invocation::invocationWithSelector(fnd::Selector("moveTo:by:"));
    // Each colon stands for one argument, so "moveTo:by:" has slots 0 and 1. Setting slot 2 is
    // refused with false, and reading it gives nil.
    EXPECT_EQ(invocation->numberOfArguments(), 2u);
    EXPECT_TRUE(invocation->setArgument(fnd::Value(3), 1));
    EXPECT_FALSE(invocation->setArgument(fnd::Value(4), 2));
    EXPECT_TRUE(invocation->argumentAtIndex(2).isNil());
    // Changing the selector counts the slots afresh; "poke" has no colon, so even index 0 is
    // refused.
    invocation->setSelector(fnd::Selector("poke"));
    EXPECT_EQ(invocation->numberOfArguments(), 0u);
    EXPECT_FALSE(invocation->setArgument(fnd::Value(1), 0));
}

TEST(Invocation, PerformsOnTheTargetAndKeepsTheResult)
{
    auto editor = fnd::Ref<InvocationTestEditor>::adopt(new InvocationTestEditor());
    auto invocation = fnd::Invocation::invocationWithSelector(fnd::Selector("insertText:"));
    invocation->setArgument(fnd::Value(fnd::String("héllo")), 0);
    EXPECT_FALSE(invocation->invoke()) << "no target yet";
    invocation->setTarget(editor);
    ASSERT_TRUE(invocation->invoke());
    // The argument stays in its slot after a call, so the second call inserts it again. The kept
    // result is from the later call: 5 + 5 = 10 characters.
    ASSERT_TRUE(invocation->invoke());
    EXPECT_EQ(editor->text, fnd::String("héllohéllo"));
    EXPECT_EQ(invocation->returnValue().intValue(), 10);
    // A selector the target lacks is refused with nil.
    invocation->setSelector(fnd::Selector("selectAll:"));
    EXPECT_FALSE(invocation->invokeWithTarget(*editor));
    // The refused call also clears the 10 left by the earlier one, so an old result cannot be
    // mistaken for a new one.
    EXPECT_TRUE(invocation->returnValue().isNil());
}

TEST(Invocation, HandedToAnotherThreadRunsThere)
{
    auto editor = fnd::Ref<InvocationTestEditor>::adopt(new InvocationTestEditor());
    auto invocation = fnd::Invocation::invocationWithSelector(fnd::Selector("poke"));
    invocation->setTarget(editor);
    // The lambda captures its own reference, which keeps the invocation alive for the thread.
    std::thread worker([invocation] {
        for (int i = 0; i < 3; ++i)
            invocation->invoke();
    });
    // pokes is a plain int, so it may be read only after the join, which makes the worker's
    // changes visible here.
    worker.join();
    EXPECT_EQ(editor->pokes, 3);
}
