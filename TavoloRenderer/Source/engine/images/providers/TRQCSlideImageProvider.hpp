#pragma once
// TRQCSlideImageProvider: the picture of one slide (TCSlide) in an effect
// composition: the still, fetched from TRImageManager at the size the
// slide's place needs (enlarged by its strongest zoom keyframe, fitted to
// its pan-and-zoom mode, clipped to the texture limit), labelled with the
// pan-and-zoom record "TRGlidezoom" {"centerX", "centerY", "scale",
// "rotationAngle"} of the moment (TRGlidezoom.hpp) and, under the shader
// rule, "shader" {"id", "texture": 0}, on a new image object so the held
// picture stays unlabelled. Also publishes the framed slide's pixel size
// ("outputFramedSlidePixelWidth", "outputFramedSlidePixelHeight").
// Execution reads only a working copy of the slide, a snapshot taken in
// prerender on the render thread. Change notices of the slide only set
// flags and ask the owner for a frame. An asset whose resolution is not
// positive is not fetched (the output is emptied).
// Progress through the slide is t / duration, 0 when the duration is not
// above 0. The drawing pass fetches with the context it is given.
// State: the base's, "slide" (the imprint of a snapshot); an imprint that
// makes no TCSlide is refused with one log line.
// Errors: a stored slide that makes no TCSlide is refused with one log line; a
// slide whose picture does not load outputs no image.
// Ownership: retains the slide and the copy; the owner is a plain back
// link the owner keeps valid; holds one count of its image key.
// Threads: as the base (TRQCImageProvider.hpp); notices from any thread.

#include "TavoloRenderer/Source/engine/images/providers/TRQCImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRSlideProviderOwner.hpp"

#include "TavoloCore/Source/Slides/TCSlide.hpp"
#include "fnd/KeyValueObserving.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace qc {
class Port;
}

class TR_EXPORT TRQCSlideImageProvider final : public TRQCImageProvider, public fnd::Observer {
public:
    TRQCSlideImageProvider() = default;
    ~TRQCSlideImageProvider() override;
    static fnd::Ref<TRQCSlideImageProvider> createWithIdentifier(const fnd::Value& identifier = {});
    /// initForTavoloWithSlideWrapper:andAssetManager:.
    static fnd::Ref<TRQCSlideImageProvider> createForTavolo(
        TRSlideProviderOwner* owner, std::shared_ptr<MediaManagementProtocol> assetManager);

    fnd::Ref<TCSlide> slide() const;
    /// Observes the new slide; the held picture goes and the copy is refreshed at the next prerender.
    void setSlide(fnd::Ref<TCSlide> slide);
    int32_t glidezoomType() const;
    void setGlidezoomType(int32_t type);
    /// Brings the working copy up to date (see the header comment).
    void prerender();
    /// The working copy.
    fnd::Ref<TCSlide> slideCopy() const;
    std::optional<std::string> imageKey() const;
    qc::Port* framedSlidePixelWidthPort() const noexcept { return mFramedSlidePixelWidthPort; }
    qc::Port* framedSlidePixelHeightPort() const noexcept { return mFramedSlidePixelHeightPort; }
    /// The size and the movie time last asked of the image manager.
    TRFloatSize lastImageSize() const;
    double lastTime() const;

    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    /// Every output kept, when an execution at `time` would provably leave
    /// them: a photograph (not a movie) with no pending slide change and no
    /// animation path of more than one keyframe (pan and zoom included),
    /// inside its show window, its image fetched at the size it would fetch
    /// and shown at the size it would show. False otherwise.
    bool forecastOutputs(const qc::Context& context, double time, qc::OutputForecast& forecast) const override;
    void relieveThyself() override;
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override;

    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;
    fnd::String providerName() const override;
    void prepareForPreload() override { prerender(); }

private:
    void observe(TCSlide& slide, bool start);
    // The fetch size of steps 5-7 for the copy and the requested size.
    static TRFloatSize fetchSize(TCSlide& copy, TRFloatSize requested, fnd::Size original);

    TRSlideProviderOwner* mOwner = nullptr; // not owned
    qc::Port* mFramedSlidePixelWidthPort = nullptr; // owned by the patch
    qc::Port* mFramedSlidePixelHeightPort = nullptr;
    std::atomic<bool> mNeedsToUpdateSlide { false };
    std::atomic<bool> mNeedsToUpdateGlidezoom { false };
    // Guarded by the base's isExecutingLock:
    fnd::Ref<TCSlide> mSlide;
    fnd::Ref<TCSlide> mSlideCopy;
    int32_t mGlidezoomType = 1;
    fnd::Size mOriginalImageSize;
    std::optional<fnd::String> mFrameID;
    uint32_t mSlideIndex = 2147483647;
    TRFloatSize mFramedImageSize;
    std::optional<std::string> mImageKey;
    TRFloatSize mLastImageSize;
    double mLastTime = -1.0;
    TRFloatSize mLastOutputTargetSize;
};

/// Whether the image a port carries is drawn somewhere: followed through
/// publications, filter patches and "inputRender" patches to a consumer
/// whose "_enable" (and what drives it) is on.
extern "C" TR_EXPORT bool ImagePortIsInUse(qc::Port* port);
