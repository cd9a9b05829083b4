#pragma once
// The restyled cells of the navigation lists:
//   NSProNavCell                the sidebar's rows; a highlighted row draws
//                               its text in navPanelSidebarSelectedRowTextColor
//                               with a shadow (0, −1), blur 1
//   NSProNavBrowserCell         a browser row: height 20, icon 16 × 16 inset
//                               4, name (middle-truncated), label colour;
//                               selection fill controlHighlightColor
//   NSProNavOutlineCell         the outline's name cell (the same drawing,
//                               with the outline's title adjustment)
//   NSProNavOutlineDateCell     the outline's date cell in controlTextColor
//   NSProNavPreviewButtonCell   the preview column's buttons (facet 43/81)
//   NSProNavIconViewCell        an icon of the icon view
// navCellThemeState (proThemeState of the platform's simple button cells):
// 4 disabled, 2 pressed, 1 rollover, 0 otherwise.
// Names from the file system are only ever the cells' text values: drawn as
// text, never used as a format or a resource name.
// Switches, read once: "NSProNavBrowserCell.frameInterior" (each cell
// framed in yellow) and "NSProNavBrowserCell.frameImage" (each icon
// rectangle framed in red).
// Shared cells (made once, kept for the process): the outline's name and
// date cells and the two preview button cells.
// Threads: the main thread.

#include "appkit/NavViews.hpp"
#include "bantek/Theme.hpp"

namespace tenebrel {

inline constexpr std::string_view kFrameInteriorKey = "NSProNavBrowserCell.frameInterior";
inline constexpr std::string_view kFrameImageKey = "NSProNavBrowserCell.frameImage";

/// proThemeState of a platform button state record.
int navCellThemeState(const appkit::NavButtonState& state);

/// What the class drawing of a row drew (for the layout tests).
struct NavRowDrawing {
    fnd::Rect titleRect {};
    fnd::Rect iconRect {};
    fnd::Rect labelRect {}; ///< empty when no label colour was drawn
    bool drewIcon = false, drewPlaceholder = false;
};

class NSProNavCell : public appkit::NavCell {
    APPKIT_CLASS(NSProNavCell, appkit::NavCell)
    bool initTextCell(const fnd::String& text) override;
    /// A raised (2) inherited style stays raised; any other becomes light (0).
    int interiorBackgroundStyle() const override;
    /// The attributes the text is drawn with (the selected row's colour and shadow when highlighted).
    fnd::Ref<fnd::Dictionary> drawingAttributes() const;
    void drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    NSProNavCell() = default;
};

class NSProNavBrowserCell : public appkit::NavBrowserCell {
    APPKIT_CLASS(NSProNavBrowserCell, appkit::NavBrowserCell)
    /// recastCell: the kit's list font, middle truncation.
    static void recastCell(appkit::Cell& cell);
    bool initTextCell(const fnd::String& text) override;
    /// controlHighlightColor: the one definition kept (the category listed last).
    fnd::Ref<appkit::Color> highlightColorInView(appkit::View& view) const override;
    fnd::Size cellSizeForBounds(const fnd::Rect& bounds) const override;
    fnd::Size labelSizeForBounds(const fnd::Rect& bounds) const override { return bounds.size; }
    void drawNormalInteriorWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    void drawPreviewInteriorWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    /// _drawBrowserCellInteriorWithFrame:inView:: the kit's drawing, adjusted (−1, 1) in a table, (−1, 2) elsewhere.
    virtual void drawBrowserCellInterior(const fnd::Rect& frame, appkit::View& view);
    /// The shared preview button cells (when the inherited answer has one).
    fnd::Ref<appkit::Cell> getInfoButtonCell() override;
    fnd::Ref<appkit::Cell> logonButtonCell() override;

    /// +_drawNormalInteriorOfCell:frame:view:forOutline: (for this cell and the outline's name cell).
    static NavRowDrawing drawNormalInteriorOfCell(appkit::NavBrowserCell& cell, const fnd::Rect& frame, appkit::View& view,
        bool forOutline);
    NSProNavBrowserCell() = default;
};

class NSProNavOutlineCell : public appkit::NavOutlineCell {
    APPKIT_CLASS(NSProNavOutlineCell, appkit::NavOutlineCell)
    /// The shared name cell of the outline's name column.
    static NSProNavOutlineCell& sharedNameCell();
    bool initTextCell(const fnd::String& text) override;
    fnd::Ref<appkit::Color> highlightColorInView(appkit::View& view) const override;
    fnd::Size cellSizeForBounds(const fnd::Rect& bounds) const override;
    fnd::Size labelSizeForBounds(const fnd::Rect& bounds) const override { return bounds.size; }
    void drawNormalInteriorWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    NSProNavOutlineCell() = default;
};

class NSProNavOutlineDateCell : public appkit::NavOutlineDateCell {
    APPKIT_CLASS(NSProNavOutlineDateCell, appkit::NavOutlineDateCell)
    static NSProNavOutlineDateCell& sharedDateCell();
    bool initTextCell(const fnd::String& text) override;
    /// The inherited rectangle, centred again when bit 0x80 or 0x40 of `_cFlags` is set.
    fnd::Rect drawingRectForBounds(const fnd::Rect& bounds) const override;
    void drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    NSProNavOutlineDateCell() = default;
};

class NSProNavPreviewButtonCell : public appkit::NavPreviewButtonCell, public bantek::RenditionKeySource {
    APPKIT_CLASS(NSProNavPreviewButtonCell, appkit::NavPreviewButtonCell)
    bool initTextCell(const fnd::String& text) override;
    void updateRenditionKey(bantek::RenditionKey& key, bool* getFocus, const fnd::Dictionary* userInfo) const override;
    void drawWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    NSProNavPreviewButtonCell() = default;
};

class NSProNavIconViewCell : public appkit::NavIconViewCell {
    APPKIT_CLASS(NSProNavIconViewCell, appkit::NavIconViewCell)
    /// _proDisplayFont: the kit's 12-point system font under Aqua congruency, else the platform's 10-point one.
    fnd::Ref<appkit::Font> displayFont() const override;
    /// The kit's control text colour.
    fnd::Ref<appkit::Color> textColor() const override;
    /// generalSizeOfAChar: the size of "X" in the display font.
    fnd::Size generalSizeOfAChar() const;
    /// _blueHighlightColor: controlHighlightColor, or secondarySelectedControlColor when disabled.
    fnd::Ref<appkit::Color> blueHighlightColor() const;
    /// The rectangle the selection is drawn in, for a name rectangle.
    fnd::Rect selectionRectAroundTextRect(const fnd::Rect& rect) const;
    void drawSelectionAroundTextRect(const fnd::Rect& rect) override;
    NSProNavIconViewCell() = default;
};

} // namespace tenebrel
