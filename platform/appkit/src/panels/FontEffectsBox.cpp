// The font panel's effects box: its parts and attribute logic.

#include "appkit/FontEffectsBox.hpp"

#include "appkit/FontPanel.hpp"
#include "fnd/Array.hpp"
#include "fnd/Log.hpp"

#include <cmath>

// Builds the controls for underline, strike, colours and shadow, and turns shadow and colour
// choices into font attribute changes. loadNibContents makes the parts and awakeFromNib then gives
// the shadow sliders their starting values, so that order matters. Later edits collect in
// attributesToAdd and attributesToRemove, and convertAttributes applies both to a copy of a given
// dictionary. A control may be missing, so its pointer is tested before use.
APPKIT_DEFINE_CLASS(appkit::FontEffectsBox, "NSFontEffectsBox", nullptr)

namespace appkit {
namespace {
/// The kit's scales of the shadow sliders (each runs from 0 to 1).
constexpr double kMaxShadowOffset = 20;
constexpr double kMaxShadowBlur = 10;
} // namespace

bool FontEffectsBox::initWithFrame(const fnd::Rect& frame)
{
    if (!Box::initWithFrame(frame))
        return false;
    setBorderType(NSNoBorder);
    setTitlePosition(NSNoTitle);
    // Both collections must exist before any edit, since toggleShadow, changeColor and
    // convertAttributes use them without a null test.
    attributesToAdd = fnd::Dictionary::createMutable();
    attributesToRemove = fnd::Array::createMutable();
    return true;
}

// The panel's class for the name is used when it derives from T, and T itself otherwise, so an
// unknown name that resolves to plain View still yields a Button for T = Button. The result is a
// bare pointer that lives as long as the superview keeps the part.
template<class T>
T* FontEffectsBox::addPart(FontPanel& panel, std::string_view platformName, const fnd::Rect& frame, View& into)
{
    fnd::Ref<View> part = panel.nibClassNamed(platformName).isSubclassOf(T::staticClass())
        ? fnd::dynamicRefCast<View>(ClassPosing::allocate(panel.nibClassNamed(platformName)))
        : fnd::Ref<View>(ClassPosing::allocate<T>());
    if (!part || !part->initWithFrame(frame)) {
        fnd::log("NSFontEffectsBox: the part %s could not be made", platformName);
        return nullptr;
    }
    into.addSubview(part);
    return dynamic_cast<T*>(part.get());
}

void FontEffectsBox::loadNibContents(FontPanel& panel)
{
    View& into = contentView() ? *contentView() : *this;
    const double w = frame().size.width;
    // The full width of 442 is where the shadow box ends, 246 + 196.
    mainEffectsBox = addPart<View>(panel, "NSView", fnd::makeRect(0, 0, std::min(w, 442.0), 30), into);
    if (!mainEffectsBox)
        return;
    mainControlsBox = addPart<Box>(panel, "NSBox", fnd::makeRect(0, 0, 240, 30), *mainEffectsBox);
    if (auto* controlsBox = dynamic_cast<Box*>(mainControlsBox))
        controlsBox->setTitlePosition(NSNoTitle);
    View& controls = mainControlsBox ? *mainControlsBox : *mainEffectsBox;
    underlineButton = addPart<Button>(panel, "NSFontEffectsBoxGlyphButton", fnd::makeRect(4, 4, 30, 22), controls);
    strikeButton = addPart<Button>(panel, "NSFontEffectsBoxGlyphButton", fnd::makeRect(38, 4, 30, 22), controls);
    textColorWellView = addPart<ColorWell>(panel, "NSColorWell", fnd::makeRect(76, 4, 30, 22), controls);
    paperColorWellView = addPart<ColorWell>(panel, "NSColorWell", fnd::makeRect(110, 4, 30, 22), controls);
    effectsPopup = addPart<PopUpButton>(panel, "NSPopUpButton", fnd::makeRect(150, 4, 80, 22), controls);
    if (effectsPopup)
        effectsPopup->addItemsWithTitles({ fnd::String("None"), fnd::String("Single"), fnd::String("Double") });
    dividerImage = addPart<View>(panel, "NSImageView", fnd::makeRect(242, 2, 2, 26), *mainEffectsBox);
    shadowControlsBox = addPart<View>(panel, "NSView", fnd::makeRect(246, 0, 196, 30), *mainEffectsBox);
    if (!shadowControlsBox)
        return;
    shadowToggleButton = addPart<Button>(panel, "NSButton", fnd::makeRect(0, 4, 22, 22), *shadowControlsBox);
    if (shadowToggleButton) {
        shadowToggleButton->setButtonType(NSSwitchButton);
        shadowToggleButton->setTarget(this);
        shadowToggleButton->setAction(fnd::Selector("_toggleShadow:"));
    }
    // The sliders and the dial share one action, because changeShadowAngle rebuilds the whole
    // shadow whichever control moved.
    auto slider = [&](double x, Slider** slot) {
        *slot = addPart<Slider>(panel, "NSSlider", fnd::makeRect(x, 4, 36, 22), *shadowControlsBox);
        if (*slot)
            (*slot)->setTarget(this), (*slot)->setAction(fnd::Selector("_changeShadowAngle:"));
    };
    slider(26, &opacitySlider);
    slider(66, &blurSlider);
    slider(106, &radiusSlider);
    angleDial = addPart<Slider>(panel, "NSSlider", fnd::makeRect(150, 2, 26, 26), *shadowControlsBox);
    if (angleDial && angleDial->sliderCell()) {
        angleDial->sliderCell()->setSliderType(NSCircularSlider);
        angleDial->sliderCell()->setMinValue(0);
        angleDial->sliderCell()->setMaxValue(360);
        angleDial->setTarget(this);
        angleDial->setAction(fnd::Selector("_changeShadowAngle:"));
    }
}

// On the scales above, these values give a blur of 0.3 * 10 = 3 and an offset of 0.15 * 20 = 3 at
// 135 degrees, which shadowFromControls turns into about (-2.12, 2.12).
void FontEffectsBox::awakeFromNib()
{
    if (opacitySlider)
        opacitySlider->setDoubleValue(1.0 / 3.0);
    if (blurSlider)
        blurSlider->setDoubleValue(0.3);
    if (radiusSlider)
        radiusSlider->setDoubleValue(0.15);
    if (angleDial)
        angleDial->setDoubleValue(135);
}

// A missing control counts as offset 0, blur 0, angle 135 or opacity one third. Both offset parts
// are rounded to hundredths.
fnd::Ref<Shadow> FontEffectsBox::shadowFromControls() const
{
    auto shadow = Shadow::create();
    const double offset = (radiusSlider ? radiusSlider->doubleValue() : 0) * kMaxShadowOffset;
    const double angle = (angleDial ? angleDial->doubleValue() : 135) * M_PI / 180;
    shadow->setShadowOffset({ std::round(offset * std::cos(angle) * 100) / 100, std::round(offset * std::sin(angle) * 100) / 100 });
    shadow->setShadowBlurRadius((blurSlider ? blurSlider->doubleValue() : 0) * kMaxShadowBlur);
    shadow->setShadowColor(Color::colorWithCalibratedWhite(0, opacitySlider ? opacitySlider->doubleValue() : 1.0 / 3.0));
    return shadow;
}

// Keeps the shadow key in at most one of the two collections: on, it is added with a fresh shadow
// and no longer removed; off, or without a toggle, the reverse. The containsObject test stops
// repeated calls from listing the key twice.
void FontEffectsBox::toggleShadow(fnd::Object*)
{
    const fnd::String key(NSShadowAttributeName);
    if (shadowToggleButton && shadowToggleButton->state() == 1) {
        attributesToAdd->setObject(fnd::Value(fnd::Ref<fnd::Object>(shadowFromControls())), key);
        attributesToRemove->removeObject(fnd::Value(key));
    } else {
        attributesToAdd->removeObjectForKey(key);
        if (!attributesToRemove->containsObject(fnd::Value(key)))
            attributesToRemove->addObject(fnd::Value(key));
    }
}

// The stored shadow is a snapshot of the controls, so it is made anew on each change, but only
// while the shadow is switched on.
void FontEffectsBox::changeShadowAngle(fnd::Object*)
{
    if (shadowToggleButton && shadowToggleButton->state() == 1)
        attributesToAdd->setObject(fnd::Value(fnd::Ref<fnd::Object>(shadowFromControls())), fnd::String(NSShadowAttributeName));
}

void FontEffectsBox::setAttributes(const fnd::Dictionary& attributes, bool)
{
    const bool hasShadow = !attributes.objectForKey(fnd::String(NSShadowAttributeName)).isNil();
    if (shadowToggleButton)
        shadowToggleButton->setState(hasShadow ? 1 : 0);
    // A missing colour leaves its well as it was, and setColor is used so that showing a selection
    // sends no action.
    if (auto colour = attributes.objectForKey(fnd::String(NSForegroundColorAttributeName)).as<Color>(); colour && textColorWellView)
        textColorWellView->setColor(colour);
    if (auto colour = attributes.objectForKey(fnd::String(NSBackgroundColorAttributeName)).as<Color>(); colour && paperColorWellView)
        paperColorWellView->setColor(colour);
}

fnd::Ref<fnd::Dictionary> FontEffectsBox::convertAttributes(const fnd::Dictionary& attributes) const
{
    auto result = fnd::Dictionary::createMutable();
    for (const auto& [key, value] : attributes)
        result->setObject(value, key);
    // Removals come before additions, so a key in both ends up with the added value.
    for (const fnd::Value& key : *attributesToRemove)
        if (key.isString())
            result->removeObjectForKey(key.asString());
    for (const auto& [key, value] : *attributesToAdd)
        result->setObject(value, key);
    return result;
}

void FontEffectsBox::changeColor(fnd::Ref<Color> color)
{
    if (!color)
        return;
    // State 5 picks the background colour and any other state the text colour, for the key and the
    // well alike.
    const fnd::String key(colorState == 5 ? NSBackgroundColorAttributeName : NSForegroundColorAttributeName);
    attributesToAdd->setObject(fnd::Value(fnd::Ref<fnd::Object>(color)), key);
    if (ColorWell* well = colorState == 5 ? paperColorWellView : textColorWellView)
        well->setColor(color);
}

} // namespace appkit
