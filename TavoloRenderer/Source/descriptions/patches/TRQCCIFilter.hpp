#pragma once
// The Core Image patches: one Core Image filter (a filter of the stand-in or
// one the renderer registers under a "TRCIFilter…" name) inside the patch
// runtime, fed from an attribute dictionary of the effect library.
// - TRQCCIFilter: an image filter. Its inner "QCImageFilter:<name>" patch
//   runs under the default execution of subpatches; every inner input whose
//   key does not begin with "_" is published under its own key, and the
//   inner "outputImage" as "outputImage". Safe, processor.
// - TRQCCIFilterTransition: a transition filter. Its inner patch's
//   "inputTime" is driven by a "QCTime" patch (the patch time, the
//   transition's progress); only "inputImage", "inputTargetImage" and
//   "outputImage" are published. Without a filter of that name it is a hard
//   cut: "inputImage" below 0.5, "inputTargetImage" from 0.5. Stored state
//   adds "hasFilter". Safe, subpatches, time mode 1.
// setAttributes writes the dictionary onto the inner ports: vectors by
// component ("_X" … "_W"), numbers and colours whole, the names
// "transImage", "blackImage" and "darkGrayImage" as shared constant-colour
// images (made once per process); positions and distances are converted for
// the size (the filter patch's setSize, the transition's "inputExtent"),
// "inputExtent" itself unconverted. Values of other classes are skipped with
// one log line.
// Errors: a filter the runtime lacks gives no patch (null, logged) or, for a
// transition, a hard cut (logged); a frame whose filter gives no image outputs
// none.
// Ownership: the patch owns its inner patches and its filter instance (used
// only for its input keys, types and defaults; it never renders).
// Threads: no lock of its own: setAttributes and execution of one patch
// must not overlap. The shared images are immutable after creation.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "ci/Filter.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "qc/Image.hpp"
#include "qc/Patch.hpp"

/// The three shared constant-colour images: "transImage" (0, 0, 0, 0),
/// "blackImage" (0, 0, 0, 1) and "darkGrayImage" (0.1, 0.1, 0.1, 1); null
/// for any other name.
TR_EXPORT fnd::Ref<qc::Image> TRSharedConstantImage(std::string_view name);

class TR_EXPORT TRQCCIFilter final : public qc::Patch {
public:
    /// For the patch registry (a patch without a filter).
    TRQCCIFilter() = default;
    ~TRQCCIFilter() override;
    // It only runs its inner filter patch, with the time it is given.
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Processor, .isSafe = true, .timeIndependent = true };
    static fnd::Ref<TRQCCIFilter> createWithIdentifier(const fnd::Value& identifier = {});
    /// A patch over the filter `name`; null (logged) when the runtime has no
    /// image-filter patch of that name.
    static fnd::Ref<TRQCCIFilter> createForTavoloWithCIFilterName(const fnd::String& name);

    /// Writes the attributes onto the inner ports (see the header comment).
    void setAttributes(const fnd::Dictionary* attributes);
    /// The Core Image attribute type of an input key, or nil.
    fnd::String typeForInputKey(const fnd::String& key) const;
    /// Stored only: the ports change at the next setAttributes.
    fnd::Size size() const noexcept { return mSize; }
    void setSize(fnd::Size size) noexcept { mSize = size; }

    qc::Port* inputImagePort() const noexcept { return mInputImagePort; }
    qc::Port* outputImagePort() const noexcept { return mOutputImagePort; }
    qc::Patch* innerPatch() const noexcept { return mSubpatch; }
    const fnd::Ref<ci::Filter>& filter() const noexcept { return mCIFilter; }

private:
    qc::Patch* mSubpatch = nullptr; // owned through the subpatch list
    fnd::Ref<ci::Filter> mCIFilter;
    qc::Port* mInputImagePort = nullptr; // ports: owned by the patch
    qc::Port* mOutputImagePort = nullptr;
    fnd::Size mSize {};
};

class TR_EXPORT TRQCCIFilterTransition final : public qc::Patch {
public:
    TRQCCIFilterTransition() = default;
    ~TRQCCIFilterTransition() override;
    static constexpr qc::PatchDescription kDescription {
        .timeMode = qc::TimeMode::EveryPass, .allowsSubpatches = true, .isSafe = true };
    static fnd::Ref<TRQCCIFilterTransition> createWithIdentifier(const fnd::Value& identifier = {});
    /// A patch over the transition `name`; a hard cut (logged) when the
    /// runtime has no image-filter patch of that name. Never null.
    static fnd::Ref<TRQCCIFilterTransition> createForTavoloWithCIFilterName(const fnd::String& name);

    void setAttributes(const fnd::Dictionary* attributes);
    /// The hard cut without a filter, then the subpatches; YES.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    /// With a filter its own work ignores the time, which reaches the filter
    /// through its time patch; the hard cut follows the time.
    bool isTimeIndependent() const noexcept override { return mSubpatch != nullptr; }
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

    qc::Port* inputImagePort() const noexcept { return mInputImagePort; }
    qc::Port* inputTargetImagePort() const noexcept { return mInputTargetImagePort; }
    qc::Port* outputImagePort() const noexcept { return mOutputImagePort; }
    qc::Patch* innerPatch() const noexcept { return mSubpatch; }
    bool hasFilter() const noexcept { return bool(mCIFilter); }

private:
    void createPlainImagePorts();

    qc::Patch* mSubpatch = nullptr;
    fnd::Ref<ci::Filter> mCIFilter;
    qc::Port* mInputImagePort = nullptr;
    qc::Port* mInputTargetImagePort = nullptr;
    qc::Port* mOutputImagePort = nullptr;
};
