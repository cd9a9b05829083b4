#pragma once
// TRTavoloView: a document played in an OpenGL view. The view owns one
// renderer (through TRPlaybackHost) that plays on its own thread on the
// wall clock; the view hands it the document's montage once the view is in
// a window, its context and size at its first draw, and asks it for a frame
// only when it must redraw while paused. Made editable NO and audio NO, its
// renderer gets "readonly" and "noAudio".
// Ownership: owns its renderer and holds its document; destruction cleans
// up.
// Threads: the main thread (the window's). The bail flag is atomic: the
// producer's time watcher reads it on its own thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/engine/view/TRPlaybackHost.hpp"

#include "appkit/OpenGLView.hpp"
#include "gl/PBuffer.hpp"

#include <atomic>
#include <memory>

class TR_EXPORT TRTavoloView : public appkit::OpenGLView {
    FND_CLASS(TRTavoloView, appkit::OpenGLView)
public:
    /// Screen mask 1 (the main display), no recovery, double buffer,
    /// accelerated, depth 24, drawn into pixel buffers here.
    static const int* defaultPixelFormatAttributes();
    static fnd::Ref<gl::PixelFormat> defaultPixelFormat();
    /// initWithFrame:document:editable:playsAudio: (null when no pixel format or renderer can be had).
    static fnd::Ref<TRTavoloView> create(const fnd::Rect& frame, std::shared_ptr<TRPlaybackDocument> document,
        bool editable = true, bool playsAudio = true);
    ~TRTavoloView() override;

    // View events.
    void viewDidMoveToWindow() override;
    void drawRect(const fnd::Rect& dirtyRect) override;
    void reshape() override;
    void viewWillStartLiveResize() override;
    void viewDidEndLiveResize() override;

    // The shared playback operations (TRPlaybackHost.hpp); navigation raises the bail flag.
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

    // Private section.
    bool bailTimeWatcher() const noexcept { return mBailTimeWatcher.load(); }
    void setBailTimeWatcher(bool bail) noexcept { mBailTimeWatcher.store(bail); }
    bool contextIsSetOnRenderer() const noexcept { return mContextIsSetOnRenderer; }

protected:
    TRTavoloView() = default;

private:
    bool initWithFrameDocument(const fnd::Rect& frame, std::shared_ptr<TRPlaybackDocument> document, bool editable,
        bool playsAudio);
    void giveSurface(TRRenderer& renderer);
    TRFloatSize rendererSize() const;

    std::unique_ptr<TRPlaybackHost> mHost;
    std::atomic<bool> mBailTimeWatcher { false };
    bool mContextIsSetOnRenderer = false;
};
