// The operation base: class record, bookkeeping, change notification,
// interactive state, masks, copying and the debug text. The stored form is
// in DGOperationStoredForm.cpp, summaries and defaults in
// DGOperationSummary.cpp, automatic values in DGOperationAutoValues.cpp.

#include "ostrite/pipeline/operations/DGOperation.hpp"

#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "ostrite/core/geometry/DGGeometryCoding.hpp"
#include "ostrite/pipeline/description/DGDescription.hpp"
#include "ostrite/pipeline/operations/DGAutoValuesCalculator.hpp"
#include "ostrite/pipeline/operations/DGCustomViewController.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"

#include <cmath>

namespace {

// Builds the class record that key-value coding reads, so inputs can be reached by name. The two
// keys marked for manual notification must match those automaticallyNotifiesObserversForKey
// answers false for; their setters do the announcing.
void setUpDGOperationClass(fnd::ClassBuilder<DGOperation>& builder)
{
    builder.protocol(std::string(kXTLoadableProtocol))
        .protocol("XTObject")
        .property(
            std::string(kDGOperationEnabledKey), &DGOperation::isEnabled, &DGOperation::setEnabled)
        .property(std::string(kDGOperationInteractiveKey), &DGOperation::isInteractive,
            &DGOperation::setInteractive)
        .property(std::string(kDGInputUseAutoCalculatedValuesKey),
            &DGOperation::inputUseAutoCalculatedValues,
            &DGOperation::setInputUseAutoCalculatedValues)
        .property(std::string(kDGInputWaitingForAutoValuesKey),
            fnd::Property {
                [](const fnd::Object& o) {
                    // Reads the plain flag through its own accessor rather than
                    // isWaitingForAutoValuesCalculation, which is not const and cannot be called
                    // on the const object here.
                    return fnd::Value(
                        static_cast<const DGOperation&>(o).isWaitingFlagForKeyValueCoding());
                },
                [](fnd::Object& o, const fnd::Value& v) {
                    static_cast<DGOperation&>(o).setWaitingFlagForKeyValueCoding(v.boolValue());
                },
                true })
        .manualNotification(std::string(kDGOperationEnabledKey))
        .manualNotification(std::string(kDGOperationInteractiveKey))
        .method("autoValuesCalculatorDidFinish:",
            [](DGOperation& self, std::span<const fnd::Value> args) {
                // A message sent without arguments reaches the handler as a null calculator.
                auto calculator = args.empty() ? nullptr : args[0].as<DGAutoValuesCalculator>();
                self.autoValuesCalculatorDidFinish(calculator.get());
                return fnd::Value();
            });
}

// The width of a boxed size option: a fnd::Size box or a DGSize_st box; 0 when absent.
double dgOperationOptionWidth(const fnd::Dictionary* options, std::string_view key)
{
    // Absent options count as width 0, which scalingFactorFromOptions takes as "size not given".
    if (!options)
        return 0;
    auto box = options->objectForKey(fnd::Value(key)).as<fnd::BoxedValue>();
    if (!box)
        return 0;
    // The box's type label decides how it is unpacked, since the two size structs are read by
    // different calls. A box with any other label counts as absent.
    if (box->objCType() == fnd::BoxedValue::kSizeLabel)
        return box->sizeValue().width;
    if (box->objCType() == kDGSizeTypeEncoding)
        return static_cast<double>(DGGeometryExtensions::DGSizeValue(*box).width);
    return 0;
}

} // namespace

FND_DEFINE_CLASS(DGOperation, setUpDGOperationClass)

DGOperation::DGOperation() = default;

DGOperation::~DGOperation()
{
    // The calculator can outlive this operation because copy() shares it, so a delegate pointer
    // left behind would dangle. The comparison leaves the delegate alone when it is another
    // operation, such as a copy that still needs the finish message.
    if (pendingCalculator_ && pendingCalculator_->delegate() == this)
        pendingCalculator_->setDelegate(nullptr);
}

fnd::Ref<DGCustomViewController> DGOperation::controllerForCustomViewIdentifier(const fnd::String&)
{
    // The host's controller classes are not part of the engine; the operations
    // that have custom views answer them.
    return nullptr;
}

fnd::String DGOperation::_stringsTableName() const { return "Plugin"; }

fnd::Ref<fnd::Object> DGOperation::copy() const
{
    // Going through the class record makes the copy an instance of the concrete class, not of the
    // base.
    auto copied = fnd::dynamicRefCast<DGOperation>(objectClass().createInstance());
    if (!copied)
        return nullptr;
    copied->enabled_ = enabled_;
    // Assigned directly, not through setMask, so original and copy refer to the same mask object.
    copied->mask_ = mask_;
    copied->descriptionIndex_ = descriptionIndex_;
    copied->inputUseAutoCalculatedValues_ = inputUseAutoCalculatedValues_;
    copied->inputWaitingForAutoValues_ = inputWaitingForAutoValues_;
    // Shares the running calculation but does not touch its delegate, which stays whatever it was
    // before the copy.
    copied->pendingCalculator_ = pendingCalculator_;
    // The copy has no description yet, so its setters notify nobody.
    for (const fnd::String& key : inputKeys()) {
        // The input image belongs to a render, not to the settings, and the two automatic-value
        // flags were already copied as fields above, without running their setters.
        if (key == kDGInputImageKey || key == kDGInputWaitingForAutoValuesKey
            || key == kDGInputUseAutoCalculatedValuesKey)
            continue;
        // One input that throws is logged and left at the value the factory gave it, and the loop
        // goes on with the next. An input without a value is skipped in the same way, so it does
        // not clear the copy's initial value.
        try {
            fnd::Value value = valueForKey(key.utf8());
            if (value.hasValue())
                copied->setValue(value, key.utf8());
        } catch (const fnd::Exception& e) {
            fnd::log("%s: input \"%@\" not copied: %@", className(), key, e.reason());
        }
    }
    // Copied after the loop, so the copy ends with the source's setting even if a setter run in
    // the loop changed it.
    copied->notifyDescriptionChanged_ = notifyDescriptionChanged_;
    return copied;
}

fnd::Ref<DGOperation> DGOperation::copyOperation() const
{
    return fnd::dynamicRefCast<DGOperation>(copy());
}

bool DGOperation::automaticallyNotifiesObserversForKey(std::string_view key) const
{
    // These two setters call willChangeValueForKey and didChangeValueForKey themselves; automatic
    // notices on top would announce one change twice.
    if (key == kDGOperationEnabledKey || key == kDGOperationInteractiveKey)
        return false;
    return fnd::Object::automaticallyNotifiesObserversForKey(key);
}

void DGOperation::setValue(const fnd::Value& value, std::string_view key)
{
    // The value is stored before the description hears of it, so operationChanged sees the new
    // state. If storing throws, no notice goes out.
    fnd::Object::setValue(value, key);
    // Keys announced by hand reach the description through their setters.
    if (automaticallyNotifiesObserversForKey(key))
        _postChangeActionsForKey(key);
}

void DGOperation::didChangeValueForKey(std::string_view key)
{
    fnd::Object::didChangeValueForKey(key);
    _postChangeActionsForKey(key);
}

void DGOperation::didChange(
    fnd::ChangeKind kind, const fnd::IndexSet& indexes, std::string_view key)
{
    fnd::Object::didChange(kind, indexes, key);
    _postChangeActionsForKey(key);
}

void DGOperation::_postChangeActionsForKey(std::optional<std::string_view> key)
{
    if (!notifyDescriptionChanged_ || !description_)
        return;
    // Edits to a disabled operation do not affect the photo and stay silent. The "enabled" key is
    // let through because setEnabled(false) has already cleared the flag when it announces;
    // without the exception, switching off would never reach the description. A group notice (no
    // key) from a disabled operation is dropped too.
    if (!enabled_ && (!key || *key != kDGOperationEnabledKey))
        return;
    description_->operationChanged(this);
}

bool DGOperation::_isEmpty(const fnd::Value& value)
{
    // Emptiness concerns missing values and collections: the number 0 or a string of length 0 is
    // not empty here.
    if (!value.hasValue())
        return true;
    if (auto array = value.asArray())
        return array->count() == 0;
    if (auto dictionary = value.asDictionary())
        return dictionary->count() == 0;
    if (auto set = value.asSet())
        return set->count() == 0;
    return false;
}

void DGOperation::masterRectChangedFromRect(const DGRect_st&, const DGRect_st&) { }

fnd::String DGOperation::commandIdentifier() const
{
    // With no attributes dictionary the identifier is empty and the result is just "add".
    return fnd::String::format("add%@", identifier());
}

bool DGOperation::allowDough() const
{
    // One positive answer is enough to refuse. DGImageCompositeScaledOperation, for example, is
    // refused because it answers true to isPostGeometryOperation.
    if (geometryOperationType() != kDGGeometryOperationNone
        || rawOperationType() != kDGRawOperationNone || needsInputImageWithoutGeometry())
        return false;
    return !isPostGeometryOperation();
}

bool DGOperation::excludeFromAdjustmentsMenu() const
{
    return DGOperationMgr::sharedInstance().shouldExcludeFromAdjustmentsMenuForIdentifier(
        identifier());
}

void DGOperation::setMask(const fnd::Ref<fnd::Object>& mask)
{
    // A mutable buffer keeps changing under the brush: keep a snapshot.
    if (mask && mask->className() == "DGMutableImageBuffer") {
        // The class name is compared exactly, so an instance of a subclass would be stored as it
        // is and shared with its owner.
        mask_ = mask->copy();
        return;
    }
    mask_ = mask;
}

fnd::Ref<fnd::Object> DGOperation::maskForOptions(const fnd::Dictionary*) const { return mask_; }

void DGOperation::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    willChangeValueForKey(kDGOperationEnabledKey);
    // Must be set between the two announcements: didChangeValueForKey leads to
    // _postChangeActionsForKey, and the description should find the new state.
    enabled_ = enabled;
    didChangeValueForKey(kDGOperationEnabledKey);
}

bool DGOperation::isInteractive() const
{
    // No flag is kept here. The description holds the one interactive operation, so making another
    // interactive ends this one's state without a call to it, and an operation without a
    // description is never interactive.
    return description_ && description_->interactiveOperation().get() == this;
}

void DGOperation::setInteractive(bool interactive)
{
    // Also protects other operations: ending a session on one that is not interactive returns
    // here, before it could clear the description's current interactive operation.
    if (interactive == isInteractive())
        return;
    willChangeValueForKey(kDGOperationInteractiveKey);
    if (description_)
        description_->setInteractiveOperation(interactive ? this : nullptr);
    didChangeValueForKey(kDGOperationInteractiveKey);
}

bool DGOperation::startInteractiveChange()
{
    // Enabled first, because _postChangeActionsForKey drops the "interactive" notice of a disabled
    // operation.
    if (!enabled_)
        setEnabled(true);
    setInteractive(true);
    return description_ != nullptr;
}

void DGOperation::endInteractiveChange() { setInteractive(false); }

fnd::Ref<ci::Image> DGOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    return image;
}

fnd::Ref<ci::Image> DGOperation::processImage(const fnd::Ref<ci::Image>& image,
    const fnd::Ref<ci::Image>& mask, const fnd::Dictionary* options)
{
    // Made once and reused for later masked renders; the lookup is tried again next time if it
    // gave null.
    if (!blendWithMaskFilter_)
        blendWithMaskFilter_ = ci::filterWithName("CIBlendWithMask");
    fnd::Ref<ci::Image> processed = processImage(image, options);
    // Without the blend filter the mask is ignored and the processed image covers the whole frame.
    if (!blendWithMaskFilter_)
        return processed;
    blendWithMaskFilter_->setValue(fnd::Value(image), ci::kCIInputBackgroundImageKey);
    blendWithMaskFilter_->setValue(fnd::Value(processed), ci::kCIInputImageKey);
    blendWithMaskFilter_->setValue(fnd::Value(mask), "inputMaskImage");
    fnd::Ref<ci::Image> result = blendWithMaskFilter_->outputImage();
    // The filter lives as long as the operation, so its inputs are cleared to keep it from holding
    // the images and the mask between renders.
    blendWithMaskFilter_->setValue(fnd::Value(), ci::kCIInputBackgroundImageKey);
    blendWithMaskFilter_->setValue(fnd::Value(), ci::kCIInputImageKey);
    blendWithMaskFilter_->setValue(fnd::Value(), "inputMaskImage");
    return result;
}

double DGOperation::scalingFactorFromOptions(const fnd::Dictionary* options) const
{
    // Rounding up happens before the division: a proxy width of 1023.4 over a master width of 4096
    // gives 1024 / 4096 = 0.25.
    const double proxyWidth = std::ceil(dgOperationOptionWidth(options, kDGProcessOptionProxySize));
    const double masterWidth
        = std::ceil(dgOperationOptionWidth(options, kDGProcessOptionMasterSize));
    // Written as a negation so that a NaN width is caught along with 0 and negative ones. Without
    // a usable master width the factor is 1.0 if a proxy width is given, otherwise 0.0.
    if (!(masterWidth > 0))
        return proxyWidth > 0 ? 1.0 : 0.0;
    const double factor = proxyWidth / masterWidth;
    // A proxy wider than the master, say 5000 over 4000, gives 1.0 instead of 1.25.
    return factor > 1.0 ? 1.0 : factor;
}

fnd::Ref<fnd::Dictionary> DGOperation::attributesForInputKey(std::string_view key) const
{
    fnd::Ref<fnd::Dictionary> all = attributes();
    // The base attributes() answers null, so the lookups by attribute here and below must allow
    // for no dictionary at all.
    return all ? all->objectForKey(fnd::Value(key)).asDictionary() : nullptr;
}

fnd::String DGOperation::identifier() const
{
    fnd::Ref<fnd::Dictionary> all = attributes();
    return all ? all->objectForKey(fnd::Value(kDGOperationIdentifier)).asString() : fnd::String();
}

fnd::String DGOperation::displayName() const
{
    fnd::Ref<fnd::Dictionary> all = attributes();
    return all ? all->objectForKey(fnd::Value(kDGOperationDisplayName)).asString() : fnd::String();
}

fnd::String DGOperation::longDisplayName() const
{
    fnd::Ref<fnd::Dictionary> all = attributes();
    fnd::String longName = all
        ? all->objectForKey(fnd::Value(kDGOperationLongDisplayName)).asString()
        : fnd::String();
    // Falls back to the short name, which may itself be empty when the attributes lack it.
    return longName.isEmpty() ? displayName() : longName;
}

fnd::String DGOperation::descriptionWithPrefix(const fnd::String& prefix) const
{
    // Lines after the first are indented one tab deeper than the caller's prefix, so nested
    // descriptions line up.
    const fnd::String line = prefix + "\t";
    auto flag = [](bool b) { return fnd::String(b ? "YES" : "NO"); };
    // The arguments must follow the order of the placeholders, with `line` before each indented
    // entry. The parent is printed as a pointer, so the text does not recurse into the
    // description.
    return fnd::String::format(
        "%@<DGOperation:%p Identifier: %@ Parent: %p\n%@Enabled: %@\n%@Index: %d\n"
        "%@Notify Changed: %@\n%@Input Use Auto Calculated Values: %@\n"
        "%@Input Waiting For Auto Values: %@>",
        prefix, static_cast<const void*>(this), identifier(),
        static_cast<const void*>(description_), line, flag(enabled_), line, descriptionIndex_, line,
        flag(notifyDescriptionChanged_), line, flag(inputUseAutoCalculatedValues_), line,
        flag(inputWaitingForAutoValues_));
}
