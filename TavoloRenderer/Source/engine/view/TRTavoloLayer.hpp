#pragma once
// TRTavoloLayer: a document played in an OpenGL layer drawn by the display
// clock on every refresh. The layer gives its renderer the layer time as
// the master clock and asks for one synchronous frame per refresh (the
// first draw starts the show at 0), unlocking its context around the
// request so that the render thread can draw into it; so the renderer never
// runs ahead of the display. The layer is always asynchronous.
// Errors: a layer without a pixel format, context or renderer draws nothing and
// answers NO or null.
// Ownership: owns its renderer (TRPlaybackHost), its pixel format and
// context; holds its document; destruction cleans up.
// Threads: the thread that draws it (the clock's); a draw blocks that
// thread until the render thread has finished the frame.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/engine/view/TRPlaybackHost.hpp"

#include "appkit/OpenGLLayer.hpp"
#include "gl/PBuffer.hpp"

#include <memory>

class TR_EXPORT TRTavoloLayer : public appkit::OpenGLLayer {
    FND_CLASS(TRTavoloLayer, appkit::OpenGLLayer)
public:
    /// Display mask (the one passed), accelerated, colour 24, alpha 8,
    /// depth 24, double buffer, no recovery, drawn into pixel buffers here;
    /// the list ends in 0.
    static std::vector<int> pixelFormatAttributes(uint32_t displayMask);
    /// layerWithDocument: a new asynchronous layer showing `document`.
    static fnd::Ref<TRTavoloLayer> layerWithDocument(std::shared_ptr<TRPlaybackDocument> document);
    /// init: renderer without parameters, master clock 0.
    static fnd::Ref<TRTavoloLayer> create();
    ~TRTavoloLayer() override;

    // Layer events.
    /// Always asynchronous, whatever `asynchronous` says.
    void setAsynchronous(bool asynchronous);
    void setFrame(const fnd::Rect& frame) override;
    void setBounds(const fnd::Rect& bounds) override;
    fnd::Ref<gl::PixelFormat> copyCGLPixelFormatForDisplayMask(uint32_t mask) override;
    fnd::Ref<gl::Context> copyCGLContextForPixelFormat(gl::PixelFormat& format) override;
    void releaseCGLContext(gl::Context& context) override;
    bool canDrawInCGLContext(gl::Context& context, gl::PixelFormat& format, double layerTime,
        const appkit::DisplayTime& time) override;
    void drawInCGLContext(gl::Context& context, gl::PixelFormat& format, double layerTime,
        const appkit::DisplayTime& time) override;

    // The shared playback operations (TRPlaybackHost.hpp).
    std::shared_ptr<TRPlaybackDocument> document() const { return mHost->document(); }
    TRRenderer* renderer() const { return mHost->renderer(); }
    void setDocument(std::shared_ptr<TRPlaybackDocument> document) { mHost->setDocument(std::move(document)); }
    void setAssetManager(std::shared_ptr<MediaManagementProtocol> manager) { mHost->setAssetManager(std::move(manager)); }
    void cleanup() { mHost->cleanup(); }
    bool isPlaying() const { return mHost->isPlaying(); }
    void play() { mHost->play(); }
    void pause() { mHost->pause(); }
    void togglePlayback() { mHost->togglePlayback(); }
    double time() const { return mHost->time(); }
    void setTime(double seconds) { mHost->setTime(seconds); }
    double timeRemaining() const { return mHost->timeRemaining(); }
    float volume() const { return mHost->volume(); }
    void setVolume(float volume) { mHost->setVolume(volume); }
    void gotoBeginning() { mHost->gotoBeginning(); }
    void gotoEnd() { mHost->gotoEnd(); }
    void nextFrame() { mHost->nextFrame(); }
    void prevFrame() { mHost->prevFrame(); }
    fnd::Ref<qc::Image> snapshotForTime(double seconds, TRFloatSize size) { return mHost->snapshotForTime(seconds, size); }

    bool masterClockIsSet() const noexcept { return mMasterClockIsSet; }
    gl::PixelFormat* layerPixelFormat() const noexcept { return mPixelFormat.get(); }
    gl::Context* layerContext() const noexcept { return mContext.get(); }

protected:
    TRTavoloLayer() = default;

private:
    bool init();
    void giveSurface(TRRenderer& renderer);

    std::unique_ptr<TRPlaybackHost> mHost;
    fnd::Ref<gl::PixelFormat> mPixelFormat;
    fnd::Ref<gl::Context> mContext;
    bool mMasterClockIsSet = false;
};
