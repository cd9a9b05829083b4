#pragma once
// ColorPanel (NSColorPanel), the shared colour panel, and its private parts,
// each a kit class a restyling bundle may subclass:
//   ColorPanelToolbar ("_NSColorPanelToolbar")  one item per picker, selecting it
//   ColorPanelColorWell ("NSColorPanelColorWell")  the large well of the current colour
//   ColorSwatch ("NSColorSwatch")  the strip of saved colours: ivars colors,
//       focusedColor and currentHighlight (-1: none); a drag from a cell
//       carries its colour, a drop on a cell stores one
//   ColorPanelResizeDimple ("NSColorPanelResizeDimple")  the grip below the
//       strip, kept under the view it is attached to (attachedToView)
//   ColorScaleSlider(Cell) ("NSColorScaleSlider(Cell)")  the sliders picker's sliders
// The panel is made once (sharedColorPanel) through class posing, so a poser
// is the shared panel. Its parts are made from the classes nibClassNamed
// answers for the platform names (the part classes the panel's nib names);
// the kit answers its own classes.
// Pickers: every bundle "<name>.colorPicker" in pickerDirectory() (the five
// kit pickers first, in icon order, then the others by name) whose principal
// class shouldLoadColorPickerWithClassName accepts. A bundle that cannot be
// read or loaded, or whose principal class is not a ColorPicker, is skipped
// with one log line naming it; the panel opens with the others.
// Colour flow: setColor updates the well, the current picker and every
// active ColorWell, then sends the action (default "changeColor:") to the
// target (or, without one, the key window's first responder).
// Threads: the main thread.

#include "appkit/ColorPicker.hpp"
#include "appkit/ColorWell.hpp"
#include "appkit/Panel.hpp"
#include "appkit/Slider.hpp"
#include "appkit/Toolbar.hpp"

#include <vector>

namespace appkit {

class ColorPanel;

class ColorPanelColorWell : public ColorWell {
    APPKIT_CLASS(ColorPanelColorWell, ColorWell)
protected:
    ColorPanelColorWell() = default;
};

class ColorSwatch : public View {
    APPKIT_CLASS(ColorSwatch, View)
    static constexpr double kPitch = 13;
    static constexpr long kRows = 10;
    static constexpr long kNoCell = -1;
    bool initWithFrame(const fnd::Rect& frame) override;
    /// The saved colours (ivar colors); the last entry never gets a cell.
    std::vector<fnd::Ref<Color>> colors;
    long focusedColor = kNoCell;
    long currentHighlight = kNoCell;

    /// indexFromPoint: a cell index, or kNoCell.
    virtual long indexFromPoint(fnd::Point point) const;
    /// The origin of cell i: {13 (i / 10), H - 13 (i mod 10) - 16}.
    fnd::Point cellOrigin(long index) const;
    /// drawColor:: draws one cell outside drawRect; false when it cannot draw.
    virtual bool drawColor(long index, bool flag);
    /// highlightColor:: moves the highlight to cell i (-1: none).
    virtual void highlightColor(long index);
    /// _isShowingKeyboardFocus.
    virtual bool isShowingKeyboardFocus() const;
    /// Stores a colour in cell i (grows the list to hold it plus the trailing entry).
    void setColorAtIndex(long index, fnd::Ref<Color> color);
    void drawRect(const fnd::Rect& dirtyRect) override;
    /// A click picks the cell's colour for the panel; a drag from a cell to
    /// another cell moves its colour there.
    void mouseDown(Event& event) override;
    ColorSwatch() = default;
};

class ColorPanelResizeDimple : public View {
    APPKIT_CLASS(ColorPanelResizeDimple, View)
    /// The view the dimple sits under (not retained).
    View* attachedToView = nullptr;
    virtual fnd::Ref<Image> grabberImage() const;
    /// Places the dimple under the attached view: centred, 2 points below.
    virtual void attachedViewsFrameDidChange(fnd::Object* notification);
    virtual void positionRelativeToAttachedView() { attachedViewsFrameDidChange(nullptr); }
    void drawRect(const fnd::Rect& dirtyRect) override;
    ColorPanelResizeDimple() = default;
};

class ColorScaleSliderCell : public SliderCell {
    APPKIT_CLASS(ColorScaleSliderCell, SliderCell)
    /// _scFlags as the slider keeps them, with bits set here (the knob
    /// pressed while tracking, the tick side) added.
    uint32_t scFlagsValue() const noexcept { return scFlags() | extraScFlags_; }
    void setScFlagBits(uint32_t bits, bool on) noexcept { extraScFlags_ = on ? (extraScFlags_ | bits) : (extraScFlags_ & ~bits); }
    /// Whether the cell lies vertically (set by the slider from its frame).
    bool isVerticalCell() const noexcept { return vertical_; }
    void setVerticalCell(bool vertical) noexcept { vertical_ = vertical; }
    /// A kit-drawn track gradient (_drawCustomTrackWithTrackRect:inView:).
    virtual void drawCustomTrackWithTrackRect(const fnd::Rect& track, View& view);
    virtual void drawKnob(const fnd::Rect& knob);
    void drawWithFrame(const fnd::Rect& frame, View& view) override;
    ColorScaleSliderCell() = default;

private:
    uint32_t extraScFlags_ = 0;
    bool vertical_ = false;
};

class ColorScaleSlider : public Slider {
    APPKIT_CLASS(ColorScaleSlider, Slider)
    /// A slider whose cell is of the class the panel names for "NSColorScaleSliderCell".
    static fnd::Ref<ColorScaleSlider> create(const fnd::Rect& frame, const fnd::ClassInfo& cellClass);
    ColorScaleSlider() = default;
};

class ColorPanelToolbar : public Toolbar {
    APPKIT_CLASS(ColorPanelToolbar, Toolbar)
    ColorPanel* panel = nullptr;
    /// _backgroundColor: the panel's background (the toolbar's drawn background, set when its view loads).
    virtual fnd::Ref<Color> backgroundColor() const;
    /// _imageForColorPicker:: a swatch of the picker's kind.
    virtual fnd::Ref<Image> imageForColorPicker(const ColorPicker& picker) const;
    const fnd::String& selectedItemIdentifier() const noexcept { return selected_; }
    virtual void setSelectedItemIdentifier(const fnd::String& identifier);
    /// The toolbar's view (_toolbarView), made by loadViewIfNecessary.
    View* toolbarView() const noexcept { return view_.get(); }
    void setToolbarView(fnd::Ref<View> view);
    /// _loadViewIfNecessary: a view of toolbarViewClass when there is none.
    virtual void loadViewIfNecessary();
    ColorPanelToolbar() = default;

private:
    fnd::String selected_;
    fnd::Ref<View> view_;
};

class ColorPanel : public Panel {
    APPKIT_CLASS(ColorPanel, Panel)
    static constexpr uint32_t kStyleMask = 1 | 2 | 8; // titled, closable, resizable
    static constexpr fnd::Rect kContentRect { { 0, 0 }, { 228, 358 } };
    /// The shared panel, made on first use through class posing.
    static ColorPanel& sharedColorPanel();
    static bool sharedColorPanelExists();
    /// Tests only: forgets the shared panel.
    static void resetSharedColorPanelForTesting();

    bool initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer,
        Screen* screen) override;
    /// +frameViewClassForStyleMask: the class of the view that frames the panel and holds its
    /// parts (the window's content view); a plain view here.
    virtual const fnd::ClassInfo& frameViewClassForStyleMask(uint32_t styleMask) const;

    /// The class the panel's nib names for a part's platform class name.
    virtual const fnd::ClassInfo& nibClassNamed(std::string_view platformName) const;
    /// The folder of the picker bundles.
    virtual fnd::String pickerDirectory() const;
    /// _shouldLoadColorPickerWithClassName:: the kit loads every picker.
    virtual bool shouldLoadColorPickerWithClassName(const fnd::String& className) const;
    /// _newLegalSizeFromSize:force:roundDirection:: the kit rounds the height to whole swatch rows.
    virtual fnd::Size newLegalSizeFromSize(fnd::Size size, bool force, int roundDirection) const;
    /// _appendColorPicker:.
    virtual void appendColorPicker(fnd::Ref<ColorPicker> picker);
    /// Loads the pickers (once; done by the initialiser).
    void loadColorPickers();

    const std::vector<fnd::Ref<ColorPicker>>& colorPickers() const noexcept { return pickers_; }
    ColorPicker* currentPicker() const noexcept { return current_; }
    /// Shows the picker of that class name; false when the panel has none.
    bool selectPickerNamed(const fnd::String& className);

    const fnd::Ref<Color>& color() const noexcept { return color_; }
    void setColor(fnd::Ref<Color> color);
    fnd::Object* target() const noexcept { return target_; }
    void setTarget(fnd::Object* target) noexcept { target_ = target; }
    void setAction(fnd::Selector action) noexcept { action_ = action; }

    ColorPanelColorWell* colorWell() const noexcept { return well_; }
    ColorSwatch* swatch() const noexcept { return swatch_; }
    ColorPanelResizeDimple* resizeDimple() const noexcept { return dimple_; }
    ColorPanelToolbar* pickerToolbar() const noexcept { return toolbar_.get(); }
    /// The view the current picker's view sits in.
    View* pickerBox() const noexcept { return pickerBox_; }

protected:
    ColorPanel() = default;

private:
    void buildParts();
    bool loadPickerBundle(const std::string& path);
    fnd::Ref<Color> color_;
    fnd::Object* target_ = nullptr;
    fnd::Selector action_ { "changeColor:" };
    std::vector<fnd::Ref<ColorPicker>> pickers_;
    ColorPicker* current_ = nullptr;
    bool pickersLoaded_ = false;
    ColorPanelColorWell* well_ = nullptr;
    ColorSwatch* swatch_ = nullptr;
    ColorPanelResizeDimple* dimple_ = nullptr;
    View* pickerBox_ = nullptr;
    fnd::Ref<ColorPanelToolbar> toolbar_;
};

/// The kit's picker class names, in icon order.
inline constexpr std::string_view kKitColorPickerNames[] = { "NSColorPickerWheel", "NSColorPickerSliders",
    "NSColorPickerPageableNameList", "NSColorPickerUser", "NSColorPickerCrayon" };
/// The folder of picker bundles in the system library, and their extension.
inline constexpr std::string_view kColorPickersFolder = "ColorPickers";
inline constexpr std::string_view kColorPickerExtension = "colorPicker";

/// NXDrawSwatchAt: fills `rect` with the colour (a checker under translucent colours).
void NXDrawSwatchAt(const Color& color, const fnd::Rect& rect);

} // namespace appkit
