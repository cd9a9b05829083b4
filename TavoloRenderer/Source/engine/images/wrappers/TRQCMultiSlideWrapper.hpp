#pragma once
// TRQCMultiSlideWrapper: the macro patch feeding an image input that takes
// several slides: one TRQCSlideWrapper per slide, in slide order, gathered
// by an image concentrator ("inputImage0", "inputImage1", ...) into the
// published "outputImages". Every setting is handed to every wrapper.
// Errors: none raised: a slide that gives no picture leaves its member empty.
// Ownership: owns the concentrator and the wrappers (subpatches); the owner
// and the asset manager as given to the wrappers.
// Threads: the render thread (inside the layer pass).

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "qc/Patch.hpp"

#include <memory>
#include <optional>
#include <vector>

class MediaManagementProtocol;
class TCSlide;
class TRQCImageConcentrator;
class TRQCSlideWrapper;
class TRSlideWrapperOwner;

class TR_EXPORT TRQCMultiSlideWrapper final : public qc::Patch {
public:
    TRQCMultiSlideWrapper() = default;
    ~TRQCMultiSlideWrapper() override;
    static constexpr qc::PatchDescription kDescription { .allowsSubpatches = true };
    static fnd::Ref<TRQCMultiSlideWrapper> createWithIdentifier(const fnd::Value& identifier = {});
    /// initForTavoloWithEffectLayer:andAssetManager:.
    static fnd::Ref<TRQCMultiSlideWrapper> createForTavolo(
        TRSlideWrapperOwner* effectLayer, std::shared_ptr<MediaManagementProtocol> assetManager);

    /// Replaces the wrappers unless `slides` equals the current list.
    void setSlides(const std::vector<fnd::Ref<TCSlide>>& slides);
    const std::vector<fnd::Ref<TCSlide>>& slides() const noexcept { return mSlides; }
    void setSize(TRFloatSize size);
    TRFloatSize size() const noexcept { return mSize; }
    void setDuration(double seconds);
    double duration() const noexcept { return mDuration; }
    void setImageSizeScript(const std::optional<fnd::String>& script);
    const std::optional<fnd::String>& imageSizeScript() const noexcept { return mImageSizeScript; }
    void setEffectAttributes(fnd::Ref<fnd::Dictionary> attributes);
    fnd::Ref<fnd::Dictionary> effectAttributes() const { return mEffectAttributes; }
    void setGlidezoomType(int32_t type);
    int32_t glidezoomType() const noexcept { return mGlidezoomType; }
    void setCanUseOptimizedConfiguration(bool optimized);
    bool canUseOptimizedConfiguration() const noexcept { return mCanUseOptimizedConfiguration; }
    void prerender();
    using qc::Patch::cleanup;
    /// Lets go of the model and the inner patches; the owner calls it before it goes.
    void cleanup();

    const std::vector<fnd::Ref<TRQCSlideWrapper>>& slideWrappers() const noexcept { return mSlideWrappers; }
    TRQCImageConcentrator* concentrator() const noexcept { return mConcentrator.get(); }

private:
    fnd::Ref<TRQCImageConcentrator> mConcentrator;
    std::vector<fnd::Ref<TRQCSlideWrapper>> mSlideWrappers;
    std::vector<fnd::Ref<TCSlide>> mSlides;
    std::optional<fnd::String> mImageSizeScript;
    fnd::Ref<fnd::Dictionary> mEffectAttributes;
    int32_t mGlidezoomType = 0;
    bool mCanUseOptimizedConfiguration = false;
    TRFloatSize mSize;
    double mDuration = 0;
    TRSlideWrapperOwner* mEffectLayer = nullptr; // not owned
    std::shared_ptr<MediaManagementProtocol> mAssetManager;
};
