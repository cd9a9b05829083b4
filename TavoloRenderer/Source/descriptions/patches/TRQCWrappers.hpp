#pragma once
// The wrappers: a transition or a filter of the show, named by identifier,
// as a working patch graph. The description manager tells what the
// identifier names; the wrapper builds the inner patch (a Core Image patch,
// or a patch made from a composition file of the effect library), adds it
// as its working subpatch, publishes its ports and forwards attribute
// dictionaries to it (a Core Image patch through setAttributes, a
// composition through its "attributes" structure input and, for a
// transition, through the published inputs the entries name: "subtype" sets
// "inputSubtype", "targetImageIsOpaque" "inputTargetImageIsOpaque").
// - TRQCTransitionWrapper: publishes "inputImage" and "inputTargetImage" of
//   the inner patch and "outputImage" through a crop to the renderer's
//   texture size; its "_time" input (time base 2) drives the inner patch
//   with the transition's progress. It carries the precomputing flags and
//   layer-image time stamps that the serializer layer drives.
//   A transition that cannot be built still gives a wrapper, without ports.
// - TRQCFilterWrapper: publishes every inner input not beginning with "_"
//   and "outputImage"; a filter that cannot be built gives no wrapper.
// Compositions are loaded once per process and path, one cache per class,
// each behind its own mutex (held while the file loads, so two wrappers
// built at once load a path once); a failed load is not cached.
// Errors: as above: a transition that cannot be built gives a wrapper without
// ports and a filter none (null), each with one log line; a composition that
// does not load is logged and not cached.
// Ownership: a wrapper owns its inner patches (subpatch list), identifier
// and attributes; the caches own their compositions for the process.
// Threads: a wrapper is used by one thread at a time (no lock of its own);
// building wrappers on several threads is safe (the caches lock).

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/TRFilterAndTransitionManager.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "qc/Composition.hpp"
#include "qc/Image.hpp"
#include "qc/Patch.hpp"

#include <cstdint>

class TR_EXPORT TRQCTransitionWrapper final : public qc::Patch {
public:
    /// For the patch registry (a wrapper of no transition).
    TRQCTransitionWrapper() = default;
    ~TRQCTransitionWrapper() override;
    // Its own work ignores the time: it runs the inner patch and the crop at
    // the "_time" it is given.
    static constexpr qc::PatchDescription kDescription { .timeMode = qc::TimeMode::EveryPass, .timeIndependent = true };
    static fnd::Ref<TRQCTransitionWrapper> createWithIdentifier(const fnd::Value& identifier = {});
    /// A wrapper for the transition; never null (without an inner patch when
    /// none could be made, logged).
    static fnd::Ref<TRQCTransitionWrapper> createForTavoloWithTransitionID(const fnd::String& transitionID,
        const TRFilterAndTransitionManager& manager = TRFilterAndTransitionManager::sharedManager());

    const fnd::String& transitionID() const noexcept { return mTransitionID; }
    const fnd::String& presetID() const noexcept { return mPresetID; }
    void setPresetID(const fnd::String& presetID) { mPresetID = presetID; }

    const fnd::Ref<fnd::Dictionary>& attributes() const noexcept { return mAttributes; }
    /// Keeps and forwards the dictionary unless it equals the current one.
    void setAttributes(fnd::Ref<fnd::Dictionary> attributes);
    fnd::Size size() const noexcept { return mSize; }
    /// A new size crops the output to the renderer's texture size and
    /// returns the wrapper to "not precomputed", releasing every result.
    void setSize(fnd::Size size);

    bool isPrecomputing() const noexcept { return mIsPrecomputing; }
    /// Also sets the inner patch's "isPrecomputing" input when it has one.
    void setIsPrecomputing(bool value);
    bool isPrecomputed() const noexcept { return mIsPrecomputed; }
    void setIsPrecomputed(bool value) noexcept { mIsPrecomputed = value; }

    bool needsSourceLayerImageForPrecomputing() const noexcept { return mNeedsSourceLayerImageForPrecomputing; }
    void setNeedsSourceLayerImageForPrecomputing(bool v) noexcept { mNeedsSourceLayerImageForPrecomputing = v; }
    bool waitingForSourceLayerImage() const noexcept { return mWaitingForSourceLayerImage; }
    void setWaitingForSourceLayerImage(bool v) noexcept { mWaitingForSourceLayerImage = v; }
    double sourceLayerImageTimeStamp() const noexcept { return mSourceLayerImageTimeStamp; }
    void setSourceLayerImageTimeStamp(double v) noexcept { mSourceLayerImageTimeStamp = v; }
    bool needsTargetLayerImageForPrecomputing() const noexcept { return mNeedsTargetLayerImageForPrecomputing; }
    void setNeedsTargetLayerImageForPrecomputing(bool v) noexcept { mNeedsTargetLayerImageForPrecomputing = v; }
    bool waitingForTargetLayerImage() const noexcept { return mWaitingForTargetLayerImage; }
    void setWaitingForTargetLayerImage(bool v) noexcept { mWaitingForTargetLayerImage = v; }
    double targetLayerImageTimeStamp() const noexcept { return mTargetLayerImageTimeStamp; }
    void setTargetLayerImageTimeStamp(double v) noexcept { mTargetLayerImageTimeStamp = v; }

    /// Sets "inputImage", clears the waiting flag and records the image's
    /// "timeStamp" (0 without image or stamp).
    void setSourceLayerImage(fnd::Ref<qc::Image> image);
    void setTargetLayerImage(fnd::Ref<qc::Image> image);

    qc::Patch* innerPatch() const noexcept { return mSubpatch; }
    qc::Patch* imageCrop() const noexcept { return mImageCrop; }

    /// How many composition files the class has loaded (successful or not).
    static uint64_t compositionLoads();

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    void buildTransition(const fnd::String& transitionID, const TRFilterAndTransitionManager& manager);

    fnd::String mTransitionID;
    fnd::String mPresetID;
    bool mNeedsSourceLayerImageForPrecomputing = false;
    bool mWaitingForSourceLayerImage = false;
    double mSourceLayerImageTimeStamp = 0;
    bool mNeedsTargetLayerImageForPrecomputing = false;
    bool mWaitingForTargetLayerImage = false;
    double mTargetLayerImageTimeStamp = 0;
    bool mIsPrecomputing = false;
    bool mIsPrecomputed = false;
    fnd::Ref<fnd::Dictionary> mAttributes;
    fnd::Size mSize {};
    qc::Patch* mSubpatch = nullptr; // owned through the subpatch list
    qc::Patch* mImageCrop = nullptr;
};

class TR_EXPORT TRQCFilterWrapper final : public qc::Patch {
public:
    TRQCFilterWrapper() = default;
    ~TRQCFilterWrapper() override;
    // Its own work ignores the time: it runs the inner patch.
    static constexpr qc::PatchDescription kDescription { .timeIndependent = true };
    static fnd::Ref<TRQCFilterWrapper> createWithIdentifier(const fnd::Value& identifier = {});
    /// A wrapper for the filter, or null: no identifier (silently) or no
    /// inner patch (logged).
    static fnd::Ref<TRQCFilterWrapper> createForTavoloWithFilterID(const fnd::String& filterID,
        const TRFilterAndTransitionManager& manager = TRFilterAndTransitionManager::sharedManager());

    const fnd::String& filterID() const noexcept { return mFilterID; }
    /// Rebuilds the inner patch for a new identifier (the current one again
    /// changes nothing; none removes it).
    void setFilterID(const fnd::String& filterID,
        const TRFilterAndTransitionManager& manager = TRFilterAndTransitionManager::sharedManager());

    const fnd::Ref<fnd::Dictionary>& attributes() const noexcept { return mAttributes; }
    void setAttributes(fnd::Ref<fnd::Dictionary> attributes);
    fnd::Size size() const noexcept { return mSize; }
    /// A Core Image inner patch gets the size and the kept attributes again.
    void setSize(fnd::Size size);
    /// The Core Image attribute type of an input key, or nil (compositions).
    fnd::String typeForInputKey(const fnd::String& key) const;

    qc::Port* inputImagePort() const noexcept { return mInputImagePort; }
    qc::Port* outputImagePort() const noexcept { return mOutputImagePort; }
    qc::Patch* innerPatch() const noexcept { return mSubpatch; }

    static uint64_t compositionLoads();

private:
    void forwardAttributes();

    fnd::String mFilterID;
    fnd::Ref<fnd::Dictionary> mAttributes;
    fnd::Size mSize {};
    qc::Patch* mSubpatch = nullptr;
    qc::Port* mInputImagePort = nullptr;
    qc::Port* mOutputImagePort = nullptr;
};
