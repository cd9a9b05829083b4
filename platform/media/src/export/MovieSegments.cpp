// Writable file movies (addImage and the segment writer), updateMovieFile,
// and segments of other movies' tracks inserted into this one's.

#include "platform/media/src/container/FileMedia.hpp"
#include "platform/media/src/export/SegmentWriter.hpp"
#include "platform/media/src/export/UserFileMode.hpp"
#include "platform/media/src/movie/MovieState.hpp"

#include "media/ExportSettings.hpp"
#include "media/MovieAttributes.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace media {
namespace {

// Gathers frames for movies being built, completes them into a file, rewrites existing movie files
// and joins in pieces of other movies' tracks. A movie from createWritableFile has its
// SegmentWriter from the start, while an in-memory one gets it from ensureSegment at its first
// addImage. addImage grows segmentTrack until finishSegment closes the writer, opens the result as
// FileMedia and points the track at it. updateMovieFile either finishes such frames or has remux
// replace the file. The busy flag keeps the writer to one thread at a time, and the shared lock is
// taken only around the movie's state, not around encoding or file work.
fnd::Ref<fnd::Error> segmentError(const fnd::String& path, std::string_view fault, int64_t code = kMovieErrorBadArgument)
{
    return detail::movieError(path, fault, code);
}

// Clears the busy flag of a writable movie's segment on every way out.
struct Busy {
    std::atomic<bool>& flag;
    bool taken;
    // exchange returns the old value, so exactly one of two competing threads sees false and takes
    // the flag. The other is refused at once instead of waiting.
    explicit Busy(std::atomic<bool>& f) : flag(f), taken(!f.exchange(true)) { }
    ~Busy()
    {
        // A holder that lost the race must leave the flag alone, or it would release the segment
        // while the winner is still writing.
        if (taken)
            flag = false;
    }
};

// The 'gama' (16.16) of the first video sample description of a MOV file,
// 0 when it has none: the demuxer does not read it, and a rewrite keeps it.
// Every size is checked against its parent; the movie atom is read whole
// only up to 64 MiB.
uint32_t fileGamma(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    const auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
    // The top-level atoms, to the movie atom.
    std::vector<uint8_t> moov;
    // Seeks from header to header, so large media data is skipped without being read: after a
    // 32-byte first atom, the next header is read at 32.
    for (uint64_t at = 0;;) {
        uint8_t header[16];
        in.seekg(std::streamoff(at));
        if (!in.read(reinterpret_cast<char*>(header), 8))
            return 0;
        uint64_t size = be32(header);
        uint64_t headerSize = 8;
        // A size of 1 means that the real size follows the type as 64 bits, which makes the header
        // 16 bytes long.
        if (size == 1) {
            if (!in.read(reinterpret_cast<char*>(header + 8), 8))
                return 0;
            size = uint64_t(be32(header + 8)) << 32 | be32(header + 12);
            headerSize = 16;
        }
        // A size smaller than its own header could not move the walk past the atom. Zero is let
        // through because it means that the atom runs to the end of the file.
        if (size < headerSize && size != 0)
            return 0;
        if (be32(header + 4) == fourCC("moov")) {
            const uint64_t body = size == 0 ? 64u << 20 : size - headerSize;
            if (body > 64u << 20)
                return 0;
            moov.resize(size_t(body));
            in.read(reinterpret_cast<char*>(moov.data()), std::streamsize(body));
            // An atom that runs to the end of the file, or a file cut short, yields fewer bytes
            // than asked for, so the buffer shrinks to what was read and the spans below stay
            // inside it.
            moov.resize(size_t(in.gcount()));
            break;
        }
        if (size == 0)
            return 0;
        at += size;
    }
    // The children of [begin, end) of one type, as [begin, end) of their bodies.
    using Span = std::pair<size_t, size_t>;
    const auto children = [&](Span parent, uint32_t type) {
        std::vector<Span> found;
        for (size_t at = parent.first; at + 8 <= parent.second;) {
            const uint32_t size = be32(moov.data() + at);
            // Stops at a child that is too short for its header or longer than what is left of the
            // parent. This keeps each span inside moov and makes the loop advance by at least 8
            // bytes.
            if (size < 8 || size > parent.second - at)
                break;
            if (be32(moov.data() + at + 4) == type)
                found.push_back({ at + 8, at + size });
            at += size;
        }
        return found;
    };
    const auto first = [&](Span parent, uint32_t type) -> std::optional<Span> {
        const auto found = children(parent, type);
        return found.empty() ? std::nullopt : std::optional<Span>(found.front());
    };
    for (const Span& trak : children({ 0, moov.size() }, fourCC("trak"))) {
        const auto mdia = first(trak, fourCC("mdia"));
        const auto hdlr = mdia ? first(*mdia, fourCC("hdlr")) : std::nullopt;
        // The handler type follows 4 bytes of version and flags and 4 more bytes, hence offset 8
        // and at least 12 bytes. Tracks that are not video are passed over; the first video track
        // decides the result.
        if (!hdlr || hdlr->second - hdlr->first < 12 || be32(moov.data() + hdlr->first + 8) != fourCC("vide"))
            continue;
        const auto minf = first(*mdia, fourCC("minf"));
        const auto stbl = minf ? first(*minf, fourCC("stbl")) : std::nullopt;
        const auto stsd = stbl ? first(*stbl, fourCC("stsd")) : std::nullopt;
        // Version, flags and count, then the first description: its header
        // and 78 bytes of picture fields, then its extensions.
        if (!stsd || stsd->second - stsd->first < 16)
            return 0;
        const size_t entry = stsd->first + 8;
        const uint32_t entrySize = be32(moov.data() + entry);
        if (entrySize < 86 || entrySize > stsd->second - entry)
            return 0;
        const auto gama = first({ entry + 86, entry + entrySize }, fourCC("gama"));
        return gama && gama->second - gama->first >= 4 ? be32(moov.data() + gama->first) : 0;
    }
    return 0;
}

// Rewrites a movie file with its streams copied, beside it, then renames
// it over it: the 'gama' and metadata items go in (MOV files).
bool remux(const fnd::String& path, double gamma, const std::vector<std::pair<std::string, std::string>>& metadata,
    fnd::Ref<fnd::Error>* outError)
{
    const std::string source(path.utf8());
    // A gamma the movie did not set is the one the file holds.
    const uint32_t gammaFixed = gamma > 0 ? uint32_t(std::lround(gamma * 65536.0)) : fileGamma(source);
    const auto fail = [&](std::string_view fault) {
        return fnd::Error::fill(outError, detail::movieError(path, fault, kMovieErrorCannotWrite));
    };
    AVFormatContext* in = nullptr;
    if (detail::openMovieDemuxer(path, &in) < 0)
        return fail("cannot be read to be rewritten");
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(in, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(in, nullptr) < 0)
        return fail("cannot be read to be rewritten");
    const std::filesystem::path target(source);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // The temporary file sits in the target's own folder because rename replaces a file in one
    // step only within one file system.
    std::string temp = (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(std::string("cannot create a file beside it: ") + std::strerror(errno));
    ::close(fd);
    // Removes the partial file on each early return until keep is set. It is declared before the
    // output context, so the context is destroyed first and has closed the file by the time it is
    // unlinked.
    struct Remove {
        std::string path;
        bool keep = false;
        ~Remove()
        {
            if (!keep)
                ::unlink(path.c_str());
        }
    } partial { temp };
    // FFmpeg's one demuxer for this family carries mov in its name for MP4 files too, so the
    // extension has to tell them apart.
    const bool mov = std::string_view(in->iformat->name).find("mov") != std::string_view::npos
        && target.extension() != ".mp4" && target.extension() != ".m4v";
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, mov ? "mov" : "mp4", temp.c_str()) < 0 || !raw)
        return fail("cannot set up the file writer");
    // Closes the file only if it is still open: avio_closep clears pb, so after the explicit close
    // further down nothing is closed twice.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> out(raw, [](AVFormatContext* f) {
        if (f->pb)
            avio_closep(&f->pb);
        avformat_free_context(f);
    });
    // Maps input stream numbers to output ones, with −1 for streams that are left out. If stream 1
    // of three is neither video nor audio, the map is 0, −1, 1.
    std::vector<int> map(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters* p = in->streams[i]->codecpar;
        if (p->codec_type != AVMEDIA_TYPE_VIDEO && p->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        AVStream* s = avformat_new_stream(raw, nullptr);
        if (!s || avcodec_parameters_copy(s->codecpar, p) < 0)
            return fail("cannot copy its tracks");
        // A tag from the source container may not be valid in the new one; zero lets the muxer
        // choose its own.
        s->codecpar->codec_tag = 0;
        if (mov && p->codec_id == AV_CODEC_ID_MJPEG)
            s->codecpar->codec_tag = MKTAG('j', 'p', 'e', 'g');
        s->time_base = in->streams[i]->time_base;
        map[i] = s->index;
    }
    // The file's own metadata goes in first, so that the movie's items set below replace entries
    // with the same key.
    av_dict_copy(&raw->metadata, in->metadata, 0);
    AVDictionary* options = nullptr;
    std::string flags = "+write_colr";
    if (mov) {
        flags += "+use_metadata_tags";
        if (gammaFixed > 0) {
            // The writer truncates gamma × 65536: a quarter unit above the
            // value writes it exactly, however often the file is rewritten.
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", (double(gammaFixed) + 0.25) / 65536.0);
            flags += "+write_gama";
            av_dict_set(&options, "mov_gamma", text, 0);
        }
        for (const auto& [key, value] : metadata)
            av_dict_set(&raw->metadata, key.c_str(), value.c_str(), 0);
    }
    av_dict_set(&options, "movflags", flags.c_str(), 0);
    if (avio_open(&raw->pb, temp.c_str(), AVIO_FLAG_WRITE) < 0) {
        av_dict_free(&options);
        return fail("cannot open the file beside it for writing");
    }
    const int header = avformat_write_header(raw, &options);
    // The muxer takes the options it knows and leaves the rest in the dictionary, which still has
    // to be freed whether or not the header was written.
    av_dict_free(&options);
    if (header < 0)
        return fail("cannot start the rewritten file");
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return fail("out of memory");
    bool ok = true;
    while (ok && av_read_frame(in, packet) >= 0) {
        const int index = packet->stream_index;
        if (index >= 0 && unsigned(index) < map.size() && map[size_t(index)] >= 0) {
            // Writing the header may have changed the output time base from the one asked for, so
            // timestamps are converted for each packet: 10 in 1/30 becomes 200 in 1/600.
            av_packet_rescale_ts(packet, in->streams[index]->time_base, raw->streams[map[size_t(index)]]->time_base);
            packet->stream_index = map[size_t(index)];
            packet->pos = -1;
            ok = av_interleaved_write_frame(raw, packet) >= 0;
        }
        // Needed for packets of streams that are left out. One that was written has already given
        // up its data, so the call does no harm there.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // The order matters: the trailer holds the index of the packets written, and closing flushes
    // the last buffered bytes, where a full disk may first show.
    if (!ok || av_write_trailer(raw) < 0 || avio_closep(&raw->pb) < 0)
        return fail("could not be rewritten (the disk may be full)");
    // The rewritten file keeps the mode of the one it replaces.
    struct stat original {};
    const mode_t mode = ::stat(source.c_str(), &original) == 0 ? mode_t(original.st_mode & 07777) : detail::userFileMode();
    const int sync = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // mkostemp creates the file with mode 0600, so the mode has to be set explicitly. The data is
    // synced before the rename so that a crash does not leave the movie's name on a file whose
    // contents never reached the disk.
    const bool synced = sync >= 0 && ::fchmod(sync, mode) == 0 && ::fsync(sync) == 0;
    if (sync >= 0)
        ::close(sync);
    if (!synced || ::rename(temp.c_str(), source.c_str()) != 0)
        return fail(std::string("could not be put in place: ") + std::strerror(errno));
    // The temporary name no longer exists after the rename, so the guard has nothing left to
    // remove.
    partial.keep = true;
    return true;
}

} // namespace

namespace detail {
std::string makePrivateFolder();
}

// Writes the bytes to a file in a fresh private folder and opens that like any other movie file.
// On failure the folder is removed again; on success its path is handed to the movie.
fnd::Ref<Movie> Movie::createWithData(const fnd::Data& data, fnd::Ref<fnd::Error>* outError)
{
    const std::string folder = detail::makePrivateFolder();
    if (folder.empty()) {
        fnd::Error::fill(outError, segmentError(fnd::String(), "has no private folder for the bytes", kMovieErrorCannotOpen));
        return nullptr;
    }
    const std::string path = folder + "/movie";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    // write may take only part of the bytes, so the loop goes on from where it stopped, and it
    // tries again when a signal interrupts it. Empty data leaves an empty file for createWithFile
    // to judge.
    for (size_t at = 0; written && at < data.length();) {
        const ssize_t n = ::write(fd, data.bytes() + at, data.length() - at);
        if (n <= 0 && errno != EINTR)
            written = false;
        else if (n > 0)
            at += size_t(n);
    }
    if (fd >= 0)
        ::close(fd);
    fnd::Ref<Movie> movie = written ? createWithFile(fnd::String(path), outError) : nullptr;
    if (!movie) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        // Only a failed write is reported here; when the file was written but did not open,
        // outError stays as createWithFile left it.
        if (!written)
            fnd::Error::fill(outError, segmentError(fnd::String(), "could not hold the bytes", kMovieErrorCannotOpen));
        return nullptr;
    }
    movie->impl_->privateFolder = folder;
    return movie;
}

fnd::Ref<Movie> Movie::createWritableFile(const fnd::String& path, fnd::Ref<fnd::Error>* outError)
{
    auto segment = detail::SegmentWriter::create(path, outError);
    if (!segment)
        return nullptr;
    // 600 units make a second in the new movie. Its path stays empty until finishSegment sets it,
    // and its privateFolder is empty too, which is how updateMovieFile recognises this kind of
    // movie.
    auto movie = createEditable(600);
    movie->impl_->segment = std::move(segment);
    movie->impl_->writablePath = path;
    return movie;
}

namespace detail {

// A private folder (0700) under $TMPDIR for a movie's own files.
std::string makePrivateFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/media-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards. An empty
    // string tells callers that it failed.
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// An in-memory editable movie's frames: a segment in its private folder.
template <class MovieImpl>
bool ensureSegment(MovieImpl& m, fnd::Ref<fnd::Error>* outError)
{
    // Covers movies from createWritableFile as well as later calls for an in-memory one, so the
    // writer is created only once.
    if (m.segment)
        return true;
    bool editable;
    {
        std::lock_guard guard(m.shared->lock);
        // A movie with a path already stands for a file, so only an editable one without a path
        // may collect frames in a private folder.
        editable = m.editable && m.path.isEmpty();
    }
    if (!editable)
        return fnd::Error::fill(outError, segmentError(m.path, "is no writable movie: addImage needs one"));
    if (m.privateFolder.empty())
        m.privateFolder = makePrivateFolder();
    if (m.privateFolder.empty())
        return fnd::Error::fill(outError, segmentError(m.path, "has no private folder for its frames", kMovieErrorCannotWrite));
    m.writablePath = fnd::String(m.privateFolder + "/frames.mov");
    m.segment = SegmentWriter::create(m.writablePath, outError);
    return bool(m.segment);
}

} // namespace detail

bool Movie::addImage(const FrameImage& image, const MovieTime& duration, const fnd::Dictionary* attributes,
    fnd::Ref<fnd::Error>* outError)
{
    Impl& m = *impl_;
    Busy busy(m.segmentBusy);
    if (!busy.taken)
        return fnd::Error::fill(outError, segmentError(m.writablePath, "is being written by another thread"));
    if (!detail::ensureSegment(m, outError))
        return false;
    const fnd::String& name = m.writablePath;
    // The quality is on a scale of 0 to 1024, and values outside it are clamped rather than
    // refused. 768 applies when the caller names none.
    uint32_t quality = 768;
    if (attributes) {
        const fnd::Value codec = attributes->objectForKey(fnd::Value(QTAddImageCodecType));
        if (codec.hasValue() && codec.stringValue().utf8() != "jpeg")
            return fnd::Error::fill(outError, segmentError(name, "takes images as JPEG only"));
        const fnd::Value q = attributes->objectForKey(fnd::Value(QTAddImageCodecQuality));
        if (q.hasValue())
            quality = uint32_t(std::clamp<int64_t>(q.integerValue(), 0, 1024));
    }
    // Checked before the frame is encoded, so that a refused duration leaves neither a frame in
    // the file nor a change to the track.
    if (duration.timeScale <= 0 || duration.timeValue <= 0 || duration.isIndefinite())
        return fnd::Error::fill(outError, segmentError(name, "was given an image duration of no length"));
    if (!m.segment->addFrame(image.pixels, image.width, image.height, image.rowBytes, image.bottomUp, image.bgra, duration.timeValue,
            duration.timeScale, jpegQualityForCodecQuality(quality), outError))
        return false;
    // The track of the frames grows by the duration.
    std::lock_guard guard(m.shared->lock);
    // The first image fixes the track's size and its time scale; later images only add to its
    // length.
    if (!m.segmentTrack) {
        m.segmentTrack = fnd::Ref<Track>::adopt(new Track());
        Track::State& t = *m.segmentTrack->state_;
        t.shared = m.shared;
        t.trackID = m.shared->nextTrackID++;
        t.media.facts.kind = MovieTrackKind::Video;
        t.media.facts.mediaType = QTMediaTypeVideo;
        t.media.facts.timeBaseNum = 1;
        t.media.facts.timeBaseDen = duration.timeScale;
        t.media.facts.width = image.width;
        t.media.facts.height = image.height;
        t.media.facts.length = 0;
        t.dimensions = fnd::Size { double(image.width), double(image.height) };
        m.tracks.push_back(m.segmentTrack);
    }
    Track::State& t = *m.segmentTrack->state_;
    // Brings the duration into the time scale of the first image: with 600 there, a later image of
    // 1/30 second adds 1 × 600 / 30 = 20 units.
    const int64_t mediaUnits = detail::mulDivRound(duration.timeValue, t.media.facts.timeBaseDen, duration.timeScale);
    t.media.facts.length += mediaUnits;
    // Worked out from the whole length each time, so rounding does not add up over the frames. At
    // a movie scale of 600, five frames of 1/1000 second are 0.6 units each but exactly 3
    // together.
    const int64_t total = detail::mulDivRound(t.media.facts.length, m.shared->timeScale, t.media.facts.timeBaseDen);
    t.edits = { detail::Edit { std::max<int64_t>(1, total), 0, t.media.facts.length } };
    m.shared->touch();
    return true;
}

namespace detail {

// Completes a movie's pending frames and moves its track onto the file.
template <class MovieImpl>
bool finishSegment(MovieImpl& m, fnd::Ref<fnd::Error>* outError)
{
    // The writer has to complete the file before FileMedia can open it. Both steps run before the
    // lock is taken, and a failure in either leaves the track as it was.
    if (!m.segment->finish(outError))
        return false;
    auto file = FileMedia::open(m.writablePath, outError);
    if (!file || file->streams().empty())
        return false;
    std::lock_guard guard(m.shared->lock);
    // Only a file the caller named becomes the movie's path. Frames in the private folder leave it
    // empty, so updateMovieFile still treats the movie as one in memory.
    if (m.privateFolder.empty() || m.writablePath.utf8().rfind(m.privateFolder, 0) != 0)
        m.path = m.writablePath;
    m.file = file;
    if (m.segmentTrack) {
        Track::State& t = StateAccess::of(*m.segmentTrack);
        const StreamFacts& facts = file->streams()[0];
        t.media = TrackMedia { file, 0, facts };
        // Replaces the length added up in addImage by the one the file reports: 90 units of 1/30
        // second at a movie scale of 600 give 90 × 1 × 600 / 30 = 1800. With no length reported,
        // the existing edits stay.
        const int64_t length = facts.length > 0
            ? mulDivRound(facts.length * facts.timeBaseNum, m.shared->timeScale, facts.timeBaseDen)
            : 0;
        if (length > 0)
            t.edits = { Edit { length, 0, facts.length } };
    }
    m.shared->touch();
    return true;
}

template <class MovieImpl>
bool finishPendingFrames(MovieImpl& m, fnd::Ref<fnd::Error>* outError)
{
    // Having nothing to finish counts as success, so this can be called on any movie and more than
    // once.
    if (!m.segment || m.segment->isFinished())
        return true;
    Busy busy(m.segmentBusy);
    if (!busy.taken)
        return fnd::Error::fill(outError, segmentError(m.writablePath, "is being written by another thread"));
    return finishSegment(m, outError);
}

} // namespace detail

bool Movie::finishPendingFrames(fnd::Ref<fnd::Error>* outError) { return detail::finishPendingFrames(*impl_, outError); }

bool Movie::updateMovieFile(fnd::Ref<fnd::Error>* outError)
{
    Impl& m = *impl_;
    // Pending frames of a writable file are completed and the call ends there. That also sets the
    // path, so a later call goes on to the rewrite below.
    if (m.segment && !m.segment->isFinished() && m.privateFolder.empty()) {
        Busy busy(m.segmentBusy);
        if (!busy.taken)
            return fnd::Error::fill(outError, segmentError(m.writablePath, "is being written by another thread"));
        return detail::finishSegment(m, outError);
    }
    fnd::String path;
    double gamma = 0;
    std::vector<std::pair<std::string, std::string>> metadata;
    {
        std::lock_guard guard(m.shared->lock);
        path = m.path;
        metadata = m.metadata;
        // Path, metadata and gamma are copied under the lock so that the slow rewrite runs without
        // it. The last video track with a gamma above 0 decides; if none has one, remux keeps the
        // gamma of the file.
        for (const auto& track : m.tracks) {
            const Track::State& t = *track->state_;
            if (t.media.facts.kind == MovieTrackKind::Video && t.mediaObject)
                if (auto g = detail::StateAccess::of(*t.mediaObject).gamma; g > 0)
                    gamma = g;
        }
    }
    if (path.isEmpty())
        return fnd::Error::fill(outError, segmentError(path, "is a movie in memory: there is no movie file to update"));
    return remux(path, gamma, metadata, outError);
}

fnd::Ref<Track> Movie::insertSegmentOfTrack(const Track& source, const MovieTimeRange& range, const MovieTime& at,
    fnd::Ref<fnd::Error>* outError)
{
    // The source's state under its own lock, then this movie's; never both.
    Track::State s;
    // Taking one lock after the other keeps two movies that insert from each other from waiting on
    // each other forever.
    int32_t sourceScale;
    {
        std::lock_guard guard(source.state_->shared->lock);
        const Track::State& from = *source.state_;
        s.media = from.media;
        s.moreMedia = from.moreMedia;
        s.edits = from.edits;
        s.name = from.name;
        s.volume = from.volume;
        s.dimensions = from.dimensions;
        sourceScale = from.shared->timeScale;
    }
    // Converts to the source movie's units: 60 at scale 30 becomes 1200 at scale 600. An
    // indefinite time or one without a scale counts as 0.
    const auto toSource = [&](const MovieTime& t) {
        return t.timeScale > 0 && !t.isIndefinite() ? detail::mulDiv(t.timeValue, sourceScale, t.timeScale) : 0;
    };
    detail::EditList piece = detail::clipEdits(s.edits, std::max<int64_t>(0, toSource(range.time)), toSource(range.duration));
    std::lock_guard guard(impl_->shared->lock);
    if (!impl_->editable) {
        fnd::Error::fill(outError, segmentError(impl_->path, "is not editable: no segment goes in"));
        return nullptr;
    }
    // The cut was made in the source's units, but the receiver's edits count in this movie's, so
    // the durations have to be converted before they go in.
    piece = detail::rescaleEdits(piece, sourceScale, impl_->shared->timeScale);
    if (piece.empty()) {
        fnd::Error::fill(outError, segmentError(impl_->path, "was given a segment that holds nothing"));
        return nullptr;
    }
    const detail::StreamFacts& facts = s.media.facts;
    fnd::Ref<Track> receiver;
    // The first track of the same kind, format and size that already has a file takes the segment,
    // so repeated inserts extend one track instead of adding new ones.
    for (const auto& track : impl_->tracks) {
        const detail::StreamFacts& f = track->state_->media.facts;
        if (f.kind == facts.kind && f.mediaType == facts.mediaType && f.width == facts.width && f.height == facts.height
            && f.sampleRate == facts.sampleRate && f.channels == facts.channels && track->state_->media.file) {
            receiver = track;
            break;
        }
    }
    if (!receiver) {
        receiver = impl_->trackLike(s, {});
        // Starts with no further media, so that indexOf adds only those that the inserted edits
        // really use.
        receiver->state_->moreMedia.clear();
        impl_->tracks.push_back(receiver);
    }
    Track::State& r = *receiver->state_;
    // Each media of the segment becomes one of the receiver's.
    const auto indexOf = [&](const detail::TrackMedia& media) -> uint32_t {
        // Index 0 stands for the track's main media and i + 1 for moreMedia[i]. If the track has A
        // and then B, B gives 1 and a new C is appended and gives 2. File and stream together
        // identify a media.
        const auto same = [&](const detail::TrackMedia& other) { return other.file == media.file && other.stream == media.stream; };
        if (same(r.media))
            return 0;
        for (size_t i = 0; i < r.moreMedia.size(); ++i)
            if (same(r.moreMedia[i]))
                return uint32_t(i + 1);
        r.moreMedia.push_back(media);
        return uint32_t(r.moreMedia.size());
    };
    int64_t where = std::max<int64_t>(0, impl_->toUnits(at));
    for (detail::Edit e : piece) {
        // The edit's index counts in the source's list of media and has to be translated to the
        // receiver's. An empty edit shows no media and keeps its own.
        if (!e.isEmpty())
            e.media = indexOf(s.mediaOf(e));
        detail::insertEdit(r.edits, where, e);
        where += e.duration;
    }
    impl_->shared->touch();
    return receiver;
}

} // namespace media
