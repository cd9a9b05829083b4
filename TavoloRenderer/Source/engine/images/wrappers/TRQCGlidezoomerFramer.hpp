#pragma once
// TRQCGlidezoomerFramer: the macro patch that puts a slide's frame around the
// slide's picture. Between its input splitter ("inputImage", with the framed
// pixel size "inputFramedSlidePixelWidth" and "inputFramedSlidePixelHeight")
// and its output splitter ("outputImage") it is, from the first setFrameID or
// change of the optimized flag on, in one of three configurations:
//  - frame: the frame identifier's composition, fed the image and the framed
//    size, its "outputImage" the output;
//  - optimized (no frame, flag set): the image passes unchanged under the
//    connection "directConnection";
//  - render in image (no frame, flag clear): a render-in-image patch of the
//    framed size holding a clear and a cropping sprite filling it.
// Frame compositions are read once per process and path (a cache guarded by
// its own mutex, never emptied); each framer makes its own patch from them.
// A frame whose composition gives no patch is logged and the framer falls
// back as if no frame were set, keeping the identifier.
// The class is not safe (safe mode refuses it): frames run their own
// compositions.
// Errors: a frame whose composition gives no patch is logged and the framer
// works as if no frame were set.
// Threads: the render thread (inside the layer pass); the cache lock is a
// leaf.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "qc/Patch.hpp"

#include <atomic>
#include <optional>

class TRQCLayer;
class TRQCSplitterImage;
class TRQCSplitterIndex;

class TR_EXPORT TRQCGlidezoomerFramer final : public qc::Patch {
public:
    TRQCGlidezoomerFramer() = default;
    static constexpr qc::PatchDescription kDescription { .allowsSubpatches = true, .isSafe = false };
    /// initForTavolo: a framer with its skeleton and no configuration wired.
    static fnd::Ref<TRQCGlidezoomerFramer> createForTavolo();

    const std::optional<fnd::String>& frameID() const noexcept { return mFrameID; }
    void setFrameID(const std::optional<fnd::String>& frameID);
    fnd::Ref<fnd::Dictionary> frameAttributes() const { return mFrameAttributes; }
    void setFrameAttributes(fnd::Ref<fnd::Dictionary> attributes);
    bool canUseOptimizedConfiguration() const noexcept { return mCanUseOptimizedConfiguration; }
    void setCanUseOptimizedConfiguration(bool optimized);
    using qc::Patch::cleanup;
    /// Lets go of the model and the inner patches; the owner calls it before it goes.
    void cleanup();

    /// The frame patch, the render-in-image patch (tests), or null.
    qc::Patch* framePatch() const noexcept { return mFramePatch.get(); }
    qc::Patch* renderInImage() const noexcept { return mRenderInImage.get(); }
    /// How many frame compositions the process has read (tests).
    static size_t loadedFrameCompositionCount();

    void enable(qc::Context& context) override;
    void disable(qc::Context& context) override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    /// Its own work ignores the time. It also reads the enclosing layer's
    /// background colour, outside its ports: while that differs from the
    /// colour its frame was given, it answers NO, so no earlier frame stands.
    bool isTimeIndependent() const noexcept override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    void buildSkeleton();
    void setUpOptimizedConfiguration();
    void setUpRenderInImageConfiguration();
    void removeRenderInImage();
    void applyAttributes();
    qc::Color layerBackgroundColor() const;

    fnd::Ref<TRQCSplitterImage> mImageInput;
    fnd::Ref<TRQCSplitterIndex> mWidthInput, mHeightInput;
    fnd::Ref<TRQCSplitterImage> mOutputSplitter;
    fnd::Ref<qc::Patch> mFramePatch;
    fnd::Ref<qc::Patch> mRenderInImage;
    std::atomic<TRQCLayer*> mParentLayer { nullptr }; // not owned; between enable and disable
    std::optional<fnd::String> mFrameID;
    fnd::Ref<fnd::Dictionary> mFrameAttributes;
    bool mCanUseOptimizedConfiguration = false;
};
