// View additions: offsets and transforms between views, direct subviews by
// tag, recursive enabling, and the screen resolution (72 for a display that
// reports no size).

#include "helvick/views/NSViewAdditions.hpp"

#include "appkit/Application.hpp"
#include "appkit/Button.hpp"
#include "appkit/Screen.hpp"
#include "appkit/Window.hpp"

#include <gtest/gtest.h>

namespace {

// Checks the view helpers on small hand-built hierarchies: conversion between scaled views, tag
// lookup, enabling through nested views, and resolution worked out from a screen's size. The tag
// and enabling tests set up a grandchild on purpose, because the lookup must stop at direct
// subviews while enabling must go deeper. The resolution test replaces the process-wide screen
// list and relies on a guard object to empty it again. This helper makes the tagged views, whose
// frames do not matter.
fnd::Ref<appkit::View> viewWithTag(long tag)
{
    auto view = appkit::View::create(fnd::makeRect(0, 0, 10, 10));
    view->setTag(tag);
    return view;
}

// Clears the configured screens in its destructor, so the list is emptied however the test is
// left.
struct ScreensReset {
    ~ScreensReset() { appkit::Screen::setScreens({}); }
};

} // namespace

TEST(ViewAdditions, OffsetsAndTransformsLeaveTheTranslationOut)
{
    auto parent = appkit::View::create(fnd::makeRect(0, 0, 200, 200));
    auto child = appkit::View::create(fnd::makeRect(30, 40, 50, 50));
    child->setBoundsSize(fnd::makeSize(25, 25)); // two of the parent's units a child unit
    parent->addSubview(child);
    // An offset is only scaled: (3, 4) becomes (6, 8). Converted as a point it would also gain the
    // child's origin and become (36, 48).
    EXPECT_EQ(NSViewAdditions::convertOffsetToView(*child, fnd::makePoint(3, 4), parent.get()), fnd::makePoint(6, 8));
    EXPECT_EQ(NSViewAdditions::convertOffsetFromView(*child, fnd::makePoint(6, 8), parent.get()), fnd::makePoint(3, 4));
    // The matrix, unlike the offsets, does carry the child's origin in the parent, 30 and 40,
    // beside the scale of 2.
    const fnd::AffineRecord m = NSViewAdditions::cgAffineTransformToView(*child, parent.get());
    EXPECT_EQ(m.m11, 2);
    EXPECT_EQ(m.m22, 2);
    EXPECT_EQ(m.tX, 30);
    EXPECT_EQ(m.tY, 40);
    ASSERT_TRUE(NSViewAdditions::affineTransformToView(*child, parent.get()));
}

TEST(ViewAdditions, SubviewWithTagLooksOnlyAtDirectSubviews)
{
    auto root = viewWithTag(0);
    auto first = viewWithTag(3), second = viewWithTag(7), again = viewWithTag(7);
    // Tag 5 sits one level too deep to be found from root.
    first->addSubview(viewWithTag(5));
    root->addSubview(first);
    root->addSubview(second);
    root->addSubview(again);
    EXPECT_EQ(NSViewAdditions::subviewWithTag(*root, 7), second.get()) << "the first in order";
    EXPECT_EQ(NSViewAdditions::subviewWithTag(*root, 5), nullptr) << "a grandchild is not found";
    EXPECT_EQ(NSViewAdditions::numberOfSubviews(*root), 3u);
}

TEST(ViewAdditions, EnablingReachesEveryControlThroughPlainViews)
{
    auto root = appkit::Button::create(fnd::makeRect(0, 0, 100, 100));
    auto plain = appkit::View::create(fnd::makeRect(0, 0, 50, 50));
    auto deep = appkit::Button::create(fnd::makeRect(0, 0, 20, 20));
    auto direct = appkit::Button::create(fnd::makeRect(60, 0, 20, 20));
    plain->addSubview(deep);
    root->addSubview(plain);
    root->addSubview(direct);
    // Switching everything off first makes the next call's reach visible: the two inner buttons
    // must come back on while root stays off.
    NSViewAdditions::setSelfAndSubviewsEnabled(*root, false);
    EXPECT_FALSE(root->isEnabled());
    EXPECT_FALSE(deep->isEnabled()) << "reached through a view without setEnabled";
    EXPECT_FALSE(direct->isEnabled());
    NSViewAdditions::setSubviewsEnabled(*root, true);
    EXPECT_FALSE(root->isEnabled()) << "only the subviews";
    EXPECT_TRUE(deep->isEnabled());
    EXPECT_TRUE(direct->isEnabled());
}

TEST(ViewAdditions, ScreenResolutionWithAndWithoutAPhysicalSize)
{
    const ScreensReset reset;
    appkit::ScreenConfiguration screen;
    screen.frame = fnd::makeRect(0, 0, 1440, 900);
    screen.physicalSizeMillimetres = { 381, 238 };
    appkit::Screen::setScreens({ screen });
    // 381 mm x 0.03937 is about 15 inches, so 1440 / 15 gives roughly 96 units per inch.
    EXPECT_NEAR(NSScreenResolution::resolution(*appkit::Screen::mainScreen()), 1440 / (381 * 0.03937), 1e-9);

    auto window = appkit::Window::create(fnd::makeRect(0, 0, 100, 100), 0, 0, false);
    auto view = appkit::View::create(fnd::makeRect(0, 0, 10, 10));
    window->contentView()->addSubview(view);
    // The view sits in a window and only one screen is configured, so it must report that screen's
    // figure.
    EXPECT_NEAR(NSViewAdditions::screenResolution(*view), 1440 / (381 * 0.03937), 1e-9);

    screen.physicalSizeMillimetres = { 0, 0 };
    appkit::Screen::setScreens({ screen });
    EXPECT_EQ(NSScreenResolution::resolution(*appkit::Screen::mainScreen()), 72.0) << "no division by zero";
    auto lonely = appkit::View::create(fnd::makeRect(0, 0, 10, 10));
    // The check is skipped when the application has a main window, because the fallback of 72 is
    // expected only without one.
    if (!appkit::Application::sharedApplication().mainWindow())
        EXPECT_EQ(NSViewAdditions::screenResolution(*lonely), 72.0) << "no window, no main window";
}
