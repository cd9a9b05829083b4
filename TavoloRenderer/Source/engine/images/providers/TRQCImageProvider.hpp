#pragma once
// TRQCImageProvider: the base of the patches that bring pictures into effect
// compositions: the "outputImage" port, a show window in time (showTime,
// showDuration; negative: unbounded), a size worked out by the effect
// description's size script, and the caching protocol: a preload queues a
// TRProviderCacheOperation that runs the patch once as a caching pass
// (arguments {"isCaching": YES}) on the provider-cache queue, so the first
// drawing pass finds the picture decoded.
// State: "duration" (number), "defaultSize" ("{w, h}"), "imageSizeScript"
// (when set) and "effectAttributes" (keyed-archive data, when set; read
// with only the property-list classes allowed, since compositions come from
// effect libraries users install). Restoring refuses values of the wrong
// form with one log line and keeps the field.
// Errors: restored values of the wrong form are refused with one log line; a
// frame without a picture outputs none, and an exception from a script or the
// model is caught and logged.
// Ownership: the patch owns its ports, the held image, the pending
// operation; the asset manager is shared.
// Threads: the drawing pass runs on the render thread, caching passes on the
// queue's thread. isExecutingLock (recursive) guards the image fields, the
// requested size, the default size, the script and the attributes; a
// caching pass only tries it and gives way. It is given up around every call
// into the image manager; the size scripts run under it (the script engine's
// lock nests inside).

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPreloading.hpp"
#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Operation.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "qc/Image.hpp"
#include "qc/Patch.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

/// The key of the caching flag in a pass's arguments.
inline constexpr const char* kTRIsCachingArgumentKey = "isCaching";

class TR_EXPORT TRQCImageProvider : public qc::Patch, public TRPreloading {
public:
    ~TRQCImageProvider() override;
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Processor,
        .timeMode = qc::TimeMode::EveryPass, .allowsSubpatches = false, .isSafe = true };

    /// initForTavoloWithAssetManager: (null: the shared TRTrivialAssetManager).
    void setAssetManager(std::shared_ptr<MediaManagementProtocol> manager);
    std::shared_ptr<MediaManagementProtocol> assetManager() const;

    double duration() const;
    void setDuration(double seconds);
    TRFloatSize defaultSize() const;
    /// A different size resets the requested size.
    void setDefaultSize(TRFloatSize size);
    std::optional<fnd::String> imageSizeScript() const;
    /// A different script resets the requested size.
    void setImageSizeScript(const std::optional<fnd::String>& script);
    fnd::Ref<fnd::Dictionary> effectAttributes() const;
    /// A different object resets the requested size.
    void setEffectAttributes(fnd::Ref<fnd::Dictionary> attributes);
    double showTime() const;
    void setShowTime(double seconds);
    double showDuration() const;
    void setShowDuration(double seconds);
    bool isPreloaded() const noexcept { return mIsPreloaded.load(std::memory_order_acquire); }
    fnd::Ref<fnd::Operation> cacheOperation() const;
    void setCacheOperation(fnd::Ref<fnd::Operation> operation);
    /// Clears the pending operation when it is `operation`.
    void clearCacheOperation(const fnd::Operation* operation);
    /// Takes the pending operation out and cancels it. A cancelled operation
    /// never runs, so one left in place would keep this provider and its
    /// context alive through each other: cancel only through here.
    void cancelCacheOperation();
    qc::Port* outputImagePort() const noexcept { return mOutputImagePort; }
    /// The held image (not the output).
    fnd::Ref<qc::Image> heldImage() const;
    TRFloatSize requestedSize() const;
    /// The executing lock, for tests that hold it against a caching pass.
    std::recursive_mutex& executingLockForTesting() const noexcept { return mIsExecutingLock; }

    // Preloading (TRPreloading).
    void tavoloPreloadWithQueue(fnd::OperationQueue& queue, qc::Context& context, TRFloatSize superlayerPixelSize) override;
    void tavoloUnload() override;

    /// cacheThyselfToContext:: one caching pass at time 0; its answer.
    bool cacheThyselfToContext(qc::Context& context);
    /// Lets go of the held image and the output (subclasses: also their keys).
    virtual void relieveThyself();

    /// sizeForFramedImageAtIndex:.
    TRFloatSize sizeForFramedImageAtIndex(uint32_t index);
    /// sizeForUnframedImageWithAspectRatio:frameID:andFrameAttributes:atIndex:framedImageSize:.
    TRFloatSize sizeForUnframedImage(float aspectRatio, const std::optional<fnd::String>& frameID,
        const fnd::Dictionary* frameAttributes, uint32_t index, TRFloatSize* framedImageSize);

    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    TRQCImageProvider();
    bool initWithIdentifier(const fnd::Value& identifier) override;
    /// The provider's name in log lines.
    virtual fnd::String providerName() const = 0;
    /// How many slides the size script is told of.
    virtual uint32_t slideCount() const { return 1; }
    /// The size script of a frame (the shared TRFrameManager's); empty for none.
    virtual fnd::String frameSizeScript(const fnd::String& frameID) const;
    /// Run before a caching operation is queued (the slide provider's prerender).
    virtual void prepareForPreload() { }
    /// Whether a parent patch has an "_enable" port that is off.
    bool hasDisabledAncestor() const;
    /// A drawing pass's start: false when there is nothing to draw (a parent
    /// disabled, or `time` outside the show window, which clears the output);
    /// else true, preloaded set and `local` the time within the window.
    bool enterShowWindow(double time, double& local);
    /// The asset manager for a pass: the context's "assetManager", else the field.
    std::shared_ptr<MediaManagementProtocol> assetManagerForContext(qc::Context& context);
    static bool isCachingPass(const fnd::Value& arguments);
    void setPreloaded(bool preloaded) noexcept { mIsPreloaded.store(preloaded, std::memory_order_release); }

    mutable std::recursive_mutex mIsExecutingLock; // guards the fields below
    fnd::Ref<qc::Image> mImage;
    TRFloatSize mRequestedSize;
    bool mAbortCaching = false;

private:
    qc::Port* mOutputImagePort = nullptr; // owned by the patch
    std::shared_ptr<MediaManagementProtocol> mAssetManager;
    double mDuration = 0;
    TRFloatSize mDefaultSize;
    std::optional<fnd::String> mImageSizeScript;
    fnd::Ref<fnd::Dictionary> mEffectAttributes;
    double mShowTime = 0;
    double mShowDuration = -1;
    std::atomic<bool> mIsPreloaded { false };
    mutable std::mutex mCacheOperationMutex; // guards mCacheOperation (set and cleared on two threads)
    fnd::Ref<fnd::Operation> mCacheOperation;
};

/// TRProviderCacheOperation: runs a provider's caching pass, then clears the
/// provider's pending operation (also when the pass throws). An
/// fnd::Exception is logged ("Exception!!!: %@") and the operation ends;
/// others pass on.
class TR_EXPORT TRProviderCacheOperation final : public fnd::Operation {
public:
    static fnd::Ref<TRProviderCacheOperation> create(fnd::Ref<TRQCImageProvider> provider, fnd::Ref<qc::Context> context);
    void main() override;
    /// The caching pass's answer once main() ran (false before).
    bool answer() const noexcept { return mAnswer.load(std::memory_order_acquire); }

private:
    TRProviderCacheOperation(fnd::Ref<TRQCImageProvider> provider, fnd::Ref<qc::Context> context);
    fnd::Ref<TRQCImageProvider> mImageProvider;
    fnd::Ref<qc::Context> mContext;
    std::atomic<bool> mAnswer { false };
};

/// Installs the function every caching pass calls once it has ended, on the
/// queue's thread (null: none). The renderer installs its wake-up, so that a
/// render loop waiting for pictures goes on as soon as one is cached.
TR_EXPORT void TRSetCachePassEndedHandler(void (*handler)());

/// TRAsset: a plain file path as an asset of the image manager.
class TR_EXPORT TRAsset final : public fnd::Object, public MediaAssetWorkingPath, public TRImageAsset {
public:
    static fnd::Ref<TRAsset> trAssetWithPath(fnd::String path);
    fnd::String path() const;
    void setPath(fnd::String path);
    std::optional<fnd::String> workingPath() override { return path(); }
    std::optional<fnd::String> workingPathForSize(fnd::Size) override { return path(); }
    fnd::Ref<cg::Image> retainedImageForSize(fnd::Size) override { return nullptr; }

private:
    explicit TRAsset(fnd::String path) : mPath(std::move(path)) { }
    mutable std::mutex mMutex; // guards mPath (an atomic property)
    fnd::String mPath;
};
