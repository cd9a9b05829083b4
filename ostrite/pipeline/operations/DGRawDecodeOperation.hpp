#pragma once
// DGRawDecodeOperation: the adjustment that holds a photo's RAW decoding
// settings (decode method version, boost, sharpening, chroma blur, moiré
// and noise reduction). It has two roles:
//  - it offers the decoder's reconstruction options to the host
//    (currentRAWReconstructionOptions), which hands them to a new master
//    read; a change of such a setting is reported to the description as one
//    that needs a new RAW reconstruction;
//  - it owns the RAW filter chain that turns the decoded master into the
//    working image (setInputRAWDictionary, processImage with the exposure
//    and white balance operations; DGRawDecodeStage.cpp), which the
//    description pipeline runs before every other operation.
// Its plain processImage returns the input unchanged.
// Each of the eleven explicit values is optional: unset means "as the
// decoder or the RAW dictionary says", and the getters then answer the
// default derived from the RAW dictionary or the options last handed in.
// Edge intensity is stored in the decoder's scale (user × 1.4 + 1.6) and
// boost hue preservation as 1 − the user's value; both read back in the
// user's scale.
// Stored dictionaries and RAW dictionaries are outside data: values of the
// wrong type are taken as absent, a "filters" entry that is not a filter is
// skipped.
// Ownership: the operation owns its filters, its chain, its copies of the
// options; the RAW dictionary is shared (never changed).
// Threads: confined, as every operation (edited on the host's main thread,
// run on a render thread while no one edits it).

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ci {
class Filter;
class Image;
}

// Input keys and the other keys of the operation.
inline constexpr std::string_view kDGOperationRawDecode_InputMethodVersion = "inputMethodVersion";
inline constexpr std::string_view kDGOperationRawDecode_InputBoostAmount = "inputBoostAmount";
inline constexpr std::string_view kDGOperationRawDecode_InputSharpenEnabled = "inputSharpenEnabled";
inline constexpr std::string_view kDGOperationRawDecode_InputSharpenIntensity
    = "inputSharpenIntensity";
inline constexpr std::string_view kDGOperationRawDecode_InputSharpenEdgeIntensity
    = "inputSharpenEdgeIntensity";
inline constexpr std::string_view kDGOperationRawDecode_InputChromaBlurEnabled
    = "inputChromaBlurEnabled";
inline constexpr std::string_view kDGOperationRawDecode_InputChromaBlurRadius
    = "inputChromaBlurRadius";
inline constexpr std::string_view kDGOperationRawDecode_InputNoiseTransitionEnabled
    = "inputNoiseTransitionEnabled";
inline constexpr std::string_view kDGOperationRawDecode_InputBoostPreserveHueAmount
    = "inputBoostPreserveHueAmount";
inline constexpr std::string_view kDGOperationRawDecode_InputChromaBlurMoireAmount
    = "inputChromaBlurMoireAmount";
inline constexpr std::string_view kDGOperationRawDecode_InputChromaBlurMoireSize
    = "inputChromaBlurMoireSize";
inline constexpr std::string_view kDGOperationRawDecode_InputNoiseReductionAmount
    = "inputNoiseReductionAmount";
inline constexpr std::string_view kDGOperationRawDecode_InputRAWDictionary = "inputRAWDictionary";
inline constexpr std::string_view kDGOperationRawDecode_InputRAWReconstructionOptions
    = "inputRAWReconstructionOptions";
inline constexpr std::string_view kDGOperationRawDecode_InputValuesAreDefault
    = "inputValuesAreDefault";
/// The legacy settings dictionary's RAW options entry.
inline constexpr std::string_view kDGRawDecodeLegacyRawOptionsKey = "KMRawDecodeOperationRawOptions";

class DGRawDecodeOperation : public DGOperation {
    FND_CLASS(DGRawDecodeOperation, DGOperation)
    DGRawDecodeOperation();

    /// The slots of the chain (see DGRawDecodeStage.cpp for their roles).
    static constexpr size_t kSlotCount = 9;

    /// A new operation (factory and init).
    static fnd::Ref<DGRawDecodeOperation> create();
    /// setDefaults: every explicit value stays unset while no RAW dictionary
    /// or options are present.
    bool init() override;

    // Kind.
    int32_t rawOperationType() const override { return kDGRawOperationDecode; }
    fnd::String _stringsTableName() const override { return "DGRawDecodeOperation"; }
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    /// Built once per process.
    fnd::Ref<fnd::Dictionary> attributes() const override;
    bool automaticallyNotifiesObserversForKey(std::string_view key) const override;
    /// The input itself: the image work happens in the RAW decode stage.
    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;

    // Values in the user's scale: the explicit value when set, else the default.
    fnd::Value inputMethodVersion() const { return methodVersion_; }
    /// A string or a number; any other value is ignored (nil unsets).
    void setInputMethodVersion(const fnd::Value& version);
    fnd::Value inputBoostAmount() const;
    fnd::Value inputSharpenEnabled() const;
    fnd::Value inputSharpenIntensity() const;
    fnd::Value inputSharpenEdgeIntensity() const;
    fnd::Value inputChromaBlurEnabled() const;
    fnd::Value inputChromaBlurRadius() const;
    fnd::Value inputNoiseTransitionEnabled() const;
    /// The default converted to the user's scale when unset; 0 without a default.
    fnd::Value inputBoostPreserveHueAmount() const;
    fnd::Value inputChromaBlurMoireAmount() const;
    fnd::Value inputChromaBlurMoireSize() const;
    fnd::Value inputNoiseReductionAmount() const;
    /// Stores user × 1.4 + 1.6; nil unsets.
    void setInputSharpenEdgeIntensity(const fnd::Value& value);
    /// Stores 1 − user; nil unsets.
    void setInputBoostPreserveHueAmount(const fnd::Value& value);
    /// The explicit value of an input key in its stored scale; nil when unset or no such key.
    fnd::Value explicitValueForInputKey(std::string_view key) const;
    /// Sets an explicit value in its stored scale (a number; nil unsets; other values ignored).
    void setExplicitValueForInputKey(const fnd::Value& value, std::string_view key);

    /// The integer value of the method version ("2.dng" is 2; none is 0).
    int64_t methodVersionNumber() const;

    // Defaults: from the RAW dictionary or the options last handed in.
    fnd::Value defaultValueForInputKey(std::string_view key) const override;
    /// YES when no explicit value is set; else every input equals its default.
    bool isDefault() const override;

    // Reconstruction options.
    /// The explicit values as decoder options for the method version; nil
    /// when no options were handed in.
    fnd::Ref<fnd::Dictionary> currentRAWReconstructionOptions() const;
    /// Keeps a copy; the shown values that follow the options are announced
    /// around the change, with no report to the description.
    void setInputRAWReconstructionOptions(const fnd::Dictionary* options);
    const fnd::Dictionary* inputRAWReconstructionOptions() const { return options_.get(); }
    /// NO for the boost amount and hue preservation (the chain sets them), YES otherwise.
    static bool _keyRequiresRAWReconstruction(std::string_view key);

    // The stored form.
    void applySettingsDictionary(const fnd::Dictionary* dictionary) override;
    void applyArchiveDictionary(const fnd::Dictionary* dictionary) override;
    /// A current dictionary unchanged; a legacy one converted.
    static fnd::Ref<fnd::Dictionary> upgradeSettingsDictionary(const fnd::Dictionary* dictionary);
    /// A current settings dictionary from the RAW options of the earlier libraries.
    static fnd::Ref<fnd::Dictionary> settingsDictionaryForLumetra2RawOptions(
        const fnd::Dictionary* rawOptions);
    /// RAW options to input values in the user's scale.
    static fnd::Ref<fnd::Dictionary> upgradeRawOptionsDictionary(const fnd::Dictionary* rawOptions);

    // Summaries.
    fnd::String summary() const override;
    /// The strings-table summary with the version's display text and the model.
    fnd::String summaryWithCameraModel(const fnd::String& cameraModel) const;

    // Change reports (the boost keys need no reconstruction).
    void setValue(const fnd::Value& value, std::string_view key) override;
    void setEnabled(bool enabled) override;

    /// The method version, the RAW dictionary, the explicit values, the
    /// options and the chain (the slot filters copied).
    fnd::Ref<fnd::Object> copy() const override;

    // The RAW decode stage (DGRawDecodeStage.cpp).
    const fnd::Dictionary* inputRAWDictionary() const { return rawDictionary_.get(); }
    /// Keeps the dictionary and rebuilds the slots and the chain; no notice.
    void setInputRAWDictionary(const fnd::Dictionary* dictionary);
    /// Runs the chain over `image` with the exposure and white balance
    /// operations (either may be null) for the render pipeline version.
    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, DGOperation* exposure,
        DGOperation* whiteBalance, uint32_t renderPipelineVersion);
    /// The slot 4 filter (the hue-preserving gamut map); null when none.
    ci::Filter* rawDecodeFilterRAWPreserveHueGamutMap() const { return slots_[4].get(); }
    /// A slot's filter; null when empty or out of range.
    ci::Filter* filterInSlot(size_t slot) const;
    /// The chain in running order.
    const std::vector<fnd::Ref<ci::Filter>>& filterChain() const { return chain_; }
    DGFloat asShotWhiteX() const noexcept { return xWhiteBalance_; }
    DGFloat asShotWhiteY() const noexcept { return yWhiteBalance_; }
    DGFloat defaultExposureBias() const noexcept { return defaultExposureBias_; }

private:
    /// The value of `key` in the options last handed in (nil when none).
    fnd::Value reconstructionOption(std::string_view key) const;
    /// The RAW dictionary's number `key` (nil when absent or not a number).
    fnd::Value rawNumber(std::string_view key) const;
    /// The getter of an input key: explicit, else default.
    fnd::Value explicitOrDefault(size_t index) const;
    /// Reports a change of `key` to the description.
    void reportChangeForKey(std::string_view key);

    std::array<fnd::Ref<ci::Filter>, kSlotCount> slots_;
    std::vector<fnd::Ref<ci::Filter>> chain_;
    DGFloat xWhiteBalance_ = 0;
    DGFloat yWhiteBalance_ = 0;
    DGFloat defaultExposureBias_ = 0;
    fnd::Value methodVersion_;
    fnd::Ref<fnd::Dictionary> rawDictionary_;
    fnd::Ref<fnd::Dictionary> options_; // mutable copy
    // The eleven explicit values in their stored scale, in the order of
    // detail::kRawExplicitKeys; nil when unset.
    std::array<fnd::Value, 11> explicit_;
};
