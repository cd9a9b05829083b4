#pragma once
// TRQCSlideWrapper: the macro patch that turns one slide into a finished
// image for an effect composition: its slide image provider gives the
// picture (with its pan-and-zoom label), the slide's own filters process it,
// and the framer (TRQCGlidezoomerFramer) frames it or, without a frame,
// passes it on or renders it at the framed size. Published "outputImage".
// Slide changes ("frameID", "frameAttributes", "filters") only set flags
// and ask the owner for a frame; prerender acts on them.
// Errors: none raised: a slide that gives no picture shows nothing.
// Ownership: owns its provider, framer and filter chain (subpatches); the
// owner (the effect layer) is a plain back link, dropped by cleanup, which
// the owner calls before it goes.
// Threads: the render thread (inside the layer pass); change notices from
// the thread that edits the model touch only the atomic flags.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRSlideProviderOwner.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "qc/Patch.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class MediaManagementProtocol;
class TCSlide;
class TRQCAnimation;
class TRQCFilterWrapper;
class TRQCGlidezoomerFramer;
class TRQCSlideImageProvider;
class TRSlideWrapperOwner;

class TR_EXPORT TRQCSlideWrapper final : public qc::Patch, public TRSlideProviderOwner, public fnd::Observer {
public:
    TRQCSlideWrapper() = default;
    ~TRQCSlideWrapper() override;
    static constexpr qc::PatchDescription kDescription { .timeMode = qc::TimeMode::EveryPass,
        .allowsSubpatches = true };
    /// initWithIdentifier: an empty wrapper (made by compositions; it shows nothing).
    static fnd::Ref<TRQCSlideWrapper> createWithIdentifier(const fnd::Value& identifier = {});
    /// initForTavoloWithEffectLayer:andAssetManager:.
    static fnd::Ref<TRQCSlideWrapper> createForTavolo(
        TRSlideWrapperOwner* effectLayer, std::shared_ptr<MediaManagementProtocol> assetManager);

    void setSlide(fnd::Ref<TCSlide> slide);
    fnd::Ref<TCSlide> slide() const;
    void setSize(TRFloatSize size);
    TRFloatSize size() const noexcept { return mSize; }
    void setDuration(double seconds);
    double duration() const noexcept { return mDuration; }
    std::optional<fnd::String> imageSizeScript() const;
    void setImageSizeScript(const std::optional<fnd::String>& script);
    fnd::Ref<fnd::Dictionary> effectAttributes() const;
    void setEffectAttributes(fnd::Ref<fnd::Dictionary> attributes);
    int32_t glidezoomType() const;
    void setGlidezoomType(int32_t type);
    /// Its own work ignores the time (it hands it to its subpatches); NO
    /// while a change of frame or filters waits for prerender.
    bool isTimeIndependent() const noexcept override
    {
        return !mNeedsToUpdateFrame.load() && !mNeedsToRebuildFilterPatch.load();
    }
    bool canUseOptimizedConfiguration() const;
    void setCanUseOptimizedConfiguration(bool optimized);
    /// The per-frame update (filter chain, frame, provider), on the render thread.
    void prerender();
    using qc::Patch::cleanup;
    /// Lets go of the model and the inner patches; the owner calls it before it goes.
    void cleanup();

    TRQCSlideImageProvider* imageProvider() const noexcept { return mImageProvider.get(); }
    TRQCGlidezoomerFramer* glidezoomerFramer() const noexcept { return mFramer.get(); }
    qc::Patch* filtersPatch() const noexcept { return mFiltersPatch.get(); }
    bool needsToRebuildFilterPatch() const noexcept { return mNeedsToRebuildFilterPatch.load(); }

    // TRSlideProviderOwner.
    void requestRenderingIfAppropriate() override;

    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override;

private:
    void buildSkeleton(std::shared_ptr<MediaManagementProtocol> assetManager);
    void rebuildFiltersPatch();
    void updateFrame();

    fnd::Ref<TRQCSlideImageProvider> mImageProvider;
    fnd::Ref<TRQCGlidezoomerFramer> mFramer;
    fnd::Ref<qc::Patch> mFiltersPatch;
    std::vector<fnd::Ref<TRQCFilterWrapper>> mFilterWrappers;
    std::vector<fnd::Ref<TRQCAnimation>> mFilterAnimations;
    std::atomic<TRSlideWrapperOwner*> mEffectLayer { nullptr }; // not owned
    fnd::Ref<TCSlide> mSlide;
    TRFloatSize mSize;
    double mDuration = 0;
    std::atomic<bool> mNeedsToRebuildFilterPatch { false };
    std::atomic<bool> mNeedsToUpdateFrame { false };
};
