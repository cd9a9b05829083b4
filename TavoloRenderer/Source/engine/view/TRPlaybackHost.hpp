#pragma once
// TRPlaybackHost: what the playback view and the playback layer share: one
// renderer and the document it shows, the navigation operations the host
// and the producer call, document replacement and tear-down. The view and
// the layer each own one and tell it how to hand their drawing surface to a
// new renderer and what a navigation call does first (the view raises its
// bail flag).
// Errors: null after cleanup or when the renderer cannot be made (logged by the
// renderer).
// Ownership: owns the renderer (cleaned up by cleanup) and holds the
// document.
// Threads: the thread of the view or layer (the main thread, or the layer's
// drawing thread). The playback calls (document, isPlaying, play, pause,
// time, setTime) may also come from other threads (the producer's time
// watcher): the renderer and the document are read under a leaf lock and
// used outside it; the renderer's own calls are thread-safe.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"
#include "TavoloRenderer/Source/engine/view/TRPlaybackDocument.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "qc/Image.hpp"

#include <functional>
#include <memory>
#include <mutex>

class TRRenderer;

class TR_EXPORT TRPlaybackHost {
public:
    /// Hands the host's drawing surface (context, pixel format, size) to a
    /// renderer made after cleanup.
    using SurfaceGiver = std::function<void(TRRenderer&)>;

    /// Makes the renderer with `parameters`, editing NO, volume 1.0.
    explicit TRPlaybackHost(const fnd::Dictionary* parameters);
    ~TRPlaybackHost();
    TRPlaybackHost(const TRPlaybackHost&) = delete;
    TRPlaybackHost& operator=(const TRPlaybackHost&) = delete;

    void setSurfaceGiver(SurfaceGiver giver) { mSurfaceGiver = std::move(giver); }
    void setNavigationHook(std::function<void()> hook) { mNavigation = std::move(hook); }
    /// Whether cleanup also clears the feature delegate (the view's way).
    void setClearsFeatureDelegate(bool clears) { mClearsFeatureDelegate = clears; }

    std::shared_ptr<TRPlaybackDocument> document() const;
    /// Null after cleanup.
    TRRenderer* renderer() const;
    /// Holds the document and makes it the renderer's delegates, without
    /// handing its montage over (the view does that once it is in a window).
    void adoptDocument(std::shared_ptr<TRPlaybackDocument> document);
    /// setDocument:: the old montage goes; after cleanup a new renderer is
    /// made and given the surface at once; the new montage is handed over.
    void setDocument(std::shared_ptr<TRPlaybackDocument> document);
    void setAssetManager(std::shared_ptr<MediaManagementProtocol> manager);
    /// Lets go of the document and tears the renderer down.
    void cleanup();

    bool isPlaying() const;
    /// Returns once the renderer plays (isPlaying answers YES).
    void play();
    void pause();
    void togglePlayback();
    double time() const;
    void setTime(double seconds);
    double timeRemaining() const;
    float volume() const;
    void setVolume(float volume);
    void gotoBeginning();
    /// The larger of the root plug's main duration and the longest sound,
    /// the silent spacer that keeps a non-looping plug's movie going aside.
    void gotoEnd();
    void nextFrame();
    void prevFrame();
    fnd::Ref<qc::Image> snapshotForTime(double seconds, TRFloatSize size);

private:
    void navigation();
    fnd::Ref<TRRenderer> current() const;
    void setCurrent(fnd::Ref<TRRenderer> renderer, std::shared_ptr<TRPlaybackDocument> document);
    mutable std::mutex mLock; // leaf: guards the two pointers below
    fnd::Ref<TRRenderer> mRenderer;
    std::shared_ptr<TRPlaybackDocument> mDocument;
    SurfaceGiver mSurfaceGiver;
    std::function<void()> mNavigation;
    bool mClearsFeatureDelegate = false;
};
