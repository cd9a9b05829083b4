#pragma once
// The five colour pickers in the dark look. The pickers keep the kit's
// logic; their nibs and images come from this bundle through each picker's
// jumper bundle, and the nibs name the restyled views below:
//   NSProColorPickerCrayonView                  the crayon box with the list-box bezel
//   NSProColorPickerPageableNameListView        the colour list by name (kit colours,
//                                               rows sized by paging, dashed bar for a
//                                               loose match, renaming in a kit text cell)
//   NSProColorPickerPageableNameListScrollView  its scroll view with the page scroller
//   NSProColorPickerColorSpacePopUp             the sliders picker's pop-up (kit cell)
//   _NSProColorPickerUserViewBorder             the image palette's bezel
// The name list picker's add/remove control (its category on the kit
// picker): segment 0 adds, segment 1 removes; each segment follows
// "addColorAllowed" / "removeColorAllowed".
// installColorPickers runs the pickers' installs (called by NSProColorPanel's
// install); a picker whose bundle is missing is skipped (logged once).
// Threads: main thread.

#include "appkit/ColorPicker.hpp"
#include "appkit/ColorPickerParts.hpp"
#include "appkit/SegmentedControl.hpp"

namespace tenebrel {

/// The crayon, sliders, user, name list and wheel installs, in that order.
void installColorPickers();

struct NSProColorPickerCrayon {
    static bool install();
};
struct NSProColorPickerSliders {
    static bool install();
};
struct NSProColorPickerUser {
    static bool install();
};
/// _installListPicker and _installWheelPicker of the colour panel.
bool installListPicker();
bool installWheelPicker();

/// The device grey inside the crayon box (247/255).
inline constexpr double kCrayonBoxGrey = 247.0 / 255.0;

class NSProColorPickerCrayonView final : public appkit::ColorPickerCrayonView {
    APPKIT_CLASS(NSProColorPickerCrayonView, appkit::ColorPickerCrayonView)
    /// The kit's initialiser, then the origin moved by {2, 2}.
    bool initWithFrame(const fnd::Rect& frame) override;
    fnd::Size requiredMinSize() const override { return { 220, 226 }; }
    void drawRect(const fnd::Rect& dirtyRect) override;
    NSProColorPickerCrayonView() = default;
};

class NSProColorPickerPageableNameListView final : public appkit::ColorPickerPageableNameListView {
    APPKIT_CLASS(NSProColorPickerPageableNameListView, appkit::ColorPickerPageableNameListView)
    /// The add/remove control outlet.
    appkit::SegmentedControl* addRemoveControl() const;
    fnd::Ref<appkit::Color> backgroundColor() const override;
    fnd::Ref<appkit::Color> alternateSelectedControlColor() const override;
    fnd::Ref<appkit::Color> secondarySelectedControlColor() const override;
    fnd::Ref<appkit::Color> alternateSelectedControlTextColor() const override;
    fnd::Ref<appkit::Color> selectedControlTextColor() const override;
    fnd::Ref<appkit::Color> colorBorderColor() const override;
    fnd::Ref<appkit::Font> font() const override;
    /// Row height and swatch width by paging (25 / 50 paged, 17 / 25 not);
    /// height rows × count + 4, or 0 for the not-found count.
    void adjustScrollView() override;
    void drawRect(const fnd::Rect& dirtyRect) override;
    /// The kit's handling; then a platform editing cell's edit is aborted and a
    /// kit text cell, edited in the field editor, takes its place.
    void mouseDown(appkit::Event& event) override;
    /// The dashed bar of a loose selection: {1.5 + 6 j, y, 3, h} for j below the whole part of 1 + w / 6.
    static std::vector<fnd::Rect> dashedSelectionBar(const fnd::Rect& row);
    /// The name's origin in a row.
    fnd::Point nameOrigin(const fnd::Rect& row) const;
    /// Replaces an editing cell that is not a kit text cell (once); answers whether it did.
    bool replaceEditingCellWithKitCell();
    NSProColorPickerPageableNameListView() = default;
};

class NSProColorPickerPageableNameListScrollView final : public appkit::ColorPickerPageableNameListScrollView {
    APPKIT_CLASS(NSProColorPickerPageableNameListScrollView, appkit::ColorPickerPageableNameListScrollView)
    /// _init: the content view draws the kit's controlBackgroundColor; border type 2 and a small scroller.
    void initScrollView() override;
    /// _replaceScroller: the vertical scroller off and on again (the kit's makes the new
    /// one), at the small control size.
    void replaceScroller();
    void drawRect(const fnd::Rect& dirtyRect) override;
    /// The page scroller's parts for a scroll view W × H with `pages` pages.
    struct ScrollerGeometry {
        fnd::Rect column, firstArrow, secondArrow;
        double stripesStart = 0, share = 0;
    };
    ScrollerGeometry scrollerGeometry(double width, double height) const;
    void drawScroller();
    NSProColorPickerPageableNameListScrollView() = default;
};

class NSProColorPickerColorSpacePopUp final : public appkit::ColorPickerColorSpacePopUp {
    APPKIT_CLASS(NSProColorPickerColorSpacePopUp, appkit::ColorPickerColorSpacePopUp)
    const fnd::ClassInfo* cellClass() const override;
    bool initWithFrame(const fnd::Rect& frame) override;
    NSProColorPickerColorSpacePopUp() = default;
};

class NSProColorPickerUserViewBorder final : public appkit::ColorPickerUserViewBorder {
    APPKIT_CLASS(NSProColorPickerUserViewBorder, appkit::ColorPickerUserViewBorder)
    /// The kit bezel over the bounds.
    void drawRect(const fnd::Rect& dirtyRect) override;
    NSProColorPickerUserViewBorder() = default;
};

/// The add/remove control's action and key step (the category on the kit picker).
void addRemoveColorAction(appkit::ColorPickerPageableNameList& picker, appkit::SegmentedControl& sender);
void didChangeValueForKey(appkit::ColorPickerPageableNameList& picker, std::string_view key);

} // namespace tenebrel
