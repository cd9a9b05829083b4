// The timeline file. A binary property list, one dictionary:
//   "MediaTimelineFile": 1 (the format version; the magic key)
//   "timeScale", "nextTrackID": integers; "loops": boolean; "volume": real
//   "tracks": array of dictionaries, in the movie's order:
//     "id": integer; "name": string; "enabled": boolean; "volume": real;
//     "width", "height": reals;
//     "edits": array of [duration, media time (-1 empty), media duration]
//         with a fourth entry k when the edit plays the k-th of "moreMedia";
//     "moreMedia": array of {"path", "stream"}: media of inserted segments;
//     "references": array of [type (four-character code), target track ID];
//     "inputMap": data (atom-container bytes; absent when none was set);
//     "media": dictionary, either a file's stream
//         {"kind": "file", "path": absolute path, "stream": integer}
//     or sample media
//         {"kind": "sample", "type": "twen" | "gnrc", "timeScale": integer,
//          "dataRefType": "hndl" | "null", "dataRef": data,
//          "descriptions": array of data,
//          "samples": array of [data, duration, description index]}
//     (absent for a track of no media).
// Every count and value is checked before use; anything else is refused
// with an error naming the file, and nothing is half made.

#include "platform/media/src/movie/TimelineFile.hpp"

#include "platform/media/src/container/FileMedia.hpp"
#include "platform/media/src/movie/MediaState.hpp"
#include "platform/media/src/movie/MovieState.hpp"

#include "media/AtomContainer.hpp"
#include "media/MovieAttributes.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/PropertyList.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace media::detail {
namespace {

// Turns a movie into a binary property list and back. Saving walks the tracks under the movie's
// lock, builds a tree of dictionaries and arrays, and serialises it once the lock is released.
// Loading checks the file's owner, mode and size, reads it whole and passes the bytes to the
// decoder, which range-checks the integers before they enter the new movie. Encoder and decoder
// share the key names and entry layouts, so a change to one needs the matching change in the
// other. The decoder stops at the first fault, fills the error and returns null.
constexpr std::string_view kMagicKey = "MediaTimelineFile";
constexpr int64_t kVersion = 1;
// 256 MiB, or 268435456 bytes. It bounds the buffer that readTimelineFile allocates from the
// file's reported size.
constexpr size_t kMaxFileBytes = size_t(256) << 20;
// Also the limit for one track's references, for its inserted media and for the media index of an
// edit.
constexpr size_t kMaxTracks = 10000;
constexpr size_t kMaxEdits = 1000000;

fnd::Value key(std::string_view k) { return fnd::Value(k); }

fnd::Ref<fnd::Array> triple(int64_t a, int64_t b, int64_t c)
{
    return fnd::Array::create({ fnd::Value(a), fnd::Value(b), fnd::Value(c) });
}

fnd::Value bytesValue(const std::vector<uint8_t>& bytes) { return fnd::Value(fnd::Data::create(bytes)); }

// Reads the track's state without locking, so the caller must hold the movie's lock, as
// encodeTimeline does. Optional parts are left out rather than written empty, and decodeTimeline
// takes a missing key as "none".
fnd::Ref<fnd::Dictionary> encodeTrack(const Track::State& t)
{
    auto d = fnd::Dictionary::createMutable();
    d->setObject(fnd::Value(int64_t(t.trackID)), key("id"));
    d->setObject(fnd::Value(t.name), key("name"));
    d->setObject(fnd::Value(t.enabled), key("enabled"));
    d->setObject(fnd::Value(double(t.volume)), key("volume"));
    d->setObject(fnd::Value(t.dimensions.width), key("width"));
    d->setObject(fnd::Value(t.dimensions.height), key("height"));
    auto edits = fnd::Array::createMutable();
    for (const Edit& e : t.edits) {
        auto entry = triple(e.duration, e.mediaTime, e.mediaDuration);
        // Only inserted media get a fourth entry. An edit of 600 units playing 44100 media units
        // from 0 becomes [600, 0, 44100] for the track's own media and [600, 0, 44100, 2] for the
        // second inserted one. The decoder refuses a fourth entry of 0.
        if (e.media != 0)
            entry = fnd::Array::create({ fnd::Value(e.duration), fnd::Value(e.mediaTime), fnd::Value(e.mediaDuration),
                fnd::Value(int64_t(e.media)) });
        edits->addObject(fnd::Value(entry));
    }
    d->setObject(fnd::Value(edits), key("edits"));
    if (!t.moreMedia.empty()) {
        auto more = fnd::Array::createMutable();
        for (const TrackMedia& m : t.moreMedia) {
            auto entry = fnd::Dictionary::createMutable();
            entry->setObject(fnd::Value(m.file ? m.file->path() : fnd::String()), key("path"));
            entry->setObject(fnd::Value(int64_t(m.stream)), key("stream"));
            more->addObject(fnd::Value(entry));
        }
        d->setObject(fnd::Value(more), key("moreMedia"));
    }
    auto refs = fnd::Array::createMutable();
    for (const TrackReference& r : t.references)
        refs->addObject(fnd::Value(fnd::Array::create({ fnd::Value(int64_t(r.type)), fnd::Value(int64_t(r.target)) })));
    d->setObject(fnd::Value(refs), key("references"));
    // The input map and the samples live in the media object, which a track may not have, so m can
    // be null from here on.
    const Media::State* m = t.mediaObject ? &StateAccess::of(*t.mediaObject) : nullptr;
    if (m && !m->inputMap.empty())
        d->setObject(bytesValue(m->inputMap), key("inputMap"));
    auto media = fnd::Dictionary::createMutable();
    // A file stream wins over sample media. With neither, no "media" key is written, and
    // decodeTimeline then leaves the track without media.
    if (t.media.file) {
        media->setObject(fnd::Value("file"), key("kind"));
        media->setObject(fnd::Value(t.media.file->path()), key("path"));
        media->setObject(fnd::Value(int64_t(t.media.stream)), key("stream"));
        d->setObject(fnd::Value(media), key("media"));
    } else if (m && m->sampleMedia) {
        media->setObject(fnd::Value("sample"), key("kind"));
        media->setObject(fnd::Value(m->type), key("type"));
        media->setObject(fnd::Value(int64_t(m->timeScale)), key("timeScale"));
        media->setObject(fnd::Value(m->dataRefType), key("dataRefType"));
        media->setObject(bytesValue(m->dataRef), key("dataRef"));
        auto descriptions = fnd::Array::createMutable();
        for (const auto& desc : m->descriptions)
            descriptions->addObject(bytesValue(desc));
        media->setObject(fnd::Value(descriptions), key("descriptions"));
        auto samples = fnd::Array::createMutable();
        for (const MediaSample& s : m->samples)
            samples->addObject(fnd::Value(fnd::Array::create(
                { bytesValue(s.data), fnd::Value(s.duration), fnd::Value(int64_t(s.description)) })));
        media->setObject(fnd::Value(samples), key("samples"));
        d->setObject(fnd::Value(media), key("media"));
    }
    return d;
}

// Reading: each step checks kinds and ranges and fails with a fault text.
struct Reader {
    fnd::String fault;
    // Keeps the first fault and ignores later ones, so the message names the original cause. It
    // returns false so that a check can fail and record its reason in one return statement.
    bool fail(std::string_view text)
    {
        if (fault.isEmpty())
            fault = fnd::String(text);
        return false;
    }
};

// True when v is an integer within [lo, hi], both ends included. On a value out of range `out` has
// already been overwritten, so callers use it only after a true result.
bool integerIn(const fnd::Value& v, int64_t lo, int64_t hi, int64_t& out)
{
    // An unsigned value above INT64_MAX has no int64_t equivalent, so it is turned away before the
    // conversion below could change it.
    if (!v.isInteger() || (v.isUnsigned() && v.unsignedIntegerValue() > uint64_t(INT64_MAX)))
        return false;
    out = v.integerValue();
    return out >= lo && out <= hi;
}

// Absent data and empty data both come out as an empty vector, so callers can't tell them apart.
std::vector<uint8_t> dataBytes(const fnd::Ref<fnd::Data>& data)
{
    return data ? data->vector() : std::vector<uint8_t> {};
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// A cheap test of the first eight bytes. Any binary property list passes; whether it is a timeline
// is settled by the magic key in decodeTimeline.
bool isTimelineFile(const fnd::String& path)
{
    // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer.
    const int fd = ::open(std::string(path.utf8()).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char head[8] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // A file shorter than eight bytes or a failed read gives another n, and the comparison is then
    // skipped.
    return n == 8 && std::memcmp(head, "bplist00", 8) == 0;
}

fnd::Ref<fnd::Data> encodeTimeline(const Movie& movie)
{
    auto& impl = *StateAccess::of(movie);
    auto root = fnd::Dictionary::createMutable();
    {
        // One lock spans the movie's fields and all its tracks, so the saved IDs, edits and
        // volumes belong to the same moment. The block ends before the serialising, which needs
        // only the tree.
        std::lock_guard guard(impl.shared->lock);
        root->setObject(fnd::Value(kVersion), key(kMagicKey));
        root->setObject(fnd::Value(int64_t(impl.shared->timeScale)), key("timeScale"));
        root->setObject(fnd::Value(int64_t(impl.shared->nextTrackID)), key("nextTrackID"));
        root->setObject(fnd::Value(impl.loops), key("loops"));
        root->setObject(fnd::Value(double(impl.volume)), key("volume"));
        auto tracks = fnd::Array::createMutable();
        for (const auto& track : impl.tracks)
            tracks->addObject(fnd::Value(encodeTrack(StateAccess::of(*track))));
        root->setObject(fnd::Value(tracks), key("tracks"));
    }
    return fnd::plist::write(fnd::Value(root), fnd::plist::Format::Binary);
}

fnd::Ref<Movie> decodeTimeline(const fnd::Data& bytes, const fnd::String& name, const OpenOptions& options,
    fnd::Ref<fnd::Error>* outError)
{
    Reader r;
    // Every early exit goes through here or through a fault handed to it. The movie under
    // construction is held only by local references, so returning null drops it.
    const auto refuse = [&](std::string_view fault) -> fnd::Ref<Movie> {
        fnd::Error::fill(outError, movieError(name, std::string("is no usable timeline file: ") + std::string(fault),
            kMovieErrorCannotOpen));
        return nullptr;
    };
    const fnd::Value rootValue = fnd::plist::read(bytes);
    auto root = rootValue.asDictionary();
    int64_t version = 0, scale = 0, nextID = 0;
    // The allowed range runs from kVersion to kVersion, so exactly one version is read. Raising
    // the constant makes files saved with the old number unreadable unless this range is widened
    // too.
    if (!root || !integerIn(root->objectForKey(key(kMagicKey)), kVersion, kVersion, version))
        return refuse("not a timeline of this version");
    // These limits make the later casts lossless: the scale fits int32_t and the next ID fits
    // uint32_t. A scale of 0 is refused because times are divided by it.
    if (!integerIn(root->objectForKey(key("timeScale")), 1, INT32_MAX, scale)
        || !integerIn(root->objectForKey(key("nextTrackID")), 1, UINT32_MAX, nextID))
        return refuse("a bad time scale or track count");
    auto tracks = root->objectForKey(key("tracks")).asArray();
    if (!tracks || tracks->count() > kMaxTracks)
        return refuse("a bad track list");
    auto movie = Movie::createEditable(int32_t(scale));
    auto& impl = *StateAccess::of(*movie);
    impl.path = name;
    impl.loops = root->objectForKey(key("loops")).boolValue();
    const double volume = root->objectForKey(key("volume")).doubleValue();
    // A NaN or infinite volume becomes silence instead of spreading through later gain arithmetic.
    impl.volume = std::isfinite(volume) ? float(volume) : 0.0f;
    impl.shared->timeScale = int32_t(scale);
    // Shared by all tracks of this call, so tracks and inserted segments naming the same path hold
    // the same FileMedia.
    std::map<std::string, fnd::Ref<FileMedia>> files; // each file opened once
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < tracks->count(); ++i) {
        auto d = tracks->objectAtIndex(i).asDictionary();
        if (!d)
            return refuse("a track that is no dictionary");
        auto track = StateAccess::newTrack();
        Track::State& t = StateAccess::of(*track);
        // Ties the track to the movie's shared state, which holds the lock and the time scale.
        t.shared = impl.shared;
        int64_t id = 0;
        // IDs must lie below nextTrackID. With nextTrackID 4, the IDs 1, 2 and 3 pass; with 1 no
        // ID passes, so such a file can only hold an empty track list.
        if (!integerIn(d->objectForKey(key("id")), 1, nextID - 1, id))
            return refuse("a bad track ID");
        // IDs must be unique, since the mixer, for one, keeps its players by track ID.
        if (std::find(ids.begin(), ids.end(), uint32_t(id)) != ids.end())
            return refuse("a track ID twice");
        ids.push_back(uint32_t(id));
        t.trackID = uint32_t(id);
        t.name = d->objectForKey(key("name")).asString();
        t.enabled = d->objectForKey(key("enabled")).boolValue();
        const double v = d->objectForKey(key("volume")).doubleValue();
        t.volume = std::isfinite(v) ? float(v) : 0.0f;
        const double w = d->objectForKey(key("width")).doubleValue(), h = d->objectForKey(key("height")).doubleValue();
        t.dimensions = fnd::Size { std::isfinite(w) ? w : 0.0, std::isfinite(h) ? h : 0.0 };
        auto edits = d->objectForKey(key("edits")).asArray();
        if (!edits || edits->count() > kMaxEdits)
            return refuse("a bad edit list");
        for (size_t e = 0; e < edits->count(); ++e) {
            auto a = edits->objectAtIndex(e).asArray();
            Edit edit;
            int64_t mediaIndex = 0;
            // The null and count tests come first, so no entry is indexed before it is known to
            // exist. Durations start at 1, which rules out edits of no length. The limit of a
            // quarter of the 64-bit range lets an edit's media time and media duration be added
            // without overflow.
            if (!a || (a->count() != 3 && a->count() != 4) || !integerIn(a->objectAtIndex(0), 1, INT64_MAX / 4, edit.duration)
                || !integerIn(a->objectAtIndex(1), -1, INT64_MAX / 4, edit.mediaTime)
                || !integerIn(a->objectAtIndex(2), 0, INT64_MAX / 4, edit.mediaDuration)
                || (a->count() == 4 && !integerIn(a->objectAtIndex(3), 1, int64_t(kMaxTracks), mediaIndex)))
                return refuse("a bad edit");
            // Stays 0, the track's own media, when the entry has three elements. Whether a larger
            // index exists can't be told yet, because "moreMedia" is read further down.
            edit.media = uint32_t(mediaIndex);
            t.edits.push_back(edit);
        }
        if (auto refs = d->objectForKey(key("references")).asArray()) {
            if (refs->count() > kMaxTracks)
                return refuse("too many references");
            for (size_t k = 0; k < refs->count(); ++k) {
                auto a = refs->objectAtIndex(k).asArray();
                int64_t type = 0, target = 0;
                if (!a || a->count() != 2 || !integerIn(a->objectAtIndex(0), 0, UINT32_MAX, type)
                    || !integerIn(a->objectAtIndex(1), 1, UINT32_MAX, target))
                    return refuse("a bad reference");
                t.references.push_back(TrackReference { uint32_t(type), uint32_t(target) });
            }
        }
        // Held back until the media object exists; it is stored in one of the two media branches
        // below.
        const std::vector<uint8_t> inputMap = dataBytes(d->objectForKey(key("inputMap")).asData());
        // The parsed container is thrown away: parsing serves only as the check, and the raw bytes
        // are what gets stored.
        if (!inputMap.empty() && !AtomContainer::createWithBytes(inputMap))
            return refuse("an input map that is no atom container");
        // A file's stream by absolute path; each file opened once.
        const auto openStream = [&](const fnd::Dictionary& m, TrackMedia& out) -> bool {
            // Failures in this lambda are recorded in r, and its callers pass that text on to
            // refuse.
            const std::string path(m.objectForKey(key("path")).asString().utf8());
            int64_t stream = 0;
            // A relative path would depend on the process's working directory, so the same file
            // could name different media from run to run.
            if (path.empty() || path[0] != '/' || !isRegularFile(path))
                return r.fail("a media path that is not absolute or names no regular file");
            if (!integerIn(m.objectForKey(key("stream")), 0, 1 << 16, stream))
                return r.fail("a bad stream index");
            // The lookup inserts a null entry for a new path, which the open below fills. Later
            // uses of the path find it filled and skip the open.
            auto& file = files[path];
            if (!file) {
                fnd::Ref<fnd::Error> error;
                file = FileMedia::open(fnd::String(path), &error);
                if (!file)
                    return r.fail("a media file that does not open");
            }
            // The range check above can't know how many streams the file has. A file with two
            // streams accepts 0 and 1 and refuses 2.
            if (size_t(stream) >= file->streams().size())
                return r.fail("a stream the media file lacks");
            out = TrackMedia { file, int(stream), file->streams()[size_t(stream)] };
            return true;
        };
        if (auto more = d->objectForKey(key("moreMedia")).asArray()) {
            if (more->count() > kMaxTracks)
                return refuse("too many inserted media");
            for (size_t k = 0; k < more->count(); ++k) {
                auto entry = more->objectAtIndex(k).asDictionary();
                TrackMedia m;
                // The fault is empty when the entry itself is no dictionary, since openStream
                // never ran; a fixed text stands in then.
                if (!entry || !openStream(*entry, m))
                    return refuse(r.fault.isEmpty() ? "a bad inserted media" : r.fault.utf8());
                t.moreMedia.push_back(m);
            }
        }
        // Indices count from 1 because 0 is the track's own media, so an index equal to the size
        // is valid. With two inserted media, 0, 1 and 2 pass and 3 is refused.
        for (const Edit& e : t.edits)
            if (e.media > t.moreMedia.size())
                return refuse("an edit of a media the track lacks");
        const fnd::Value mediaValue = d->objectForKey(key("media"));
        // A track with no "media" key is valid: it keeps the default media state and skips this
        // block.
        if (mediaValue.hasValue()) {
            auto m = mediaValue.asDictionary();
            if (!m)
                return refuse("a bad media");
            const fnd::String kind = m->objectForKey(key("kind")).asString();
            if (kind.utf8() == "file") {
                if (!openStream(*m, t.media))
                    return refuse(r.fault.utf8());
                const StreamFacts& facts = t.media.facts;
                // A file's track gets a media object here only when there is an input map to keep
                // in it; otherwise t.mediaObject is left unset.
                if (!inputMap.empty()) {
                    t.mediaObject = makeFileMedia(impl.shared, facts);
                    StateAccess::of(*t.mediaObject).inputMap = inputMap;
                }
            } else if (kind.utf8() == "sample") {
                const fnd::String type = m->objectForKey(key("type")).asString();
                const fnd::String refType = m->objectForKey(key("dataRefType")).asString();
                int64_t mediaScale = 0;
                if ((type.utf8() != QTMediaTypeTween && type.utf8() != QTMediaTypeGeneric)
                    || (refType.utf8() != kHandleDataHandler && refType.utf8() != kNullDataHandler)
                    || !integerIn(m->objectForKey(key("timeScale")), 1, INT32_MAX, mediaScale))
                    return refuse("a bad sample media");
                // These views point at the constants and not into the parsed strings, so they stay
                // valid after the locals are gone.
                const std::string_view knownType = type.utf8() == QTMediaTypeTween ? QTMediaTypeTween : QTMediaTypeGeneric;
                const std::string_view knownRef = refType.utf8() == kHandleDataHandler ? kHandleDataHandler : kNullDataHandler;
                const std::vector<uint8_t> dataRef = dataBytes(m->objectForKey(key("dataRef")).asData());
                t.mediaObject = makeSampleMedia(impl.shared, knownType, int32_t(mediaScale), knownRef, dataRef);
                Media::State& ms = StateAccess::of(*t.mediaObject);
                ms.inputMap = inputMap;
                auto descriptions = m->objectForKey(key("descriptions")).asArray();
                auto samples = m->objectForKey(key("samples")).asArray();
                // Both arrays must be present, though either may be empty.
                if (!descriptions || !samples || samples->count() > Media::kMaxSamples
                    || descriptions->count() > Media::kMaxSamples)
                    return refuse("a bad sample list");
                for (size_t k = 0; k < descriptions->count(); ++k) {
                    auto desc = descriptions->objectAtIndex(k).asData();
                    if (!desc)
                        return refuse("a bad sample description");
                    ms.descriptions.push_back(desc->vector());
                }
                for (size_t k = 0; k < samples->count(); ++k) {
                    auto a = samples->objectAtIndex(k).asArray();
                    MediaSample s;
                    int64_t description = 0;
                    // The upper limit for a duration is what remains of the total, so sampleEnd
                    // can't pass INT64_MAX / 4. The description must index the list read above;
                    // when that list is empty the limit is -1 and every sample is refused.
                    if (!a || a->count() != 3 || !a->objectAtIndex(0).asData()
                        || !integerIn(a->objectAtIndex(1), 1, (INT64_MAX / 4 - ms.sampleEnd), s.duration)
                        || !integerIn(a->objectAtIndex(2), 0, int64_t(ms.descriptions.size()) - 1, description))
                        return refuse("a bad sample");
                    s.data = a->objectAtIndex(0).asData()->vector();
                    // Start times aren't stored in the file but rebuilt by adding up durations.
                    // Samples lasting 10 and 20 units start at 0 and 10 and leave sampleEnd at 30.
                    s.time = ms.sampleEnd;
                    s.description = size_t(description);
                    ms.sampleEnd += s.duration;
                    ms.samples.push_back(std::move(s));
                }
                // Sample media has no file to supply stream facts, so they are filled in by hand.
                // One media unit is 1/mediaScale of a second: with a scale of 600, 300 units last
                // half a second.
                t.media.facts.mediaType = knownType;
                t.media.facts.kind = MovieTrackKind::Other;
                t.media.facts.timeBaseNum = 1;
                t.media.facts.timeBaseDen = mediaScale;
            } else {
                return refuse("a media of no known kind");
            }
        }
        // The open options pick tracks as for a movie file.
        const MovieTrackKind kind = t.media.facts.kind;
        // Tracks are dropped only when exactly one of video and audio is wanted. With both or
        // neither wanted all are kept, and so are tracks of other kinds in every case.
        if (!options.wantsVideo && options.wantsAudio && kind == MovieTrackKind::Video)
            continue;
        if (!options.wantsAudio && options.wantsVideo && kind == MovieTrackKind::Audio)
            continue;
        impl.tracks.push_back(track);
    }
    // Taken from the file and not from the tracks kept. Every ID read is below it, so IDs handed
    // out from here on clash neither with those nor with references to tracks the options left
    // out.
    impl.shared->nextTrackID = uint32_t(nextID);
    return movie;
}

fnd::Ref<Movie> readTimelineFile(const fnd::String& path, const OpenOptions& options, fnd::Ref<fnd::Error>* outError)
{
    const auto refuse = [&](std::string_view fault) -> fnd::Ref<Movie> {
        fnd::Error::fill(outError, movieError(path, fault, kMovieErrorCannotOpen));
        return nullptr;
    };
    // O_NONBLOCK matters here too: the check for a regular file can run only once the open has
    // returned.
    const int fd = ::open(std::string(path.utf8()).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return refuse("cannot be opened");
    struct stat st;
    // fstat asks about the open descriptor, so the owner, mode and size are those of the very file
    // read below, even if the path is renamed meanwhile. The owner must be the effective user, and
    // neither group nor others may have write permission.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(fd);
        return refuse("is a timeline file that is not the user's own, or is writable by others");
    }
    if (st.st_size < 0 || size_t(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return refuse("is a timeline file too large to read");
    }
    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t got = 0;
    // read may deliver less than asked, so the loop goes on until the size reported by fstat is
    // reached. Bytes appended after that moment aren't read.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        // A signal interrupted the call before any data arrived; nothing is lost by asking again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    // An early end of file or a read error leaves got short, and a truncated list is never
    // decoded.
    if (got != bytes.size())
        return refuse("could not be read whole");
    return decodeTimeline(*fnd::Data::create(std::move(bytes)), path, options, outError);
}

} // namespace media::detail
