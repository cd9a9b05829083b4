// Server message buttons: action type names, the description and what page
// scripts can reach.

#include "pressmark/model/PSCustomerMessageButton.hpp"

#include <gtest/gtest.h>

using namespace fnd;

// Checks the button that a server message carries, first as native code builds and describes it,
// then as a page script reaches it. Script access is tested through the selector list, the
// exclusion checks and calls by selector name. Those calls work on one button in sequence, so
// later expectations depend on the values set earlier.
TEST(PSCustomerMessageButton, ActionTypesAreNamedAndDescribed)
{
    // Types 4 and -2 give the same name as 0, so a number outside the named ones reads as an
    // external link, while -1 has its own text.
    const std::pair<int64_t, const char*> names[] = {
        { -1, "no action" }, { 0, "open external link" }, { 1, "open internal link" },
        { 2, "execute JavaScript" }, { 3, "open path" }, { 4, "open external link" }, { -2, "open external link" },
    };
    for (const auto& [type, name] : names) {
        SCOPED_TRACE(type);
        EXPECT_EQ(PSCustomerMessageButton::descriptionForActionType(type), name);
    }
    auto button = PSCustomerMessageButton::buttonWithTitle(String("Help"), String("https://example.com/help"), 1);
    // The fourth argument was left out, and cancellation is then off.
    EXPECT_FALSE(button->actionRequiresCancellationOfOrder());
    EXPECT_EQ(button->description(), "PSCustomerMessageButton: Help, https://example.com/help (open internal link)");
    auto cancelling = PSCustomerMessageButton::buttonWithTitle(String("Stop"), std::nullopt, -1, true);
    EXPECT_TRUE(cancelling->actionRequiresCancellationOfOrder());
    EXPECT_EQ(cancelling->description(), "PSCustomerMessageButton: Stop, (null) (no action)");
}

TEST(PSCustomerMessageButton, ScriptsReachOnlyTheListedSelectors)
{
    auto button = PSCustomerMessageButton::create();
    for (const std::string& selector : PSCustomerMessageButton::webScriptSelectors()) {
        SCOPED_TRACE(selector);
        EXPECT_FALSE(PSCustomerMessageButton::isSelectorExcludedFromWebScript(selector));
        EXPECT_TRUE(button->respondsToSelector(Selector(selector)));
    }
    // The fixed count makes any change to what scripts can call show up here.
    EXPECT_EQ(PSCustomerMessageButton::webScriptSelectors().size(), 9u);
    for (const char* hidden : { "init", "buttonWithTitle:actionToTake:andActionType:", "dealloc", "valueForKey:" })
        EXPECT_TRUE(PSCustomerMessageButton::isSelectorExcludedFromWebScript(hidden)) << hidden;
    // The title method is open to scripts, but the key of the same name is not, so access goes
    // through the methods.
    EXPECT_TRUE(PSCustomerMessageButton::isKeyExcludedFromWebScript("title"));

    // What a script hands in: strings as they are, other kinds as nil.
    Value title[] = { "Retry" };
    button->perform(Selector("setTitle:"), title);
    Value type[] = { 2 };
    button->perform(Selector("setActionType:"), type);
    Value cancel[] = { true };
    button->perform(Selector("setActionRequiresCancellationOfOrder:"), cancel);
    EXPECT_EQ(button->perform(Selector("title")).asString(), "Retry");
    EXPECT_EQ(button->perform(Selector("actionType")).integerValue(), 2);
    EXPECT_TRUE(button->actionRequiresCancellationOfOrder());
    Value notText[] = { 12 };
    button->perform(Selector("setActionToTake:"), notText);
    // The number 12 is not turned into "12"; the setter stores nil.
    EXPECT_FALSE(button->actionToTake());
    EXPECT_TRUE(button->perform(Selector("actionToTake")).isNil());
    // With no argument passed the setter receives nil, which clears the "Retry" set above.
    button->perform(Selector("setTitle:"));
    EXPECT_FALSE(button->title());
    EXPECT_EQ(button->perform(Selector("description")).asString(), "PSCustomerMessageButton: (null), (null) (execute JavaScript)");
}
