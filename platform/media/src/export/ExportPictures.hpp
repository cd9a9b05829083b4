#pragma once
// The pictures of a final write, made ahead by decode workers ("Export
// Decode"): each output frame's picture is decoded from the visual
// track's media, scaled and converted by libswscale into the encoder's
// format (BT.709, or BT.601 for JPEG; limited or full range) and put through the contrast
// tables, while the writing thread feeds the encoder and muxer. Sources
// whose codec codes every frame alone (the JPEG segments) are decoded by
// several workers, each taking every n-th frame with decoders of its own;
// others by one worker in order. Frames are taken in order; a worker's
// failure comes back at the frame it failed on.
// Threads: `take` from one thread; the workers hold no lock while they
// decode, convert or allocate.

#include "platform/media/src/container/FileMedia.hpp"
#include "platform/media/src/movie/Timeline.hpp"

#include "fnd/Error.hpp"
#include "fnd/String.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AVFrame;

namespace media::detail {

/// One media the visual track's edits play (Edit::media k: media[k]).
struct PictureMedia {
    fnd::String path;
    int stream = -1;
    StreamFacts facts;
};

struct PictureSetup {
    std::vector<PictureMedia> media;
    EditList edits;
    int32_t movieScale = 600;
    int frameRateNum = 30, frameRateDen = 1;
    int64_t frames = 0;
    int width = 0, height = 0;
    int pixelFormat = -1; ///< AVPixelFormat: yuv420p, or yuvj420p (full range)
    /// The Y'CbCr matrix written: BT.709, or BT.601 for JPEG frames, whose
    /// decoders always read them so.
    bool bt601 = false;
    /// Contrast tables for Y' and for Cb, Cr; null when the contrast is 1.
    const uint8_t* lumaTable = nullptr;
    const uint8_t* chromaTable = nullptr;
    int workers = 0; ///< 0: one per processor, at most 8 (1 for codecs that code frames from others)
};

class ExportPictures {
public:
    explicit ExportPictures(PictureSetup setup);
    ~ExportPictures(); ///< stops and joins the workers
    ExportPictures(const ExportPictures&) = delete;
    ExportPictures& operator=(const ExportPictures&) = delete;

    /// Starts the workers; false with an error when none can start.
    bool start(fnd::Ref<fnd::Error>* outError);
    /// The picture of output frame `index` (0, 1, 2, ... in turn), owned by
    /// the caller; null with the worker's error.
    AVFrame* take(int64_t index, fnd::Ref<fnd::Error>* outError);
    int workerCount() const noexcept { return int(workers_.size()); }

private:
    struct Slot;
    struct Worker;
    void run(Worker& worker);

    PictureSetup setup_;
    std::mutex lock_; // guards the fields below
    std::condition_variable work_, ready_;
    std::vector<Slot> slots_;
    int64_t nextClaim_ = 0;
    int64_t taken_ = 0;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
};

/// Maps a 4:2:0 picture's planes through the contrast tables (luma, then
/// both chroma planes); nothing when either table is null.
void applyContrastTables(AVFrame& picture, const uint8_t* lumaTable, const uint8_t* chromaTable);

} // namespace media::detail
