#pragma once
// ColorPicker (NSColorPicker) and the kit's five pickers. A picker is the
// principal class of a bundle "<name>.colorPicker" in the folder
// "ColorPickers" of the system library (ColorPanel loads them). Its view
// tree is made from the classes its panel names for the picker's nib parts
// (ColorPanel::nibClassNamed), so a restyled panel gets its own parts.
// Pickers:
//   NSColorPickerWheel             a hue and saturation wheel, brightness slider
//   NSColorPickerSliders           colour-space pop-up and three scale sliders
//   NSColorPickerPageableNameList  a colour list by name, add and remove segments
//   NSColorPickerUser              an image palette in a bordered view
//   NSColorPickerCrayon            a box of 48 crayons
// Threads: the main thread.

#include "appkit/ColorList.hpp"
#include "appkit/Hooks.hpp"
#include "appkit/ResourceBundle.hpp"
#include "appkit/View.hpp"

namespace appkit {

class ColorPanel;
class SegmentedControl;

class ColorPicker : public fnd::Object {
    APPKIT_CLASS(ColorPicker, fnd::Object)
    virtual bool initWithPickerMask(unsigned long mask, ColorPanel& owner);
    ColorPanel* colorPanel() const noexcept { return panel_; }
    /// The picker's view, made on the first request.
    View* provideNewView(bool initialRequest);
    /// The bundle the platform finds for the picker's class (the hook of
    /// +[NSColorPanel _bundleForClassPresentInAppKit:]).
    fnd::Ref<ResourceBundle> bundle() const;
    /// The colour the picker shows; the panel sets it.
    virtual void setColor(const Color&) { }
    /// A colour chosen in the picker goes to the panel.
    void pickColor(fnd::Ref<Color> color);

protected:
    ColorPicker() = default;
    /// Builds the picker's view of `frame`.
    virtual fnd::Ref<View> makeView(const fnd::Rect& frame) = 0;
    /// A part of the picker's nib: a view of the class the panel names for `platformName`.
    fnd::Ref<View> makePart(std::string_view platformName, const fnd::Rect& frame) const;

private:
    ColorPanel* panel_ = nullptr;
    fnd::Ref<View> view_;
};

class ColorPickerWheel : public ColorPicker {
    APPKIT_CLASS(ColorPickerWheel, ColorPicker)
protected:
    ColorPickerWheel() = default;
    fnd::Ref<View> makeView(const fnd::Rect& frame) override;
};

class ColorPickerSliders : public ColorPicker {
    APPKIT_CLASS(ColorPickerSliders, ColorPicker)
protected:
    ColorPickerSliders() = default;
    fnd::Ref<View> makeView(const fnd::Rect& frame) override;
};

class ColorPickerUser : public ColorPicker {
    APPKIT_CLASS(ColorPickerUser, ColorPicker)
protected:
    ColorPickerUser() = default;
    fnd::Ref<View> makeView(const fnd::Rect& frame) override;
};

class ColorPickerCrayon : public ColorPicker {
    APPKIT_CLASS(ColorPickerCrayon, ColorPicker)
    /// The crayons' colours, row by row (8 across, 6 down).
    static const std::vector<fnd::Ref<Color>>& crayons();
    /// The crayon at a point of the crayon view (null off the crayons).
    static fnd::Ref<Color> crayonAtPoint(fnd::Point point, const fnd::Rect& bounds);
protected:
    ColorPickerCrayon() = default;
    fnd::Ref<View> makeView(const fnd::Rect& frame) override;
};

/// The crayon box view ("NSColorPickerCrayonView"): draws the crayons; a
/// click picks the crayon under it.
class ColorPickerCrayonView : public View {
    APPKIT_CLASS(ColorPickerCrayonView, View)
    /// _requiredMinSize.
    virtual fnd::Size requiredMinSize() const { return { 200, 206 }; }
    /// Draws the crayons only (subclasses draw the box round them).
    void drawCrayons();
    void drawRect(const fnd::Rect& dirtyRect) override;
    void mouseDown(Event& event) override;
    ColorPicker* picker = nullptr;
    ColorPickerCrayonView() = default;
};

class ColorPickerPageableNameList : public ColorPicker {
    APPKIT_CLASS(ColorPickerPageableNameList, ColorPicker)
    bool initWithPickerMask(unsigned long mask, ColorPanel& owner) override;
    /// The list shown (the kit's default list "Colors" unless set).
    const fnd::Ref<ColorList>& colorList() const noexcept { return list_; }
    void setColorList(fnd::Ref<ColorList> list);
    /// KVC-observable: whether a colour may be added to / removed from the list.
    bool addColorAllowed() const;
    bool removeColorAllowed() const;
    /// Category slots on the platform class (a restyling bundle fills them):
    /// addRemoveColorAction: (the kit's answer: nothing) and the step after
    /// didChangeValueForKey: (the kit's: nothing).
    using AddRemoveAction = void(ColorPickerPageableNameList& picker, SegmentedControl& sender);
    static Hook<AddRemoveAction>& addRemoveColorActionCategory();
    using AfterKeyChange = void(ColorPickerPageableNameList& picker, std::string_view key);
    static Hook<AfterKeyChange>& didChangeValueForKeyCategory();
    /// newColor: / removeColor: (the add/remove control's actions).
    virtual void newColor(fnd::Object* sender);
    virtual void removeColor(fnd::Object* sender);
    /// The add/remove control's action: its category slot.
    void addRemoveColorAction(SegmentedControl& sender);
    /// didChangeValueForKey:: the kit's step (nothing to do), then the category slot.
    void didChangeValueForKey(std::string_view key);
    /// valueForKey:@"listView".
    View* listView() const noexcept { return listView_; }
    /// The add/remove control the kit's view holds (the restyled view's outlet points at it).
    SegmentedControl* addRemoveControl() const noexcept { return addRemoveControl_; }
protected:
    ColorPickerPageableNameList() = default;
    fnd::Ref<View> makeView(const fnd::Rect& frame) override;
private:
    fnd::Ref<ColorList> list_;
    View* listView_ = nullptr;
    SegmentedControl* addRemoveControl_ = nullptr;
};

/// The kit's default colour list shown by the name list picker.
fnd::Ref<ColorList> defaultNamedColorList();

} // namespace appkit
