#pragma once
// TEExporter: writes a slideshow montage to a movie file. One export run
// renders the show frame by frame off screen (TEOffscreen.cpp, read back
// through two pixel buffer objects in turn), prepares the export settings and
// measures the codec's colour information (steps/TEExportSettings.hpp),
// checks the free space before and while it renders, builds the soundtrack
// first, and streams each frame through a short queue to the final write's
// encoder on a thread of its own; settings of another frame rate than the
// frames take the older road (JPEG samples into segment movies of at most
// 600 s in a private folder on the destination's volume, assembled into the
// soundtrack afterwards). Either road writes the destination beside itself
// and renames it into place, reporting progress and stopping on request.
// Errors: NO with an error of kTEExporterErrorDomain (its codes in
// TEExporterConstants.hpp) or of the library that failed; the destination
// changes only on success. Media of the show that cannot be read are listed
// in the log and in an error of code kTEExporterErrorUnreadableAssets: with
// YES the movie is written with their slides empty; with the strict option
// the run fails before it renders.
// Ownership: reference counted; the exporter holds its montage and delegate
// (a document through a retaining adapter), and a run holds both to its end.
// Threads: a run executes on the caller's thread (while it streams, its
// encoder on a thread of the run's own); bailOutOfCurrentExport may
// be called from any thread. One run at a time per exporter (a second
// concurrent run is refused). Lock order: the exporter's state mutex (a
// leaf) is never held across a call out; gTEQTThreadingLock is taken only
// around the movie-library steps (the soundtrack build, the final write's
// finish and its metadata) and holds no other lock.

#include "TavoloExporter/Source/Exporter/TEExport.hpp"
#include "TavoloExporter/Source/Exporter/TEExporterConstants.hpp"
#include "TavoloExporter/Source/Exporter/TEFrameRenderer.hpp"
#include "TavoloExporter/Source/Exporter/steps/TEColorInfo.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class MediaManagementProtocol;
class TCMontage;
class TPDocument;
namespace appkit {
class BitmapImageRep;
class Image;
}
namespace cg {
class ColorSpace;
}
namespace gl {
class Context;
class PixelFormat;
}
namespace media {
class Movie;
}

/// The document as an asset-management delegate: an adapter that holds a
/// reference to it (the document's own counting) for as long as any holder
/// of the delegate lives. Null for a null document.
TE_EXPORT std::shared_ptr<MediaManagementProtocol> TEAssetDelegateForDocument(fnd::Ref<TPDocument> document);

/// The progress callback: the report dictionary ("object", "percentage",
/// "image"), sent synchronously on the run's thread.
using TEProgressCallback = std::function<void(const fnd::Dictionary& report)>;

/// The soundtrack of a run: a movie of the montage's sound for `duration`
/// seconds from `startTime`, starting at 0, with its fades and ducking, or
/// nil (the run then starts from an empty movie). The run holds
/// gTEQTThreadingLock while it is called.
using TESoundtrackBuilder = std::function<fnd::Ref<media::Movie>(
    TCMontage* montage, double startTime, double duration, const std::shared_ptr<MediaManagementProtocol>& delegate)>;

class TE_EXPORT TEExporter final : public fnd::Object {
    FND_CLASS(TEExporter, fnd::Object)
public:
    /// An exporter of the montage with the engine's preferences read
    /// ("antialiasingLevel" doubled as the multisample count, "contrastLevel";
    /// local over user). Null for a null montage.
    static fnd::Ref<TEExporter> initWithMontage(fnd::Ref<TCMontage> montage);
    /// An exporter of the document's montage whose asset-management delegate
    /// is the document (TEAssetDelegateForDocument): the exporter holds the
    /// document until it is destroyed or given another delegate, and a run
    /// holds it to its end, so the host may let its own reference go at any
    /// time. Null for a null document.
    static fnd::Ref<TEExporter> initWithDocument(fnd::Ref<TPDocument> document);
    ~TEExporter() override;

    /// A null callback switches reports off. `object` comes back as "object".
    void setProgressSelector(TEProgressCallback callback, fnd::Value object = {});
    std::shared_ptr<MediaManagementProtocol> assetManagementDelegate() const;
    void setAssetManagementDelegate(std::shared_ptr<MediaManagementProtocol> delegate);

    /// The export run. `error`, when given, is cleared on entry. YES when the
    /// file was written and the run was not stopped.
    bool exportMontageToFileAtPath(const fnd::String& path, fnd::Size size, double startTime, double duration,
        const fnd::Dictionary* options, fnd::Ref<fnd::Error>* error);
    /// Asks the current run to stop before its next frame or at the next
    /// progress of its final write.
    void bailOutOfCurrentExport() noexcept { mShouldBail.store(true, std::memory_order_release); }
    /// How many frames the last (or current) run handed the encoder as
    /// repeats of the frame before, with nothing drawn, read or converted.
    size_t repeatedFrameCount() const noexcept { return mRepeatedFrames.load(std::memory_order_relaxed); }

    /// The temporary-items folder on the destination's volume, or empty.
    fnd::String temporaryDirectoryForPath(const fnd::String& path) const;
    /// The not-enough-space error (its texts from the bundle's "Localized" table).
    fnd::Ref<fnd::Error> createNotEnoughSpaceError() const;

    // Off-screen rendering (TEOffscreen.cpp).
    /// False (logged) when the context, pixel buffer or renderer cannot be
    /// made; a repeated set-up keeps the first and answers false.
    bool setupExportForSize(fnd::Size size, fnd::Ref<cg::ColorSpace> colorSpace);
    /// The frame at `time`: an image whose one representation holds the
    /// read-back pixels (bottom row first), valid until the next snapshot.
    /// Null when not set up.
    fnd::Ref<appkit::Image> snapshotAtTime(double time, cg::ColorSpace* colorSpace);
    /// The frame at `time` as the export run files it, into `pixels` (the
    /// export size × 4 bytes, bottom row first): without a colour conversion
    /// read back in the driver's own order, B, G, R, A (`*bgra` YES), the
    /// cheapest read-back; else the converted R, G, B, A of `snapshotAtTime`.
    /// False when not set up or unreadable.
    bool frameForFilingAtTime(double time, cg::ColorSpace* colorSpace, uint8_t* pixels, bool* bgra);
    /// Renders the frame at `time` and starts reading it back (B, G, R, A,
    /// bottom row first) into the next of two pixel buffer objects, so that
    /// the transfer runs while the next frame renders; without them (or
    /// once they failed) it reads at once into a buffer of its own. At most
    /// two frames are started and not finished. False when not set up, two
    /// are pending or the read cannot start. With `mayRepeat`, a frame that
    /// the renderer drew nothing for (the one before it stands) is started
    /// as a repeat, with no read-back (takeRepeatedReadBack).
    bool startReadBackAtTime(double time, bool mayRepeat = false);
    /// YES, taking it off, when the oldest started frame is a repeat of the
    /// one started before it.
    bool takeRepeatedReadBack();
    /// The oldest started frame into `pixels` (the export size × 4 bytes);
    /// false when none is pending or it cannot be read.
    bool finishReadBack(uint8_t* pixels);
    /// Whether the read-backs go through pixel buffer objects.
    bool readsBackAsynchronously() const noexcept { return mReadBuffers[0] != 0; }
    void cleanupExport();
    /// The pixel-format attributes of the set-up, ending in 0.
    std::vector<int> pixelFormatAttributes() const;

    // Settings read at creation.
    int antialiasingLevel() const noexcept { return mAntialiasingLevel; }
    float contrastLevel() const noexcept { return mContrastLevel; }
    bool needsColorConversion() const noexcept { return mNeedsColorConversion; }
    fnd::Size exportSize() const noexcept { return mExportSize; }

    // Hooks for tests, the benchmark and the host.
    /// The renderer of each set-up (default: the slideshow renderer).
    void setFrameRendererFactory(TEFrameRendererFactory factory);
    /// The soundtrack of each run (default and null: TEAudioMovieForExport).
    void setSoundtrackBuilder(TESoundtrackBuilder builder);
    /// Replaces the free-space answer of the space checks.
    using FreeSpaceHook = std::function<std::optional<uint64_t>(const fnd::String& folder)>;
    void setFreeSpaceHook(FreeSpaceHook hook);
    /// Called after every frame is rendered and its read-back started (its
    /// index from 0), on the run's thread.
    void setFrameHook(std::function<void(uint64_t frame, double time)> hook);

private:
    TEExporter() = default;
    class Run;
    friend class Run;
    struct WriteProgress;

    void sendProgress(float percentage, const fnd::Ref<appkit::Image>& image) const;
    std::optional<uint64_t> freeBytes(const fnd::String& folder) const;
    bool readBackFrameAtTime(double time, unsigned format, uint8_t* pixels);
    bool readBackFrame(double time, unsigned format, uint8_t* pixels);
    void makeReadBuffers();
    void deleteReadBuffers();

    fnd::Ref<TCMontage> mMontage;
    fnd::Ref<gl::Context> mExportContext;
    fnd::Ref<gl::PixelFormat> mExportPixelFormat;
    std::unique_ptr<TEFrameRenderer> mExportTRRenderer;
    fnd::Size mExportSize {};
    fnd::Ref<appkit::BitmapImageRep> mExportBitmap;
    std::vector<uint8_t> mAlternateBuffer;
    // The two pixel buffer objects of the pipelined read-back (0: none), the
    // frames started into them, oldest first (a buffer index, 2 for the
    // synchronous read into mAlternateBuffer, 3 for a repeat).
    unsigned mReadBuffers[2] = { 0, 0 };
    unsigned mNextReadBuffer = 0;
    std::deque<unsigned> mPendingReads;
    fnd::Ref<cg::ColorSpace> mWorkingColorSpace;
    TEProgressCallback mProgress;
    fnd::Value mProgressObject;
    std::atomic<bool> mShouldBail { false };
    std::atomic<bool> mRunning { false };
    std::atomic<size_t> mRepeatedFrames { 0 };
    std::shared_ptr<MediaManagementProtocol> mAssetManagementDelegate;
    int mAntialiasingLevel = 0;
    float mContrastLevel = 1.0f;
    bool mNeedsColorConversion = false;

    mutable std::mutex mStateMutex; // guards the delegate and the hooks (a leaf)
    TEFrameRendererFactory mRendererFactory;
    TESoundtrackBuilder mSoundtrackBuilder;
    bool mCustomSoundtrack = false; // a builder of the caller's (the service road then calls it as given)
    FreeSpaceHook mFreeSpaceHook;
    std::function<void(uint64_t, double)> mFrameHook;
};
