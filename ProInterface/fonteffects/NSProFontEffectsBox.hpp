#pragma once
// NSProFontEffectsBox: the font panel's effects strip in the dark look.
// One row of effect buttons (underline and strike image pop-ups, text and
// paper colour wells) centred in the box, the shadow switch at the window's
// left content margin, and, while the panel shows its collections, the
// opacity, blur and offset slider containers and the angle dial placed above
// the panel's lists (box height 55; 24 without collections).
// Slider containers pair a 0-1 slider with a numeric field through the box's
// value mapping: offset field = floor(slider × 200), blur floor(slider × 10),
// opacity floor(slider × 100); the other way field / 200, / 10, / 100.
// The shadow's sliders, dial and fields are enabled exactly while the shadow
// switch is on. Below a width of 442 the shadow controls are hidden.
// Threads: main thread.

#include "appkit/FontEffectsBox.hpp"
#include "appkit/ImageView.hpp"
#include "appkit/TextField.hpp"
#include "bantek/Controls.hpp"

namespace tenebrel {

class NSProFontPanel;
class NSProFontPanelEffectsBoxSliderContainer;

/// The width below which the shadow controls are hidden.
inline constexpr double kEffectsBreakWidth = 442;
inline constexpr double kEffectsBoxHeight = 55;
inline constexpr double kEffectsBoxHeightWithoutCollections = 24;
/// The angle the dial starts at (degrees).
inline constexpr double kInitialShadowAngle = 135;

/// Answers the two conversions of a slider container.
class SliderContainerValueDelegate {
public:
    virtual ~SliderContainerValueDelegate() = default;
    virtual double sliderFloatValueForTextFieldFloatValue(NSProFontPanelEffectsBoxSliderContainer& container, double value) = 0;
    virtual double textFieldFloatValueForSliderFloatValue(NSProFontPanelEffectsBoxSliderContainer& container, double value) = 0;
};

class NSProFontPanelEffectsBoxSliderContainer final : public appkit::View {
    APPKIT_CLASS(NSProFontPanelEffectsBoxSliderContainer, appkit::View)
    bool initWithFrame(const fnd::Rect& frame) override;
    appkit::Slider* slider() const noexcept { return slider_; }
    appkit::TextField* textField() const noexcept { return textField_; }
    appkit::ImageView* glyphView() const noexcept { return glyphView_; }
    void setTarget(fnd::Object* target) noexcept { target_ = target; }
    void setAction(void (*action)(fnd::Object* target, NSProFontPanelEffectsBoxSliderContainer& sender)) noexcept { action_ = action; }
    /// Not retained.
    void setFloatValueDelegate(SliderContainerValueDelegate* delegate) noexcept { delegate_ = delegate; }
    void setGlyphName(const fnd::String&) { }
    /// The text field's value.
    double floatValue() const;
    /// From the field: the slider takes the mapped value; else the field takes the slider's mapped value; then the action.
    void takeFloatValueFrom(fnd::Object* sender);
    double sliderFloatValueForTextFieldFloatValue(double value);
    double textFieldFloatValueForSliderFloatValue(double value);
    NSProFontPanelEffectsBoxSliderContainer() = default;

private:
    appkit::ImageView* glyphView_ = nullptr;
    appkit::Slider* slider_ = nullptr;
    appkit::TextField* textField_ = nullptr;
    SliderContainerValueDelegate* delegate_ = nullptr;
    fnd::Object* target_ = nullptr;
    void (*action_)(fnd::Object*, NSProFontPanelEffectsBoxSliderContainer&) = nullptr;
};

class NSProFontPanelEffectsBoxDialContainer final : public appkit::Box {
    APPKIT_CLASS(NSProFontPanelEffectsBoxDialContainer, appkit::Box)
    bool initWithFrame(const fnd::Rect& frame) override;
    /// Small, continuous dial starting at 90 degrees; sized to fit.
    void awakeFromNib();
    appkit::Slider* dial() const noexcept { return dial_; }
    appkit::TextField* textField() const noexcept { return textField_; }
    void setTarget(fnd::Object* target) noexcept { target_ = target; }
    /// From the field: the dial takes its value; from the dial: the field takes the dial's value rounded down.
    void takeFloatValueFrom(fnd::Object* sender);
    NSProFontPanelEffectsBoxDialContainer() = default;

private:
    appkit::Slider* dial_ = nullptr;
    appkit::TextField* textField_ = nullptr;
    fnd::Object* target_ = nullptr;
};

class NSProFontEffectsColorWell final : public bantek::NSProColorWell {
    APPKIT_CLASS(NSProFontEffectsColorWell, bantek::NSProColorWell)
    bool initWithFrame(const fnd::Rect& frame) override;
    void setActivationTarget(fnd::Object* target, void (*selector)(fnd::Object* target, NSProFontEffectsColorWell& well));
    /// The stored selector first (when a target is set), then the kit well's activate with YES.
    void activate(bool exclusive) override;
    NSProFontEffectsColorWell() = default;

private:
    fnd::Object* target_ = nullptr;
    void (*selector_)(fnd::Object*, NSProFontEffectsColorWell&) = nullptr;
};

class NSProFontEffectsBox final : public appkit::FontEffectsBox, public SliderContainerValueDelegate {
    APPKIT_CLASS(NSProFontEffectsBox, appkit::FontEffectsBox)
    /// The kit's parts, then the containers, the shadow switch and the wells of this look.
    void loadNibContents(appkit::FontPanel& panel) override;
    void awakeFromNib() override;
    void modifiedSuperAwakeFromNib();
    /// Every frame change runs frameDidChange.
    void setFrameSize(fnd::Size size) override;
    void frameDidChange(fnd::Object* notification) override;
    void tile() override;
    void drawRect(const fnd::Rect& dirtyRect) override;

    double sliderFloatValueForTextFieldFloatValue(NSProFontPanelEffectsBoxSliderContainer& container, double value) override;
    double textFieldFloatValueForSliderFloatValue(NSProFontPanelEffectsBoxSliderContainer& container, double value) override;

    void activatedTextColorWell(NSProFontEffectsColorWell& well);
    void activatedPaperColorWell(NSProFontEffectsColorWell& well);
    /// _changeShadowOffset: is the platform's _changeShadowAngle:.
    void changeShadowOffset(fnd::Object* sender) { changeShadowAngle(sender); }
    void toggleShadow(fnd::Object* sender) override;
    void setAttributes(const fnd::Dictionary& attributes, bool isMultiple) override;
    void updateEffectsControlEnabling();
    NSProFontPanel* fontPanel() const;

    // Outlets.
    NSProFontPanelEffectsBoxSliderContainer* opacitySliderContainer = nullptr;
    NSProFontPanelEffectsBoxSliderContainer* blurSliderContainer = nullptr;
    NSProFontPanelEffectsBoxSliderContainer* offsetSliderContainer = nullptr;
    appkit::Button* shadowEffectToggleButton = nullptr;
    appkit::View* textColorBox = nullptr;
    appkit::View* paperColorBox = nullptr;
    NSProFontPanelEffectsBoxDialContainer* dialBox = nullptr;
    NSProFontEffectsColorWell* textColorWell = nullptr;
    NSProFontEffectsColorWell* paperColorWell = nullptr;
    NSProFontEffectsBox() = default;

private:
    void positionSliderContainerAbovePanelTableView(appkit::View& container, appkit::TableView* list);
};

} // namespace tenebrel
