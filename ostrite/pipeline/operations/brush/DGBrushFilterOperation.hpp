#pragma once
// DGBrushFilterOperation: what the brushed adjustments share. Each wraps one
// Core Image filter made by name when it is constructed, is maskable and a
// quick brush, answers "outputImage" as its only output, names its strings
// table after its class, and hands its input keys that have no accessor of
// their own to its filter under the same key. Without a mask the effect
// covers the whole image; with one, the base lays it over the input through
// the mask.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation; the filter's input image is set and
// cleared within one render.

#include "ci/Filter.hpp"
#include "ci/Image.hpp"
#include "fnd/NumberFormatter.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

#include <optional>
#include <span>
#include <string_view>

/// One number input of a brushed adjustment: a scalar with a slider.
struct DGBrushInput {
    std::string_view key;
    double defaultValue;
    double identity;
    double minimum;
    double maximum;
    std::optional<double> sliderMinimum = std::nullopt;
    std::optional<double> sliderMaximum = std::nullopt;
};

class DGBrushFilterOperation : public DGOperation {
    FND_CLASS(DGBrushFilterOperation, DGOperation)
    /// False when the process has no filter of the member's name.
    bool init() override;

    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String _stringsTableName() const override { return fnd::String(className()); }
    bool isMaskable() const override { return true; }
    bool isQuickBrush() const override { return true; }

    /// Forwarded keys go to the filter; any other key is undefined.
    fnd::Value valueForUndefinedKey(std::string_view key) const override;
    void setValueForUndefinedKey(const fnd::Value& value, std::string_view key) override;

    /// The input through the filter.
    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    fnd::Ref<fnd::Object> copy() const override;
    ci::Filter* filter() const noexcept { return filter_.get(); }

protected:
    DGBrushFilterOperation() = default;
    /// Makes the member's filter by name, with the filter's defaults.
    explicit DGBrushFilterOperation(std::string_view filterName);

    /// The member's number inputs, in input-key order.
    virtual std::span<const DGBrushInput> brushInputs() const { return {}; }
    /// Whether `key` is read from and written to the filter: the input and
    /// output keys (reached here only when they have no accessor).
    virtual bool forwardsKeyToFilter(std::string_view key) const;
    /// The filter's key for a forwarded key; the same key unless mapped.
    virtual std::string_view filterKeyFor(std::string_view key) const { return key; }
    /// Whether the member needs a filter of its own to be usable.
    virtual bool needsFilter() const { return true; }

    /// The attributes of the member: its names (`displayName` under
    /// "DGOperationDisplayName", `longDisplayName` under
    /// "DGOperationDisplayNameLong" when given) and one number entry per
    /// brush input; `formatter` goes into every input's entry when given.
    fnd::Ref<fnd::Dictionary> brushAttributes(std::string_view className,
        const fnd::String& displayName,
        const std::optional<fnd::String>& longDisplayName = std::nullopt,
        const fnd::Ref<fnd::NumberFormatter>& formatter = nullptr) const;
    /// The attributes with the operation registry's display and long display
    /// names of the identifier (the class name).
    fnd::Ref<fnd::Dictionary> brushAttributesNamedByRegistry(std::string_view identifier) const;

    fnd::Ref<ci::Filter> filter_;
};

/// An image of the input's extent that is white everywhere: the mask of an
/// effect that covers the whole image. Null for no image.
fnd::Ref<ci::Image> dgBrushWholeImageMask(const fnd::Ref<ci::Image>& image);

/// The filter's output with its "inputImage" and "inputMaskImage" set for
/// the run and cleared again; null for no filter or no image.
fnd::Ref<ci::Image> dgImageThroughMaskedFilter(
    ci::Filter* filter, const fnd::Ref<ci::Image>& image, const fnd::Ref<ci::Image>& mask);

/// A new member of the family, initialised; null when it cannot be used.
template <class Operation> fnd::Ref<Operation> dgMakeBrushOperation()
{
    auto operation = fnd::make<Operation>();
    return operation->init() ? operation : nullptr;
}
