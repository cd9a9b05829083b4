#pragma once
// Small building-block patches:
// - TRQCLayerInfo: the size of the layer it is drawn in ("outputWidth",
//   "outputHeight" in units, "outputPixelWidth", "outputPixelHeight",
//   "outputAspectRatio", 0 for a layer of height 0); outside a layer macro,
//   or inside a render-in-image patch, the context's bounds and frame.
// - TRQCSelector: "outputIndex" = 1 + the position of the first Boolean
//   input ("input0", …) that is on and connected, 0 when none; state
//   "numberOfPorts".
// - TRQCIsolator: "outputImage" = "inputImage" while "inputEnable" is on.
// - TRQCColorMultiplier: "outputColor" = "inputColor1" × "inputColor2" by
//   component; state "color1", "color2" as rectangle texts
//   {{red, green}, {blue, alpha}}.
// - TRQCImageEqualization: the histogram-equalised "inputImage" (8-bit,
//   every channel), recomputed only when the input image object changes; a
//   failure clears the output and leaves the input unrecorded.
// - TRQCNumberLogger: logs "Logger <identity>: number = <inputNumber>".
// Errors: none raised: outputs fall back to the context's values or zeros as
// listed; the equalisation clears its output when it fails.
// Ownership: each patch owns its ports; the layer info's layer is a back
// link held between enable and disable.
// Threads: the thread running the composition.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"
#include "qc/Image.hpp"
#include "qc/Patch.hpp"

#include <vector>

class TRQCLayer;

class TR_EXPORT TRQCLayerInfo final : public qc::Patch {
public:
    TRQCLayerInfo() = default;
    ~TRQCLayerInfo() override;
    static constexpr qc::PatchDescription kDescription {
        .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCLayerInfo> createWithIdentifier(const fnd::Value& identifier = {});
    void enable(qc::Context& context) override;
    void disable(qc::Context& context) override;
    void receiveMessage(qc::Context& context, std::string_view name, const fnd::Value& attributes) override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    TRQCLayer* parentLayer() const noexcept { return mParentLayer; }

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mWidthOutputPort = nullptr; // ports: owned by the patch
    qc::Port* mHeightOutputPort = nullptr;
    qc::Port* mPixelWidthOutputPort = nullptr;
    qc::Port* mPixelHeightOutputPort = nullptr;
    qc::Port* mAspectRatioOutputPort = nullptr;
    TRQCLayer* mParentLayer = nullptr; // not owned
};

class TR_EXPORT TRQCSelector final : public qc::Patch {
public:
    TRQCSelector() = default;
    ~TRQCSelector() override;
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Processor, .timeMode = qc::TimeMode::WhenChanged,
        .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCSelector> createWithIdentifier(const fnd::Value& identifier = {});
    uint32_t numberOfInputs() const noexcept { return uint32_t(mInputPorts.size()); }
    /// Adds "input<count>" ports or deletes the last ones.
    void setNumberOfInputs(uint32_t count);
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    std::vector<qc::Port*> mInputPorts; // owned by the patch
    qc::Port* mOutputPort = nullptr;
};

class TR_EXPORT TRQCIsolator final : public qc::Patch {
public:
    TRQCIsolator() = default;
    ~TRQCIsolator() override;
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Processor, .timeMode = qc::TimeMode::WhenChanged,
        .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCIsolator> createWithIdentifier(const fnd::Value& identifier = {});
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mInputEnablePort = nullptr;
    qc::Port* mInputImagePort = nullptr;
    qc::Port* mOutputImagePort = nullptr;
};

class TR_EXPORT TRQCColorMultiplier final : public qc::Patch {
public:
    TRQCColorMultiplier() = default;
    ~TRQCColorMultiplier() override;
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Processor, .timeMode = qc::TimeMode::WhenChanged,
        .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCColorMultiplier> createWithIdentifier(const fnd::Value& identifier = {});
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mColor1Input = nullptr;
    qc::Port* mColor2Input = nullptr;
    qc::Port* mColorOutput = nullptr;
};

class TR_EXPORT TRQCImageEqualization final : public qc::Patch {
public:
    TRQCImageEqualization() = default;
    ~TRQCImageEqualization() override;
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Processor, .timeMode = qc::TimeMode::WhenChanged,
        .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCImageEqualization> createWithIdentifier(const fnd::Value& identifier = {});
    qc::Port* inputImagePort() const noexcept { return mInputImage; }
    qc::Port* outputImagePort() const noexcept { return mOutputImage; }
    /// NO (output cleared) when the image cannot be read or equalised.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    /// How many times an image was equalised.
    uint64_t equalisations() const noexcept { return mEqualisations; }

    /// Messages of the precomputing protocol; each only logs.
    void setSourceLayerImage(const fnd::Ref<qc::Image>& image);
    void setTargetLayerImage(const fnd::Ref<qc::Image>& image);
    void schedulePrecomputingForSize(TRFloatSize size, const fnd::Value& renderer);

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    fnd::Ref<qc::Image> mCachedImage; // the input last equalised
    qc::Port* mInputImage = nullptr;
    qc::Port* mOutputImage = nullptr;
    uint64_t mEqualisations = 0;
};

class TR_EXPORT TRQCNumberLogger final : public qc::Patch {
public:
    TRQCNumberLogger() = default;
    ~TRQCNumberLogger() override;
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .timeMode = qc::TimeMode::WhenChanged,
        .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCNumberLogger> createWithIdentifier(const fnd::Value& identifier = {});
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mInputNumberPort = nullptr;
};
