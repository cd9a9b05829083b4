// The monochrome channel mixer.

#include "ostrite/pipeline/operations/color/DGMonochromeMixerOperation.hpp"

#include "appkit/Color.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/NumberFormatter.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGNumberAttributes.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

#include <cmath>

namespace {

// Percent of red, green and blue for the presets 0 to 5; custom has no row.
constexpr float kMixerPresets[6][3] = {
    { 29.9f, 58.7f, 11.4f },
    { 100.0f, 0.0f, 0.0f },
    { 50.0f, 50.0f, 0.0f },
    { 33.7f, 66.3f, 0.0f },
    { 0.0f, 100.0f, 0.0f },
    { 0.0f, 0.0f, 100.0f },
};

// Indexed by channel: 0 red, 1 green, 2 blue. The order must match the columns of kMixerPresets
// and the elements of weights_, since one channel number is used for all three.
constexpr std::string_view kMixerValueKeys[3] = { kDGOperationMonochromeMixer_InputRValue,
    kDGOperationMonochromeMixer_InputGValue, kDGOperationMonochromeMixer_InputBValue };

// The three value setters all lead to setChannelValue(), so a write by key can also turn the type
// to custom.
void setUpDGMonochromeMixerOperationClass(fnd::ClassBuilder<DGMonochromeMixerOperation>& builder)
{
    using Op = DGMonochromeMixerOperation;
    builder.property(std::string(kDGOperationMonochromeMixer_InputType), &Op::inputType, &Op::setInputType)
        .property(std::string(kDGOperationMonochromeMixer_InputRValue), &Op::inputRValue, &Op::setInputRValue)
        .property(std::string(kDGOperationMonochromeMixer_InputGValue), &Op::inputGValue, &Op::setInputGValue)
        .property(std::string(kDGOperationMonochromeMixer_InputBValue), &Op::inputBValue, &Op::setInputBValue);
}

// The percent style multiplies by 100 by default, which would show 29.9 as 2990%; the multiplier
// of 1 prevents that.
fnd::Ref<fnd::NumberFormatter> mixerPercentFormatter()
{
    auto formatter = fnd::NumberFormatter::create();
    formatter->setNumberStyle(fnd::NumberFormatterStyle::Percent);
    formatter->setMultiplier(1); // the values are percentages already
    return formatter;
}

// The default comes from row 0 of the presets, so the advertised defaults agree with what
// setDefaults() selects: 29.9, 58.7 and 11.4. The slider runs from grey to the pure channel
// colour; channel 1 gives r = 0, g = 1, b = 0.
fnd::Value mixerValueAttributes(int channel, const fnd::Ref<fnd::NumberFormatter>& formatter)
{
    const double r = channel == 0, g = channel == 1, b = channel == 2;
    return dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeScalar) },
        { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceSlider) },
        { kDGAttributeDefault, fnd::Value(static_cast<double>(kMixerPresets[0][channel])) },
        { kDGAttributeIdentity, fnd::Value(0.0) }, { kDGAttributeMin, fnd::Value(-100.0) },
        { kDGAttributeMax, fnd::Value(200.0) }, { kDGAttributeSliderMax, fnd::Value(100.0) },
        { kDGAttributeSliderMinColor, fnd::Value(appkit::Color::colorWithCalibratedWhite(0.5, 1)) },
        { kDGAttributeSliderMaxColor, fnd::Value(appkit::Color::colorWithCalibratedRed(r, g, b, 1)) },
        { kDGAttributeFormatter, fnd::Value(formatter) } });
}

} // namespace

FND_DEFINE_CLASS(DGMonochromeMixerOperation, setUpDGMonochromeMixerOperationClass)

DGMonochromeMixerOperation::DGMonochromeMixerOperation()
{
    filter_ = ci::filterWithName("CIColorMatrix");
    if (filter_)
        filter_->setDefaults();
}

fnd::Ref<DGMonochromeMixerOperation> DGMonochromeMixerOperation::create()
{
    auto operation = fnd::make<DGMonochromeMixerOperation>();
    operation->init();
    return operation;
}

bool DGMonochromeMixerOperation::init()
{
    // Goes to this class's override, which selects preset 0 and keeps the enabled state.
    setDefaults();
    return filter_ != nullptr;
}

fnd::Ref<fnd::Dictionary> DGMonochromeMixerOperation::attributes() const
{
    // One dictionary, and within it one formatter for the three channels, is built on the first
    // call and shared by all instances.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        const fnd::Ref<fnd::NumberFormatter> formatter = mixerPercentFormatter();
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_MonochromeMixer) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_MonochromeMixer) },
            { fnd::Value(kDGOperationDisplayName),
                fnd::Value(localizedStringFor(kDGOperationClassName_MonochromeMixer)) },
            { fnd::Value(kDGOperationMonochromeMixer_InputType),
                dgNumberAttributes({ { kDGAttributeType, fnd::Value(kDGAttributeTypeInteger) },
                    { kDGAttributeInterfaceType, fnd::Value(kDGInterfaceMenu) },
                    { kDGAttributeDefault, fnd::Value(0) }, { kDGAttributeIdentity, fnd::Value(0) },
                    { kDGAttributeHidden, fnd::Value(true) },
                    { kDGAttributeMenuLabelKeys,
                        fnd::Value(fnd::Array::create({ fnd::Value("monochromeMenuItem"),
                            fnd::Value("monochromeRedMenuItem"), fnd::Value("monochromeOrangeMenuItem"),
                            fnd::Value("monochromeYellowMenuItem"), fnd::Value("monochromeGreenMenuItem"),
                            fnd::Value("monochromeBlueMenuItem"), fnd::Value("monochromeCustomMenuItem") })) } }) },
            { fnd::Value(kDGOperationMonochromeMixer_InputRValue), mixerValueAttributes(0, formatter) },
            { fnd::Value(kDGOperationMonochromeMixer_InputGValue), mixerValueAttributes(1, formatter) },
            { fnd::Value(kDGOperationMonochromeMixer_InputBValue), mixerValueAttributes(2, formatter) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGMonochromeMixerOperation::inputKeys() const
{
    return { fnd::String(kDGOperationMonochromeMixer_InputType), fnd::String(kDGOperationMonochromeMixer_InputRValue),
        fnd::String(kDGOperationMonochromeMixer_InputGValue), fnd::String(kDGOperationMonochromeMixer_InputBValue) };
}

// Stores one channel and keeps the type truthful. The value is compared with the current type's
// preset only: with type 3, a green of 66.3 keeps the type, while 60 turns it to 6 even if another
// preset would fit. The other two weights stay as they are.
void DGMonochromeMixerOperation::setChannelValue(int channel, float value)
{
    // Tested first, so a rejected value changes neither the type nor the weight.
    if (!std::isfinite(value))
        return;
    // The type test must come first: the table has rows 0 to 5 only, and custom would index past
    // its end. Exact comparison works for presets because setInputType() sends the very floats of
    // the table.
    const bool matchesPreset = type_ < kDGMonochromeMixerCustomType && value == kMixerPresets[type_][channel];
    if (!matchesPreset && type_ != kDGMonochromeMixerCustomType) {
        // The type changes here as a side effect of another input, so it is announced by hand for
        // those observing "inputType".
        willChangeValueForKey(kDGOperationMonochromeMixer_InputType);
        type_ = kDGMonochromeMixerCustomType;
        didChangeValueForKey(kDGOperationMonochromeMixer_InputType);
    }
    // Percent to fraction: 29.9 is kept as about 0.299, and the getters multiply by 100 again.
    weights_[channel] = value / 100.0f;
}

// Choosing custom only changes the type; the weights in force remain as the starting point for
// edits.
void DGMonochromeMixerOperation::setInputType(uint32_t type)
{
    startInteractiveChange();
    // Must be set before the values are sent, since setChannelValue() compares against the row of
    // type_. Going from type 1 to 4 with the old type still in place, red 0 would not match 100
    // and the type would fall to custom. The limit also keeps the row index in range: 9 becomes 6.
    type_ = std::min(type, kDGMonochromeMixerCustomType);
    if (type_ != kDGMonochromeMixerCustomType)
        for (int channel = 0; channel < 3; ++channel)
            setValue(fnd::Value(kMixerPresets[type_][channel]), kMixerValueKeys[channel]);
    endInteractiveChange();
}

void DGMonochromeMixerOperation::setDefaults()
{
    // Read beforehand because the interactive change inside setInputType() enables the operation;
    // the saved state is put back last.
    const bool enabled = isEnabled();
    setInputType(0);
    setEnabled(enabled);
}

fnd::String DGMonochromeMixerOperation::summary() const
{
    // The default preset uses the base's summary; the other types list the three channel values,
    // after the brushing text when there is a mask.
    if (type_ == 0)
        return DGOperation::summary();
    fnd::String text = mask() ? Ostrite::localizedStringForKey(fnd::String(kDGSummaryBrushingKey)) : fnd::String();
    return text
        + summaryForInputKeys({ fnd::String(kDGOperationMonochromeMixer_InputRValue),
            fnd::String(kDGOperationMonochromeMixer_InputGValue), fnd::String(kDGOperationMonochromeMixer_InputBValue) });
}

// Sorts the dictionary by the keys it holds. An identifier marks the current form and wins even if
// "parameterA" is present too; without either key the base takes over as well. Only the
// "parameterA" form is read here, as three fractions.
void DGMonochromeMixerOperation::applySettingsDictionary(const fnd::Dictionary* dictionary)
{
    if (!dictionary)
        return;
    if (dictionary->objectForKey(fnd::Value(kDGOperationIdentifier)).hasValue()) {
        DGUpgradeableOperation::applySettingsDictionary(dictionary);
        return;
    }
    if (!dictionary->objectForKey(fnd::Value("parameterA")).hasValue()) {
        DGUpgradeableOperation::applySettingsDictionary(dictionary); // enabled and the matrix's archive
        return;
    }
    const char* parameters[3] = { "parameterA", "parameterB", "parameterC" };
    // No type is stored in this form, so it follows from the values: each one that differs from
    // the current preset turns the type to custom. Starting at type 0, fractions 1, 0, 0 end as
    // type 6 with 100, 0, 0, not as preset 1.
    for (int channel = 0; channel < 3; ++channel) {
        fnd::Value stored = dictionary->objectForKey(fnd::Value(parameters[channel]));
        // A missing or non-numeric parameter counts as 0, so "parameterA" of 0.5 alone gives 50,
        // 0, 0.
        const float fraction = stored.isNumber() ? stored.floatValue() : 0.0f;
        // Stored weights from outside are held to the inputs' range.
        setValue(fnd::Value(std::clamp(100.0f * fraction, -100.0f, 200.0f)), kMixerValueKeys[channel]);
    }
    fnd::Value enabled = dictionary->objectForKey(fnd::Value(kDGLegacyOperationIsEnabledKey));
    // A missing or non-numeric flag leaves the operation disabled.
    setEnabled(enabled.isNumber() && enabled.boolValue());
}

fnd::Ref<ci::Image> DGMonochromeMixerOperation::processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    if (!filter_)
        return nullptr;
    // The same vector goes into the red, green and blue rows, so all three outputs are equal and
    // the result is grey: pure red under preset 0 becomes about 0.299 in each. Each preset row
    // sums to 100, which keeps white white; custom weights are not normalised and may brighten or
    // darken. The last component is 0, so alpha adds nothing to the mix.
    fnd::Ref<ci::Vector> mix = ci::Vector::vectorWithXYZW(weights_[0], weights_[1], weights_[2], 0);
    for (const char* key : { "inputRVector", "inputGVector", "inputBVector" })
        filter_->setValue(fnd::Value(mix), key);
    return dgImageThroughFilter(filter_.get(), image);
}

fnd::Ref<fnd::Object> DGMonochromeMixerOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGMonochromeMixerOperation>(DGUpgradeableOperation::copy());
    if (!copied)
        return nullptr;
    // Type and weights are copied as fields, past the setters. Sent as percentages, a weight might
    // not come back as exactly the preset's float after dividing and multiplying by 100, and the
    // copy's type would turn to custom.
    copied->type_ = type_;
    std::copy(std::begin(weights_), std::end(weights_), std::begin(copied->weights_));
    copied->filter_ = dgCopiedFilter(filter_);
    copied->setEnabled(isEnabled()); // the copied type's interactive change enabled it
    return copied;
}
