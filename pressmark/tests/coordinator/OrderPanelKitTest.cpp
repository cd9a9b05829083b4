// The order panel on the kit: its views are the kit window's content, the
// web view's frame holds the kit's web host view, and the coordinator drives
// the page through that host's web view.

#include "pressmark/coordinator/PSOrderCoordinator.hpp"
#include "pressmark/coordinator/PSOrderPanel.hpp"

#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

using namespace fnd;

TEST(OrderPanel, IsAKitWindowWithTheWebHostView)
{
    Ref<PSOrderPanel> panel = PSOrderPanel::create();
    PressmarkWindow& window = *panel->window();
    EXPECT_EQ(window.frame(), (Rect { { 0, 0 }, { 640, 480 } }));
    EXPECT_EQ(window.contentView(), panel->placeholderView().get());
    EXPECT_EQ(panel->placeholderTextField()->superview(), panel->placeholderView().get());
    EXPECT_EQ(panel->webHostView().superview(), panel->webViewView().get());
    EXPECT_EQ(panel->contentHeight(), 480 - PSOrderPanel::kTitleBarHeight);

    panel->setContentView(panel->webViewView());
    EXPECT_EQ(window.contentView(), panel->webViewView().get());
    panel->setFrame(Rect { { 0, 0 }, { 800, 622 } }, true);
    EXPECT_EQ(panel->webViewView()->frame().size, (Size { 800, 600 }));
    EXPECT_EQ(panel->webHostView().frame().size, (Size { 800, 600 })) << "the page follows the panel";
    EXPECT_EQ(panel->animatedResizes(), 1);

    Ref<PSOrderCoordinator> coordinator = PSOrderCoordinator::create(Dictionary::createMutable());
    EXPECT_EQ(&coordinator->webView(), &coordinator->panel()->webHostView().webView());
    EXPECT_EQ(coordinator->panel()->window()->orderCoordinator(), coordinator.get());
}
