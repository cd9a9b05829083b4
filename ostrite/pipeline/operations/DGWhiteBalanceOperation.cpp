// The white balance operation: temperature and tint, the colour matrix,
// the version-specific defaults and the legacy stored form.

#include "ostrite/pipeline/operations/DGWhiteBalanceOperation.hpp"

#include "ci/Filter.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "ci/Vector.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "ostrite/filters/colormath/DGColorMath.hpp"
#include "ostrite/pipeline/operations/DGCustomViewController.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

#include <cmath>

namespace {

// Turns a temperature and tint into the three colour rows of a CIColorMatrix filter and runs that
// filter on images whose master is not RAW. Both setters store their value, rebuild the matrix and
// then mark the operation as no longer at its defaults. That flag decides whether version-specific
// defaults arriving later replace the current values or are only remembered. Stored settings come
// in through the base class, or through the legacy keys when there is no identifier.
constexpr std::string_view kWhiteBalanceLegacyEnabledKey = "KMImageOperationIsEnabled";
constexpr std::string_view kWhiteBalanceLegacyTempKey = "KMWhiteBalanceTempKey";
constexpr std::string_view kWhiteBalanceLegacyTintKey = "KMWhiteBalanceTintKey";
constexpr std::string_view kWhiteBalanceCustomViewIdentifier = "DGWhiteBalanceCustomView";
constexpr std::string_view kWhiteBalanceControllerClass = "DGWhiteBalanceController";

// Binds the input keys to their getters and setters, so a setValue by key, as in the legacy
// reader, goes through the same finite check and matrix update as a direct call.
void setUpDGWhiteBalanceOperationClass(fnd::ClassBuilder<DGWhiteBalanceOperation>& builder)
{
    builder
        .property(std::string(kDGOperationWhiteBalance_InputTemperature),
            &DGWhiteBalanceOperation::inputTemperature, &DGWhiteBalanceOperation::setInputTemperature)
        .property(std::string(kDGOperationWhiteBalance_InputTint),
            &DGWhiteBalanceOperation::inputTint, &DGWhiteBalanceOperation::setInputTint)
        .property(std::string(kDGOperationWhiteBalance_InputIsDefaults),
            &DGWhiteBalanceOperation::inputIsDefaults, &DGWhiteBalanceOperation::setInputIsDefaults);
}

// One value serves as both default and identity, so the input's neutral setting is the one it
// starts from, such as 5000 for the temperature.
fnd::Value whiteBalanceAttr(std::string_view type, fnd::Value value)
{
    return fnd::Value(fnd::Dictionary::create({
        { fnd::Value(kDGAttributeClass), fnd::Value("NSNumber") },
        { fnd::Value(kDGAttributeType), fnd::Value(type) },
        { fnd::Value(kDGAttributeInterfaceType), fnd::Value(kDGInterfaceCustomView) },
        { fnd::Value(kDGAttributeCustomViewIdentifier), fnd::Value(kWhiteBalanceCustomViewIdentifier) },
        { fnd::Value(kDGAttributeDefault), value },
        { fnd::Value(kDGAttributeIdentity), value },
    }));
}

// A legacy number, or nil (the value then stays as it was).
fnd::Value whiteBalanceLegacyNumber(const fnd::Dictionary& dictionary, std::string_view key)
{
    fnd::Value value = dictionary.objectForKey(fnd::Value(key));
    if (!value.hasValue())
        return value;
    // Infinity and NaN count as unusable here too, so the log line covers them as well as strings
    // and other types. A missing key returns nil above without a log line.
    if (!value.isNumber() || !std::isfinite(value.doubleValue())) {
        fnd::log("DGWhiteBalanceOperation: stored \"%s\" is not a number; skipped", key);
        return fnd::Value();
    }
    return value;
}

} // namespace

FND_DEFINE_CLASS(DGWhiteBalanceOperation, setUpDGWhiteBalanceOperationClass)

DGWhiteBalanceOperation::DGWhiteBalanceOperation()
{
    filter_ = ci::filterWithName("CIColorMatrix");
    if (filter_)
        filter_->setDefaults();
    // Gives the filter a matrix that matches the initial field values, before any setter has run.
    updateFilter();
}

fnd::Ref<DGWhiteBalanceOperation> DGWhiteBalanceOperation::create()
{
    auto operation = fnd::make<DGWhiteBalanceOperation>();
    operation->init();
    return operation;
}

bool DGWhiteBalanceOperation::init()
{
    setDefaults();
    return true;
}

std::vector<fnd::String> DGWhiteBalanceOperation::inputKeys() const
{
    // The flag comes last because the temperature and tint setters turn it to false. Code that
    // sets the inputs in this order therefore ends with the flag's own value.
    return { fnd::String(kDGOperationWhiteBalance_InputTemperature),
        fnd::String(kDGOperationWhiteBalance_InputTint),
        fnd::String(kDGOperationWhiteBalance_InputIsDefaults) };
}

fnd::Ref<fnd::Dictionary> DGWhiteBalanceOperation::attributes() const
{
    // Built once for the process by the first instance asked and shared by all later ones, so the
    // display name keeps the language of that first call.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_WhiteBalance) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_WhiteBalance) },
            { fnd::Value(kDGOperationDisplayName),
                fnd::Value(localizedStringFor(kDGOperationClassName_WhiteBalance)) },
            { fnd::Value(kDGOperationWhiteBalance_InputTemperature),
                whiteBalanceAttr(kDGAttributeTypeInteger, fnd::Value(5000)) },
            { fnd::Value(kDGOperationWhiteBalance_InputTint),
                whiteBalanceAttr(kDGAttributeTypeInteger, fnd::Value(0)) },
            { fnd::Value(kDGOperationWhiteBalance_InputIsDefaults),
                whiteBalanceAttr(kDGAttributeTypeBoolean, fnd::Value(true)) },
        });
    }();
    return all;
}

fnd::String DGWhiteBalanceOperation::localizedStringFor(const fnd::String& key) const
{
    if (fnd::Ref<fnd::Bundle> bundle = fnd::Bundle::mainBundle())
        return bundle->localizedStringForKey(key, fnd::String(), _stringsTableName());
    return key;
}

// The identifier is not looked at: each one leads to the same controller class. The result is null
// as well when the created object is not a DGCustomViewController.
fnd::Ref<DGCustomViewController> DGWhiteBalanceOperation::controllerForCustomViewIdentifier(
    const fnd::String&)
{
    // The controller and its nib are the host's; without its class there is none.
    return fnd::dynamicRefCast<DGCustomViewController>(
        fnd::ClassRegistry::shared().createInstance(kWhiteBalanceControllerClass));
}

void DGWhiteBalanceOperation::setInputTemperature(DGFloat temperature)
{
    // Rejected before anything is stored, so the old temperature, the matrix and the defaults flag
    // all stay as they were.
    if (!std::isfinite(temperature)) {
        fnd::log("DGWhiteBalanceOperation: temperature %g ignored", temperature);
        return;
    }
    temperature_ = temperature;
    updateFilter();
    // Set by key rather than in the field, so the change of the flag goes through the property.
    // Even a temperature equal to the current one clears it.
    setValue(fnd::Value(false), kDGOperationWhiteBalance_InputIsDefaults);
}

void DGWhiteBalanceOperation::setInputTint(DGFloat tint)
{
    if (!std::isfinite(tint)) {
        fnd::log("DGWhiteBalanceOperation: tint %g ignored", tint);
        return;
    }
    tint_ = tint;
    updateFilter();
    setValue(fnd::Value(false), kDGOperationWhiteBalance_InputIsDefaults);
}

void DGWhiteBalanceOperation::setNilValueForKey(std::string_view key)
{
    // Nil for the flag means false. Nil for temperature or tint is dropped, which lets the legacy
    // reader pass on a missing number without changing the value.
    if (key == kDGOperationWhiteBalance_InputIsDefaults)
        setValue(fnd::Value(false), key);
}

void DGWhiteBalanceOperation::updateFilter()
{
    if (!filter_)
        return;
    DGFloat m[9] = {};
    tempTint_to_matrix(temperature_, tint_, m);
    // Each row of the matrix gives one output channel as a weighted sum of red, green and blue.
    // The fourth weight is 0, so alpha adds nothing to the colours; the filter's alpha and bias
    // vectors keep their defaults.
    filter_->setValue(fnd::Value(ci::Vector::vectorWithXYZW(m[0], m[1], m[2], 0)), "inputRVector");
    filter_->setValue(fnd::Value(ci::Vector::vectorWithXYZW(m[3], m[4], m[5], 0)), "inputGVector");
    filter_->setValue(fnd::Value(ci::Vector::vectorWithXYZW(m[6], m[7], m[8], 0)), "inputBVector");
}

void DGWhiteBalanceOperation::setVersionSpecificDefaultTemperature(DGFloat temperature, DGFloat tint)
{
    if (!std::isfinite(temperature) || !std::isfinite(tint)) {
        fnd::log("DGWhiteBalanceOperation: version-specific defaults %g, %g ignored", temperature,
            tint);
        return;
    }
    // No change report reaches the description while these are set.
    settingVersionSpecificValues_ = true;
    // The former state is put back at the end, so a caller that had already switched reports off
    // still has them off afterwards.
    const bool notify = notifyDescriptionChanged();
    setNotifyDescriptionChanged(false);
    versionSpecificTemp_ = fnd::Value(temperature);
    versionSpecificTint_ = fnd::Value(tint);
    // Values that are still defaults follow the new ones: 5000 and 0 become 5400 and 8 when those
    // are passed, and the flag stays true. With the flag false, a chosen 6000 stays and only the
    // remembered defaults change.
    if (isDefaults_) {
        willChangeValueForKey(kDGOperationWhiteBalance_InputTemperature);
        willChangeValueForKey(kDGOperationWhiteBalance_InputTint);
        // Straight into the fields (no "inputIsDefaults" change). The matrix
        // follows, so a master that is not RAW renders what the values say.
        temperature_ = temperature;
        tint_ = tint;
        updateFilter();
        didChangeValueForKey(kDGOperationWhiteBalance_InputTint);
        didChangeValueForKey(kDGOperationWhiteBalance_InputTemperature);
    }
    setNotifyDescriptionChanged(notify);
    settingVersionSpecificValues_ = false;
}

fnd::Value DGWhiteBalanceOperation::defaultValueForInputKey(std::string_view key) const
{
    // A version-specific default, once set, takes precedence over the general one from the base
    // class.
    if (key == kDGOperationWhiteBalance_InputTemperature && versionSpecificTemp_.hasValue())
        return versionSpecificTemp_;
    if (key == kDGOperationWhiteBalance_InputTint && versionSpecificTint_.hasValue())
        return versionSpecificTint_;
    return DGOperation::defaultValueForInputKey(key);
}

void DGWhiteBalanceOperation::applySettingsDictionary(const fnd::Dictionary* dictionary)
{
    if (!dictionary)
        return;
    // An identifier marks the current form; only dictionaries without one are read with the legacy
    // keys below.
    if (dictionary->containsKey(fnd::Value(kDGOperationIdentifier))) {
        DGOperation::applySettingsDictionary(dictionary);
        return;
    }
    // The legacy form, applied as one change.
    setNotifyDescriptionChanged(false);
    fnd::Value enabled = dictionary->objectForKey(fnd::Value(kWhiteBalanceLegacyEnabledKey));
    // A missing flag, or one that is not a number, disables the operation.
    setEnabled(enabled.isNumber() && enabled.boolValue());
    // A usable number goes through the setter and so also clears the defaults flag, which keeps
    // later version-specific defaults from replacing the stored temperature.
    setValue(whiteBalanceLegacyNumber(*dictionary, kWhiteBalanceLegacyTempKey),
        kDGOperationWhiteBalance_InputTemperature);
    setValue(whiteBalanceLegacyNumber(*dictionary, kWhiteBalanceLegacyTintKey),
        kDGOperationWhiteBalance_InputTint);
    setNotifyDescriptionChanged(true);
    // One report without a key stands for the flag, temperature and tint together, and comes only
    // after reports are switched on again.
    _postChangeActionsForKey(std::nullopt);
}

fnd::Ref<ci::Image> DGWhiteBalanceOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    // The RAW decode stage has already used this operation's temperature and tint, so running the
    // matrix here as well would balance the image twice.
    if (options && options->objectForKey(fnd::Value(kDGProcessOptionMasterIsRaw)).boolValue())
        return image;
    if (!filter_ || !image)
        return image;
    filter_->setValue(fnd::Value(image), ci::kCIInputImageKey);
    fnd::Ref<ci::Image> out = filter_->outputImage();
    // Lets go of the input so that the filter does not keep the image alive between runs.
    filter_->setValue(fnd::Value(), ci::kCIInputImageKey);
    return out;
}

fnd::Ref<fnd::Object> DGWhiteBalanceOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGWhiteBalanceOperation>(DGOperation::copy());
    if (!copied)
        return nullptr;
    // Written straight into the fields: the setters would set the copy's defaults flag to false.
    copied->temperature_ = temperature_;
    copied->tint_ = tint_;
    copied->isDefaults_ = isDefaults_;
    copied->versionSpecificTemp_ = versionSpecificTemp_;
    copied->versionSpecificTint_ = versionSpecificTint_;
    // The copy needs a filter of its own, since updateFilter() and processImage() write to it; a
    // shared one would carry one operation's matrix into the other.
    copied->filter_ = filter_ ? fnd::dynamicRefCast<ci::Filter>(filter_->copy()) : nullptr;
    return copied;
}
