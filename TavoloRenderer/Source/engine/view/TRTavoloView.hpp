#pragma once
// TRTavoloView: a document played in an OpenGL view. The view owns one
// renderer (through TRPlaybackHost) that plays on its own thread on the
// wall clock; the view hands it the document's montage once the view is in
// a window, its context and size at its first draw, and asks it for a frame
// only when it must redraw while paused. Made editable NO and audio NO, its
// renderer gets "readonly" and "noAudio".
// It is the producer's playback view (TCPlaybackView): every navigation
// call (setTime, play, pause, the steps and jumps) raises the one bail flag
// the producer's time watcher reads, so moving the time by hand ends it.
// Errors: null from creation when no pixel format or renderer can be had; a
// frame not drawn within a second is logged by the renderer and the view lets
// its context go.
// Ownership: owns its renderer and holds its document (a reference-counted
// document through its own count: the create and setDocument overloads
// taking a Ref); destruction cleans up.
// Threads: the main thread (the window's); document, time, isPlaying, play,
// pause and the bail flag answer from any thread (the time watcher runs on
// its own).

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/engine/view/TRPlaybackHost.hpp"

#include "TavoloCore/Source/Objects/TCPlaybackView.hpp"

#include "appkit/OpenGLView.hpp"
#include "gl/PBuffer.hpp"

#include <atomic>
#include <memory>

class TR_EXPORT TRTavoloView : public appkit::OpenGLView, public TCPlaybackView {
    FND_CLASS(TRTavoloView, appkit::OpenGLView)
public:
    /// Screen mask 1 (the main display), no recovery, double buffer,
    /// accelerated, depth 24, drawn into pixel buffers here.
    static const int* defaultPixelFormatAttributes();
    static fnd::Ref<gl::PixelFormat> defaultPixelFormat();
    /// initWithFrame:document:editable:playsAudio: (null when no pixel format or renderer can be had).
    static fnd::Ref<TRTavoloView> create(const fnd::Rect& frame, std::shared_ptr<TRPlaybackDocument> document,
        bool editable = true, bool playsAudio = true);
    /// The same over a reference-counted document (the producer's), held by its own count.
    template<class Document>
        requires std::derived_from<Document, TCPlaybackDocument> && std::derived_from<Document, fnd::Object>
    static fnd::Ref<TRTavoloView> create(
        const fnd::Rect& frame, fnd::Ref<Document> document, bool editable = true, bool playsAudio = true)
    {
        return create(frame, TCSharePlaybackDocument(std::move(document)), editable, playsAudio);
    }
    ~TRTavoloView() override;

    // View events.
    void viewDidMoveToWindow() override;
    void drawRect(const fnd::Rect& dirtyRect) override;
    void reshape() override;
    void viewWillStartLiveResize() override;
    void viewDidEndLiveResize() override;

    // The shared playback operations (TRPlaybackHost.hpp); navigation raises the bail flag.
    std::shared_ptr<TRPlaybackDocument> document() const override { return mHost->document(); }
    TRRenderer* renderer() const { return mHost->renderer(); }
    void setDocument(std::shared_ptr<TRPlaybackDocument> document) { mHost->setDocument(std::move(document)); }
    template<class Document>
        requires std::derived_from<Document, TCPlaybackDocument> && std::derived_from<Document, fnd::Object>
    void setDocument(fnd::Ref<Document> document)
    {
        setDocument(TCSharePlaybackDocument(std::move(document)));
    }
    void setAssetManager(std::shared_ptr<MediaManagementProtocol> manager) { mHost->setAssetManager(std::move(manager)); }
    void cleanup() { mHost->cleanup(); }
    bool isPlaying() const override { return mHost->isPlaying(); }
    void play() override { mHost->play(); }
    void pause() override { mHost->pause(); }
    void togglePlayback() { mHost->togglePlayback(); }
    double time() const override { return mHost->time(); }
    void setTime(double seconds) override { mHost->setTime(seconds); }
    double timeRemaining() const { return mHost->timeRemaining(); }
    float volume() const { return mHost->volume(); }
    void setVolume(float volume) { mHost->setVolume(volume); }
    void gotoBeginning() { mHost->gotoBeginning(); }
    void gotoEnd() { mHost->gotoEnd(); }
    void nextFrame() { mHost->nextFrame(); }
    void prevFrame() { mHost->prevFrame(); }
    fnd::Ref<qc::Image> snapshotForTime(double seconds, TRFloatSize size) { return mHost->snapshotForTime(seconds, size); }

    fnd::Object& playbackViewObject() override { return *this; }

    // Private section (bailTimeWatcher and setBailTimeWatcher: TCPlaybackView's).
    bool contextIsSetOnRenderer() const noexcept { return mContextIsSetOnRenderer; }

protected:
    TRTavoloView() = default;

private:
    bool initWithFrameDocument(const fnd::Rect& frame, std::shared_ptr<TRPlaybackDocument> document, bool editable,
        bool playsAudio);
    void giveSurface(TRRenderer& renderer);
    TRFloatSize rendererSize() const;

    std::unique_ptr<TRPlaybackHost> mHost;
    bool mContextIsSetOnRenderer = false;
};
