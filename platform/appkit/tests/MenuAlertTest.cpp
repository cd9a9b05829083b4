// Menus (dynamic fill, validation, chosen items, copies, pop-ups), sheets
// and alerts (codes, finished texts, posers).

#include "appkit/Alert.hpp"
#include "appkit/Application.hpp"
#include "appkit/ClassPosing.hpp"
#include "appkit/Menu.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/Window.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/NotificationCenter.hpp"
#include "platform/appkit/testing/MenuChoice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mtest {

// A target, menu delegate and modal delegate that records what reaches it.
class MenuOwner : public fnd::Object, public appkit::MenuDelegate {
    APPKIT_CLASS(MenuOwner, fnd::Object)
    long numberOfItemsInMenu(appkit::Menu&) override { return long(names.size()); }
    // The index runs from 0 to numberOfItemsInMenu minus 1 and doubles as the position in names,
    // so the two overrides must agree. Tags start at 100: "Everyone" gets 100, "Owner" 101,
    // "Guest" 102. A tag in chosenTags or refusedTag therefore can't be mistaken for an item
    // index.
    bool updateItem(appkit::Menu&, appkit::MenuItem& item, long index, bool) override
    {
        item.setTitle(fnd::String(names[size_t(index)]));
        item.setTag(100 + index);
        item.setTarget(this);
        item.setAction(fnd::Selector("chose:"));
        shownCounts.push_back(index);
        return true;
    }
    std::vector<std::string> names { "Everyone", "Owner", "Guest" };
    std::vector<long> shownCounts;
    std::vector<long> chosenTags;
    // Tag that validateMenuItem: turns down. The default of -1 matches none of the tags updateItem
    // hands out, so nothing in the filled menu is refused until a test sets it.
    long refusedTag = -1;
    // One call of the did-end selector. The sheet pointer is not owning and is meant for identity
    // checks while the test still holds the sheet.
    struct Ended {
        fnd::Object* sheet;
        long code;
        std::string context;
    };
    std::vector<Ended> ended;
};

// Adds no behaviour; a test tells it from a plain alert by its type alone.
class PosedAlert : public appkit::Alert {
    APPKIT_CLASS(PosedAlert, appkit::Alert)
};

// Records the private layout calls a restyled alert overrides.
class RecordingAlert : public appkit::Alert {
    APPKIT_CLASS(RecordingAlert, appkit::Alert)
    std::vector<std::string> calls;
    // Logs the texts it was asked to build with, then lets the base class do the work. An empty
    // third title still leaves its separator, so a build with two buttons ends in "|Cancel|".
    void buildAlertStyle(appkit::AlertStyle style, const fnd::String& title, const fnd::String& formattedMsg,
        const fnd::String& first, const fnd::String& second, const fnd::String& third, bool oldStyle) override
    {
        calls.push_back("build " + title.str() + "|" + formattedMsg.str() + "|" + first.str() + "|" + second.str() + "|"
            + third.str());
        Alert::buildAlertStyle(style, title, formattedMsg, first, second, third, oldStyle);
        // Goes through the virtual call, so it lands in the override below and adds the
        // "layoutButtons 2" entry. Each build thus adds two entries to calls, and the count is 2
        // here however many titles came in.
        layoutButtons(2);
    }
    void layoutButtons(int count) override
    {
        calls.push_back("layoutButtons " + std::to_string(count));
        Alert::layoutButtons(count);
    }
};

// Binds selector names to code, so menus, buttons and sheets can reach a MenuOwner by name alone.
// Arguments are read by position, which means the order a sender passes them in is part of the
// contract.
void setUpMenuOwner(fnd::ClassBuilder<MenuOwner>& c)
{
    c.method("chose:", [](MenuOwner& o, std::span<const fnd::Value> args) {
        // A sender that is no menu item is logged as -1 instead of being dropped, so the length of
        // chosenTags still counts the actions received.
        auto* item = dynamic_cast<appkit::MenuItem*>(args[0].objectPointer());
        o.chosenTags.push_back(item ? item->tag() : -1);
        return fnd::Value();
    });
    c.method("validateMenuItem:", [](MenuOwner& o, std::span<const fnd::Value> args) {
        auto* item = dynamic_cast<appkit::MenuItem*>(args[0].objectPointer());
        // Answers false both for the refused tag and for an argument that isn't a menu item.
        return fnd::Value(item && item->tag() != o.refusedTag);
    });
    c.method("sheetDidEnd:returnCode:contextInfo:", [](MenuOwner& o, std::span<const fnd::Value> args) {
        // Reads three arguments unconditionally: the sheet or alert, its return code and the
        // context, which is taken as text.
        o.ended.push_back({ args[0].objectPointer(), long(args[1].integerValue()), args[2].asString().str() });
        return fnd::Value();
    });
}

} // namespace mtest

APPKIT_DEFINE_CLASS(mtest::MenuOwner, "MTMenuOwner", mtest::setUpMenuOwner)
APPKIT_DEFINE_CLASS(mtest::PosedAlert, "MTPosedAlert", nullptr)
APPKIT_DEFINE_CLASS(mtest::RecordingAlert, "MTRecordingAlert", nullptr)

namespace {

using mtest::MenuOwner;

// Runs one menu through a custom tracker first and then through the default one, with the choices
// adding up in the same owner.
TEST(Menu, TheDelegateFillsTheMenuBeforeItShowsAndAChoiceActsAsAClick)
{
    auto owner = fnd::make<MenuOwner>();
    auto menu = appkit::Menu::create(fnd::String("Groups"));
    // Must be gone once the menu shows: the delegate reports three items, and the list seen by the
    // tracker holds just those.
    menu->addItemWithTitle(fnd::String("stale"), fnd::Selector(), fnd::String());
    menu->setDelegate(owner.get());
    std::vector<std::string> seen;
    // The tracker stands in for the user. It sees the menu after filling and validation and
    // returns the chosen index. The old tracker is kept because the replacement captures locals of
    // this test and has to be taken out again.
    auto previous = appkit::MenuTracking::replace([&](appkit::Menu& m, appkit::View*, fnd::Point) {
        for (const auto& item : m.itemArray())
            seen.push_back(item->title().str() + (item->isEnabled() ? "" : " (off)"));
        // Index 1 is "Owner", whose tag is 100 + 1, hence the 101 expected in chosenTags.
        return 1L;
    });
    // 102 is 100 + 2, so validation turns off "Guest" and leaves the other two enabled.
    owner->refusedTag = 102;
    EXPECT_EQ(menu->popUp(nullptr, {}), 1);
    appkit::MenuTracking::replace(previous);
    EXPECT_EQ(seen, (std::vector<std::string> { "Everyone", "Owner", "Guest (off)" }));
    EXPECT_EQ(owner->chosenTags, std::vector<long> { 101 });
    // The default tracker serves queued choices; a disabled choice acts not.
    appkit::testing::chooseMenuItem(fnd::String("Guest"));
    // The refused choice is used up as well: the next popUp answers 0 for "Everyone", not a second
    // try at "Guest".
    EXPECT_EQ(menu->popUp(nullptr, {}), -1);
    appkit::testing::chooseMenuItem(fnd::String("Everyone"));
    EXPECT_EQ(menu->popUp(nullptr, {}), 0);
    EXPECT_EQ(owner->chosenTags, (std::vector<long> { 101, 100 }));
    EXPECT_EQ(menu->popUp(nullptr, {}), -1); // nothing queued: nothing chosen
    EXPECT_EQ(appkit::testing::pendingMenuChoices(), 0u);
}

// Neither item has a target, so whether it is enabled depends on finding something in the
// responder chain that takes its selector.
TEST(Menu, ItemsWithoutTargetsAreValidatedAlongTheResponderChain)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 50, 50), 0, 0, false);
    // Made key first, so that the search for a target has a window to start from.
    window->makeKeyAndOrderFront();
    auto menu = appkit::Menu::create();
    menu->addItemWithTitle(fnd::String("Copy"), fnd::Selector("copy:"), fnd::String("c"));
    menu->addItemWithTitle(fnd::String("Nobody"), fnd::Selector("noSuchAction:"), fnd::String());
    auto editor = window->fieldEditor(true, nullptr);
    window->contentView()->addSubview(fnd::Ref<appkit::View>::retain(editor));
    // The editor has to be first responder before update() runs, since that call is where the
    // enabled state is worked out.
    window->makeFirstResponder(editor);
    menu->update();
    EXPECT_TRUE(menu->itemAtIndex(0)->isEnabled()); // the text view takes copy:
    EXPECT_FALSE(menu->itemAtIndex(1)->isEnabled());
    window->orderOut();
}

TEST(Menu, CopiesAreDeepAndIndexesAnswerMinusOneWhenMissing)
{
    auto menu = appkit::Menu::create(fnd::String("Sizes"));
    // The reference points at the item inside the menu, so the setters below change what copy()
    // will see.
    auto& item = menu->addItemWithTitle(fnd::String("Small"), fnd::Selector(), fnd::String());
    item.setRepresentedObject(fnd::Value(int64_t(32)));
    item.setTag(1);
    auto copy = fnd::dynamicRefCast<appkit::Menu>(menu->copy());
    // Changing the copy's title and finding the original still "Small" shows that the items were
    // duplicated, not shared.
    copy->itemAtIndex(0)->setTitle(fnd::String("Changed"));
    EXPECT_EQ(menu->itemAtIndex(0)->title(), fnd::String("Small"));
    EXPECT_EQ(copy->indexOfItemWithRepresentedObject(fnd::Value(int64_t(32))), 0);
    EXPECT_EQ(menu->indexOfItemWithTag(9), -1);
    // Index 5 lies past the single item; the answer is a null pointer, so callers have to test it
    // before use.
    EXPECT_EQ(menu->itemAtIndex(5), nullptr);
    menu->removeItemAtIndex(-3); // ignored
    EXPECT_EQ(menu->numberOfItems(), 1);
}

// Covers both ways of selecting: a choice from the open menu, which sends the action, and
// selection by tag from code.
TEST(PopUpButton, AChosenItemBecomesTheSelectionAndSendsTheButtonsAction)
{
    auto owner = fnd::make<MenuOwner>();
    auto popUp = appkit::PopUpButton::create(fnd::makeRect(0, 0, 120, 22), false);
    popUp->addItemsWithTitles({ fnd::String("Small"), fnd::String("Medium"), fnd::String("Large") });
    popUp->itemAtIndex(2)->setTag(5);
    popUp->setTarget(owner.get());
    popUp->setAction(fnd::Selector("chose:"));
    // Nothing was selected explicitly; the first title added became the selection.
    EXPECT_EQ(popUp->indexOfSelectedItem(), 0);
    appkit::testing::chooseMenuItem(fnd::String("Large"));
    EXPECT_EQ(popUp->popUp(), 2);
    EXPECT_EQ(popUp->titleOfSelectedItem(), fnd::String("Large"));
    // Checks only that the action arrived once. The logged value depends on whether the sender is
    // a menu item, so it is left out of the comparison.
    EXPECT_EQ(owner->chosenTags.size(), 1u);
    EXPECT_TRUE(popUp->selectItemWithTag(5));
    // No item carries 77. The call reports that through its result, so a missing tag needs no
    // separate lookup.
    EXPECT_FALSE(popUp->selectItemWithTag(77));
    EXPECT_EQ(popUp->itemTitles().size(), 3u);
}

TEST(Sheet, EndingSendsTheDidEndSelectorBeforeItReturnsAndNeverBlocks)
{
    auto owner = fnd::make<MenuOwner>();
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 400, 300), 1, 2, false);
    window->makeKeyAndOrderFront();
    auto& app = appkit::Application::sharedApplication();
    std::vector<std::string> heard;
    auto& center = fnd::NotificationCenter::defaultCenter();
    // Only its address matters: it identifies the observer to the notification center.
    int observer = 0;
    // Declared after heard, so the tokens are destroyed before the vector the callbacks write to.
    std::vector<fnd::ObserverToken> tokens;
    for (auto name : { appkit::NSWindowWillBeginSheetNotification, appkit::NSWindowDidEndSheetNotification })
        tokens.push_back(center.addObserver(&observer, fnd::String(name), window.get(),
            [&heard](const fnd::Notification& n) { heard.push_back(n.name().str()); }));
    // The loop shows that a code reaches the delegate unchanged, zero and negative values
    // included, and that the same window can take a new sheet once the last one has ended.
    for (long code : { 1L, 0L, -1L }) {
        auto sheet = appkit::Panel::create(fnd::makeRect(0, 0, 200, 100), 1, 2, false);
        ASSERT_TRUE(app.beginSheet(*sheet, *window, owner.get(), fnd::Selector("sheetDidEnd:returnCode:contextInfo:"),
            fnd::Value("ctx")));
        EXPECT_EQ(window->attachedSheet(), sheet.get());
        EXPECT_TRUE(sheet->isSheet());
        EXPECT_TRUE(sheet->isVisible());
        // ended grows across the loop, so the check compares with the count just before endSheet.
        // Finding one more entry directly after the call proves the selector ran inside it, with
        // no event loop turning in between.
        const size_t before = owner->ended.size();
        EXPECT_EQ(heard, std::vector<std::string> { "NSWindowWillBeginSheetNotification" });
        EXPECT_TRUE(app.endSheet(*sheet, code));
        ASSERT_EQ(owner->ended.size(), before + 1);
        EXPECT_EQ(heard.back(), "NSWindowDidEndSheetNotification");
        // Emptied for the next round, where the list must again hold the will-begin name alone.
        heard.clear();
        EXPECT_EQ(owner->ended.back().sheet, sheet.get());
        EXPECT_EQ(owner->ended.back().code, code);
        EXPECT_EQ(owner->ended.back().context, "ctx");
        EXPECT_TRUE(sheet->isVisible()); // ordering out is the delegate's part
        EXPECT_EQ(window->attachedSheet(), nullptr);
        sheet->orderOut();
        EXPECT_FALSE(app.endSheet(*sheet, code)); // no longer a sheet
    }
    // A second sheet on the same window is refused.
    auto first = appkit::Panel::create(fnd::makeRect(0, 0, 100, 50), 1, 2, false);
    auto second = appkit::Panel::create(fnd::makeRect(0, 0, 100, 50), 1, 2, false);
    // A null delegate with an empty selector is accepted, so a sheet can run without anyone being
    // told of its end.
    ASSERT_TRUE(app.beginSheet(*first, *window, nullptr, fnd::Selector()));
    EXPECT_FALSE(app.beginSheet(*second, *window, nullptr, fnd::Selector()));
    // The window already carries a sheet here, and it is also offered as its own sheet.
    EXPECT_FALSE(app.beginSheet(*window, *window, nullptr, fnd::Selector()));
    app.endSheet(*first, 0);
    window->orderOut();
}

// Presses the button at `index` of the alert whose panel runs modally.
void pressButtonAtIndex(size_t index)
{
    // Only installs the presenter; the click happens later, when a modal run calls it. The index
    // is captured by value because this function has returned by then. The presenter stays in
    // place until it is replaced or cleared.
    appkit::Application::sharedApplication().setModalPresenter([index](appkit::Window& window) {
        appkit::Alert* alert = appkit::Alert::alertForWindow(window);
        // A fatal assertion leaves just this lambda, not the test that started the modal run.
        ASSERT_TRUE(alert);
        ASSERT_LT(index, alert->buttons().size());
        alert->buttons()[index]->performClick();
    });
}

// The same three positions give two sets of codes: 1000, 1001 and 1002 from an Alert object, but
// 1, 0 and -1 from the panel function.
TEST(Alert, ButtonsAnswerTheirCodesAndThePanelFunctionsOneZeroMinusOne)
{
    auto& app = appkit::Application::sharedApplication();
    for (size_t i = 0; i < 3; ++i) {
        auto alert = appkit::Alert::create();
        alert->setMessageText(fnd::String("Delete?"));
        alert->addButtonWithTitle(fnd::String("Delete"));
        alert->addButtonWithTitle(fnd::String("Cancel"));
        alert->addButtonWithTitle(fnd::String("Later"));
        // Has to come before runModal, which calls the presenter and returns only with the code of
        // the pressed button.
        pressButtonAtIndex(i);
        EXPECT_EQ(alert->runModal(), long(1000 + i));
        EXPECT_FALSE(alert->window().isVisible());
    }
    const long expected[] = { 1, 0, -1 };
    for (size_t i = 0; i < 3; ++i) {
        pressButtonAtIndex(i);
        EXPECT_EQ(appkit::NSRunAlertPanel(fnd::String("Title"), fnd::String("Message"), fnd::String("OK"),
                      fnd::String("Cancel"), fnd::String("Other")),
            expected[i]);
    }
    // The presenter is shared by the whole application, so it is cleared to keep later tests from
    // having their buttons pressed.
    app.setModalPresenter(nullptr);
}

TEST(Alert, MessagesAreFinishedTextAndFormatSignsShowAsTheyStand)
{
    // Mixes several format signs with an escaped percent. The text must come out unchanged, so
    // even "%%" stays two characters.
    const fnd::String server("Upload of %@ failed: %d%% done %s %n");
    appkit::Application::sharedApplication().setModalPresenter([&](appkit::Window& window) {
        // Gathers the strings of the text fields directly under the content view and looks for an
        // exact match, so the order of the fields doesn't matter.
        std::vector<std::string> texts;
        for (const auto& view : window.contentView()->subviews())
            if (auto* field = dynamic_cast<appkit::TextField*>(view.get()))
                texts.push_back(field->stringValue().str());
        EXPECT_NE(std::find(texts.begin(), texts.end(), server.str()), texts.end());
        appkit::Alert::alertForWindow(window)->buttons()[0]->performClick();
    });
    // Even with an empty title for the first button there is a button at index 0 to press, and it
    // answers 1.
    EXPECT_EQ(appkit::NSRunAlertPanel(fnd::String("Error"), server, fnd::String()), 1);
    appkit::Application::sharedApplication().setModalPresenter(nullptr);
}

TEST(Alert, TheBuildIsAskedWithTheModelsTextsAndPlacesTheButtonsThroughLayoutButtons)
{
    auto alert = appkit::ClassPosing::allocate<mtest::RecordingAlert>();
    alert->setMessageText(fnd::String("Delete %@?"));
    alert->setInformativeText(fnd::String("It cannot be undone."));
    alert->addButtonWithTitle(fnd::String("Delete"));
    alert->addButtonWithTitle(fnd::String("Cancel"));
    alert->setDontWarnMessage(fnd::String("Never ask"));
    // Called for its effect: asking for the window is what triggers the build, so calls is filled
    // only after this line.
    alert->window();
    // The kit's own build places the buttons with its own layoutButtons, not the override.
    EXPECT_EQ(alert->calls, (std::vector<std::string> { "build Delete %@?|It cannot be undone.|Delete|Cancel|", "layoutButtons 2" }));
    ASSERT_TRUE(alert->messageField());
    EXPECT_EQ(alert->messageField()->stringValue(), fnd::String("Delete %@?"));
    ASSERT_TRUE(alert->informativeField());
    EXPECT_EQ(alert->informativeField()->stringValue(), fnd::String("It cannot be undone."));
    ASSERT_TRUE(alert->iconView());
    EXPECT_EQ(alert->iconView()->superview(), alert->window().contentView());
    EXPECT_TRUE(alert->showsSuppressionButton());
    EXPECT_EQ(alert->suppressionButton().title(), fnd::String("Never ask"));
    EXPECT_EQ(alert->suppressionButton().superview(), alert->window().contentView());
    // The first button is the rightmost.
    EXPECT_GT(alert->buttons()[0]->frame().origin.x, alert->buttons()[1]->frame().origin.x);
    // A change of a text or of the buttons builds again; no informative text, no field.
    alert->setInformativeText(fnd::String());
    alert->window();
    // Two entries for the first build and two for this one; the second build therefore starts at
    // calls[2] and the third at calls[4].
    ASSERT_EQ(alert->calls.size(), 4u);
    EXPECT_EQ(alert->calls[2], "build Delete %@?||Delete|Cancel|");
    EXPECT_FALSE(alert->informativeField());
    alert->addButtonWithTitle(fnd::String("Later"));
    alert->window();
    ASSERT_EQ(alert->calls.size(), 6u);
    EXPECT_EQ(alert->calls[4], "build Delete %@?||Delete|Cancel|Later");
}

TEST(Alert, APoserForNSAlertIsWhatCreateAndTheNameMake)
{
    // Posing is process-wide, so it is reset both before and after to keep this test independent
    // of the others.
    appkit::ClassPosing::resetForTesting(appkit::Alert::staticClass());
    ASSERT_TRUE(appkit::ClassPosing::poseAs(mtest::PosedAlert::staticClass(), appkit::Alert::staticClass()));
    EXPECT_TRUE(dynamic_cast<mtest::PosedAlert*>(appkit::Alert::create().get()));
    EXPECT_EQ(appkit::ClassPosing::effectiveClassNamed("NSAlert"), &mtest::PosedAlert::staticClass());
    // The sheet form reaches the modal delegate with the alert and its code.
    auto owner = fnd::make<MenuOwner>();
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 500, 300), 1, 2, false);
    auto alert = appkit::Alert::create();
    alert->addButtonWithTitle(fnd::String("OK"));
    // No context is passed, yet the did-end handler still reads a third argument.
    ASSERT_TRUE(alert->beginSheetModalForWindow(*window, owner.get(), fnd::Selector("sheetDidEnd:returnCode:contextInfo:")));
    alert->buttons()[0]->performClick();
    ASSERT_EQ(owner->ended.size(), 1u);
    // The delegate receives the alert itself, not its panel, and the code is the 1000 of the first
    // button.
    EXPECT_EQ(owner->ended[0].sheet, alert.get());
    EXPECT_EQ(owner->ended[0].code, 1000);
    // Unlike the plain panel in the sheet test, which stays visible until the caller orders it
    // out, the alert's window is gone after the click.
    EXPECT_FALSE(alert->window().isVisible());
    appkit::ClassPosing::resetForTesting(appkit::Alert::staticClass());
}

} // namespace
