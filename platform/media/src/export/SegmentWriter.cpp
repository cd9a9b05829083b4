// JPEG segments: pooled frame copies, "Media Encode" workers over
// libjpeg-turbo (straight from RGBA, 4:2:0), samples appended in order to a
// MOV file beside the destination.

#include "platform/media/src/export/SegmentWriter.hpp"

#include "platform/media/src/container/FileMedia.hpp"
#include "platform/media/src/export/Processors.hpp"
#include "platform/media/src/movie/Timeline.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace media::detail {
namespace {

// Turns raw frames into a Motion JPEG MOV, compressing in parallel but writing in order. addFrame
// copies each accepted frame into a queued job, workers compress jobs in whatever order they
// finish, and writeReady, on the calling thread, appends results by sequence number. The first
// frame opens the muxer, so its size and time scale hold for the whole segment. finish drains the
// remaining results, closes the file and renames it into place; a writer destroyed before that
// deletes its temporary file. The first write failure is kept and returned by later calls.
struct JpegError {
    // Must stay the first member: the library hands back a pointer to the manager, and onJpegError
    // casts it to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces the library's default handler, which would exit the process. It must not return, so it
// jumps back to the setjmp in compressJpeg.
void onJpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Compresses RGBA rows to JPEG; false when the library fails. Kept free of
// C++ objects with destructors, since an error jumps out of it.
bool compressJpeg(const uint8_t* rgba, int width, int height, size_t rowBytes, bool bottomUp, bool bgra, int quality,
    unsigned char** out, unsigned long* outSize)
{
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    // Zero on the direct call; an error inside the library brings control back here with 1.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    info.in_color_space = bgra ? JCS_EXT_BGRA : JCS_EXT_RGBA;
    // Needs the input colour space set beforehand, and must precede the quality call because it
    // resets the quantisation tables. Its defaults give the 4:2:0 sampling that openMuxer
    // declares.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // For a bottom-up image 480 rows high, scanline 0 reads row 479 and scanline 479 reads row
        // 0.
        const size_t row = bottomUp ? size_t(height) - 1 - info.next_scanline : info.next_scanline;
        JSAMPROW pointer = const_cast<JSAMPROW>(rgba + row * rowBytes);
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Owns its pixels, so a worker can compress them without the lock and without the caller's image
// staying alive.
struct Job {
    int64_t sequence = 0;
    std::vector<uint8_t> pixels; // rows packed at width × 4
    bool bottomUp = false;
    bool bgra = false;
    int quality = 90;
};

struct Result {
    bool ok = false;
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> buffer; // the frame buffer, back to the pool
};

} // namespace

// The fields above the lock belong to the calling thread. Workers read width and height without
// locking, which holds because both are set before the first job is queued and do not change
// afterwards.
struct SegmentWriter::Impl {
    fnd::String path;
    std::string temp;
    // Freeing the context does not close its file, so the deleter does that first. After finish
    // has closed it, the pointer is null and the step is skipped.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> out { nullptr, [](AVFormatContext* f) {
                                                                          if (f->pb)
                                                                              avio_closep(&f->pb);
                                                                          avformat_free_context(f);
                                                                      } };
    int width = 0, height = 0;
    int32_t timeScale = 0;
    int64_t nextPts = 0;
    int64_t added = 0;
    int64_t written = 0;
    fnd::Ref<fnd::Error> failure; // the first one; reported by the next call
    bool finished = false;
    std::vector<int64_t> durations; // by sequence, until written

    // Shared with the workers, guarded by `lock`.
    std::mutex lock;
    // The first wakes workers for new jobs or stopping; the second wakes the calling thread when a
    // frame has been compressed.
    std::condition_variable work, done;
    std::deque<Job> queue;
    // Keyed by sequence, since a later frame may be ready before an earlier one.
    std::map<int64_t, Result> results;
    std::vector<std::vector<uint8_t>> pool;
    int pending = 0; // frames queued or compressing
    bool stopping = false;
    std::vector<std::thread> workers;
    int workerCount = 1;

    // Keeps the first fault: a later one is dropped and the caller is given the original error
    // again.
    bool fail(fnd::Ref<fnd::Error>* outError, std::string_view fault)
    {
        if (!failure)
            failure = movieError(path, fault, kMovieErrorCannotWrite);
        return fnd::Error::fill(outError, failure);
    }
    void workerLoop();
    bool openMuxer(fnd::Ref<fnd::Error>* outError);
    bool writeReady(bool all, fnd::Ref<fnd::Error>* outError);
};

void SegmentWriter::Impl::workerLoop()
{
    pthread_setname_np(pthread_self(), "Media Encode");
    std::unique_lock guard(lock);
    for (;;) {
        work.wait(guard, [&] { return stopping || !queue.empty(); });
        // Tested ahead of the queue, so stopping abandons frames still waiting.
        if (stopping)
            return;
        Job job = std::move(queue.front());
        queue.pop_front();
        // Compression runs unlocked; otherwise the workers would take turns.
        guard.unlock();
        Result result;
        // Starting from null and zero makes the library allocate the output with malloc, hence the
        // plain free.
        unsigned char* bytes = nullptr;
        unsigned long size = 0;
        result.ok = compressJpeg(job.pixels.data(), width, height, size_t(width) * 4, job.bottomUp, job.bgra, job.quality, &bytes, &size);
        if (result.ok)
            result.jpeg.assign(bytes, bytes + size);
        std::free(bytes);
        // The buffer travels back even when compression failed, so the pool does not lose it.
        result.buffer = std::move(job.pixels);
        guard.lock();
        results.emplace(job.sequence, std::move(result));
        --pending;
        done.notify_all();
    }
}

SegmentWriter::SegmentWriter() : impl_(std::make_unique<Impl>()) { }

SegmentWriter::~SegmentWriter()
{
    {
        std::lock_guard guard(impl_->lock);
        // Set under the lock, so a worker between testing the condition and going to sleep cannot
        // miss the wake-up. The joins must end before the state the workers use is destroyed.
        impl_->stopping = true;
    }
    impl_->work.notify_all();
    for (auto& worker : impl_->workers)
        worker.join();
    if (!impl_->finished) {
        impl_->out.reset();
        ::unlink(impl_->temp.c_str());
    }
}

// Creates the temporary file at once, so an unusable folder is reported here and not at the first
// frame. The muxer has to wait for a frame's size.
std::unique_ptr<SegmentWriter> SegmentWriter::create(const fnd::String& path, fnd::Ref<fnd::Error>* outError)
{
    std::unique_ptr<SegmentWriter> writer(new SegmentWriter());
    Impl& m = *writer->impl_;
    m.path = path;
    const std::filesystem::path target(std::string(path.utf8()));
    if (target.filename().empty()) {
        fnd::Error::fill(outError, movieError(path, "names no file", kMovieErrorCannotWrite));
        return nullptr;
    }
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    m.temp = (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
    const int fd = ::mkostemp(m.temp.data(), O_CLOEXEC);
    if (fd < 0) {
        fnd::Error::fill(outError, movieError(path, std::string("cannot create a file beside it: ") + std::strerror(errno),
            kMovieErrorCannotWrite));
        return nullptr;
    }
    ::close(fd);
    m.workerCount = std::clamp(schedulableProcessors(), 1, kMaxWorkers);
    // Each thread keeps a reference to the Impl, which stays at its heap address however the
    // writer's pointer is moved.
    for (int i = 0; i < m.workerCount; ++i)
        m.workers.emplace_back([&m] { m.workerLoop(); });
    return writer;
}

bool SegmentWriter::Impl::openMuxer(fnd::Ref<fnd::Error>* outError)
{
    AVFormatContext* raw = nullptr;
    // The format is named outright because the temporary name's ending does not reveal it.
    if (avformat_alloc_output_context2(&raw, nullptr, "mov", temp.c_str()) < 0 || !raw)
        return fail(outError, "cannot set up the segment writer");
    out.reset(raw);
    AVStream* stream = avformat_new_stream(raw, nullptr);
    if (!stream)
        return fail(outError, "cannot add the segment's track");
    AVCodecParameters& p = *stream->codecpar;
    p.codec_type = AVMEDIA_TYPE_VIDEO;
    p.codec_id = AV_CODEC_ID_MJPEG;
    p.codec_tag = MKTAG('j', 'p', 'e', 'g');
    p.width = width;
    p.height = height;
    p.format = AV_PIX_FMT_YUVJ420P;
    p.color_range = AVCOL_RANGE_JPEG;
    stream->time_base = AVRational { 1, timeScale };
    if (avio_open(&raw->pb, temp.c_str(), AVIO_FLAG_WRITE) < 0)
        return fail(outError, "cannot open the segment file");
    if (avformat_write_header(raw, nullptr) < 0)
        return fail(outError, "cannot start the segment file");
    return true;
}

// Appends consecutive results from `written` on. With 0 and 2 ready it writes 0 and stops; once 1
// arrives it writes 1 and 2. With `all` set it waits for every added frame. After a failure it
// goes on draining without writing, so buffers still return to the pool.
bool SegmentWriter::Impl::writeReady(bool all, fnd::Ref<fnd::Error>* outError)
{
    for (;;) {
        Result result;
        {
            std::unique_lock guard(lock);
            if (all)
                done.wait(guard, [&] { return results.count(written) || written >= added; });
            auto it = results.find(written);
            if (it == results.end())
                return !failure || fnd::Error::fill(outError, failure);
            result = std::move(it->second);
            results.erase(it);
        }
        const int64_t duration = durations[size_t(written)];
        ++written;
        if (!failure && !result.ok)
            fail(outError, "a frame could not be compressed");
        if (!failure) {
            AVPacket* packet = av_packet_alloc();
            if (!packet) {
                fail(outError, "out of memory");
            } else {
                // The packet only borrows these bytes; `result` owns them and outlives the write.
                packet->data = result.jpeg.data();
                packet->size = int(result.jpeg.size());
                packet->pts = packet->dts = nextPts;
                packet->duration = duration;
                // Every JPEG decodes on its own, so each packet is a key frame.
                packet->flags = AV_PKT_FLAG_KEY;
                packet->stream_index = 0;
                // The muxer may have chosen a finer time base than the frames'.
                av_packet_rescale_ts(packet, AVRational { 1, timeScale }, out->streams[0]->time_base);
                if (av_write_frame(out.get(), packet) < 0)
                    fail(outError, "could not be written (the disk may be full)");
                packet->data = nullptr;
                packet->size = 0;
                av_packet_free(&packet);
            }
        }
        // Durations add up to the next start: 100, 100 and 50 place frames at 0, 100 and 200.
        nextPts += duration;
        std::lock_guard guard(lock);
        pool.push_back(std::move(result.buffer));
    }
}

// Meant for one calling thread, since the counters and durations are not locked. The pixels are
// copied before it returns. A rejected argument leaves the writer usable, whereas a muxer or
// compression failure is final; the error returned may concern an earlier frame.
bool SegmentWriter::addFrame(const uint8_t* rgba, int width, int height, size_t rowBytes, bool bottomUp, bool bgra, int64_t duration,
    int32_t timeScale, int jpegQuality, fnd::Ref<fnd::Error>* outError)
{
    Impl& m = *impl_;
    if (m.failure)
        return fnd::Error::fill(outError, m.failure);
    if (m.finished)
        return fnd::Error::fill(outError, movieError(m.path, "is written already", kMovieErrorBadArgument));
    if (!rgba || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || rowBytes < size_t(width) * 4
        || duration <= 0 || timeScale <= 0)
        return fnd::Error::fill(outError, movieError(m.path, "was given an image or duration it cannot take", kMovieErrorBadArgument));
    // Fixes the segment's size and time scale. With a scale of 600, a later duration of 1 at scale
    // 30 counts as 20 units, and one that would round to 0 counts as 1.
    if (m.added == 0) {
        m.width = width;
        m.height = height;
        m.timeScale = timeScale;
        if (!m.openMuxer(outError))
            return false;
    } else if (width != m.width || height != m.height) {
        return fnd::Error::fill(outError, movieError(m.path, "takes frames of one size only", kMovieErrorBadArgument));
    }
    // Durations of another scale count in the segment's.
    const int64_t units = timeScale == m.timeScale ? duration : std::max<int64_t>(1, mulDivRound(duration, m.timeScale, timeScale));
    std::vector<uint8_t> buffer;
    {
        std::unique_lock guard(m.lock);
        // Bounds memory: with 8 workers the caller blocks while 16 frames are queued or
        // compressing.
        m.done.wait(guard, [&] { return m.pending < 2 * m.workerCount; });
        if (!m.pool.empty()) {
            buffer = std::move(m.pool.back());
            m.pool.pop_back();
        }
    }
    // Padding at the row ends is dropped: 100 pixels in rows of 448 bytes are stored as 400.
    const size_t packed = size_t(width) * 4;
    buffer.resize(packed * size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(buffer.data() + size_t(y) * packed, rgba + size_t(y) * rowBytes, packed);
    m.durations.push_back(units);
    {
        std::lock_guard guard(m.lock);
        // The sequence is the count before this frame, which is also the index of its entry in
        // `durations`.
        m.queue.push_back(Job { m.added, std::move(buffer), bottomUp, bgra, std::clamp(jpegQuality, 1, 100) });
        ++m.pending;
    }
    ++m.added;
    m.work.notify_one();
    return m.writeReady(false, outError);
}

// Repeating it after success does nothing and returns true. Without frames it fails, since no
// muxer was ever opened.
bool SegmentWriter::finish(fnd::Ref<fnd::Error>* outError)
{
    Impl& m = *impl_;
    if (m.finished)
        return true;
    if (m.added == 0)
        return m.fail(outError, "has no frames to write");
    if (!m.writeReady(true, outError))
        return false;
    // The trailer goes first because it still needs the open file; closing then flushes what is
    // buffered.
    if (av_write_trailer(m.out.get()) < 0 || avio_closep(&m.out->pb) < 0)
        return m.fail(outError, "could not be finished (the disk may be full)");
    // The muxer's own handle is closed by now, so the file is opened again just to sync it before
    // the rename.
    const int fd = ::open(m.temp.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced || ::rename(m.temp.c_str(), std::string(m.path.utf8()).c_str()) != 0)
        return m.fail(outError, std::string("could not be put in place: ") + std::strerror(errno));
    // Set only after the rename: until then the destructor treats the temporary file as its own to
    // delete.
    m.finished = true;
    return true;
}

int64_t SegmentWriter::framesAdded() const noexcept { return impl_->added; }
bool SegmentWriter::isFinished() const noexcept { return impl_->finished; }
int SegmentWriter::width() const noexcept { return impl_->width; }
int SegmentWriter::height() const noexcept { return impl_->height; }

} // namespace media::detail
