#pragma once
// DGOperation: the base of every adjustment that can stand in a photo's
// adjustment description. An operation holds named input values (read and
// written by key through the class's property table), describes them in its
// attributes dictionary, turns one Core Image image into another in
// processImage, and saves and restores its values as a settings or an
// archive dictionary: the stored form the host keeps with each photo.
// The base gives every operation its bookkeeping: the enabled flag, the link
// to the owning description and the position there, change notification
// towards the description (one notice per change, one for a whole group of
// values), interactive editing, masks, automatic values, summaries, default
// and identity values, localisation and the stored form. Concrete operations
// override the hooks marked below; they are made by the operation registry,
// by identifier or from a stored dictionary, through their class's plain
// factory, so each concrete class is default-constructible.
// Reading a stored dictionary treats it as outside data: values whose class
// differs from the input's kDGAttributeClass are skipped with a log line,
// numbers outside the input's hard range are clamped, and entries of the
// wrong kind are taken as absent.
// Ownership: the operation owns its mask, its blend filter and its pending
// calculator; the description is not owned (it clears the link when it lets
// the operation go). Returned dictionaries are new and the caller's.
// Threads: confined: the host edits an operation on its main thread; the
// pipeline reads it on a render thread while no one edits it. The automatic
// calculation runs on the render thread under the calculator's lock.

#include "corwick/base/XTLoadable.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/pipeline/operations/DGOperationKeys.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class DGAutoValuesCalculator;
class DGCustomViewController;
class DGDescription;
class DGImage;

namespace ci {
class Filter;
class Image;
}

class DGOperation : public fnd::Object, public XTLoadable {
    FND_CLASS(DGOperation, fnd::Object)
    DGOperation();

    // Class side.
    /// The controller that edits inputs of that custom view identifier. Base: none.
    static fnd::Ref<DGCustomViewController> controllerForCustomViewIdentifier(
        const fnd::String& identifier);
    /// The localisation table in the bundle of the operation's class. Hook; base "Plugin".
    virtual fnd::String _stringsTableName() const;
    /// Initialisation after the plain factory made the instance; a concrete
    /// class answers false when it cannot be used. Hook; base true.
    virtual bool init() { return true; }

    // The owning description (not owned) and the position there.
    void setRenderDescription(DGDescription* description) noexcept { description_ = description; }
    DGDescription* renderDescription() const noexcept { return description_; }
    void setDescriptionIndex(int32_t index) noexcept { descriptionIndex_ = index; }
    int32_t descriptionIndex() const noexcept { return descriptionIndex_; }

    // XTLoadable. Hooks; base 0.
    uint32_t start() override { return 0; }
    uint32_t stop() override { return 0; }

    /// copyWithZone: a new operation of the same class (its plain factory)
    /// with the base fields and the input values copied, the mask and the
    /// pending calculator shared, no description and no blend filter.
    /// Null when the class cannot be made. Hook: concrete classes copy
    /// their filters after calling it.
    fnd::Ref<fnd::Object> copy() const override;
    /// copy() as an operation.
    fnd::Ref<DGOperation> copyOperation() const;

    // Key-value coding and change notification. Every change of an input
    // announced through these reaches the description (see
    // _postChangeActionsForKey); "enabled" and "interactive" are announced
    // by their setters only.
    bool automaticallyNotifiesObserversForKey(std::string_view key) const override;
    void setValue(const fnd::Value& value, std::string_view key) override;
    using fnd::Object::didChange;
    using fnd::Object::didChangeValueForKey;
    /// The platform's notice, then _postChangeActionsForKey(key).
    void didChangeValueForKey(std::string_view key);
    void didChange(fnd::ChangeKind kind, const fnd::IndexSet& indexes, std::string_view key);

    // Automatic values.
    /// Copies the finished calculator's values into the inputs. Hook; base nothing.
    virtual void applySettingsFromAutoValuesCalculator(DGAutoValuesCalculator& calculator);
    /// Applies a finished pending calculation (its delegate's message).
    void autoValuesCalculatorDidFinish(DGAutoValuesCalculator* calculator);
    /// Runs the pending calculation over the image (once), then announces its finish.
    void calculateValuesForImage(DGImage* image, const fnd::Dictionary* options);
    bool inputUseAutoCalculatedValues() const noexcept { return inputUseAutoCalculatedValues_; }
    void setInputUseAutoCalculatedValues(bool use);
    /// Hook; base false.
    virtual bool supportsAutoCalculatedValues() const { return false; }
    bool isWaitingForAutoValuesCalculation();
    /// A new calculator for this operation. Hook; base none.
    virtual fnd::Ref<DGAutoValuesCalculator> autoValuesCalculator();
    DGAutoValuesCalculator* pendingAutoValuesCalculator() const noexcept
    {
        return pendingCalculator_.get();
    }
    /// The waiting flag as "inputWaitingForAutoValues" reads and writes it.
    bool isWaitingFlagForKeyValueCoding() const noexcept { return inputWaitingForAutoValues_; }
    void setWaitingFlagForKeyValueCoding(bool waiting) noexcept
    {
        inputWaitingForAutoValues_ = waiting;
    }

    // Hooks with neutral answers.
    /// The host's master image changed size. Base nothing.
    virtual void masterRectChangedFromRect(const DGRect_st& from, const DGRect_st& to);
    /// Base none.
    virtual fnd::Ref<fnd::Object> histogramOptions() const { return nullptr; }
    virtual bool needsInputImageWithoutGeometry() const { return false; }
    virtual bool isPostGeometryOperation() const { return false; }
    virtual bool isMaskable() const { return false; }
    virtual bool isQuickBrush() const { return false; }
    virtual bool allowDownsample() const { return true; }
    virtual bool isAvailable() const { return true; }
    /// The master rectangle the output rectangle needs. Base: the same rectangle.
    virtual DGRect_st sourceRectForDestinationRect(const DGRect_st& rect) const { return rect; }
    virtual fnd::Point reverseTransformOfPoint(fnd::Point point) const { return point; }
    virtual fnd::Point forwardTransformOfPoint(fnd::Point point) const { return point; }
    /// -1 when the operation is not of that kind (kDGRawOperation..., kDGGeometryOperation...).
    virtual int32_t rawOperationType() const { return kDGRawOperationNone; }
    virtual int32_t geometryOperationType() const { return kDGGeometryOperationNone; }
    /// "add" followed by the identifier.
    virtual fnd::String commandIdentifier() const;
    /// Whether the interactive session may use its dough while this operation is edited.
    bool allowDough() const;
    /// The registry's "DGExcludeFromAdjustmentsMenu" for the identifier.
    bool excludeFromAdjustmentsMenu() const;

    // Summaries.
    /// "name (value)"; empty for an input without a value text.
    virtual fnd::String summaryForInputKey(const fnd::String& key) const;
    virtual fnd::String summaryForInputKeys(const std::vector<fnd::String>& keys) const;
    virtual fnd::String summary() const;

    // Masks.
    /// Stores the mask; exactly a DGMutableImageBuffer is stored as its
    /// immutable copy, so later brushing leaves the stored mask alone.
    void setMask(const fnd::Ref<fnd::Object>& mask);
    fnd::Object* mask() const noexcept { return mask_.get(); }
    /// The mask the pipeline uses for a render. Hook; base mask().
    virtual fnd::Ref<fnd::Object> maskForOptions(const fnd::Dictionary* options) const;

    // Enabled and interactive state.
    /// Hook. Announces "enabled" around the change; nothing when unchanged.
    virtual void setEnabled(bool enabled);
    bool isEnabled() const noexcept { return enabled_; }
    /// Enables a disabled operation, then makes it interactive; true when it has a description.
    bool startInteractiveChange();
    void endInteractiveChange();
    /// Hooks. Makes the operation its description's interactive one (or no
    /// longer), announcing "interactive"; nothing when unchanged.
    virtual void setInteractive(bool interactive);
    virtual bool isInteractive() const;

    // Rendering.
    /// Hook; base: the input itself.
    virtual fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options);
    /// The processed image where the mask is white over the input where it is black.
    virtual fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image,
        const fnd::Ref<ci::Image>& mask, const fnd::Dictionary* options);
    /// The proxy width over the master width (each rounded up), at most 1.0.
    double scalingFactorFromOptions(const fnd::Dictionary* options) const;

    // The stored form.
    virtual void applySettingsDictionary(const fnd::Dictionary* dictionary);
    virtual fnd::Ref<fnd::Dictionary> settingsDictionary() const;
    virtual void applyArchiveDictionary(const fnd::Dictionary* dictionary);
    virtual fnd::Ref<fnd::Dictionary> archiveDictionary() const;

    // Description of the kind.
    /// Hooks; base none.
    virtual std::vector<fnd::String> outputKeys() const { return {}; }
    virtual std::vector<fnd::String> inputKeys() const { return {}; }
    virtual fnd::Ref<fnd::Dictionary> attributes() const { return nullptr; }
    /// The attribute dictionary of one input; null when none.
    fnd::Ref<fnd::Dictionary> attributesForInputKey(std::string_view key) const;
    fnd::String identifier() const;
    fnd::String longDisplayName() const;
    fnd::String displayName() const;

    // Defaults and identity.
    fnd::Value identityValueForInputKey(std::string_view key) const;
    void setIdentity();
    /// Hooks.
    virtual fnd::Value defaultValueForInputKey(std::string_view key) const;
    virtual bool isDefault() const;
    virtual void setDefaults();

    /// The key looked up in the table of _stringsTableName in the bundle of
    /// the operation's class; the key itself when there is none. Hook.
    virtual fnd::String localizedStringFor(const fnd::String& key) const;

    /// Debug text: identifier, description, flags and index, one per line.
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override { return descriptionWithPrefix(fnd::String()); }

    // Internal steps (also used by the filter wrapper of concrete operations).
    void _applySettingsDictionary(const fnd::Dictionary* dictionary, bool assignAutoKeys);
    fnd::Ref<fnd::Dictionary> _settingsDictionaryWithArchiveKeys(bool archiveKeys) const;
    /// Tells the description of a change of `key` (no key: a group of changes).
    void _postChangeActionsForKey(std::optional<std::string_view> key);
    /// True for nil, the null marker, and an array, dictionary or set of count 0.
    static bool _isEmpty(const fnd::Value& value);

protected:
    ~DGOperation() override;
    /// Sets `notify` while a group of values is applied (no notice reaches the description).
    void setNotifyDescriptionChanged(bool notify) noexcept { notifyDescriptionChanged_ = notify; }
    bool notifyDescriptionChanged() const noexcept { return notifyDescriptionChanged_; }

private:
    /// The stored value made fit for the input: null when it is to be skipped.
    fnd::Value checkedStoredValue(const fnd::Value& value, std::string_view key) const;
    void adoptPendingCalculator(fnd::Ref<DGAutoValuesCalculator> calculator);

    bool enabled_ = false;
    fnd::Ref<fnd::Object> mask_; // an image buffer
    DGDescription* description_ = nullptr; // not owned
    int32_t descriptionIndex_ = 0;
    fnd::Ref<ci::Filter> blendWithMaskFilter_; // made on the first masked render
    bool notifyDescriptionChanged_ = true;
    bool inputUseAutoCalculatedValues_ = false;
    bool inputWaitingForAutoValues_ = false;
    fnd::Ref<DGAutoValuesCalculator> pendingCalculator_;
};
