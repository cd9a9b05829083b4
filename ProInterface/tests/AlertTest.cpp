// The alert: a don't-warn key that is on answers the stored code without
// showing anything, modally or as a sheet; the checkbox writes the key and
// never closes the alert; texts stay finished text; the metric sets and the
// content width.

#include "ProInterface/alert/AlertMetrics.hpp"
#include "ProInterface/alert/NSProAlert.hpp"
#include "ProInterface/tests/BuiltBundle.hpp"

#include "appkit/Application.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "platform/appkit/testing/Golden.hpp"
#include "appkit/ImageView.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Fonts.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/UserDefaults.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace alerttest {

// A modal delegate recording the did-end calls.
class EndRecorder : public fnd::Object {
    APPKIT_CLASS(EndRecorder, fnd::Object)
    struct Ended {
        // Kept only to compare identities; it does not own the alert.
        fnd::Object* alert;
        long code;
        std::string context;
    };
    // One entry for each call, so a test can also see that the call came exactly once.
    std::vector<Ended> ended;
};

// Makes the recorder answer the did-end selector. The arguments arrive in the selector's order,
// and the context is read as a string, so a test has to pass a string value as its context.
void setUpEndRecorder(fnd::ClassBuilder<EndRecorder>& c)
{
    c.method("alertDidEnd:returnCode:contextInfo:", [](EndRecorder& r, std::span<const fnd::Value> args) {
        r.ended.push_back({ args[0].objectPointer(), long(args[1].integerValue()), args[2].asString().str() });
        return fnd::Value();
    });
}

// A delegate counting the help button's "alertShowHelp:".
class HelpRecorder : public fnd::Object {
    APPKIT_CLASS(HelpRecorder, fnd::Object)
    int asked = 0;
};

// The selector's one argument is ignored; only the number of calls matters.
void setUpHelpRecorder(fnd::ClassBuilder<HelpRecorder>& c)
{
    c.method("alertShowHelp:", [](HelpRecorder& r, std::span<const fnd::Value>) {
        ++r.asked;
        return fnd::Value();
    });
}

} // namespace alerttest

// Registers both recorders under names of their own, with the set-up functions above supplying the
// methods that the alert calls by selector.
APPKIT_DEFINE_CLASS(alerttest::EndRecorder, "AlertTestEndRecorder", alerttest::setUpEndRecorder)
APPKIT_DEFINE_CLASS(alerttest::HelpRecorder, "AlertTestHelpRecorder", alerttest::setUpHelpRecorder)

namespace alerttest {
namespace {

using tenebrel::NSProAlert;

// Lives in the standard defaults, which outlast a single test, so TearDown removes it.
const fnd::String kKey("AlertTest.dontWarn");
// Has to match the name registered in setUpEndRecorder, or the recorder would not answer it.
const fnd::Selector kDidEnd("alertDidEnd:returnCode:contextInfo:");

// Two buttons in this order: the tests expect 1000 from the first and 1001 from the second.
fnd::Ref<NSProAlert> makeAlert()
{
    auto alert = appkit::ClassPosing::allocate<NSProAlert>();
    alert->setMessageText(fnd::String("Replace the file?"));
    alert->addButtonWithTitle(fnd::String("Replace"));
    alert->addButtonWithTitle(fnd::String("Cancel"));
    return alert;
}

class AlertTest : public ::testing::Test {
protected:
    // Undoes what outlives a test: the key, the presenter and the kit's defaults domain. The
    // presenters capture a test's locals by reference, so one left in place would refer to
    // variables that are gone.
    void TearDown() override
    {
        fnd::UserDefaults::standard().removeObjectForKey(kKey);
        appkit::Application::sharedApplication().setModalPresenter(nullptr);
        fnd::UserDefaults::standard().removePersistentDomainForName(bantek::Bantek::defaultsDomainName());
    }
};

// With the key already on, both ways of showing the alert have to answer the stored code, and
// neither may put up a window or a sheet.
TEST_F(AlertTest, DontWarnKeyOnAnswersTheCodeWithoutShowing)
{
    fnd::UserDefaults::standard().setBool(true, kKey);
    auto alert = makeAlert();
    // The stored code is 1001, not the first button's 1000, so an answer taken from the first
    // button would fail the test.
    alert->setDontWarnDefaultsKey(kKey, 1001);
    bool shown = false;
    // Only notes that it was called; the flag has to stay false through the modal run and the
    // sheet.
    appkit::Application::sharedApplication().setModalPresenter([&](appkit::Window&) { shown = true; });
    EXPECT_EQ(alert->runModal(), 1001);
    auto owner = fnd::make<EndRecorder>();
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 500, 300), 1, 2, false);
    // The size check straight after this expects the did-end call to have come before the method
    // returns.
    EXPECT_TRUE(alert->beginSheetModalForWindow(*window, owner.get(), kDidEnd, fnd::Value(fnd::String("ctx"))));
    ASSERT_EQ(owner->ended.size(), 1u);
    EXPECT_EQ(owner->ended[0].alert, alert.get());
    EXPECT_EQ(owner->ended[0].code, 1001);
    EXPECT_EQ(owner->ended[0].context, "ctx");
    EXPECT_EQ(window->attachedSheet(), nullptr);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(alert->window().isVisible());
}

// Clicks the checkbox twice inside a modal run, on and then off, noting after each click the key's
// value and whether the panel is still up. Only the click on Cancel may end the run.
TEST_F(AlertTest, CheckboxWritesTheKeyAndKeepsTheAlertOpen)
{
    auto alert = makeAlert();
    alert->setDontWarnDefaultsKey(kKey, 1000);
    EXPECT_TRUE(alert->hasCheckbox());
    EXPECT_EQ(alert->suppressionButton().title(), fnd::String("Do not show this message again"));
    std::vector<bool> written;
    std::vector<bool> stillOpen;
    // Runs in place of a user: it gets the panel during runModal and plays the clicks. Its
    // findings go into the vectors and are compared after the run.
    appkit::Application::sharedApplication().setModalPresenter([&](appkit::Window& panel) {
        auto& app = appkit::Application::sharedApplication();
        auto centre = [](const appkit::View& view) {
            const fnd::Rect f = view.frame();
            return fnd::Point { f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2 };
        };
        for (int click = 0; click < 2; ++click) {
            appkit::testing::EventScript(panel).click(centre(alert->suppressionButton())).play();
            written.push_back(fnd::UserDefaults::standard().boolForKey(kKey));
            // Open means both that the application still runs this panel modally and that it is
            // visible.
            stillOpen.push_back(app.modalWindow() == &panel && panel.isVisible());
        }
        appkit::testing::EventScript(panel).click(centre(*alert->buttons()[1])).play();
    });
    EXPECT_EQ(alert->runModal(), 1001);
    // The first click turns the key on and the second turns it off again.
    EXPECT_EQ(written, (std::vector<bool> { true, false }));
    EXPECT_EQ(stillOpen, (std::vector<bool> { true, true }));
    // Switching the checkbox off leaves a stored false behind; the key is not removed.
    EXPECT_TRUE(fnd::UserDefaults::standard().objectForKey(kKey).isBool());
}

// Uses a fresh alert for each of the three buttons. Help is clicked first and must leave the panel
// open, then the button at the index must answer 1000 plus that index, so Keep Both at index 2
// answers 1002.
TEST_F(AlertTest, ClicksOnEachButtonAnswerItsCodeAndHelpKeepsTheAlertOpen)
{
    auto& app = appkit::Application::sharedApplication();
    for (long index = 0; index < 3; ++index) {
        auto alert = appkit::ClassPosing::allocate<NSProAlert>();
        alert->setMessageText(fnd::String("Replace the file?"));
        for (const char* title : { "Replace", "Cancel", "Keep Both" })
            alert->addButtonWithTitle(fnd::String(title));
        // The checkbox is present on purpose, so the last check can show that no click reached it.
        alert->setDontWarnDefaultsKey(kKey, 1000);
        alert->setShowsHelp(true);
        auto recorder = fnd::make<HelpRecorder>();
        alert->setDelegate(recorder.get());
        bool openAfterHelp = false;
        app.setModalPresenter([&](appkit::Window& panel) {
            auto centre = [](const appkit::View& view) {
                const fnd::Rect f = view.frame();
                // A frame is in its superview's coordinates, so its centre is converted to the
                // window's, where the events are played.
                return view.superview()->convertPointToView({ f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2 }, nullptr);
            };
            appkit::testing::EventScript(panel).click(centre(alert->helpButton())).play();
            openAfterHelp = app.modalWindow() == &panel && panel.isVisible();
            appkit::testing::EventScript(panel).click(centre(*alert->buttons()[size_t(index)])).play();
            // Once a check of this test has failed, the run is aborted, so that a missed click
            // does not leave it waiting for an answer.
            if (::testing::Test::HasFailure())
                app.abortModal();
        });
        EXPECT_EQ(alert->runModal(), 1000 + index);
        // Exactly one call: the click on the answering button must not ask for help again.
        EXPECT_EQ(recorder->asked, 1) << index;
        EXPECT_TRUE(openAfterHelp) << index;
        EXPECT_FALSE(alert->window().isVisible());
    }
    // The clicks never touched the check box: the key stays unset.
    EXPECT_TRUE(fnd::UserDefaults::standard().objectForKey(kKey).isNil());
}

// An alert without a key has no checkbox, and an empty key must be logged and leave it so. The
// second half puts format signs into the informative text and looks for the same text in a field
// of the panel.
TEST_F(AlertTest, WithoutAKeyTheAlertIsTheKitsAndAnEmptyKeyIsRefused)
{
    auto alert = makeAlert();
    EXPECT_FALSE(alert->hasCheckbox());
    // Has to exist before the call whose log line it counts.
    lumtest::LogCapture log;
    alert->setDontWarnDefaultsKey(fnd::String(), 1000);
    EXPECT_EQ(log.count("empty don't-warn key"), 1u);
    EXPECT_FALSE(alert->hasCheckbox());
    // Format signs of a host's text reach the panel as they stand.
    const fnd::String text("Upload of %@ failed: %n%d");
    alert->setInformativeText(text);
    appkit::Application::sharedApplication().setModalPresenter([&](appkit::Window& panel) {
        bool found = false;
        // Searches the fields by their full text, since the test does not depend on where the
        // informative text stands.
        for (const auto& view : panel.contentView()->subviews())
            if (auto* field = dynamic_cast<appkit::TextField*>(view.get()))
                found = found || field->stringValue() == text;
        EXPECT_TRUE(found);
        // Ends the modal run; the first button's 1000 is expected below.
        alert->buttons()[0]->performClick();
    });
    EXPECT_EQ(alert->runModal(), 1000);
}

// Runs each metric set with one, two and three buttons and checks the frames against the set's own
// numbers, so that a change of a metric does not call for new figures here.
TEST_F(AlertTest, LayoutFollowsTheMetricSet)
{
    using tenebrel::AlertMetricsKind;
    struct Case {
        AlertMetricsKind kind;
        long congruency;
        const bantek::LookRecord* look;
    };
    // Both inputs matter: the gray look gives Pro with congruency 0 but LargeGray with 1, and
    // congruency 1 with the other look gives Aqua.
    const Case cases[] = { { AlertMetricsKind::Pro, 0, &bantek::NSProGrayLook },
        { AlertMetricsKind::Aqua, 1, bantek::gThemeLookRefs[2] }, { AlertMetricsKind::LargeGray, 1, &bantek::NSProGrayLook } };
    const auto margins = bantek::NSProAppearance::kContentMargins;
    for (const Case& c : cases) {
        fnd::UserDefaults::standard().setPersistentDomain(
            *fnd::Dictionary::create({ { fnd::Value(fnd::String(bantek::kLookCongruencyKey)), fnd::Value(int64_t(c.congruency)) } }),
            bantek::Bantek::defaultsDomainName());
        bantek::Bantek::setCurrentSystemThemeLook(c.look);
        // Stops the test if the switch did not take, because the frames would then be compared
        // with the wrong set.
        ASSERT_EQ(tenebrel::currentAlertMetricsKind(), c.kind);
        const auto& metrics = tenebrel::alertMetrics(c.kind);
        for (int count = 1; count <= 3; ++count) {
            auto alert = appkit::ClassPosing::allocate<NSProAlert>();
            alert->setMessageText(fnd::String("Replace the file?"));
            // Adds titles only until the wanted number is reached: a count of 2 gives Replace and
            // Cancel.
            for (const char* title : { "Replace", "Cancel", "Keep Both" })
                if (alert->buttons().size() < size_t(count))
                    alert->addButtonWithTitle(fnd::String(title));
            alert->setDontWarnDefaultsKey(kKey, 1000);
            appkit::Panel& panel = alert->window();
            const double W = panel.contentView()->frame().size.width;
            // A lower bound only, since the buttons and the checkbox may need more than the
            // desired width.
            EXPECT_GE(W, appkit::Window::contentRectForFrameRect(fnd::makeRect(0, 0, metrics.desiredFrameWidth, 100), panel.styleMask()).size.width);
            const auto& first = *alert->buttons()[0];
            // The first button stands rightmost, its frame ending 1 point past the margin line:
            // with a width of 400 and a right margin of 20 it ends at 381.
            EXPECT_EQ(first.frame().origin.x + first.frame().size.width, W - margins.right + 1) << int(c.kind) << " " << count;
            EXPECT_GE(first.frame().size.width, metrics.minButtonWidth);
            // The second button starts at the left margin, less 1 point, because this alert shows
            // no help button.
            if (count >= 2)
                EXPECT_EQ(alert->buttons()[1]->frame().origin.x, margins.left - 1);
            // The third button stands left of the first, with the set's gap less 2 points between
            // their frames.
            if (count == 3) {
                const auto& third = *alert->buttons()[2];
                EXPECT_EQ(third.frame().origin.x + third.frame().size.width + metrics.rightInterButtonWidth - 2, first.frame().origin.x);
            }
            // How far the checkbox's origin lies above the first button's.
            const double lift = c.kind == AlertMetricsKind::Pro ? 2 : 4;
            EXPECT_EQ(alert->suppressionButton().frame().origin.y, first.frame().origin.y + lift);
            // The message: right of the icon by the icon-to-text margin, below the top by the message margin.
            appkit::TextField* message = nullptr;
            // Takes the first text field among the subviews as the message; buttons are ruled out
            // by the second cast.
            for (const auto& view : panel.contentView()->subviews())
                if (auto* field = dynamic_cast<appkit::TextField*>(view.get()); field && !message && !dynamic_cast<appkit::Button*>(view.get()))
                    message = field;
            ASSERT_TRUE(message);
            // The 64 is the icon's width, which stands between the margin and the text.
            EXPECT_EQ(message->frame().origin.x, margins.left + 64 + metrics.iconToTextMargin);
            // The y axis points up, so the distance from the top is the content's height less the
            // field's upper edge.
            EXPECT_EQ(panel.contentView()->frame().size.height - (message->frame().origin.y + message->frame().size.height),
                metrics.messageTopMargin);
        }
    }
    // TearDown clears the defaults but not the look, so the test resets it for those that follow.
    bantek::Bantek::setCurrentSystemThemeLook(nullptr);
}

// Draws nine alerts, three sets with one to three buttons each, and compares each picture with its
// stored one. The pictures cover what the frame checks leave out, such as the texts and the
// window's background.
TEST_F(AlertTest, GoldensOfTheThreeMetricSets)
{
    tenebreltest::BuiltBundleResources resources;
    struct Kind {
        long congruency;
        const bantek::LookRecord* look;
        const char* name;
    };
    const Kind kinds[] = { { 0, &bantek::NSProGrayLook, "pro" }, { 1, bantek::gThemeLookRefs[2], "aqua" },
        { 1, &bantek::NSProGrayLook, "large-gray" } };
    for (auto [congruency, look, kindName] : kinds) {
        bantek::Bantek::setCurrentSystemThemeLook(look);
        fnd::UserDefaults::standard().setPersistentDomain(
            *fnd::Dictionary::create({ { fnd::Value(fnd::String(bantek::kLookCongruencyKey)), fnd::Value(int64_t(congruency)) } }),
            bantek::Bantek::defaultsDomainName());
        for (int count = 1; count <= 3; ++count) {
            auto alert = appkit::ClassPosing::allocate<NSProAlert>();
            alert->setMessageText(fnd::String("Replace \"%@ report.txt\"?"));
            alert->setInformativeText(fnd::String("A file with this name already exists. Replacing it overwrites its contents."));
            for (const char* title : { "Replace", "Cancel", "Keep Both" })
                if (alert->buttons().size() < size_t(count))
                    alert->addButtonWithTitle(fnd::String(title));
            alert->setDontWarnDefaultsKey(kKey, 1000);
            alert->setShowsHelp(true);
            // The whole panel: the pro metrics' kit window frame, the others' own background.
            appkit::Panel& panel = alert->window();
            // The comparison runs both ways: the kit's frame must be there with congruency 0 and
            // must be absent otherwise.
            EXPECT_EQ(panel.contentView()->objectClass().name() == "NSProWindowFrame", congruency == 0) << kindName;
            panel.display();
            // The name joins set and count, as in "alert-aqua-2", so each combination has a
            // picture of its own.
            EXPECT_TRUE(appkit::testing::matchesGolden(
                *panel.snapshot(), TENEBREL_GOLDEN_DIR, std::string("alert-") + kindName + "-" + std::to_string(count)));
        }
    }
    bantek::Bantek::setCurrentSystemThemeLook(nullptr);
}

// Replaces the kit's whole domain, so keys from an earlier case do not linger; a caller has to
// pass every key it needs at once.
void setKitDomain(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    fnd::UserDefaults::standard().setPersistentDomain(*fnd::Dictionary::create(entries), bantek::Bantek::defaultsDomainName());
}
fnd::Value kitKey(std::string_view text) { return fnd::Value(fnd::String(text)); }

// Checks the help button's cell and the row from left to right: help, then the second button if
// there is one, then the checkbox. At the end the button is clicked to show that its action still
// reaches the delegate.
TEST_F(AlertTest, TheHelpButtonIsAGlassCellBeforeTheSecondButtonAndTheCheckbox)
{
    struct Case {
        long congruency;
        bool second;
        double helpSide; // 0: sized to fit
    };
    // Covers the fixed size with and without a second button, and the size-to-fit one under
    // congruency 1.
    for (const Case c : { Case { 0, true, 17 }, Case { 0, false, 17 }, Case { 1, true, 0 } }) {
        setKitDomain({ { kitKey(bantek::kLookCongruencyKey), fnd::Value(int64_t(c.congruency)) } });
        auto alert = appkit::ClassPosing::allocate<NSProAlert>();
        alert->setMessageText(fnd::String("Delete the preset?"));
        alert->addButtonWithTitle(fnd::String("Delete"));
        if (c.second)
            alert->addButtonWithTitle(fnd::String("Cancel"));
        alert->setDontWarnDefaultsKey(kKey, 1000);
        alert->setShowsHelp(true);
        auto recorder = fnd::make<HelpRecorder>();
        alert->setDelegate(recorder.get());
        // Called for its effect only, before the cell and the frames are read.
        alert->window();

        appkit::Button& help = alert->helpButton();
        auto* glass = dynamic_cast<tenebrel::NSProAlertCustomGlassButtonCell*>(help.cell());
        ASSERT_TRUE(glass);
        EXPECT_EQ(glass->proButtonType(), bantek::kProGlassButton);
        EXPECT_EQ(glass->glassButtonType(), 74);
        bantek::RenditionKey key;
        // The state is set to 1 first, so the check below shows that even then the key's theme
        // value is 0.
        glass->setState(1);
        glass->updateRenditionKey(key, nullptr, nullptr);
        EXPECT_EQ(key.themeValue, 0);
        if (c.helpSide > 0) {
            EXPECT_EQ(help.frame().size.width, c.helpSide);
            EXPECT_EQ(help.frame().size.height, c.helpSide);
        } else {
            // The fitted side has no fixed number to compare with, so the control size is checked
            // instead.
            EXPECT_EQ(glass->controlSize(), appkit::NSMiniControlSize);
        }
        const bantek::EdgeMargins margins = bantek::NSProAppearance::contentMarginsInWindow(alert->window().styleMask());
        const double y = alert->buttons()[0]->frame().origin.y;
        EXPECT_EQ(help.frame().origin.x, margins.left - 1);
        EXPECT_EQ(help.frame().origin.y, y + 1);
        const double helpRight = help.frame().origin.x + help.frame().size.width;
        appkit::Button& checkbox = alert->suppressionButton();
        if (c.second) {
            const fnd::Rect second = alert->buttons()[1]->frame();
            // Counted from the margin, not from the help button's edge. With a left margin of 20
            // and a help button 17 wide, help spans 19 to 36 and the second button starts at 41.
            EXPECT_EQ(second.origin.x, margins.left + help.frame().size.width + 4);
            EXPECT_EQ(checkbox.frame().origin.x, second.origin.x + second.size.width + 4);
        } else {
            // Without a second button the checkbox takes its place, counted from the help button's
            // right edge: 36 + 4 = 40 in the same numbers.
            EXPECT_EQ(checkbox.frame().origin.x, helpRight + 4);
        }
        // The replaced cell kept the help button's target and action.
        help.performClick();
        EXPECT_EQ(recorder->asked, 1);
    }
}

// Asks for one nib name under three kit states and expects a different file of the bundle each
// time. It then checks that the separator from that nib is placed by the state's lift.
TEST_F(AlertTest, TheSeparatorComesFromTheRedirectedNibOfTheKitsState)
{
    tenebreltest::BuiltBundleResources resources;
    struct Case {
        long congruency;
        bool disabled;
        const char* nib;
        double lift;
    };
    // The third case has congruency 0 like the first, so only the disabled panels lead to its
    // other nib and its lift of 10.
    for (const Case c : { Case { 0, false, "NSAlertPanel.nib.plist", 1 }, Case { 1, false, "NSAlertPanelAquaCongruency.nib.plist", 10 },
             Case { 0, true, "NSAlertPanelClassicLarge.nib.plist", 10 } }) {
        setKitDomain({ { kitKey(bantek::kLookCongruencyKey), fnd::Value(int64_t(c.congruency)) },
            { kitKey(bantek::kDisableProSystemPanelsKey), fnd::Value(c.disabled) } });
        // Checked before an alert is made, so a wrong nib shows up as a wrong path and not merely
        // as a misplaced separator.
        const fnd::String path = appkit::kitBundle()->pathForNibResource(fnd::String("NSAlertPanel"));
        EXPECT_TRUE(path.str().ends_with(std::string("/Tenebrel.bundle/Contents/Resources/") + c.nib)) << path.str();
        auto alert = makeAlert();
        appkit::View* separator = alert->separator();
        ASSERT_TRUE(separator) << c.nib;
        EXPECT_TRUE(dynamic_cast<bantek::NSProBox*>(separator));
        const bantek::EdgeMargins margins = bantek::NSProAppearance::contentMarginsInWindow(alert->window().styleMask());
        const double width = alert->window().contentView()->frame().size.width;
        const fnd::Rect f = separator->frame();
        EXPECT_EQ(f.origin.x, margins.left);
        // The line lies above the buttons: with a bottom margin of 20 and buttons 20 high its y is
        // 41 for a lift of 1 and 50 for a lift of 10.
        EXPECT_EQ(f.origin.y, margins.bottom + alert->buttons()[0]->frame().size.height + c.lift);
        EXPECT_EQ(f.size.width, width - (margins.left + margins.right));
        // Laid out again, the alert keeps its one separator (the nib is loaded once).
        alert->layout();
        // The same object, not merely an equal one: a second load would bring a new view.
        EXPECT_EQ(alert->separator(), separator);
        // Its owner awoke from it: the help button, shown or not, has the glass cell.
        EXPECT_FALSE(alert->showsHelp());
        EXPECT_TRUE(dynamic_cast<tenebrel::NSProAlertCustomGlassButtonCell*>(alert->helpButton().cell()));
        // Counts the boxes as well, because a second separator could sit in the content while
        // separator() still answers the first.
        int boxes = 0;
        for (const auto& view : alert->window().contentView()->subviews())
            boxes += dynamic_cast<bantek::NSProBox*>(view.get()) != nullptr;
        EXPECT_EQ(boxes, 1);
    }
}

// Unlike the test before it, this one sets up no bundle resources. The separator is then null, and
// the alert must still build its window.
TEST_F(AlertTest, WithoutTheBundlesNibTheAlertHasNoSeparator)
{
    auto alert = makeAlert();
    EXPECT_FALSE(alert->separator());
    EXPECT_TRUE(alert->window().contentView());
}

TEST_F(AlertTest, DebugLayoutShowsTheDebugImageAndFramesTheTexts)
{
    tenebreltest::BuiltBundleResources resources;
    // Has to come before the switch is set: without it there is no debug image.
    EXPECT_FALSE(NSProAlert::debugImage());
    setKitDomain({ { kitKey(tenebrel::kAlertDebugLayoutKey), fnd::Value(true) } });
    ASSERT_TRUE(NSProAlert::debugLayout());
    auto image = NSProAlert::debugImage();
    ASSERT_TRUE(image);
    // As wide as the icon that the layout test counts with.
    EXPECT_EQ(image->size().width, 64);
    auto alert = makeAlert();
    alert->setInformativeText(fnd::String("The preset is used by two projects."));
    appkit::View& content = *alert->window().contentView();
    int bordered = 0;
    bool icon = false;
    for (const auto& view : content.subviews()) {
        // Compared by name and size, not by pointer, so the view may hold another instance of the
        // image.
        if (auto* imageView = dynamic_cast<appkit::ImageView*>(view.get()))
            icon = imageView->image() && imageView->image()->name() == image->name()
                && imageView->image()->size().width == 64;
        auto* field = dynamic_cast<appkit::TextField*>(view.get());
        // Leaves out the buttons, so that only the text fields are counted.
        if (field && !dynamic_cast<appkit::Button*>(view.get()))
            bordered += field->cell()->isBordered();
    }
    EXPECT_TRUE(icon);
    // The message and the informative text.
    EXPECT_EQ(bordered, 2);
}

// Checks the checkbox's kind, size and font in three kit states, then uses the same states to tell
// the kit's dark panel from the platform's.
TEST_F(AlertTest, TheCheckboxIsAKitCheckBoxInTheLooksFont)
{
    struct Case {
        long congruency;
        bool disabled;
        double fontSize;          // 0: the control size decides
        appkit::ControlSize size;
    };
    // The first two cases differ only in the disabled panels, which change the font from 9 to 11
    // points; congruency 1 uses the mini size instead of a fixed font size.
    for (const Case c : { Case { 0, false, 9, appkit::NSRegularControlSize }, Case { 0, true, 11, appkit::NSRegularControlSize },
             Case { 1, false, 0, appkit::NSMiniControlSize } }) {
        setKitDomain({ { kitKey(bantek::kLookCongruencyKey), fnd::Value(int64_t(c.congruency)) },
            { kitKey(bantek::kDisableProSystemPanelsKey), fnd::Value(c.disabled) } });
        auto alert = makeAlert();
        alert->setInformativeText(fnd::String("Informative"));
        alert->setDontWarnDefaultsKey(kKey, 1000);
        alert->window();
        auto* checkbox = dynamic_cast<bantek::NSProButton*>(&alert->suppressionButton());
        ASSERT_TRUE(checkbox);
        EXPECT_EQ(checkbox->proCell()->proButtonType(), bantek::kProCheckBoxButton);
        EXPECT_EQ(checkbox->buttonCell()->buttonType(), appkit::NSSwitchButton);
        EXPECT_EQ(checkbox->cell()->controlSize(), c.size);
        if (c.fontSize > 0)
            EXPECT_EQ(checkbox->font()->pointSize(), c.fontSize);
        // The dark look (neither Aqua congruency nor disabled panels): the
        // kit's frame and light texts; otherwise the platform's panel.
        const bool dark = c.congruency == 0 && !c.disabled;
        // Each of these four compares with dark, so the other two cases prove the absence of the
        // kit's colour, frame and cells.
        EXPECT_EQ(checkbox->proCell()->titleColor() == bantek::NSProColor::controlTextColor(), dark);
        EXPECT_EQ(alert->window().contentView()->objectClass().name() == "NSProWindowFrame", dark);
        EXPECT_EQ(dynamic_cast<bantek::NSProTextFieldCell*>(alert->messageField()->cell()) != nullptr, dark);
        EXPECT_EQ(dynamic_cast<bantek::NSProTextFieldCell*>(alert->informativeField()->cell()) != nullptr, dark);
    }
}

TEST(AlertMetrics, ThreeSetsByLook)
{
    using tenebrel::AlertMetricsKind;
    EXPECT_EQ(tenebrel::alertMetrics(AlertMetricsKind::Pro).desiredFrameWidth, 344);
    EXPECT_EQ(tenebrel::alertMetrics(AlertMetricsKind::Aqua).desiredFrameWidth, 418);
    EXPECT_EQ(tenebrel::alertMetrics(AlertMetricsKind::LargeGray).desiredFrameWidth, 418);
    EXPECT_EQ(tenebrel::alertMetrics(AlertMetricsKind::LargeGray).iconToTextMargin, 16);
    EXPECT_EQ(tenebrel::alertMetrics(AlertMetricsKind::LargeGray).messageTopMargin, 14);
    EXPECT_EQ(tenebrel::alertMetrics(AlertMetricsKind::Pro).iconToTextMargin,
        tenebrel::alertMetrics(AlertMetricsKind::Pro).messageTopMargin);
    // Holds only with the kit's defaults and look untouched, so it depends on earlier tests having
    // put both back.
    EXPECT_EQ(tenebrel::currentAlertMetricsKind(), AlertMetricsKind::Pro);
}

// Feeds the width rule by hand, without a window, so each term can be checked on its own.
TEST(AlertMetrics, OneButtonContentWidthIsTheLargerOfDesiredAndButtonWithMargins)
{
    const auto& pro = tenebrel::alertMetrics(tenebrel::AlertMetricsKind::Pro);
    tenebrel::AlertWidthInputs in;
    in.margins = bantek::NSProAppearance::kContentMargins;
    in.desiredContentWidth = pro.desiredFrameWidth;
    in.firstButtonWidth = 60;
    // The button with its margins stays below the desired width, so the desired 344 wins.
    EXPECT_EQ(tenebrel::alertRequiredContentWidth(pro, in), 344);
    // Now the button with its margins exceeds 344, and the desired width no longer counts.
    in.firstButtonWidth = 400;
    EXPECT_EQ(tenebrel::alertRequiredContentWidth(pro, in), in.margins.left + in.margins.right + 400);
    in.firstButtonWidth = 10; // the minimum button width holds
    in.desiredContentWidth = 0;
    EXPECT_EQ(tenebrel::alertRequiredContentWidth(pro, in), in.margins.left + in.margins.right + pro.minButtonWidth);
    // Three buttons, help and checkbox add their gaps.
    in.secondButtonWidth = 70, in.thirdButtonWidth = 80;
    in.showsHelp = true, in.helpButtonWidth = 17;
    in.hasCheckbox = true, in.checkboxWidth = 100, in.buttonCount = 3;
    // The desired width is still 0, so the sum decides. It starts with 40 for the side margins and
    // 49, not 10, for the first button, then adds the other buttons, the gaps, help with its gap
    // and the checkbox: 40 + 199 + 21 + 7 + 24 + 92 = 383.
    const double expected = 40 + (49 + 70 + 80) + 21 + 7 + (17 + 7) + (100 + 1 - 9);
    EXPECT_EQ(tenebrel::alertRequiredContentWidth(pro, in), expected);
}

} // namespace
} // namespace alerttest
