// The font effects box of the dark look, its slider and dial containers and colour wells.

#include "ProInterface/fonteffects/NSProFontEffectsBox.hpp"

#include "ProInterface/fonteffects/GlyphButton.hpp"
#include "ProInterface/fontpanel/FontPanelParts.hpp"
#include "ProInterface/fontpanel/NSProFontPanel.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Window.hpp"
#include "bantek/Appearance.hpp"
#include "bantek/Colors.hpp"
#include "fnd/Array.hpp"

#include <cmath>

namespace {

template<class T>
void takesFloatValue(fnd::ClassBuilder<T>& c)
{
    c.method("takeFloatValueFrom:", [](T& container, std::span<const fnd::Value> args) {
        container.takeFloatValueFrom(args.empty() ? nullptr : args[0].template as<fnd::Object>().get());
        return fnd::Value();
    });
}

void setUpSliderContainer(fnd::ClassBuilder<tenebrel::NSProFontPanelEffectsBoxSliderContainer>& c) { takesFloatValue(c); }
void setUpDialContainer(fnd::ClassBuilder<tenebrel::NSProFontPanelEffectsBoxDialContainer>& c) { takesFloatValue(c); }

void setUpEffectsBox(fnd::ClassBuilder<tenebrel::NSProFontEffectsBox>& c)
{
    c.method("_toggleShadow:", [](tenebrel::NSProFontEffectsBox& box, std::span<const fnd::Value> args) {
        box.toggleShadow(args.empty() ? nullptr : args[0].as<fnd::Object>().get());
        return fnd::Value();
    });
    c.method("_changeShadowAngle:", [](tenebrel::NSProFontEffectsBox& box, std::span<const fnd::Value> args) {
        box.changeShadowAngle(args.empty() ? nullptr : args[0].as<fnd::Object>().get());
        return fnd::Value();
    });
}

} // namespace

APPKIT_DEFINE_CLASS(tenebrel::NSProFontPanelEffectsBoxSliderContainer, "NSProFontPanelEffectsBoxSliderContainer", setUpSliderContainer)
APPKIT_DEFINE_CLASS(tenebrel::NSProFontPanelEffectsBoxDialContainer, "NSProFontPanelEffectsBoxDialContainer", setUpDialContainer)
APPKIT_DEFINE_CLASS(tenebrel::NSProFontEffectsColorWell, "NSProFontEffectsColorWell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProFontEffectsBox, "NSProFontEffectsBox", setUpEffectsBox)

namespace tenebrel {
namespace {

constexpr double kContainerHeight = 22;
/// The febFlags bits set at set-up.
constexpr uint32_t kEffectsBoxFlags = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;

void afterContainerChange(fnd::Object* target, NSProFontPanelEffectsBoxSliderContainer& container)
{
    if (auto* box = dynamic_cast<NSProFontEffectsBox*>(target))
        box->changeShadowAngle(&container);
}

void textWellActivated(fnd::Object* target, NSProFontEffectsColorWell& well)
{
    if (auto* box = dynamic_cast<NSProFontEffectsBox*>(target))
        box->activatedTextColorWell(well);
}

void paperWellActivated(fnd::Object* target, NSProFontEffectsColorWell& well)
{
    if (auto* box = dynamic_cast<NSProFontEffectsBox*>(target))
        box->activatedPaperColorWell(well);
}

fnd::Ref<appkit::TextField> numberField(const fnd::Rect& frame)
{
    auto field = appkit::ClassPosing::allocate<bantek::NSProTextField>();
    if (!field || !field->initWithFrame(frame))
        return appkit::TextField::create(frame);
    field->setEditable(true);
    return field;
}

} // namespace

// Slider container.

bool NSProFontPanelEffectsBoxSliderContainer::initWithFrame(const fnd::Rect& frame)
{
    if (!View::initWithFrame(frame))
        return false;
    const double h = frame.size.height;
    auto glyph = appkit::ImageView::create(fnd::makeRect(0, 0, 16, h));
    addSubview(glyph);
    glyphView_ = glyph.get();
    // The kit's slider with the kit's knob.
    auto made = appkit::Slider::create(fnd::makeRect(18, 0, std::max(0.0, frame.size.width - 52), h));
    if (auto cell = appkit::ClassPosing::allocate<bantek::NSProSliderCell>(); cell && cell->initTextCell(fnd::String()))
        made->setCell(cell);
    made->setTarget(this);
    made->setAction(fnd::Selector("takeFloatValueFrom:"));
    addSubview(made);
    slider_ = made.get();
    auto field = numberField(fnd::makeRect(frame.size.width - 32, 0, 32, h));
    field->setTarget(this);
    field->setAction(fnd::Selector("takeFloatValueFrom:"));
    addSubview(field);
    textField_ = field.get();
    return true;
}

double NSProFontPanelEffectsBoxSliderContainer::floatValue() const { return textField_ ? textField_->doubleValue() : 0; }

void NSProFontPanelEffectsBoxSliderContainer::takeFloatValueFrom(fnd::Object* sender)
{
    if (!slider_ || !textField_)
        return;
    if (sender == textField_)
        slider_->setDoubleValue(sliderFloatValueForTextFieldFloatValue(textField_->doubleValue()));
    else
        textField_->setDoubleValue(textFieldFloatValueForSliderFloatValue(slider_->doubleValue()));
    if (action_)
        action_(target_, *this);
}

double NSProFontPanelEffectsBoxSliderContainer::sliderFloatValueForTextFieldFloatValue(double value)
{
    return delegate_ ? delegate_->sliderFloatValueForTextFieldFloatValue(*this, value) : value;
}

double NSProFontPanelEffectsBoxSliderContainer::textFieldFloatValueForSliderFloatValue(double value)
{
    return delegate_ ? delegate_->textFieldFloatValueForSliderFloatValue(*this, value) : value;
}

// Dial container.

bool NSProFontPanelEffectsBoxDialContainer::initWithFrame(const fnd::Rect& frame)
{
    if (!Box::initWithFrame(frame))
        return false;
    setBorderType(appkit::NSNoBorder);
    setTitlePosition(appkit::NSNoTitle);
    View& into = contentView() ? *contentView() : *this;
    auto dial = appkit::Slider::create(fnd::makeRect(0, 0, 22, 22));
    dial->sliderCell()->setSliderType(appkit::NSCircularSlider);
    dial->sliderCell()->setMinValue(0);
    dial->sliderCell()->setMaxValue(360);
    dial->setTarget(this);
    dial->setAction(fnd::Selector("takeFloatValueFrom:"));
    into.addSubview(dial);
    dial_ = dial.get();
    auto field = numberField(fnd::makeRect(26, 0, 32, 22));
    field->setTarget(this);
    field->setAction(fnd::Selector("takeFloatValueFrom:"));
    into.addSubview(field);
    textField_ = field.get();
    return true;
}

void NSProFontPanelEffectsBoxDialContainer::awakeFromNib()
{
    if (appkit::SliderCell* cell = dial_ ? dial_->sliderCell() : nullptr) {
        cell->setControlSize(appkit::NSSmallControlSize);
        cell->setContinuous(true);
        cell->setMinimumValueAngle(90);
    }
    setFrameSize({ 58, kContainerHeight });
}

void NSProFontPanelEffectsBoxDialContainer::takeFloatValueFrom(fnd::Object* sender)
{
    if (!dial_ || !textField_)
        return;
    if (sender == textField_)
        dial_->setDoubleValue(textField_->doubleValue());
    else
        textField_->setDoubleValue(std::floor(dial_->doubleValue()));
    if (auto* box = dynamic_cast<NSProFontEffectsBox*>(target_))
        box->changeShadowAngle(this);
}

// Colour well.

bool NSProFontEffectsColorWell::initWithFrame(const fnd::Rect& frame)
{
    if (!NSProColorWell::initWithFrame(frame))
        return false;
    target_ = nullptr;
    selector_ = nullptr;
    return true;
}

void NSProFontEffectsColorWell::setActivationTarget(fnd::Object* target, void (*selector)(fnd::Object*, NSProFontEffectsColorWell&))
{
    target_ = target;
    selector_ = selector;
}

void NSProFontEffectsColorWell::activate(bool)
{
    if (target_ && selector_)
        selector_(target_, *this);
    NSProColorWell::activate(true);
}

// The box.

void NSProFontEffectsBox::loadNibContents(appkit::FontPanel& panel)
{
    FontEffectsBox::loadNibContents(panel);
    // The containers of this look take the kit's sliders' places.
    auto container = [&](NSProFontPanelEffectsBoxSliderContainer** slot, appkit::Slider** platformSlider) {
        auto made = appkit::ClassPosing::allocate<NSProFontPanelEffectsBoxSliderContainer>();
        if (!made || !made->initWithFrame(fnd::makeRect(0, 4, 100, kContainerHeight)))
            return;
        made->setTarget(this);
        made->setAction(&afterContainerChange);
        made->setFloatValueDelegate(this);
        addSubview(made);
        if (*platformSlider)
            (*platformSlider)->removeFromSuperview();
        *platformSlider = made->slider();
        *slot = made.get();
    };
    container(&opacitySliderContainer, &opacitySlider);
    container(&blurSliderContainer, &blurSlider);
    container(&offsetSliderContainer, &radiusSlider);
    auto dial = appkit::ClassPosing::allocate<NSProFontPanelEffectsBoxDialContainer>();
    if (dial && dial->initWithFrame(fnd::makeRect(0, 4, 58, kContainerHeight))) {
        dial->setTarget(this);
        addSubview(dial);
        if (angleDial)
            angleDial->removeFromSuperview();
        angleDial = dial->dial();
        dialBox = dial.get();
    }
    // The wells sit in boxes of their own in the row.
    auto wellBox = [&](appkit::ColorWell* well, appkit::View** slot) {
        auto box = appkit::View::create(fnd::makeRect(0, 0, 30, 22));
        addSubview(box);
        *slot = box.get();
        if (well) {
            fnd::Ref<appkit::View> keep = fnd::Ref<appkit::View>::retain(well);
            well->removeFromSuperview();
            well->setFrame(box->bounds());
            box->addSubview(keep);
        }
    };
    wellBox(textColorWellView, &textColorBox);
    wellBox(paperColorWellView, &paperColorBox);
    textColorWell = dynamic_cast<NSProFontEffectsColorWell*>(textColorWellView);
    paperColorWell = dynamic_cast<NSProFontEffectsColorWell*>(paperColorWellView);
    // The row's buttons and the shadow switch move out of the kit's boxes into the box.
    for (appkit::View* part : { underlineButton, strikeButton, static_cast<appkit::View*>(shadowToggleButton) })
        if (part) {
            fnd::Ref<appkit::View> keep = fnd::Ref<appkit::View>::retain(part);
            part->removeFromSuperview();
            addSubview(keep);
        }
}

void NSProFontEffectsBox::modifiedSuperAwakeFromNib()
{
    febFlags |= kEffectsBoxFlags;
    // No host here is a Carbon application, so the main controls stay enabled.
    attributesToAdd = fnd::Dictionary::createMutable();
    attributesToRemove = fnd::Array::createMutable();
}

void NSProFontEffectsBox::awakeFromNib()
{
    modifiedSuperAwakeFromNib();
    if (effectsPopup) {
        effectsPopup->setHidden(true);
        effectsPopup->setTarget(this);
    }
    if (textColorWell)
        textColorWell->setActivationTarget(this, &textWellActivated);
    if (paperColorWell)
        paperColorWell->setActivationTarget(this, &paperWellActivated);
    for (appkit::View* button : { strikeButton, underlineButton })
        if (auto* glyph = dynamic_cast<NSProFontEffectsBoxGlyphPopUpButton*>(button))
            glyph->awakeFromNib();
    fnd::Ref<appkit::Menu> menu = effectsPopup && effectsPopup->menu() ? fnd::Ref<appkit::Menu>::retain(effectsPopup->menu()) : nullptr;
    if (auto* strike = dynamic_cast<appkit::Button*>(strikeButton)) {
        fnd::Ref<appkit::Menu> copy = menu ? fnd::dynamicRefCast<appkit::Menu>(menu->copy()) : nullptr;
        if (appkit::PopUpButton* popUp = NSProFontPanelImagePopUpButtonCell::createImagePopupFromNibButton(
                *strike, copy, this, fnd::Selector("_openStrikeMenu:"), { -4, 1 }))
            strikeButton = popUp;
    }
    if (auto* underline = dynamic_cast<appkit::Button*>(underlineButton))
        if (appkit::PopUpButton* popUp = NSProFontPanelImagePopUpButtonCell::createImagePopupFromNibButton(
                *underline, menu, this, fnd::Selector("_openUnderlineMenu:"), { -4, 1 }))
            underlineButton = popUp;
    for (NSProFontPanelEffectsBoxSliderContainer* container : { offsetSliderContainer, blurSliderContainer, opacitySliderContainer })
        if (container && container->slider())
            container->textField()->setDoubleValue(textFieldFloatValueForSliderFloatValue(*container, container->slider()->doubleValue()));
    if (dialBox) {
        dialBox->awakeFromNib();
        dialBox->dial()->setDoubleValue(kInitialShadowAngle);
        dialBox->textField()->setDoubleValue(dialBox->dial()->doubleValue());
    }
    shadowEffectToggleButton = shadowToggleButton;
    updateEffectsControlEnabling();
}

void NSProFontEffectsBox::setFrameSize(fnd::Size size)
{
    FontEffectsBox::setFrameSize(size);
    frameDidChange(nullptr);
}

void NSProFontEffectsBox::frameDidChange(fnd::Object*)
{
    if (!mainEffectsBox || !mainControlsBox || !shadowControlsBox)
        return;
    const double W = frame().size.width;
    fnd::Rect effects = mainEffectsBox->frame();
    if (W < kEffectsBreakWidth && !shadowControlsBox->isHidden()) {
        if (dividerImage)
            dividerImage->setHidden(true);
        shadowControlsBox->setHidden(true);
        effects.size.width = mainControlsBox->frame().size.width + 2;
    } else if (W > kEffectsBreakWidth && shadowControlsBox->isHidden()) {
        if (dividerImage)
            dividerImage->setHidden(false);
        shadowControlsBox->setHidden(false);
        effects.size.width = kEffectsBreakWidth;
    }
    if (effectsPopup) {
        effectsPopup->setHidden(true);
        effectsPopup->setTarget(this);
    }
    effects.origin.x = std::rint((W - effects.size.width) / 2);
    mainEffectsBox->setFrame(effects);
}

void NSProFontEffectsBox::positionSliderContainerAbovePanelTableView(appkit::View& container, appkit::TableView* list)
{
    appkit::View* scroll = appkit::FontPanel::enclosingScrollView(list);
    if (!scroll)
        return;
    fnd::Rect frame = container.frame();
    frame.origin.x = scroll->frame().origin.x;
    frame.size.width = scroll->frame().size.width - 1;
    if (&container == blurSliderContainer) {
        frame.origin.x -= 2;
        frame.size.width += 2;
    }
    container.setFrame(frame);
}

void NSProFontEffectsBox::tile()
{
    NSProFontPanel* panel = fontPanel();
    const double H = frame().size.height, W = frame().size.width;
    appkit::View* row[] = { underlineButton, strikeButton, textColorBox, paperColorBox };
    const double gaps[] = { 4, 7, 8 };
    if (underlineButton) {
        const double y = H - underlineButton->frame().size.height;
        double total = gaps[0] + gaps[1] + gaps[2];
        for (appkit::View* part : row)
            total += part ? part->frame().size.width : 0;
        double x = std::floor((W - total) / 2);
        for (size_t i = 0; i < std::size(row); ++i) {
            if (!row[i])
                continue;
            row[i]->setFrameOrigin({ x, y });
            x += row[i]->frame().size.width + (i < std::size(gaps) ? gaps[i] : 0);
        }
        if (shadowEffectToggleButton) {
            const unsigned long mask = window() ? window()->styleMask() : 0;
            shadowEffectToggleButton->setFrameOrigin({ bantek::NSProAppearance::contentMarginsInWindow(mask).left, y });
        }
    }
    const bool hidden = !panel || panel->inHideCollectionsMode;
    for (appkit::View* part : { static_cast<appkit::View*>(opacitySliderContainer), static_cast<appkit::View*>(blurSliderContainer),
             static_cast<appkit::View*>(offsetSliderContainer), static_cast<appkit::View*>(dialBox) })
        if (part)
            part->setHidden(hidden);
    if (!hidden) {
        if (opacitySliderContainer)
            positionSliderContainerAbovePanelTableView(*opacitySliderContainer, panel->collectionList());
        if (panel->isFaceList()) {
            if (blurSliderContainer)
                positionSliderContainerAbovePanelTableView(*blurSliderContainer, panel->familyList);
            if (offsetSliderContainer)
                positionSliderContainerAbovePanelTableView(*offsetSliderContainer, panel->faceList);
        } else if (blurSliderContainer && offsetSliderContainer) {
            const fnd::Rect family = appkit::FontPanel::enclosingScrollView(panel->familyList)
                ? appkit::FontPanel::enclosingScrollView(panel->familyList)->frame()
                : fnd::Rect {};
            const double P = NSProFontPanel::kElementPadding;
            const double b = std::floor((family.size.width - P) / 2);
            fnd::Rect blur = blurSliderContainer->frame(), offset = offsetSliderContainer->frame();
            blurSliderContainer->setFrame(fnd::makeRect(family.origin.x, blur.origin.y, b, blur.size.height));
            offsetSliderContainer->setFrame(fnd::makeRect(family.origin.x + b + P, offset.origin.y, family.size.width - P - b, offset.size.height));
        }
        if (dialBox && panel->sizeField)
            dialBox->setFrameOrigin({ panel->sizeField->frame().origin.x - 1, dialBox->frame().origin.y });
    }
    const double height = hidden ? kEffectsBoxHeightWithoutCollections : kEffectsBoxHeight;
    if (frame().size.height != height) {
        // Only the height changes: the frame-change rule sees the same width.
        fnd::Rect f = frame();
        f.origin.y += f.size.height - height;
        f.size.height = height;
        setFrame(f);
    }
    setNeedsDisplay(true);
}

void NSProFontEffectsBox::drawRect(const fnd::Rect& dirtyRect)
{
    bantek::NSProColor::windowBackgroundColor()->setFill();
    appkit::NSRectFill(dirtyRect);
    const unsigned long mask = window() ? window()->styleMask() : 0;
    const bantek::EdgeMargins m = bantek::NSProAppearance::contentMarginsInWindow(mask);
    bantek::NSProColor::separatorColor()->setFill();
    appkit::NSRectFillUsingOperation(fnd::makeRect(m.left, 0, bounds().size.width - (m.left + m.right), 1), 2);
}

double NSProFontEffectsBox::textFieldFloatValueForSliderFloatValue(NSProFontPanelEffectsBoxSliderContainer& container, double value)
{
    const double scale = &container == offsetSliderContainer ? 200 : &container == blurSliderContainer ? 10 : 100;
    return std::floor(value * scale);
}

double NSProFontEffectsBox::sliderFloatValueForTextFieldFloatValue(NSProFontPanelEffectsBoxSliderContainer& container, double value)
{
    const double scale = &container == offsetSliderContainer ? 200 : &container == blurSliderContainer ? 10 : 100;
    return value / scale;
}

void NSProFontEffectsBox::activatedTextColorWell(NSProFontEffectsColorWell&)
{
    if (appkit::Window* panel = window()) {
        panel->makeKeyWindow();
        panel->makeFirstResponder(this);
    }
    colorState = 0;
}

void NSProFontEffectsBox::activatedPaperColorWell(NSProFontEffectsColorWell&)
{
    if (appkit::Window* panel = window()) {
        panel->makeKeyWindow();
        panel->makeFirstResponder(this);
    }
    colorState = 5;
}

void NSProFontEffectsBox::toggleShadow(fnd::Object* sender)
{
    FontEffectsBox::toggleShadow(sender);
    updateEffectsControlEnabling();
}

void NSProFontEffectsBox::setAttributes(const fnd::Dictionary& attributes, bool isMultiple)
{
    FontEffectsBox::setAttributes(attributes, isMultiple);
    updateEffectsControlEnabling();
    if (auto colour = attributes.objectForKey(fnd::String(appkit::NSForegroundColorAttributeName)).as<appkit::Color>()) {
        if (textColorWell)
            textColorWell->setColor(colour);
        if (paperColorWell)
            paperColorWell->deactivate();
    }
    if (auto colour = attributes.objectForKey(fnd::String(appkit::NSBackgroundColorAttributeName)).as<appkit::Color>())
        if (paperColorWell)
            paperColorWell->setColor(colour);
}

void NSProFontEffectsBox::updateEffectsControlEnabling()
{
    const bool on = shadowToggleButton && shadowToggleButton->state() == 1;
    for (appkit::Control* control : { static_cast<appkit::Control*>(opacitySlider), static_cast<appkit::Control*>(blurSlider),
             static_cast<appkit::Control*>(radiusSlider), static_cast<appkit::Control*>(angleDial) })
        if (control)
            control->setEnabled(on);
    for (NSProFontPanelEffectsBoxSliderContainer* container : { opacitySliderContainer, blurSliderContainer, offsetSliderContainer })
        if (container && container->textField())
            container->textField()->setEnabled(on);
    if (dialBox && dialBox->textField())
        dialBox->textField()->setEnabled(on);
}

NSProFontPanel* NSProFontEffectsBox::fontPanel() const { return dynamic_cast<NSProFontPanel*>(window()); }

} // namespace tenebrel
