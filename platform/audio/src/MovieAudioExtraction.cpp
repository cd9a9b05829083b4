// Movie sound extraction: the sound tracks' edits read in order and mixed.

#include "au/MovieAudioExtraction.hpp"

#include "SampleFormat.hpp"

#include "media/AudioReader.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace au {
namespace {

// Turns a movie's sound tracks into PCM that the caller pulls buffer by buffer. begin takes the
// sound timeline and picks a starting format, layOut turns the usable edits into segments counted
// in output frames, and each fillBuffer call renders the next stretch in slices and moves the
// position on. For a slice, render seeks the readers of the tracks that sound there, sums them as
// planar float and leaves the client format to writeFrames. Setting a new format lays the timeline
// out again and drops the readers, since both depend on the rate. The free functions at the end
// wrap the object behind a raw pointer.
constexpr UInt32 kFillSlice = 16384;

// Scales a by b / c to the nearest whole number, halves going away from zero; c must be positive.
// A time of 1001 at scale 30000 becomes 44144100 / 30000 = 1471.47, so frame 1471 at 44100 Hz.
int64_t mulDivRounded(int64_t a, int64_t b, int64_t c)
{
    // The product of a long time value and a sample rate can pass 64 bits, so it is formed in 128
    // before the division brings it back down.
    const __int128 n = (__int128)a * b;
    // Integer division cuts toward zero, so a negative value is turned positive, rounded and
    // turned back. That way -3 / 2 gives -((3 + 1) / 2) = -2, the mirror of 3 / 2 giving 2.
    return int64_t(n >= 0 ? (n + c / 2) / c : -((-n + c / 2) / c));
}

// One edit of one track in the extraction's frames.
struct Segment {
    int64_t start = 0; // extraction frames
    int64_t length = 0;
    int64_t readerStart = 0; // reader frames (at the extraction's rate)
};

// The timeline is the source and stays as it came from the movie; layOut derives the gain and
// segments from it, so a format change can start afresh without asking the movie for its edits
// again.
struct SoundTrack {
    media::SoundTrackTimeline timeline;
    std::unique_ptr<media::AudioReader> reader; // opened on first need
    // Keeps openReader from trying the same file again for each slice. layOut clears it, so a
    // format change gives the file another chance.
    bool failed = false;
    float gain = 1.0f;
    std::vector<Segment> segments;
};

} // namespace

// The client field is format in checked form, so the two must change together. Segments and
// duration count frames at format's rate, which is why layOut has to follow a change of format.
struct MovieAudioExtraction::Impl {
    fnd::Ref<media::Movie> movie;
    AudioStreamBasicDescription format {};
    detail::ClientFormat client;
    std::vector<unsigned char> layout; // as set
    std::vector<SoundTrack> tracks;
    int64_t duration = 0;
    int64_t position = 0;
    // Both hold client.channels planes back to back. fillBuffer sizes them before render runs, and
    // render does not grow them.
    std::vector<float> mix, scratch;

    // The timeline in the extraction's frames (again after a format change).
    void layOut()
    {
        const int rate = int(std::lrint(format.mSampleRate));
        // The movie's and the track's volumes are each held to 0 to 4 before they are multiplied,
        // so a gain can reach 16. It is worked out here and stays fixed until the next layOut.
        const float movieGain = std::clamp(movie->volume(), 0.0f, 4.0f);
        duration = 0;
        for (SoundTrack& t : tracks) {
            t.segments.clear();
            t.gain = std::clamp(t.timeline.volume, 0.0f, 4.0f) * movieGain;
            // An open reader was set to the old rate and channel count, so it is dropped and
            // openReader makes a new one when a segment next needs it.
            t.reader.reset();
            t.failed = false;
            for (const media::SoundEdit& e : t.timeline.edits) {
                // A skipped edit makes no segment, so it adds no sound and does not lengthen the
                // duration by itself. The time scale test also keeps a zero divisor out of the
                // next conversion.
                if (e.mediaStart < 0 || e.mediaFrames <= 0 || e.trackStart.timeScale <= 0)
                    continue;
                Segment s;
                // The start is in the track's time scale while length and media start are in the
                // track's sample rate, hence the different divisors. At 44100 Hz, a start of 900
                // at scale 600 is frame 66150, and 48000 media frames at 48000 Hz last 44100
                // frames.
                s.start = mulDivRounded(e.trackStart.timeValue, rate, e.trackStart.timeScale);
                s.length = mulDivRounded(e.mediaFrames, rate, t.timeline.sampleRate);
                s.readerStart = mulDivRounded(e.mediaStart, rate, t.timeline.sampleRate);
                // A very short edit can round to no frames at the new rate and would have nothing
                // to render.
                if (s.length <= 0)
                    continue;
                t.segments.push_back(s);
                // The longest reach over all tracks sets the duration, so shorter tracks are
                // silent at the end.
                duration = std::max(duration, s.start + s.length);
            }
        }
    }

    // Opens a track's reader once and answers whether there is one to use. The reader is asked for
    // the extraction's own rate and channel count, so render can add its planes without resampling
    // or remapping.
    bool openReader(SoundTrack& t)
    {
        if (t.reader || t.failed)
            return bool(t.reader);
        media::AudioReaderOptions options;
        options.streamIndex = t.timeline.streamIndex;
        t.reader = media::AudioReader::open(t.timeline.path, options, nullptr);
        if (!t.reader || !t.reader->setOutputFormat(int(std::lrint(format.mSampleRate)), int(client.channels))) {
            t.reader.reset();
            t.failed = true; // a file that went away plays as silence
        }
        return bool(t.reader);
    }

    // Adds [from, from + count) of the timeline into `mix` (planar).
    void render(int64_t from, size_t count)
    {
        const size_t channels = client.channels;
        // Segments are added on top of each other, so the slice starts from silence; gaps between
        // edits and failed tracks simply leave the zeros.
        std::fill(mix.begin(), mix.begin() + ptrdiff_t(channels * count), 0.0f);
        for (SoundTrack& t : tracks)
            for (const Segment& s : t.segments) {
                // Cuts the segment to the slice. With from 1000, count 500 and a segment at 1200
                // of length 1000 whose readerStart is 300, a is 1200 and b is 1500: 300 frames are
                // read from reader frame 300 and land 200 frames into the slice.
                const int64_t a = std::max(from, s.start);
                const int64_t b = std::min(from + int64_t(count), s.start + s.length);
                // The overlap is tested first so that a track's file is not opened before the
                // position reaches one of its segments.
                if (a >= b || !openReader(t))
                    continue;
                const int64_t at = s.readerStart + (a - s.start);
                if (!t.reader->seek(at))
                    continue;
                const size_t n = size_t(b - a);
                std::vector<float*> planes(channels);
                for (size_t c = 0; c < channels; ++c)
                    planes[c] = scratch.data() + c * count;
                // A failed read counts as no frames, and a short one adds only what came, leaving
                // the rest of the overlap as it was.
                const int64_t got = std::max<int64_t>(0, t.reader->read(planes.data(), int64_t(n)));
                for (size_t c = 0; c < channels; ++c) {
                    float* out = mix.data() + c * count + size_t(a - from);
                    const float* in = planes[c];
                    for (int64_t i = 0; i < got; ++i)
                        out[i] += in[i] * t.gain;
                }
            }
        // Clipping waits until all tracks are summed, so a later track can still pull a peak back:
        // 0.8 + 0.7 - 0.6 ends at 0.9, where clipping after each step would give 0.4.
        for (size_t i = 0; i < channels * count; ++i)
            mix[i] = std::clamp(mix[i], -1.0f, 1.0f);
    }
};

MovieAudioExtraction::MovieAudioExtraction() : impl_(std::make_unique<Impl>()) { }
MovieAudioExtraction::~MovieAudioExtraction() = default;

std::unique_ptr<MovieAudioExtraction> MovieAudioExtraction::begin(fnd::Ref<media::Movie> movie, OSStatus* outStatus)
{
    OSStatus ignored;
    // Lets the code below write a status whether or not the caller wants one.
    OSStatus& status = outStatus ? *outStatus : ignored;
    if (!movie) {
        status = kAudio_ParamError;
        return nullptr;
    }
    std::unique_ptr<MovieAudioExtraction> extraction(new MovieAudioExtraction());
    Impl& impl = *extraction->impl_;
    impl.movie = movie;
    int rate = 0;
    int channels = 0;
    for (media::SoundTrackTimeline& timeline : movie->soundTimeline()) {
        rate = std::max(rate, timeline.sampleRate);
        channels = std::max(channels, timeline.channels);
        impl.tracks.push_back(SoundTrack { std::move(timeline), nullptr, false, 1.0f, {} });
    }
    // Starts from the highest rate and the widest channel count among the tracks. A movie with no
    // sound tracks gets 44100 Hz and one channel, so the object still has a valid format.
    impl.format = canonicalFormat(rate > 0 ? rate : 44100, UInt32(std::clamp(channels, 1, 64)), false);
    // Fills client from format, which the channel count in fillBuffer and openReader comes from.
    detail::checkClientFormat(impl.format, kQTPropertyBadValueSizeErr, &impl.client);
    impl.layOut();
    status = noErr;
    return extraction;
}

int64_t MovieAudioExtraction::durationFrames() const { return impl_->duration; }

OSStatus MovieAudioExtraction::getPropertyInfo(OSType propertyClass, OSType id, UInt32* outSize, bool* outWritable) const
{
    if (propertyClass != kQTPropertyClass_MovieAudioExtraction_Audio)
        return kQTPropertyNotSupportedErr;
    UInt32 size;
    bool writable = true;
    if (id == kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription) {
        size = sizeof(AudioStreamBasicDescription);
    } else if (id == kQTMovieAudioExtractionAudioPropertyID_AudioChannelLayout) {
        // Before a layout is set, the size is that of a bare header with no descriptions, matching
        // what getProperty makes up in that case.
        size = impl_->layout.empty() ? UInt32(audioChannelLayoutSize(0)) : UInt32(impl_->layout.size());
    } else if (id == kQTMovieAudioExtractionAudioPropertyID_Duration) {
        // Two 8-byte values: the frame count, then the sample rate as a double.
        size = 16;
        writable = false;
    } else {
        return kQTPropertyNotSupportedErr;
    }
    if (outSize)
        *outSize = size;
    if (outWritable)
        *outWritable = writable;
    return noErr;
}

OSStatus MovieAudioExtraction::getProperty(OSType propertyClass, OSType id, UInt32 size, void* outData, UInt32* outSizeUsed) const
{
    UInt32 needed = 0;
    // This turns away unknown classes and ids as well as giving the size, so the last branch below
    // can only be the duration.
    if (const OSStatus status = getPropertyInfo(propertyClass, id, &needed, nullptr))
        return status;
    if (!outData || size < needed)
        return kQTPropertyBadValueSizeErr;
    if (id == kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription) {
        std::memcpy(outData, &impl_->format, needed);
    } else if (id == kQTMovieAudioExtractionAudioPropertyID_AudioChannelLayout) {
        if (impl_->layout.empty()) {
            AudioChannelLayout none {};
            // Without a set layout the answer follows the channel count: stereo for 2, mono for 1,
            // and otherwise a tag that points to descriptions, of which there are none.
            none.mChannelLayoutTag = impl_->client.channels == 2 ? kAudioChannelLayoutTag_Stereo
                : impl_->client.channels == 1                    ? kAudioChannelLayoutTag_Mono
                                                                 : kAudioChannelLayoutTag_UseChannelDescriptions;
            std::memcpy(outData, &none, needed);
        } else {
            std::memcpy(outData, impl_->layout.data(), needed);
        }
    } else {
        const int64_t frames = impl_->duration;
        const double rate = impl_->format.mSampleRate;
        std::memcpy(outData, &frames, 8);
        std::memcpy(static_cast<unsigned char*>(outData) + 8, &rate, 8);
    }
    if (outSizeUsed)
        *outSizeUsed = needed;
    return noErr;
}

OSStatus MovieAudioExtraction::setProperty(OSType propertyClass, OSType id, UInt32 size, const void* data)
{
    bool writable = false;
    UInt32 expected = 0;
    if (const OSStatus status = getPropertyInfo(propertyClass, id, &expected, &writable))
        return status;
    if (!writable)
        return kQTPropertyNotSupportedErr;
    if (!data)
        return kAudio_ParamError;
    if (id == kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription) {
        if (size != sizeof(AudioStreamBasicDescription))
            return kQTPropertyBadValueSizeErr;
        AudioStreamBasicDescription format;
        std::memcpy(&format, data, sizeof format);
        detail::ClientFormat client;
        // The check fills a local first, so a refused format leaves the current one and its
        // timeline untouched.
        if (const OSStatus status = detail::checkClientFormat(format, detail::kAudioConverterErr_FormatNotSupported, &client))
            return status;
        impl_->format = format;
        impl_->client = client;
        // Must come after format is assigned, because layOut reads the new rate from it.
        impl_->layOut();
        return noErr;
    }
    // The channel layout: a whole record with its descriptions.
    if (size < audioChannelLayoutSize(0))
        return kQTPropertyBadValueSizeErr;
    AudioChannelLayout head;
    // Only the header is copied, as the caller's record may end there when it has no descriptions.
    std::memcpy(&head, data, audioChannelLayoutSize(0));
    // The count is bounded before it is used to work out the size the record must have.
    if (head.mNumberChannelDescriptions > 64 || size < audioChannelLayoutSize(head.mNumberChannelDescriptions))
        return kQTPropertyBadValueSizeErr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Keeps just the header and the counted descriptions; extra bytes the caller passed are
    // dropped, so the size reported later is exact.
    impl_->layout.assign(bytes, bytes + audioChannelLayoutSize(head.mNumberChannelDescriptions));
    return noErr;
}

// Asks for up to *ioFrames frames and gets back the number written, cut to what fits in the list
// and what is left of the movie. Running out is no error: the count falls to 0 and the complete
// flag is set.
OSStatus MovieAudioExtraction::fillBuffer(UInt32* ioFrames, AudioBufferList* list, UInt32* outFlags)
{
    if (!ioFrames || !list)
        return kAudio_ParamError;
    Impl& impl = *impl_;
    const UInt32 fit = detail::framesThatFit(impl.client, list);
    // framesThatFit gives 0 for a wrong buffer count and for buffers with no room alike. Only the
    // wrong count is an error; no room goes on and yields zero frames.
    if (fit == 0 && list->mNumberBuffers != impl.client.buffers()) {
        *ioFrames = 0;
        return kAudio_ParamError;
    }
    // A format change can make duration shorter than position, so the remainder is held at 0.
    const int64_t left = std::max<int64_t>(0, impl.duration - impl.position);
    const UInt32 wanted = UInt32(std::min<int64_t>(std::min(*ioFrames, fit), left));
    // Slices bound the size of mix and scratch however much is asked. A request for 40000 frames
    // is rendered as 16384, 16384 and 7232.
    const size_t slice = std::min<size_t>(wanted, kFillSlice);
    impl.mix.resize(impl.client.channels * std::max<size_t>(slice, 1));
    impl.scratch.resize(impl.mix.size());
    std::vector<const float*> planes(impl.client.channels);
    UInt32 done = 0;
    while (done < wanted) {
        const size_t n = std::min<size_t>(slice, wanted - done);
        impl.render(impl.position, n);
        // render packs its planes by the count it was given, so the stride is n, not slice; the
        // two differ in a short last slice.
        for (UInt32 c = 0; c < impl.client.channels; ++c)
            planes[c] = impl.mix.data() + size_t(c) * n;
        detail::writeFrames(impl.client, planes.data(), n, *list, done);
        impl.position += int64_t(n);
        done += UInt32(n);
    }
    *ioFrames = done;
    // The byte sizes go in as room and come out as data written, so the caller must restore them
    // before the next call or the room shrinks to the last result.
    detail::setByteSizes(impl.client, *list, done);
    // The flag comes with the call that delivers the last frame, so a caller can stop without one
    // more empty call.
    if (outFlags)
        *outFlags = impl.position >= impl.duration ? kQTMovieAudioExtractionComplete : 0;
    return noErr;
}

// Ownership passes to the caller, who gives it back through MovieAudioExtractionEnd. When begin
// fails, *outExtraction becomes null.
OSStatus MovieAudioExtractionBegin(fnd::Ref<media::Movie> movie, UInt32, MovieAudioExtractionRef* outExtraction)
{
    if (!outExtraction)
        return kAudio_ParamError;
    OSStatus status = noErr;
    *outExtraction = MovieAudioExtraction::begin(std::move(movie), &status).release();
    return status;
}

OSStatus MovieAudioExtractionEnd(MovieAudioExtractionRef extraction)
{
    if (!extraction)
        return kAudio_ParamError;
    delete extraction;
    return noErr;
}

OSStatus MovieAudioExtractionGetPropertyInfo(MovieAudioExtractionRef extraction, OSType propertyClass, OSType id,
    UInt32* outSize, bool* outWritable)
{
    return extraction ? extraction->getPropertyInfo(propertyClass, id, outSize, outWritable) : kAudio_ParamError;
}

OSStatus MovieAudioExtractionGetProperty(MovieAudioExtractionRef extraction, OSType propertyClass, OSType id,
    UInt32 size, void* outData, UInt32* outSizeUsed)
{
    return extraction ? extraction->getProperty(propertyClass, id, size, outData, outSizeUsed) : kAudio_ParamError;
}

OSStatus MovieAudioExtractionSetProperty(MovieAudioExtractionRef extraction, OSType propertyClass, OSType id,
    UInt32 size, const void* data)
{
    return extraction ? extraction->setProperty(propertyClass, id, size, data) : kAudio_ParamError;
}

OSStatus MovieAudioExtractionFillBuffer(MovieAudioExtractionRef extraction, UInt32* ioFrames, AudioBufferList* list,
    UInt32* outFlags)
{
    // With a null handle *ioFrames is left as it was, so the status has to be looked at before the
    // count.
    return extraction ? extraction->fillBuffer(ioFrames, list, outFlags) : kAudio_ParamError;
}

} // namespace au
