// The RAW decode operation's values, defaults, reconstruction options,
// change reports, stored form, summary and copy. The filter chain is in
// DGRawDecodeStage.cpp.

#include "ostrite/pipeline/operations/DGRawDecodeOperation.hpp"

#include "ci/Filter.hpp"
#include "ci/Image.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "iio/ImageIOKeys.hpp"
#include "ostrite/core/io/DGRawMethodVersions.hpp"
#include "ostrite/pipeline/description/DGDescription.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/RawDecodeValues.hpp"

#include <algorithm>
#include <cmath>

namespace {

using namespace dg::rawdetail;

// Each input is exposed in the user's scale, with the default standing in when nothing explicit is
// set. Reads and writes by key therefore go through the same conversions as the named getters and
// setters.
void setUpDGRawDecodeOperationClass(fnd::ClassBuilder<DGRawDecodeOperation>& builder)
{
    builder.property(std::string(kDGOperationRawDecode_InputMethodVersion),
        &DGRawDecodeOperation::inputMethodVersion, &DGRawDecodeOperation::setInputMethodVersion);
    for (size_t i = 0; i < kRawExplicitKeyCount; ++i) {
        // Both closures below capture this view and not a copy of the text, so the key table must
        // outlive the registered class.
        const std::string_view key = kRawExplicitKeys[i];
        builder.info().addProperty(std::string(key),
            fnd::Property {
                [key](const fnd::Object& o) {
                    const auto& self = static_cast<const DGRawDecodeOperation&>(o);
                    // Edge intensity and hue preservation are stored in another scale than they
                    // are shown in. They must go through their own accessors here and in the
                    // setter below; the generic path would expose the stored number.
                    if (key == kDGOperationRawDecode_InputSharpenEdgeIntensity)
                        return self.inputSharpenEdgeIntensity();
                    if (key == kDGOperationRawDecode_InputBoostPreserveHueAmount)
                        return self.inputBoostPreserveHueAmount();
                    // For the remaining keys the stored and the shown scale are the same, so the
                    // explicit value can be returned as it is.
                    fnd::Value value = self.explicitValueForInputKey(key);
                    return value.hasValue() ? value : self.defaultValueForInputKey(key);
                },
                [key](fnd::Object& o, const fnd::Value& v) {
                    auto& self = static_cast<DGRawDecodeOperation&>(o);
                    if (key == kDGOperationRawDecode_InputSharpenEdgeIntensity)
                        self.setInputSharpenEdgeIntensity(v);
                    else if (key == kDGOperationRawDecode_InputBoostPreserveHueAmount)
                        self.setInputBoostPreserveHueAmount(v);
                    else
                        self.setExplicitValueForInputKey(v, key);
                },
                false });
    }
    builder.info().addProperty(std::string(kDGOperationRawDecode_InputRAWDictionary),
        fnd::Property {
            [](const fnd::Object& o) {
                const auto* raw = static_cast<const DGRawDecodeOperation&>(o).inputRAWDictionary();
                // The cast is needed because a Value holds a non-const reference. The dictionary
                // is shared with the caller, not copied, and must not be changed through it.
                return raw ? fnd::Value(fnd::Ref<fnd::Dictionary>::retain(const_cast<fnd::Dictionary*>(raw)))
                           : fnd::Value();
            },
            [](fnd::Object& o, const fnd::Value& v) {
                static_cast<DGRawDecodeOperation&>(o).setInputRAWDictionary(v.asDictionary().get());
            },
            false });
    // Works together with automaticallyNotifiesObserversForKey, which answers false for this key.
    builder.info().addManualNotificationKey(std::string(kDGOperationRawDecode_InputRAWDictionary));
}

// The minimum is 0 for each ranged input; `max` is ignored when `range` is false.
fnd::Value rawDecodeAttr(std::string_view type, std::string_view interface, bool range, double max)
{
    auto d = fnd::Dictionary::createMutable();
    d->setObject(fnd::Value("NSNumber"), fnd::Value(kDGAttributeClass));
    d->setObject(fnd::Value(type), fnd::Value(kDGAttributeType));
    d->setObject(fnd::Value(interface), fnd::Value(kDGAttributeInterfaceType));
    if (range) {
        d->setObject(fnd::Value(0.0), fnd::Value(kDGAttributeMin));
        d->setObject(fnd::Value(max), fnd::Value(kDGAttributeMax));
    }
    return fnd::Value(d);
}

// A number from outside data, or nil.
fnd::Value rawDecodeNumberOrNil(const fnd::Value& value)
{
    // Booleans pass too: they count as numbers here, which is why setInputMethodVersion has to
    // exclude them separately.
    return value.isNumber() ? value : fnd::Value();
}

// Formats a strings-table text with %@ (or %1$@, %2$@) placeholders and %%;
// any other directive stays as written (the text is a resource, not a
// format the C library should read).
fnd::String rawDecodeFormatSummary(
    std::string_view format, const fnd::String& first, const fnd::String& second)
{
    std::string out;
    // Counts only the unnumbered %@ placeholders; %1$@ and %2$@ do not advance it.
    int next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // A % that ends the text has no directive after it and is copied as it is.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (format[i + 1] == '@') {
            // The first %@ takes `first` and each later one takes `second`. Inserted text goes
            // straight to the output and is not scanned again, so a % inside a camera model stays
            // literal.
            out += (next++ == 0 ? first : second).utf8();
            ++i;
        } else if (i + 3 < format.size() && (format[i + 1] == '1' || format[i + 1] == '2')
            && format[i + 2] == '$' && format[i + 3] == '@') {
            out += (format[i + 1] == '1' ? first : second).utf8();
            // Three steps here and one from the loop pass the four characters of "%2$@". A table
            // text can thus swap the order: "%2$@ (%1$@)" puts the second text before the first.
            i += 3;
        } else {
            // Only the % is copied; the characters after it take their own turns, so "%d" comes
            // out as "%d".
            out += format[i];
        }
    }
    return fnd::String(out);
}

} // namespace

FND_DEFINE_CLASS(DGRawDecodeOperation, setUpDGRawDecodeOperationClass)

namespace dg::rawdetail {

// Returns the table position, which is also the position in explicit_. For an unknown key it
// returns kRawExplicitKeyCount, so callers must compare with that count before they index.
size_t rawExplicitIndex(std::string_view key) noexcept
{
    for (size_t i = 0; i < kRawExplicitKeyCount; ++i)
        if (kRawExplicitKeys[i] == key)
            return i;
    return kRawExplicitKeyCount;
}

// Numbers are cut toward zero (2.9 gives 2). Strings are read as optional blanks, an optional sign
// and leading digits, stopping at the first other character: "2.dng" gives 2, and text without
// leading digits gives 0.
int64_t rawMethodVersionInteger(const fnd::Value& version) noexcept
{
    if (version.isNumber()) {
        const double d = version.doubleValue();
        // NaN and the infinities are turned away before the cast, because converting NaN to an
        // integer is undefined.
        if (!std::isfinite(d))
            return 0;
        // The clamp keeps the cast within the range of int64_t; a larger double would make it
        // undefined.
        return static_cast<int64_t>(std::clamp(d, -1e9, 1e9));
    }
    if (!version.isString())
        return 0;
    const std::string_view text = version.asString().utf8();
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    // The cap is applied after each digit, so the next product stays near ten billion and a long
    // run of digits cannot overflow.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), 1000000000);
    return negative ? -value : value;
}

} // namespace dg::rawdetail

DGRawDecodeOperation::DGRawDecodeOperation() = default;

fnd::Ref<DGRawDecodeOperation> DGRawDecodeOperation::create()
{
    auto operation = fnd::make<DGRawDecodeOperation>();
    operation->init();
    return operation;
}

bool DGRawDecodeOperation::init()
{
    setDefaults();
    return true;
}

std::vector<fnd::String> DGRawDecodeOperation::inputKeys() const
{
    // The method version is added by hand because it lives in methodVersion_ and not in the
    // explicit value table.
    std::vector<fnd::String> keys { fnd::String(kDGOperationRawDecode_InputMethodVersion) };
    for (std::string_view key : kRawExplicitKeys)
        keys.emplace_back(key);
    return keys;
}

fnd::Ref<fnd::Dictionary> DGRawDecodeOperation::attributes() const
{
    // The lambda runs once, for the first caller, and uses `this` only to look up the display
    // name. Later calls, from other operations too, get that same dictionary, so it must be
    // treated as read-only.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        auto d = fnd::Dictionary::createMutable();
        d->setObject(fnd::Value(kDGOperationClassName_RawDecode), fnd::Value(kDGOperationClassName));
        d->setObject(fnd::Value(kDGOperationIdentifier_RawDecode), fnd::Value(kDGOperationIdentifier));
        d->setObject(fnd::Value(localizedStringFor(kDGOperationClassName_RawDecode)),
            fnd::Value(kDGOperationDisplayName));
        const auto boolean = kDGAttributeTypeBoolean;
        const auto scalar = kDGAttributeTypeScalar;
        const struct {
            std::string_view key, type, interface;
            double max;
        } rows[] = {
            { kDGOperationRawDecode_InputSharpenEnabled, boolean, kDGInterfaceCheckbox, 0 },
            { kDGOperationRawDecode_InputSharpenIntensity, scalar, kDGInterfaceSlider, 1 },
            { kDGOperationRawDecode_InputSharpenEdgeIntensity, scalar, kDGInterfaceSlider, 1 },
            { kDGOperationRawDecode_InputChromaBlurEnabled, boolean, kDGInterfaceCheckbox, 0 },
            { kDGOperationRawDecode_InputChromaBlurRadius, scalar, kDGInterfaceSlider, 1 },
            { kDGOperationRawDecode_InputChromaBlurMoireAmount, kDGAttributeTypeInteger,
                kDGInterfaceSlider, 1 },
            { kDGOperationRawDecode_InputChromaBlurMoireSize, scalar, kDGInterfaceSlider, 25 },
            { kDGOperationRawDecode_InputBoostAmount, scalar, kDGInterfaceSlider, 1 },
            { kDGOperationRawDecode_InputBoostPreserveHueAmount, scalar, kDGInterfaceSlider, 1 },
            { kDGOperationRawDecode_InputNoiseTransitionEnabled, boolean, kDGInterfaceCheckbox, 0 },
            { kDGOperationRawDecode_InputNoiseReductionAmount, scalar, kDGInterfaceSlider, 1 },
        };
        // Boolean rows get no range, so their maximum of 0 is just a filler.
        for (const auto& row : rows)
            d->setObject(rawDecodeAttr(row.type, row.interface, row.type != boolean, row.max),
                fnd::Value(row.key));
        return fnd::Ref<fnd::Dictionary>(d);
    }();
    return all;
}

// setValue asks this as well, so a new RAW dictionary set by key sends no report to the
// description.
bool DGRawDecodeOperation::automaticallyNotifiesObserversForKey(std::string_view key) const
{
    if (key == kDGOperationRawDecode_InputRAWDictionary)
        return false;
    return DGOperation::automaticallyNotifiesObserversForKey(key);
}

fnd::Ref<ci::Image> DGRawDecodeOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    return image;
}

// ---- values ---------------------------------------------------------------

void DGRawDecodeOperation::setInputMethodVersion(const fnd::Value& version)
{
    if (!version.hasValue()) {
        methodVersion_ = fnd::Value();
        return;
    }
    // A boolean is a number to Value but makes no sense as a version, so it is refused. A refused
    // value leaves the earlier version in place.
    if (!version.isString() && !(version.isNumber() && !version.isBool())) {
        fnd::log("DGRawDecodeOperation: method version %@ is neither a string nor a number; ignored",
            version);
        return;
    }
    methodVersion_ = version;
}

int64_t DGRawDecodeOperation::methodVersionNumber() const
{
    return rawMethodVersionInteger(methodVersion_);
}

fnd::Value DGRawDecodeOperation::explicitValueForInputKey(std::string_view key) const
{
    const size_t index = rawExplicitIndex(key);
    return index < kRawExplicitKeyCount ? explicit_[index] : fnd::Value();
}

// No conversion happens here: a caller holding a user's value for edge intensity or hue
// preservation must use the dedicated setter. The write itself sends no report to the description;
// setValue does that for changes made by key.
void DGRawDecodeOperation::setExplicitValueForInputKey(const fnd::Value& value, std::string_view key)
{
    const size_t index = rawExplicitIndex(key);
    // An unknown key is dropped without a log entry, unlike a value of the wrong type.
    if (index >= kRawExplicitKeyCount)
        return;
    if (!value.hasValue()) {
        explicit_[index] = fnd::Value();
        return;
    }
    // NaN is refused along with non-numbers, and the earlier explicit value stays.
    if (!value.isNumber() || std::isnan(value.doubleValue())) {
        fnd::log("DGRawDecodeOperation: \"%s\" needs a number, not %@; ignored", key, value);
        return;
    }
    explicit_[index] = value;
}

// `index` must be below kRawExplicitKeyCount; it is not checked. The result is unconverted when
// explicit, so only the nine inputs whose stored and shown scales agree may use this.
fnd::Value DGRawDecodeOperation::explicitOrDefault(size_t index) const
{
    const fnd::Value& value = explicit_[index];
    return value.hasValue() ? value : defaultValueForInputKey(kRawExplicitKeys[index]);
}

fnd::Value DGRawDecodeOperation::inputBoostAmount() const { return explicitOrDefault(kRawBoostAmount); }
fnd::Value DGRawDecodeOperation::inputSharpenEnabled() const
{
    return explicitOrDefault(kRawSharpenEnabled);
}
fnd::Value DGRawDecodeOperation::inputSharpenIntensity() const
{
    return explicitOrDefault(kRawSharpenIntensity);
}
fnd::Value DGRawDecodeOperation::inputChromaBlurEnabled() const
{
    return explicitOrDefault(kRawChromaBlurEnabled);
}
fnd::Value DGRawDecodeOperation::inputChromaBlurRadius() const
{
    return explicitOrDefault(kRawChromaBlurRadius);
}
fnd::Value DGRawDecodeOperation::inputNoiseTransitionEnabled() const
{
    return explicitOrDefault(kRawNoiseTransitionEnabled);
}
fnd::Value DGRawDecodeOperation::inputChromaBlurMoireAmount() const
{
    return explicitOrDefault(kRawChromaBlurMoireAmount);
}
fnd::Value DGRawDecodeOperation::inputChromaBlurMoireSize() const
{
    return explicitOrDefault(kRawChromaBlurMoireSize);
}
fnd::Value DGRawDecodeOperation::inputNoiseReductionAmount() const
{
    return explicitOrDefault(kRawNoiseReductionAmount);
}

fnd::Value DGRawDecodeOperation::inputSharpenEdgeIntensity() const
{
    const fnd::Value& stored = explicit_[kRawSharpenEdgeIntensity];
    // With the stored form user × 1.4 + 1.6, a user's 0.5 is kept as 2.3 and is shown here as 0.5
    // again.
    if (stored.hasValue())
        return fnd::Value(rawEdgeIntensityShown(stored.doubleValue()));
    // The default already comes back in the user's scale, so it must not be converted a second
    // time.
    return defaultValueForInputKey(kDGOperationRawDecode_InputSharpenEdgeIntensity);
}

void DGRawDecodeOperation::setInputSharpenEdgeIntensity(const fnd::Value& value)
{
    // Only numbers can be converted. Anything else goes on unchanged, so that an empty value
    // unsets the input and a wrong type is logged and ignored there.
    if (value.isNumber())
        setExplicitValueForInputKey(fnd::Value(rawEdgeIntensityStored(value.doubleValue())),
            kDGOperationRawDecode_InputSharpenEdgeIntensity);
    else
        setExplicitValueForInputKey(value, kDGOperationRawDecode_InputSharpenEdgeIntensity);
}

fnd::Value DGRawDecodeOperation::inputBoostPreserveHueAmount() const
{
    const fnd::Value& stored = explicit_[kRawBoostPreserveHueAmount];
    // One minus the value is its own inverse: a user's 0.25 is stored as 0.75 and read back as
    // 0.25.
    if (stored.hasValue())
        return fnd::Value(1.0 - stored.doubleValue());
    fnd::Value fallback = defaultValueForInputKey(kDGOperationRawDecode_InputBoostPreserveHueAmount);
    // This getter answers 0 when the RAW dictionary gives no amount, while defaultValueForInputKey
    // answers nil for the same case.
    return fallback.isNumber() ? fallback : fnd::Value(0.0);
}

void DGRawDecodeOperation::setInputBoostPreserveHueAmount(const fnd::Value& value)
{
    // NaN stays NaN through the subtraction, so setExplicitValueForInputKey still refuses it.
    if (value.isNumber())
        setExplicitValueForInputKey(fnd::Value(1.0 - value.doubleValue()),
            kDGOperationRawDecode_InputBoostPreserveHueAmount);
    else
        setExplicitValueForInputKey(value, kDGOperationRawDecode_InputBoostPreserveHueAmount);
}

// ---- defaults ---------------------------------------------------------------

fnd::Value DGRawDecodeOperation::reconstructionOption(std::string_view key) const
{
    return options_ ? rawDecodeNumberOrNil(options_->objectForKey(fnd::Value(key))) : fnd::Value();
}

fnd::Value DGRawDecodeOperation::rawNumber(std::string_view key) const
{
    return rawDictionary_ ? rawDecodeNumberOrNil(rawDictionary_->objectForKey(fnd::Value(key)))
                          : fnd::Value();
}

// Answers in the user's scale. The two boost inputs follow the RAW dictionary, while the others
// follow the reconstruction options, so a default can change whenever either of them is replaced.
fnd::Value DGRawDecodeOperation::defaultValueForInputKey(std::string_view key) const
{
    // The version serves as its own default, so comparing the two can never show a difference.
    if (key == kDGOperationRawDecode_InputMethodVersion)
        return methodVersion_;
    if (key == kDGOperationRawDecode_InputBoostAmount)
        return rawNumber("bamt");
    if (key == kDGOperationRawDecode_InputBoostPreserveHueAmount) {
        fnd::Value hue = rawNumber("bphamt");
        // The dictionary holds the inverted amount: 0.7 there is a user's 0.3.
        return hue.hasValue() ? fnd::Value(1.0 - hue.doubleValue()) : fnd::Value();
    }
    // Handled ahead of the table lookup below, which would return the option in the decoder's
    // scale.
    if (key == kDGOperationRawDecode_InputSharpenEdgeIntensity) {
        fnd::Value edge = reconstructionOption(iio::kCGImageSourceSharpenEdgeIntensity);
        return edge.hasValue() ? fnd::Value(rawEdgeIntensityShown(edge.doubleValue())) : fnd::Value();
    }
    const size_t index = rawExplicitIndex(key);
    // An empty entry in the option table marks an input that has no option to follow; its default
    // is nil.
    if (index < kRawExplicitKeyCount && !kRawOptionKeys[index].empty())
        return reconstructionOption(kRawOptionKeys[index]);
    return fnd::Value();
}

bool DGRawDecodeOperation::isDefault() const
{
    // With nothing explicit set, each input follows its default by definition, so no comparison is
    // needed. Explicit values that happen to equal their defaults are left to the base class to
    // judge.
    if (std::none_of(explicit_.begin(), explicit_.end(),
            [](const fnd::Value& v) { return v.hasValue(); }))
        return true;
    return DGOperation::isDefault();
}

// ---- reconstruction options -------------------------------------------------

fnd::Ref<fnd::Dictionary> DGRawDecodeOperation::currentRAWReconstructionOptions() const
{
    if (!options_)
        return nullptr;
    auto result = fnd::Dictionary::createMutable();
    // Copies the stored value without conversion, since edge intensity is already kept in the
    // decoder's scale (2.3 for a user's 0.5). Unset inputs are left out of the result, which
    // leaves them to the decoder.
    auto copyValue = [&](size_t index, std::string_view optionKey) {
        if (explicit_[index].hasValue())
            result->setObject(explicit_[index], fnd::Value(optionKey));
    };
    const int64_t version = methodVersionNumber();
    // Version 1 takes the on/off switches and the blur radius; the other versions take the moiré
    // settings instead. An unset version counts as 0 and so goes to the second branch.
    if (version == 1) {
        copyValue(kRawSharpenEnabled, iio::kCGImageSourceSharpenEnabled);
        copyValue(kRawSharpenEdgeIntensity, iio::kCGImageSourceSharpenEdgeIntensity);
        copyValue(kRawSharpenIntensity, iio::kCGImageSourceSharpenIntensity);
        copyValue(kRawChromaBlurEnabled, iio::kCGImageSourceChromaBlurEnabled);
        copyValue(kRawChromaBlurRadius, iio::kCGImageSourceChromaBlurRadius);
        copyValue(kRawNoiseTransitionEnabled, iio::kCGImageSourceNoiseTransitionEnabled);
    } else {
        copyValue(kRawSharpenEdgeIntensity, iio::kCGImageSourceSharpenEdgeIntensity);
        copyValue(kRawSharpenIntensity, iio::kCGImageSourceSharpenIntensity);
        copyValue(kRawChromaBlurMoireAmount, iio::kCGImageSourceChromaBlurMoireAmount);
        copyValue(kRawChromaBlurMoireSize, iio::kCGImageSourceChromaBlurMoireSize);
        copyValue(kRawNoiseTransitionEnabled, iio::kCGImageSourceNoiseTransitionEnabled);
        // The test is for exactly 3, so an explicit noise reduction amount is left out for every
        // other version.
        if (version == 3)
            copyValue(kRawNoiseReductionAmount, iio::kCGImageSourceNoiseReductionAmount);
    }
    // Read from the result and not from options_, so only an explicit "off" counts. A 0 that
    // merely comes from the options handed in does not add the two entries below.
    fnd::Value transition
        = result->objectForKey(fnd::Value(iio::kCGImageSourceNoiseTransitionEnabled));
    if (transition.isNumber() && transition.integerValue() == 0) {
        result->setObject(fnd::Value(0.0), fnd::Value(iio::kCGImageSourceBoostLuminanceAmount));
        result->setObject(fnd::Value(0.0), fnd::Value(iio::kCGImageSourceShadowDesaturateAmount));
    }
    return result;
}

void DGRawDecodeOperation::setInputRAWReconstructionOptions(const fnd::Dictionary* options)
{
    // The flag is saved and later put back, not simply switched on, so a caller that had already
    // silenced reports keeps them silenced.
    const bool notify = notifyDescriptionChanged();
    setNotifyDescriptionChanged(false);
    // Only inputs without an explicit value change their shown value with the options. The list is
    // built once, before the swap, so that each willChange call has its matching didChange call.
    std::vector<std::string_view> following;
    for (size_t index : kRawReconstructionDerived)
        if (!explicit_[index].hasValue())
            following.push_back(kRawExplicitKeys[index]);
    for (std::string_view key : following)
        willChangeValueForKey(key);
    // The swap must sit between the two loops, so that observers can read the old values before it
    // and the new ones after it. The copy keeps later edits to the caller's dictionary out.
    options_ = options ? fnd::dynamicRefCast<fnd::Dictionary>(options->mutableCopy()) : nullptr;
    for (std::string_view key : following)
        didChangeValueForKey(key);
    setNotifyDescriptionChanged(notify);
}

// Answers true for any key other than the two boost keys, even one that is no input.
// reportChangeForKey therefore checks for an input key first.
bool DGRawDecodeOperation::_keyRequiresRAWReconstruction(std::string_view key)
{
    return key != kDGOperationRawDecode_InputBoostAmount
        && key != kDGOperationRawDecode_InputBoostPreserveHueAmount;
}

// ---- change reports -----------------------------------------------------------

void DGRawDecodeOperation::reportChangeForKey(std::string_view key)
{
    DGDescription* description = renderDescription();
    if (!notifyDescriptionChanged() || !description)
        return;
    // While the operation is off, its settings do not affect the image, so only the switch itself
    // is reported. Switching off still gets through, although isEnabled() is already false by
    // then.
    if (!isEnabled() && key != kDGOperationEnabledKey)
        return;
    const bool isInputKey = key == kDGOperationRawDecode_InputMethodVersion
        || rawExplicitIndex(key) < kRawExplicitKeyCount;
    // The second argument asks for a new RAW reconstruction. Sharpening passes true, the boost
    // amount false, the enabled key true, and a key that is neither an input nor the switch false.
    if (isInputKey && _keyRequiresRAWReconstruction(key))
        description->operationChanged(this, true);
    else
        description->operationChanged(this, key == kDGOperationEnabledKey);
}

void DGRawDecodeOperation::setValue(const fnd::Value& value, std::string_view key)
{
    // The value is stored before the report, so the description finds the new setting when it
    // reacts.
    fnd::Object::setValue(value, key);
    if (automaticallyNotifiesObserversForKey(key))
        reportChangeForKey(key);
}

void DGRawDecodeOperation::setEnabled(bool enabled)
{
    // Setting the same state again causes neither a notice nor a reconstruction.
    if (enabled == isEnabled())
        return;
    // The base announces "enabled" to observers; the report to the
    // description is this operation's own (it asks for a reconstruction).
    const bool notify = notifyDescriptionChanged();
    setNotifyDescriptionChanged(false);
    DGOperation::setEnabled(enabled);
    // The flag must be restored before the report, because reportChangeForKey returns at once
    // while it is off.
    setNotifyDescriptionChanged(notify);
    reportChangeForKey(kDGOperationEnabledKey);
}

// ---- stored form ---------------------------------------------------------------

void DGRawDecodeOperation::applySettingsDictionary(const fnd::Dictionary* dictionary)
{
    if (!dictionary)
        return;
    // The local reference keeps a converted dictionary alive while the base class reads it.
    fnd::Ref<fnd::Dictionary> upgraded = upgradeSettingsDictionary(dictionary);
    DGOperation::applySettingsDictionary(upgraded.get());
}

void DGRawDecodeOperation::applyArchiveDictionary(const fnd::Dictionary* dictionary)
{
    // Archives take the same path, so legacy archives are converted too.
    applySettingsDictionary(dictionary);
}

fnd::Ref<fnd::Dictionary> DGRawDecodeOperation::upgradeSettingsDictionary(
    const fnd::Dictionary* dictionary)
{
    if (!dictionary)
        return nullptr;
    // The mere presence of the identifier marks the current form; its value is not compared. The
    // same object is returned, not a copy.
    if (dictionary->containsKey(fnd::Value(kDGOperationIdentifier)))
        return fnd::Ref<fnd::Dictionary>::retain(const_cast<fnd::Dictionary*>(dictionary));
    fnd::Ref<fnd::Dictionary> rawOptions
        = dictionary->objectForKey(fnd::Value(kDGRawDecodeLegacyRawOptionsKey)).asDictionary();
    // Null RAW options are accepted here and give a settings dictionary with empty inputs.
    return settingsDictionaryForLumetra2RawOptions(rawOptions.get());
}

fnd::Ref<fnd::Dictionary> DGRawDecodeOperation::settingsDictionaryForLumetra2RawOptions(
    const fnd::Dictionary* rawOptions)
{
    // The result carries the identifier, so passing it through upgradeSettingsDictionary again
    // returns it unchanged.
    return fnd::Dictionary::create({
        { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_RawDecode) },
        { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_RawDecode) },
        { fnd::Value(kDGOperationInputKeysKey), fnd::Value(upgradeRawOptionsDictionary(rawOptions)) },
    });
}

fnd::Ref<fnd::Dictionary> DGRawDecodeOperation::upgradeRawOptionsDictionary(
    const fnd::Dictionary* rawOptions)
{
    auto inputs = fnd::Dictionary::createMutable(rawOptions ? rawOptions->count() : 0);
    if (!rawOptions)
        return inputs;
    // The table decides what survives: options without a row are dropped, and rows without a value
    // add no input, which leaves that input unset.
    for (const RawLegacyOption& row : kRawLegacyOptions) {
        fnd::Value value = rawOptions->objectForKey(fnd::Value(row.source));
        if (!value.hasValue())
            continue;
        if (row.conversion != RawLegacyConversion::AsIs) {
            // A conversion needs a number: anything else is taken as absent.
            if (!value.isNumber())
                continue;
            const double v = value.doubleValue();
            // The results are in the user's scale, as the keyed setters expect: a OneMinus value
            // of 0.7 becomes 0.3, and an edge intensity of 2.3 becomes 0.5.
            value = fnd::Value(row.conversion == RawLegacyConversion::OneMinus
                    ? 1.0 - v
                    : rawEdgeIntensityShown(v));
        }
        inputs->setObject(value, fnd::Value(row.input));
    }
    return inputs;
}

// ---- summary ---------------------------------------------------------------------

fnd::String DGRawDecodeOperation::summary() const { return summaryWithCameraModel(fnd::String()); }

fnd::String DGRawDecodeOperation::summaryWithCameraModel(const fnd::String& cameraModel) const
{
    // A numeric version is turned into text first, so a version stored as a number and one stored
    // as a string reach the display function in the same form.
    const fnd::Value version = methodVersion_.isNumber()
        ? fnd::Value(methodVersion_.stringValue())
        : methodVersion_;
    const fnd::String versionText = DGDisplayStringForMethodVersion(version);
    const bool defaults = isDefault();
    const char* key = cameraModel.isEmpty()
        ? (defaults ? "rawDecodeSummaryDefaultSettings" : "rawDecodeSummaryCustomSettings")
        : (defaults ? "rawDecodeSummaryDefaultSettingsForCamera"
                    : "rawDecodeSummaryCustomSettingsForCamera");
    fnd::Ref<fnd::Bundle> bundle = fnd::Bundle::bundleForClass(objectClass());
    if (!bundle)
        return fnd::String();
    // A marker that no real table text would equal. It tells a missing entry from a present one,
    // and a missing entry gives an empty summary instead of a bare key.
    static const fnd::String missing("\x01");
    fnd::String format = bundle->localizedStringForKey(key, missing, _stringsTableName());
    if (format == missing)
        return fnd::String();
    // The version text is always the first argument and the camera model the second; table texts
    // must number their placeholders to show them in another order.
    return rawDecodeFormatSummary(format.utf8(), versionText, cameraModel);
}

// ---- copy ----------------------------------------------------------------------------

fnd::Ref<fnd::Object> DGRawDecodeOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGRawDecodeOperation>(DGOperation::copy());
    if (!copied)
        return nullptr;
    // The base copied the shown values; the copy holds the explicit ones.
    copied->methodVersion_ = methodVersion_;
    // The RAW dictionary is shared because it is never changed, while the options and the filters
    // below get copies of their own.
    copied->rawDictionary_ = rawDictionary_;
    // Without this, inputs left unset in the original would be explicit in the copy, and would no
    // longer follow a new RAW dictionary or new options.
    copied->explicit_ = explicit_;
    copied->options_
        = options_ ? fnd::dynamicRefCast<fnd::Dictionary>(options_->mutableCopy()) : nullptr;
    copied->xWhiteBalance_ = xWhiteBalance_;
    copied->yWhiteBalance_ = yWhiteBalance_;
    copied->defaultExposureBias_ = defaultExposureBias_;
    for (size_t slot = 0; slot < kSlotCount; ++slot)
        copied->slots_[slot]
            = slots_[slot] ? fnd::dynamicRefCast<ci::Filter>(slots_[slot]->copy()) : nullptr;
    // The chain is rebuilt from nothing so that it refers to the copy's own filters and not to
    // those of the original.
    copied->chain_.clear();
    for (const fnd::Ref<ci::Filter>& filter : chain_) {
        fnd::Ref<ci::Filter> entry;
        // A chain entry that is also a slot filter must be the very object in the copy's slot, or
        // settings made through the slot would miss the chain. The search runs from slot 8 down to
        // 0, so the highest match wins; the decrement inside the test keeps the unsigned index
        // from wrapping in the body.
        for (size_t slot = kSlotCount; slot-- > 0;)
            if (slots_[slot] == filter) {
                entry = copied->slots_[slot];
                break;
            }
        // Reached for a filter that sits in no slot, or whose slot copy came out null.
        if (!entry)
            entry = fnd::dynamicRefCast<ci::Filter>(filter->copy());
        // An entry that cannot be copied is left out, which makes the chain shorter but keeps the
        // running order of the rest.
        if (entry)
            copied->chain_.push_back(entry);
    }
    return copied;
}
