#pragma once
// The kit's NSPro… bases: the application kit's controls, cells and views
// in the dark look, registered under their kit names so nibs and posers
// find them. The panels subclass them or name them in their nibs.
//   NSProButtonCell     kit button types (2 check box, 6 glass, 10 image) and
//                       glass types; a theme image source (a facet) that
//                       draws the cell's frame; proThemeState; the rendition
//                       key its facets draw with
//   NSProButton         makes NSProButtonCells
//   NSProTextFieldCell  the kit's text colour, a text colour of its own, and
//                       the raised background style (a shadowed text)
//   NSProTextField      makes NSProTextFieldCells
//   NSProPopUpButton(Cell)  the kit's font; its menu in the kit's look
//   NSProBox            a rim in the kit's colours; a box 5 points or less
//                       across is a separator line
//   NSProSliderCell     its knob drawn by the kit's knob facet
//   NSProSegmentedCell  a theme image source per segment
//   NSProTableView, NSProOutlineView, NSProTableColumn, NSProScrollView,
//   NSProSplitView      the kit's classes for the panels to subclass; they
//                       draw as the application kit's
//   NSProWindowFrame    a window's frame view: the window background and a rim
//   _DebugView          a view framed in its frame colour, for layout debugging
// installProMenuImpl(menu): the menu's items show in the kit's text font and colour.
// NSProColorWell     the kit's colour well with the list-box bezel
// NSProBrowser and NSProBrowserCell wait for the application kit's browser.
// Threads: the thread of the window (main thread).

#include "bantek/Theme.hpp"

#include "appkit/Box.hpp"
#include "appkit/Button.hpp"
#include "appkit/ColorWell.hpp"
#include "appkit/Menu.hpp"
#include "appkit/OutlineView.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/ScrollView.hpp"
#include "appkit/SegmentedControl.hpp"
#include "appkit/Slider.hpp"
#include "appkit/SplitView.hpp"
#include "appkit/TableView.hpp"
#include "appkit/TextField.hpp"

#include <map>

namespace bantek {

/// Kit button types (setProButtonType).
enum ProButtonType : int { kProPushButton = 0, kProCheckBoxButton = 2, kProGlassButton = 6, kProImageButton = 10 };
/// The glass type of a help button: its round plate carries a question mark.
constexpr int kProHelpGlassButtonType = 74;
/// Background styles of kit text cells.
enum ProBackgroundStyle : int { kProBackgroundLight = 0, kProBackgroundDark = 1, kProBackgroundRaised = 2, kProBackgroundLowered = 3 };

class NSProButtonCell : public appkit::ButtonCell, public RenditionKeySource {
    APPKIT_CLASS(NSProButtonCell, appkit::ButtonCell)
    bool initTextCell(const fnd::String& text) override;
    bool initImageCell(fnd::Ref<appkit::Image> image) override;
    int proButtonType() const noexcept { return proButtonType_; }
    /// The kit's button type; also sets the kit's matching button type.
    void setProButtonType(int type);
    /// _setGlassButtonType:withVariant:andGlyph:; the button facet (element
    /// 43) of that part, variant and glyph becomes the theme image source.
    void setGlassButtonType(int type, int variant, int glyph);
    int glassButtonType() const noexcept { return glassType_; }
    /// The colour of the title (null: the application kit's control text colour).
    const fnd::Ref<appkit::Color>& titleColor() const noexcept { return titleColor_; }
    void setTitleColor(fnd::Ref<appkit::Color> colour) { titleColor_ = std::move(colour); }
    int glassVariant() const noexcept { return glassVariant_; }
    /// The theme variant written into the cell's rendition key (0 by default).
    int themeVariant() const noexcept { return themeVariant_; }
    void setThemeVariant(int variant) noexcept { themeVariant_ = variant; }
    int glassGlyph() const noexcept { return glassGlyph_; }
    /// _setThemeImageSource: the facet that draws the cell's frame (null: the kit's drawing).
    const fnd::Ref<NSProThemeFacet>& themeImageSource() const noexcept { return themeSource_; }
    void setThemeImageSource(fnd::Ref<NSProThemeFacet> facet) { themeSource_ = std::move(facet); }
    /// 4 disabled, 2 pressed (highlighted), else 0.
    virtual int proThemeState() const;
    /// Theme size by control size, the theme state, the value on for a non-zero state.
    void updateRenditionKey(RenditionKey& key, bool* getFocus, const fnd::Dictionary* userInfo) const override;
    void drawWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    /// An image cell drawn by a theme image source and showing no image is
    /// as large as the facet, less 3 points when small and 5 when mini.
    fnd::Size cellSizeForBounds(const fnd::Rect& bounds) const override;
    NSProButtonCell() = default;

protected:
    void copyInto(appkit::Cell& into) const override;
    /// The inherited attributes in the title colour, when one is set and the cell is enabled.
    fnd::Ref<fnd::Dictionary> textAttributes() const override;

private:
    fnd::Ref<appkit::Color> titleColor_;
    int proButtonType_ = kProPushButton;
    int glassType_ = 0, glassVariant_ = 0, glassGlyph_ = 0;
    int themeVariant_ = 0;
    fnd::Ref<NSProThemeFacet> themeSource_;
};

class NSProButton : public appkit::Button {
    APPKIT_CLASS(NSProButton, appkit::Button)
    static fnd::Ref<NSProButton> create(const fnd::Rect& frame);
    NSProButtonCell* proCell() const { return dynamic_cast<NSProButtonCell*>(cell()); }
    NSProButton() = default;
};

class NSProTextFieldCell : public appkit::TextFieldCell {
    APPKIT_CLASS(NSProTextFieldCell, appkit::TextFieldCell)
    bool initTextCell(const fnd::String& text) override;
    /// The text colour (null: the kit's control text colour).
    const fnd::Ref<appkit::Color>& textColor() const noexcept { return textColor_; }
    void setTextColor(fnd::Ref<appkit::Color> colour) { textColor_ = std::move(colour); }
    int backgroundStyle() const noexcept { return backgroundStyle_; }
    void setBackgroundStyle(int style) noexcept { backgroundStyle_ = style; }
    /// The text in the kit's colour; raised: with the kit's text shadow.
    void drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    NSProTextFieldCell() = default;

protected:
    void copyInto(appkit::Cell& into) const override;

private:
    fnd::Ref<appkit::Color> textColor_;
    int backgroundStyle_ = kProBackgroundLight;
};

class NSProTextField : public appkit::TextField {
    APPKIT_CLASS(NSProTextField, appkit::TextField)
    NSProTextField() = default;
};

/// A label of a restyled panel takes a kit text cell in `colour`; its text,
/// font, wrapping and alignment are kept, and it stays a label (not
/// editable, selectable, bezeled, bordered, nor drawing a background). A
/// field that already has a kit text cell only takes the colour.
void takeKitLabelCell(appkit::TextField& field, fnd::Ref<appkit::Color> colour);

class NSProPopUpButtonCell : public appkit::PopUpButtonCell {
    APPKIT_CLASS(NSProPopUpButtonCell, appkit::PopUpButtonCell)
    bool initTextCell(const fnd::String& text) override;
    NSProPopUpButtonCell() = default;
};

class NSProPopUpButton : public appkit::PopUpButton {
    APPKIT_CLASS(NSProPopUpButton, appkit::PopUpButton)
    NSProPopUpButton() = default;
};

/// The kit draws `menu`: its items take the kit's text font and colour.
void installProMenuImpl(appkit::Menu& menu);

class NSProBox : public appkit::Box {
    APPKIT_CLASS(NSProBox, appkit::Box)
    /// Widest side of a box drawn as a separator line.
    static constexpr double kSeparatorThickness = 5;
    bool isSeparator() const;
    void drawRect(const fnd::Rect& dirty) override;
    NSProBox() = default;
};

class NSProSliderCell : public appkit::SliderCell, public RenditionKeySource {
    APPKIT_CLASS(NSProSliderCell, appkit::SliderCell)
    /// _knobFacet: the kit's knob (element 43, part 35).
    fnd::Ref<NSProThemeFacet> knobFacet() const;
    void updateRenditionKey(RenditionKey& key, bool* getFocus, const fnd::Dictionary* userInfo) const override;
    /// The kit slider cell's update for any slider cell (subclasses of other bases run it first).
    static void updateSliderRenditionKey(const appkit::SliderCell& cell, RenditionKey& key, bool* getFocus);
    /// drawKnobInCell:rect:: the image at its own size at the rectangle's origin.
    static void drawKnobInCell(const appkit::Image& knob, const fnd::Rect& rect);
    void drawWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    NSProSliderCell() = default;
};

class NSProSegmentedCell : public appkit::SegmentedCell {
    APPKIT_CLASS(NSProSegmentedCell, appkit::SegmentedCell)
    /// setThemeImageSource:forSegment:: the segment shows the facet's image for state 0.
    void setThemeImageSource(fnd::Ref<NSProThemeFacet> facet, long segment);
    fnd::Ref<NSProThemeFacet> themeImageSourceForSegment(long segment) const;
    /// The kit's look: each segment on the button element's plate (pressed while
    /// selected, disabled while off), its image centred or its title in the kit's
    /// text colour, so that glyphs made for the kit's plates show.
    void drawWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    void drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    NSProSegmentedCell() = default;

protected:
    void copyInto(appkit::Cell& into) const override;

private:
    std::map<long, fnd::Ref<NSProThemeFacet>> sources_;
};

class NSProTableColumn : public appkit::TableColumn {
    APPKIT_CLASS(NSProTableColumn, appkit::TableColumn)
    NSProTableColumn() = default;
};

class NSProTableView : public appkit::TableView {
    APPKIT_CLASS(NSProTableView, appkit::TableView)
    NSProTableView() = default;
};

class NSProOutlineView : public appkit::OutlineView {
    APPKIT_CLASS(NSProOutlineView, appkit::OutlineView)
    NSProOutlineView() = default;
};

class NSProScrollView : public appkit::ScrollView {
    APPKIT_CLASS(NSProScrollView, appkit::ScrollView)
    NSProScrollView() = default;
};

class NSProSplitView : public appkit::SplitView {
    APPKIT_CLASS(NSProSplitView, appkit::SplitView)
    NSProSplitView() = default;
};

/// The kit's colour well: the list-box bezel (facet element 27, part 0) as
/// its border, the colour inside on the control background.
class NSProColorWell : public appkit::ColorWell {
    APPKIT_CLASS(NSProColorWell, appkit::ColorWell)
    void drawBorderInRect(const fnd::Rect& rect) override;
    NSProColorWell() = default;
};

/// The kit's window frame view.
/// The kit's window frame: the window background inside a rim, and, while shown,
/// the resize indicator (three diagonal ridges) in the bottom right corner.
class NSProWindowFrame : public appkit::View {
    APPKIT_CLASS(NSProWindowFrame, appkit::View)
    enum ResizeIndicatorSize : int { kRegularResizeIndicator = 0, kSmallResizeIndicator = 1 };
    void drawRect(const fnd::Rect& dirty) override;
    /// setResizeIndicatorSize: 0 regular (15 points), 1 small (11 points); others are ignored.
    void setResizeIndicatorSize(int size);
    int resizeIndicatorSize() const noexcept { return indicatorSize_; }
    bool showsResizeIndicator() const noexcept { return showsIndicator_; }
    void setShowsResizeIndicator(bool shows);
    /// Whether the frame lets its window be resized (the indicator is drawn only then).
    bool isResizable() const noexcept { return resizable_; }
    void setResizable(bool resizable);
    /// The indicator's square in the frame's bounds; empty while it is not drawn.
    fnd::Rect resizeIndicatorRect() const;
    NSProWindowFrame() = default;

private:
    int indicatorSize_ = kRegularResizeIndicator;
    bool showsIndicator_ = false;
    bool resizable_ = false;
};

/// A view framed in its frame colour (white until set).
class DebugView : public appkit::View {
    APPKIT_CLASS(DebugView, appkit::View)
    const fnd::Ref<appkit::Color>& frameColor() const noexcept { return frameColor_; }
    void setFrameColor(fnd::Ref<appkit::Color> colour) { frameColor_ = std::move(colour); }
    void drawRect(const fnd::Rect& dirty) override;
    DebugView() = default;

private:
    fnd::Ref<appkit::Color> frameColor_;
};

} // namespace bantek
