#pragma once
// FontEffectsBox (NSFontEffectsBox): the font panel's strip of text
// effects: underline and strike-through, text and document colour, a shadow
// with opacity, blur, offset and angle. Its attribute logic: the controls
// fill attributesToAdd and attributesToRemove, which convertAttributes
// applies to a selection's attributes; setAttributes shows a selection.
// The view tree is made by loadNibContents (the box's nib: the parts of the
// classes the font panel names), then awakeFromNib runs.
// Private fields as the platform names them (febFlags, the boxes, buttons,
// sliders, the angle dial, colorState: 0 the text colour, 5 the document's).
// Threads: the main thread.

#include "appkit/Box.hpp"
#include "appkit/Button.hpp"
#include "appkit/ColorWell.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/Slider.hpp"
#include "appkit/TextAttributes.hpp"

namespace appkit {

class FontPanel;


class FontEffectsBox : public Box {
    APPKIT_CLASS(FontEffectsBox, Box)
    static constexpr double kHeight = 55;
    bool initWithFrame(const fnd::Rect& frame) override;
    /// Makes the parts (the nib's objects) inside the box, of the panel's classes.
    virtual void loadNibContents(FontPanel& panel);
    /// The kit's set-up after loading.
    virtual void awakeFromNib();

    // The platform's fields.
    uint32_t febFlags = 0;
    View* mainControlsBox = nullptr;
    View* mainEffectsBox = nullptr;
    View* shadowControlsBox = nullptr;
    View* dividerImage = nullptr;
    PopUpButton* effectsPopup = nullptr;
    View* underlineButton = nullptr;
    View* strikeButton = nullptr;
    Button* shadowToggleButton = nullptr;
    Slider* opacitySlider = nullptr;
    Slider* blurSlider = nullptr;
    Slider* radiusSlider = nullptr;
    Slider* angleDial = nullptr;
    ColorWell* textColorWellView = nullptr;
    ColorWell* paperColorWellView = nullptr;
    int colorState = 0;
    fnd::Ref<fnd::Dictionary> attributesToAdd;
    fnd::Ref<fnd::Array> attributesToRemove;

    /// _toggleShadow:: the shadow attribute is added (switch on) or removed.
    virtual void toggleShadow(fnd::Object* sender);
    /// _changeShadowAngle: and the sliders' action: the shadow's values from the controls.
    virtual void changeShadowAngle(fnd::Object* sender);
    /// _setAttributes:isMultiple:: shows the selection's attributes.
    virtual void setAttributes(const fnd::Dictionary& attributes, bool isMultiple);
    /// The selection's attributes with the box's changes applied.
    fnd::Ref<fnd::Dictionary> convertAttributes(const fnd::Dictionary& attributes) const;
    /// A colour from the colour panel for the current colour target.
    void changeColor(fnd::Ref<Color> color);
    virtual void frameDidChange(fnd::Object* notification) { (void)notification; }
    virtual void tile() { }

protected:
    FontEffectsBox() = default;
    /// A view of the panel's class for a part (a `Fallback` when that class makes none), added to `into`.
    template<class T>
    T* addPart(FontPanel& panel, std::string_view platformName, const fnd::Rect& frame, View& into);
    /// The shadow the sliders and dial describe.
    fnd::Ref<Shadow> shadowFromControls() const;
};

} // namespace appkit
