// The kit additions (frames, sizes, pop-up titles, mouse events), the order
// window's Escape rule through the kit's events, and the alert panel shown
// by the kit with the server's text as it stands.

#include "pressmark/additions/ISAppKitExtensions.hpp"
#include "pressmark/additions/PressmarkWindow.hpp"

#include "appkit/Alert.hpp"
#include "appkit/Application.hpp"
#include "appkit/TextField.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace fnd;

// Covers three rules: the button's extra width, adding a subview twice, and removal that depends
// on which view is the ancestor.
TEST(ISAppKitExtensions, ButtonsFitTwoPointsWiderAndViewsJoinOnce)
{
    auto button = appkit::Button::create(fnd::makeRect(10, 10, 20, 20));
    button->setTitle(String("Continue"));
    // A second button with the same title is sized by the kit itself, so the expected width
    // follows the kit's font metrics instead of a fixed number.
    auto reference = appkit::Button::create(fnd::makeRect(10, 10, 20, 20));
    reference->setTitle(String("Continue"));
    reference->sizeToFit();
    ISNSButtonExtensions::ourSizeToFit(*button);
    EXPECT_EQ(button->frame().size.width, reference->frame().size.width + 2);
    EXPECT_EQ(button->frame().size.height, reference->frame().size.height);
    EXPECT_TRUE(button->needsDisplay());

    auto root = appkit::View::create(fnd::makeRect(0, 0, 100, 100));
    auto child = appkit::View::create(fnd::makeRect(0, 0, 10, 10));
    ISNSViewExtensions::testAndAddSubview(*root, child);
    ISNSViewExtensions::testAndAddSubview(*root, child);
    // The second call finds the child already in place, so the count stays at 1.
    EXPECT_EQ(root->subviews().size(), 1u);
    auto other = appkit::View::create(fnd::makeRect(0, 0, 10, 10));
    // The child is tested against an unrelated view first, while it still has a parent; after the
    // removal below, this check would prove nothing.
    ISNSViewExtensions::removeFromSuperviewIfIsDescendantOf(*child, *other);
    EXPECT_EQ(child->superview(), root.get()) << "not inside the other view: kept";
    ISNSViewExtensions::removeFromSuperviewIfIsDescendantOf(*child, *root);
    EXPECT_EQ(child->superview(), nullptr);
}

// Each item carries its original title as represented object, and lookups go by that object
// instead of the text on screen.
TEST(ISAppKitExtensions, PopUpItemsKeepTheirUnlocalisedTitles)
{
    auto popUp = appkit::PopUpButton::create(fnd::makeRect(0, 0, 120, 24), false);
    ISNSPopUpButtonExtensions::localizedAddItemsWithTitles(*popUp, { String("Glossy"), String("Matte") });
    ASSERT_EQ(popUp->numberOfItems(), 2);
    appkit::MenuItem* matte = ISNSPopUpButtonExtensions::itemWithUnlocalizedTitle(*popUp, String("Matte"));
    ASSERT_TRUE(matte);
    EXPECT_EQ(matte->representedObject().asString().str(), "Matte");
    popUp->selectItem(matte);
    // The shown text may change (a translation); the represented title stays.
    matte->setTitle(String("Mat"));
    // The selected item now reads "Mat", yet the answer is "Matte", so the lookup cannot have used
    // the shown text.
    EXPECT_EQ(ISNSPopUpButtonExtensions::unlocalizedTitleOfSelectedItem(*popUp).str(), "Matte");
    EXPECT_FALSE(ISNSPopUpButtonExtensions::itemWithUnlocalizedTitle(*popUp, String("Satin")));
}

// Presses, releases and drags of the left and right buttons count as mouse events here; plain
// movement and entering an area do not, although the kit builds them with the same constructor.
TEST(ISAppKitExtensions, MouseButtonEventsOnly)
{
    struct Case {
        int type;
        bool mouse;
    };
    for (const Case& c : { Case { appkit::NSLeftMouseDown, true }, Case { appkit::NSLeftMouseUp, true },
             Case { appkit::NSRightMouseDown, true }, Case { appkit::NSRightMouseUp, true },
             Case { appkit::NSLeftMouseDragged, true }, Case { appkit::NSRightMouseDragged, true },
             Case { appkit::NSMouseMoved, false }, Case { appkit::NSMouseEntered, false } }) {
        auto event = appkit::Event::mouseEventWithType(c.type, {}, 0, 0, 0, nullptr, 0, 1, 1);
        EXPECT_EQ(ISNSEventExtensions::isMouseEvent(*event), c.mouse) << c.type;
    }
    // A key event is the counterexample from outside the mouse family.
    auto key = appkit::Event::keyEventWithType(appkit::NSKeyDown, {}, 0, 0, 0, nullptr, String("a"), String("a"), false, 0);
    EXPECT_FALSE(ISNSEventExtensions::isMouseEvent(*key));
}

// The coordinator double answers false to the question whether Escape may just close the panel, so
// an Escape that gets through must arrive as cancelOrder, where it is counted.
TEST(PressmarkWindow, IsAKitWindowWhoseEscapeWaitsForThePagesDialog)
{
    struct Coordinator final : PressmarkWindowCoordinator {
        int cancels = 0;
        bool doesEscapeKeyJustClosePanelAtThisStage() override { return false; }
        void cancelOrder() override { ++cancels; }
    } coordinator;
    // The parent and the coordinator are declared before the window, so they are destroyed after
    // it; the window is handed plain pointers to both.
    Ref<ISWindowModel> parent = ISWindowModel::create();
    parent->setFrame(fnd::makeRect(0, 0, 800, 600));
    Ref<PressmarkWindow> window = PressmarkWindow::create();
    window->setFrame(fnd::makeRect(0, 0, 640, 480));
    window->setOrderCoordinator(&coordinator);
    window->beginSheetOf(parent.get());
    EXPECT_EQ(window->sheetParent(), parent.get());
    EXPECT_EQ(parent->attachedSheet(), window.get()) << "a kit sheet";
    // The frame is 480 high, and the content loses the title bar that belongs to the window's own
    // style mask.
    EXPECT_EQ(window->contentRect().size.height, 480 - appkit::Window::titleBarHeight(window->styleMask()));

    // Escape sent through the kit while the page shows a dialog: the order runs on.
    window->setDoesWebViewHaveModalDialogVisible(true);
    // The window is made its own first responder so that the key event is handled by the window
    // and not by some view inside it.
    window->makeFirstResponder(window.get());
    auto escape = appkit::Event::keyEventWithType(appkit::NSKeyDown, {}, 0, 0, window->windowNumber(), nullptr,
        String("\x1b"), String("\x1b"), false, ISEscapeKeyCode);
    window->sendEvent(*escape);
    EXPECT_EQ(coordinator.cancels, 0);
    EXPECT_TRUE(window->isVisible());
    window->setDoesWebViewHaveModalDialogVisible(false);
    // The same event object is sent again. Only the dialog flag has changed, so the step from 0 to
    // 1 cancels is due to that flag alone.
    window->sendEvent(*escape);
    EXPECT_EQ(coordinator.cancels, 1);
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(parent->attachedSheet(), nullptr);
    // The coordinator lives on this test's stack, so the window must let go of it before the test
    // returns.
    window->setOrderCoordinator(nullptr);
}

// The server text holds "%@", "%n", "%d" and "%%" on purpose. Were it used as a format, these
// would be replaced or shortened, and the exact comparison at the end would fail.
TEST(ISAlertPanel, TheKitsPanelShowsTheServerTextAsTyped)
{
    const String server("Upload of %@ failed %n %d%%");
    std::vector<std::string> shown;
    // The presenter stands in for the user: it runs when the panel is shown modally, collects the
    // text fields and presses a button, so the test does not wait for input.
    appkit::Application::sharedApplication().setModalPresenter([&](appkit::Window& panel) {
        for (const auto& view : panel.contentView()->subviews())
            if (auto* field = dynamic_cast<appkit::TextField*>(view.get()))
                shown.push_back(field->stringValue().str());
        appkit::Alert* alert = appkit::Alert::alertForWindow(panel);
        // A failed ASSERT leaves the presenter only, not the test, so the checks after the panel
        // still run.
        ASSERT_TRUE(alert);
        // Three button titles are passed, but the third is empty and gets no button.
        ASSERT_EQ(alert->buttons().size(), 2u);
        // Pressing the second button must make the panel call return 0, which is what the
        // expectation below compares.
        alert->buttons()[1]->performClick();
    });
    EXPECT_EQ(ISAlertPanel::runAlertPanelWithTitle(String("Error"), server, String("OK"), String("Cancel"), String(), nullptr), 0);
    // The application object is shared and the presenter refers to the local list of texts, so it
    // must be removed before that list goes out of scope.
    appkit::Application::sharedApplication().setModalPresenter(nullptr);
    EXPECT_NE(std::find(shown.begin(), shown.end(), server.str()), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Error"), shown.end());
}

// viewWithFrame makes a view of the class asked for, with the frame.
TEST(ISNSViewExtensions, ViewWithFrameMakesAViewOfTheClass)
{
    // Without a template argument the function makes a plain view; naming a class, as for the
    // button below, gives a reference of that type with no cast.
    Ref<appkit::View> view = ISNSViewExtensions::viewWithFrame(Rect { { 1, 2 }, { 30, 40 } });
    ASSERT_TRUE(view);
    EXPECT_EQ(view->frame(), (Rect { { 1, 2 }, { 30, 40 } }));
    Ref<appkit::Button> button = ISNSViewExtensions::viewWithFrame<appkit::Button>(Rect { { 0, 0 }, { 80, 22 } });
    ASSERT_TRUE(button);
    EXPECT_EQ(button->frame().size, (Size { 80, 22 }));
}
