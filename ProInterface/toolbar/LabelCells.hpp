#pragma once
// The dark look's item labels.
//   NSProToolbarItemViewerLabelView          its cell is a NSProToolbarItemViewerLabelCellPopUpCell
//   NSProToolbarItemViewerLabelCellPopUpCell the kit's label font; sized by one shared
//       sizing cell; drawn by one shared kit text cell in the kit's colours
//       (controlTextColor enabled; disabled: disabledControlTextColor in a
//       textured window, controlTextShadowColor elsewhere), a point lower in
//       a classic large window; highlighted with the label shadow; a click
//       moves the frame (x + 2, y + 4, flipped y + 3) and posts the will-pop-up
//       and will-dismiss notifications around the pop-up's own tracking; its
//       menu is drawn by the kit
//   NSProToolbarItemViewerLabelCell          the sizing cell; highlighted with the label shadow
// NSProSetToolbarLabelShadowTextAttributes (exported as
// "_NSProSetToolbarLabelShadowTextAttributes"): sets the shared label shadow
// (offset (0, -1), blur 1, the kit's controlTextShadowColor) on the current
// graphics context; the caller saves and restores the graphics state.
// Threads: the main thread; the shared cells and shadow are made once.

#include "appkit/TextField.hpp"
#include "appkit/ToolbarView.hpp"

#include <string_view>

extern "C" __attribute__((visibility("default"))) void NSProSetToolbarLabelShadowTextAttributes()
    __asm__("_NSProSetToolbarLabelShadowTextAttributes");

namespace tenebrel {

inline constexpr std::string_view kLabelWillPopUpNotification = "_NSProToolbarItemPopUpButtonCellWillPopUpNotification";
inline constexpr std::string_view kLabelWillDismissNotification = "_NSProToolbarItemPopUpButtonCellWillDismissNotification";

class NSProToolbarItemViewerLabelCellPopUpCell final : public appkit::ToolbarItemViewerLabelCellPopUpCell {
    APPKIT_CLASS(NSProToolbarItemViewerLabelCellPopUpCell, appkit::ToolbarItemViewerLabelCellPopUpCell)
    bool initTextCell(const fnd::String& text) override;
    /// The shared sizing cell's cellSize for the title and font.
    fnd::Size cellSizeForBounds(const fnd::Rect& bounds) const override;
    /// _sharedTextCell: one kit text cell for every label.
    static appkit::TextFieldCell& sharedTextCell();
    /// The inherited menu, drawn by the kit.
    void setMenu(fnd::Ref<appkit::Menu> menu) override;
    void drawRealTitleWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    void drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    void performClickWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    NSProToolbarItemViewerLabelCellPopUpCell() = default;
};

class NSProToolbarItemViewerLabelCell final : public appkit::Cell {
    APPKIT_CLASS(NSProToolbarItemViewerLabelCell, appkit::Cell)
    void drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    NSProToolbarItemViewerLabelCell() = default;
};

class NSProToolbarItemViewerLabelView final : public appkit::ToolbarItemViewerLabelView {
    APPKIT_CLASS(NSProToolbarItemViewerLabelView, appkit::ToolbarItemViewerLabelView)
    bool initWithFrameText(const fnd::Rect& frame, const fnd::String& text) override;
    NSProToolbarItemViewerLabelView() = default;
};

} // namespace tenebrel
