/*
 * Runs a whole song through the beat detector unit and turns the search results into beat times,
 * tempo sections and a description. initWithFilePath opens the unit and the sound source and
 * configures both; analyzeForSensitivity then renders the song slice by slice, and the unit pulls
 * its input back through renderInput. After the last slice the search runs as a property read, and
 * readResults filters its records into the members that the result methods read. Progress covers
 * both stages, and a cancellation in either one empties the results.
 */
#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"

#include "TavoloProducer/catalogues/beats/AUBeatDetector.hpp"

#include "au/ExtAudioFile.hpp"

#include "fnd/Log.hpp"
#include "fnd/Number.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>

namespace tavolo::beats {

namespace {

constexpr au::UInt32 kSliceFrames = 1024000;
// A last piece shorter than this is not rendered, so a song under 1024 frames reaches the search
// without any render.
constexpr au::UInt32 kShortestSlice = 1024;
// Far beyond any sound level (120 dB over full scale): such a sample is a
// broken file, and its spectrum would overflow single precision.
constexpr float kLargestSample = 1e6f;
constexpr au::OSStatus kRefusedSample = au::kAudio_ParamError;
// For non-negative floats the order of the bit patterns is the order of the values, so the limit
// can be compared as an integer.
constexpr uint32_t kLargestSampleBits = std::bit_cast<uint32_t>(kLargestSample);

std::once_flag registration;
// Written only inside the call_once and read after initialize() has passed through it, so it needs
// no lock of its own.
bool registered = false;

std::mutex movieLock;
// Callers hold movieLock while they touch the returned reference. The function-local static is
// built on first use, so it does not depend on the order of static initialisation.
MovieSoundSourceFactory& movieFactory()
{
    static MovieSoundSourceFactory factory;
    return factory;
}

// The four characters of a status, as "%4.4s" shows them.
std::string fourCharacters(au::OSStatus status)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = char((uint32_t(status) >> (24 - 8 * i)) & 0xff);
        // Bytes outside printable ASCII become question marks: -50 is 0xFFFFFFCE and gives four of
        // them, so the number logged beside the text still identifies the status.
        text[size_t(i)] = c >= 32 && c < 127 ? c : '?';
    }
    return text;
}

// Narrows a status to the 16-bit result. -10863 fits and passes unchanged, while a four-character
// code is too large and becomes -1 instead of being cut to an unrelated number or to 0.
int16_t shortStatus(au::OSStatus status)
{
    return status >= INT16_MIN && status <= INT16_MAX ? int16_t(status) : int16_t(-1);
}

// Adapts an audio file to the source interface and owns it. Rate and length come from the file's
// own format; the client format is set at that same rate, so the length also counts the frames
// that read delivers.
class FileSoundSource : public TPAudioSoundSource {
public:
    explicit FileSoundSource(std::unique_ptr<au::ExtAudioFile> file) : file_(std::move(file)) { }
    double sampleRate() const override { return file_->fileDataFormat().mSampleRate; }
    int64_t lengthFrames() const override { return file_->fileLengthFrames(); }
    au::OSStatus read(au::UInt32* ioFrames, au::AudioBufferList* list) override { return file_->read(ioFrames, list); }
    au::OSStatus setClientFormat(const au::AudioStreamBasicDescription& format) { return file_->setClientDataFormat(format); }

private:
    std::unique_ptr<au::ExtAudioFile> file_;
};

} // namespace

void TPAudioAnalyzer::initialize()
{
    std::call_once(registration, [] {
        // A failed registration still counts as success when the component can be found, for
        // instance because it is registered already.
        if (au::RegisterComponent(&kBeatDetectorDescription, &AUBeatDetectorEntry)
            || au::FindNextComponent(nullptr, &kBeatDetectorDescription))
            registered = true;
        else
            fnd::log("RegisterComponent failed, couldn't register beat detector component.\n");
    });
}

void TPAudioAnalyzer::setMovieSoundSourceFactory(MovieSoundSourceFactory factory)
{
    std::lock_guard lock(movieLock);
    movieFactory() = std::move(factory);
}

// Builds an analyzer ready to run, or returns null. The unit is configured before
// AudioUnitInitialize, which comes last. On each failure after the unit is stored, destroying the
// analyzer also closes the unit.
std::unique_ptr<TPAudioAnalyzer> TPAudioAnalyzer::initWithFilePath(const fnd::String* path)
{
    if (!path)
        return nullptr;
    initialize();
    std::unique_ptr<TPAudioAnalyzer> analyzer(new TPAudioAnalyzer());
    au::ComponentInstance unit = nullptr;
    const au::Component component = registered ? au::FindNextComponent(nullptr, &kBeatDetectorDescription) : nullptr;
    const au::OSStatus opened = au::OpenAComponent(component, &unit);
    if (opened != au::noErr || !unit) {
        fnd::log("OpenAComponent=%d\n", int(opened));
        return nullptr;
    }
    // Handing the unit over first lets the early returns below rely on the destructor to close it.
    analyzer->unit_ = unit;
    analyzer->path_ = *path;
    // The unit keeps a raw pointer to the analyzer. The object lives on the heap, so its address
    // stays the same when the unique_ptr is returned, and the destructor closes the unit before
    // the members go.
    const au::AURenderCallbackStruct callback { &TPAudioAnalyzer::renderInput, analyzer.get() };
    if (const au::OSStatus status = au::AudioUnitSetProperty(unit, au::kAudioUnitProperty_SetRenderCallback,
            au::kAudioUnitScope_Input, 0, &callback, sizeof callback)) {
        fnd::log("AudioUnitSetProperty=%d\n", int(status));
        return nullptr;
    }
    // The file: an audio file, or a movie's sound through the installed road.
    au::OSStatus fileStatus = au::noErr;
    if (auto file = au::ExtAudioFile::open(*path, &fileStatus)) {
        auto source = std::make_unique<FileSoundSource>(std::move(file));
        const double rate = source->sampleRate();
        // The negated comparison refuses a NaN rate as well as zero and negative ones.
        if (!(rate > 0) || source->setClientFormat(au::canonicalFormat(rate, 2, false)) != au::noErr)
            return nullptr;
        analyzer->source_ = std::move(source);
    } else {
        MovieSoundSourceFactory factory;
        {
            std::lock_guard lock(movieLock);
            // The factory is copied under the lock and called outside it, so a slow factory does
            // not block others, and one that calls setMovieSoundSourceFactory does not deadlock.
            factory = movieFactory();
        }
        if (factory)
            analyzer->source_ = factory(*path);
        if (!analyzer->source_)
            return nullptr;
    }
    analyzer->sampleRate_ = analyzer->source_->sampleRate();
    // A negative length becomes 0, which run() answers without rendering.
    analyzer->length_ = std::max<int64_t>(0, analyzer->source_->lengthFrames());
    const au::AudioStreamBasicDescription format = au::canonicalFormat(analyzer->sampleRate_, 2, false);
    if (const au::OSStatus status = au::AudioUnitSetProperty(unit, au::kAudioUnitProperty_StreamFormat,
            au::kAudioUnitScope_Output, 0, &format, sizeof format)) {
        fnd::log("AudioUnitSetProperty-SF=%s, %d\n", fourCharacters(status).c_str(), int(status));
        return nullptr;
    }
    if (const au::OSStatus status = au::AudioUnitReset(unit, au::kAudioUnitScope_Global, 0)) {
        fnd::log("AudioUnitReset=%d\n", int(status));
        return nullptr;
    }
    // run() asks for up to this many frames in one render, and a unit refuses a render above its
    // maximum, so the two must stay equal.
    const au::UInt32 slice = kSliceFrames;
    if (const au::OSStatus status = au::AudioUnitSetProperty(unit, au::kAudioUnitProperty_MaximumFramesPerSlice,
            au::kAudioUnitScope_Global, 0, &slice, sizeof slice)) {
        fnd::log("AudioUnitSetProperty=%d\n", int(status));
        return nullptr;
    }
    const uint64_t length = uint64_t(analyzer->length_);
    if (const au::OSStatus status = au::AudioUnitSetProperty(unit, kMusicAnalysisPropertySongLength,
            au::kAudioUnitScope_Global, 0, &length, sizeof length)) {
        fnd::log("AudioUnitSetProperty=%d\n", int(status));
        return nullptr;
    }
    if (const au::OSStatus status = au::AudioUnitInitialize(unit)) {
        fnd::log("AudioUnitInitialize=%d\n", int(status));
        return nullptr;
    }
    return analyzer;
}

TPAudioAnalyzer::~TPAudioAnalyzer()
{
    if (unit_)
        au::CloseComponent(unit_);
}

// Supplies the unit's input during a render. It gathers short reads until the request is filled or
// the source ends, checks the samples, and pads the rest. If the source gives 600000 of 1024000
// frames, dataFrames_ grows by 600000 and 424000 frames of silence follow.
au::OSStatus TPAudioAnalyzer::renderInput(void* refCon, au::AudioUnitRenderActionFlags*, const au::AudioTimeStamp*,
    au::UInt32, au::UInt32 frames, au::AudioBufferList* data)
{
    auto* self = static_cast<TPAudioAnalyzer*>(refCon);
    if (!data || data->mNumberBuffers != 2)
        return au::kAudio_ParamError;
    au::UInt32 done = 0;
    // A separate list is used because each read needs pointers moved past the frames already
    // filled, while the unit's own list must keep its start addresses.
    std::vector<unsigned char> listBytes(au::audioBufferListSize(2));
    auto* list = reinterpret_cast<au::AudioBufferList*>(listBytes.data());
    list->mNumberBuffers = 2;
    while (done < frames) {
        for (au::UInt32 c = 0; c < 2; ++c) {
            list->mBuffers[c].mNumberChannels = 1;
            list->mBuffers[c].mDataByteSize = (frames - done) * 4;
            list->mBuffers[c].mData = static_cast<float*>(data->mBuffers[c].mData) + done;
        }
        au::UInt32 count = frames - done;
        if (const au::OSStatus status = self->source_->read(&count, list))
            return status;
        // A read of zero frames is the end of the source. ended_ tells run() to stop after this
        // slice and readResults to correct the length.
        if (count == 0) {
            self->ended_ = true;
            break;
        }
        // The clamp keeps done within the buffers even if a source reports more frames than were
        // asked for.
        done += std::min(count, frames - done);
    }
    // The check runs before dataFrames_ is advanced, because its log message adds the index in
    // this slice to dataFrames_ to give the position in the song.
    if (!self->acceptSamples(data, done))
        return kRefusedSample;
    self->dataFrames_ += done;
    // Past the end (a length the decoder did not reach): silence.
    for (au::UInt32 c = 0; c < 2; ++c) {
        std::fill(static_cast<float*>(data->mBuffers[c].mData) + done, static_cast<float*>(data->mBuffers[c].mData) + frames,
            0.0f);
        data->mBuffers[c].mDataByteSize = frames * 4;
    }
    return au::noErr;
}

// Returns false if either channel holds a sample that is not finite or is beyond the limit; a
// sample of exactly 1e6 passes. Only real samples are checked, as the padding is added later.
bool TPAudioAnalyzer::acceptSamples(const au::AudioBufferList* data, au::UInt32 frames)
{
    for (au::UInt32 c = 0; c < 2; ++c) {
        const float* samples = static_cast<const float*>(data->mBuffers[c].mData);
        // One pass that vectorises over the magnitudes' bit patterns (of
        // non-negative floats, ordered as the values; infinities and NaN
        // above every finite one), then the search for the sample only when
        // there is one.
        uint32_t largest = 0;
        for (au::UInt32 i = 0; i < frames; ++i) {
            uint32_t bits;
            std::memcpy(&bits, samples + i, 4);
            // Masking off the sign bit gives the magnitude, so -2e6 is caught like 2e6.
            largest = std::max(largest, bits & 0x7fffffffu);
        }
        if (largest <= kLargestSampleBits)
            continue;
        for (au::UInt32 i = 0; i < frames; ++i) {
            const float v = samples[i];
            if (std::isfinite(v) && std::fabs(v) <= kLargestSample)
                continue;
            fnd::log("TPAudioAnalyzer: %@ is not analysed: sample %lld of channel %u is %s\n", path_,
                static_cast<long long>(dataFrames_ + i), unsigned(c), std::isfinite(v) ? "out of range" : "not a finite number");
            return false;
        }
    }
    return true;
}

// Passes progress on and returns whether to continue. Without a callback or a context it continues
// silently. A refusal sets canceled_, which nothing here clears, so the result methods stay empty
// from then on.
bool TPAudioAnalyzer::report(double percentage)
{
    if (!callback_ || !context_)
        return true;
    if (callback_(context_, percentage))
        return true;
    canceled_ = true;
    return false;
}

bool TPAudioAnalyzer::searchProgress(void* context, float percentage)
{
    // The search takes the second half of the scale: 40 percent of the search is reported as 70,
    // after rendering has used 0 to 50.
    return static_cast<TPAudioAnalyzer*>(context)->report(50.0 + 0.5 * double(percentage));
}

int16_t TPAudioAnalyzer::analyzeForSensitivity(float)
{
    try {
        return run();
    } catch (const std::bad_alloc&) {
        // -108 is the platform's out-of-memory status. The record buffers grow with the song, so
        // an allocation can fail here, and the exception must not reach the caller.
        return -108;
    }
}

int16_t TPAudioAnalyzer::run()
{
    // An empty song succeeds without setting analysed_, so onsets() and beatArray() return an
    // empty reference, not an empty array.
    if (length_ == 0)
        return 0;
    const au::UInt32 quality = 127;
    const au::UInt32 hint = 1;
    const unsigned char readyValue = 1;
    if (const au::OSStatus status = au::AudioUnitSetProperty(unit_, au::kAudioUnitProperty_RenderQuality,
            au::kAudioUnitScope_Global, 0, &quality, sizeof quality)) {
        fnd::log("mAU AudioUnitSetProperty=%d\n", int(status));
        return shortStatus(status);
    }
    if (const au::OSStatus status = au::AudioUnitSetProperty(unit_, kBeatDetectorPropertyGenreHint,
            au::kAudioUnitScope_Global, 0, &hint, sizeof hint)) {
        fnd::log("mAU AudioUnitSetProperty=%d\n", int(status));
        return shortStatus(status);
    }
    // The unit's ready flag starts out false, so it is set before the first render.
    if (const au::OSStatus status = au::AudioUnitSetProperty(unit_, kMusicAnalysisPropertyReadyAnalysis,
            au::kAudioUnitScope_Global, 0, &readyValue, sizeof readyValue)) {
        fnd::log("mAU AudioUnitSetProperty=%d\n", int(status));
        return shortStatus(status);
    }
    // The song through the unit: slices of 1024000 frames, then a remainder
    // of at least 1024.
    std::vector<float> left(kSliceFrames), right(kSliceFrames);
    std::vector<unsigned char> listBytes(au::audioBufferListSize(2));
    auto* list = reinterpret_cast<au::AudioBufferList*>(listBytes.data());
    list->mNumberBuffers = 2;
    int64_t done = 0;
    while (done < length_) {
        const int64_t rest = length_ - done;
        const au::UInt32 frames = au::UInt32(std::min<int64_t>(rest, kSliceFrames));
        // With 1024500 frames the first slice takes 1024000 and the remaining 500 are left out.
        if (frames < kShortestSlice && rest < kSliceFrames)
            break;
        float* buffers[2] = { left.data(), right.data() };
        // The list is set up again for each slice so that every render starts from the full
        // buffers. The rendered audio is overwritten by the next slice; what counts is what the
        // unit stores while it passes.
        for (au::UInt32 c = 0; c < 2; ++c) {
            list->mBuffers[c].mNumberChannels = 1;
            list->mBuffers[c].mDataByteSize = kSliceFrames * 4;
            list->mBuffers[c].mData = buffers[c];
        }
        au::AudioTimeStamp stamp {};
        // The sample time is the slice's position in the song, so successive slices join without a
        // gap.
        stamp.mSampleTime = double(done);
        stamp.mFlags = au::kAudioTimeStampSampleTimeValid;
        au::AudioUnitRenderActionFlags flags = 0;
        if (const au::OSStatus status = au::AudioUnitRender(unit_, &flags, &stamp, 0, frames, list)) {
            fnd::log("AudioUnitRender=%d\n", int(status));
            return shortStatus(status);
        }
        done += frames;
        // A header that claims more frames than the data holds: the song ends
        // where the data does (no silence is analysed for the lie).
        if (ended_)
            done = length_;
        // -128 is the platform's status for a cancellation by the user.
        if (!report(double(done) / double(length_) * 50.0))
            return -128;
    }
    uint64_t stored = 0; // the unit writes 32 bits
    au::UInt32 size = sizeof stored;
    if (const au::OSStatus status = au::AudioUnitGetProperty(unit_, kMusicAnalysisPropertyFrameCount,
            au::kAudioUnitScope_Global, 0, &stored, &size)) {
        fnd::log("AudioUnitGetProperty=%d\n", int(status));
        return shortStatus(status);
    }
    // The variable starts at zero and only its low half is used, which on a little-endian platform
    // is where a 32-bit write lands.
    const uint32_t beats = uint32_t(stored & 0xffffffffu);
    // Room for one beat per function frame: 1000 frames take 120 + 16 × 1000 = 16120 bytes.
    std::vector<unsigned char> recordBytes(size_t(beatsOverviewSize(beats)), 0);
    auto* record = reinterpret_cast<BeatsOverview*>(recordBytes.data());
    record->channel = -1;
    record->progressCallback = &TPAudioAnalyzer::searchProgress;
    // searchProgress is static and gets back to this object through the context.
    record->progressContext = this;
    record->frameCount = beats;
    record->startOffset = 0;
    record->beatCount = 0;
    // The property size is 32 bits wide, so a larger record is announced with the largest size
    // that fits.
    size = au::UInt32(std::min<uint64_t>(recordBytes.size(), UINT32_MAX));
    const au::OSStatus search = au::AudioUnitGetProperty(unit_, kBeatDetectorPropertyBeatLocations,
        au::kAudioUnitScope_Global, 0, record, &size);
    // Cancellation is tested before the status, so a stopped search returns -128 whatever status
    // it gave.
    if (canceled_)
        return -128;
    // -1 and -2 are let through as outcomes of the search. readResults uses the beats with -2 and
    // takes -1 as nothing found.
    if (search != au::noErr && search != -1 && search != -2) {
        fnd::log("AudioUnitGetProperty=%d\n", int(search));
        return shortStatus(search);
    }
    TempoEstimate tempo {};
    size = sizeof tempo;
    if (const au::OSStatus status = au::AudioUnitGetProperty(unit_, kBeatDetectorPropertyTempoEstimate,
            au::kAudioUnitScope_Global, 0, &tempo, &size)) {
        fnd::log("AudioUnitGetProperty=%d\n", int(status));
        return shortStatus(status);
    }
    return readResults(recordBytes, beats, search);
}

// Turns the records of the finished search into the members behind the result methods. Both
// further property reads come before the old results are cleared, so a failing read leaves those
// untouched. A song without a tempo is still a success and returns 0.
int16_t TPAudioAnalyzer::readResults(const std::vector<unsigned char>& recordBytes, uint32_t room, au::OSStatus search)
{
    const auto* record = reinterpret_cast<const BeatsOverview*>(recordBytes.data());
    // The same beats where they sound.
    std::vector<unsigned char> soundingBytes(size_t(beatsOverviewSize(room)), 0);
    auto* sounding = reinterpret_cast<BeatsOverview*>(soundingBytes.data());
    sounding->frameCount = room;
    au::UInt32 size = au::UInt32(std::min<uint64_t>(soundingBytes.size(), UINT32_MAX));
    if (const au::OSStatus status = au::AudioUnitGetProperty(unit_, kBeatDetectorPropertySoundingBeats,
            au::kAudioUnitScope_Global, 0, sounding, &size)) {
        fnd::log("AudioUnitGetProperty=%d\n", int(status));
        return shortStatus(status);
    }
    constexpr uint32_t kRoom = 256;
    std::vector<unsigned char> sectionBytes(size_t(tempoSectionsSize(kRoom)), 0);
    auto* sections = reinterpret_cast<TempoSections*>(sectionBytes.data());
    // The unit may count more sections than fit, so the loop below is bounded by this room as well
    // as by the count.
    sections->capacity = kRoom;
    size = au::UInt32(sectionBytes.size());
    if (const au::OSStatus status = au::AudioUnitGetProperty(unit_, kBeatDetectorPropertyTempoSections,
            au::kAudioUnitScope_Global, 0, sections, &size)) {
        fnd::log("AudioUnitGetProperty=%d\n", int(status));
        return shortStatus(status);
    }
    onsets_.clear();
    frameTimes_.clear();
    sections_.clear();
    tempo_ = 0;
    const BeatEntry* entries = record->beats;
    // A source that ended before its length: the slice it ended in was
    // filled with silence, and no beat may lie past the last frame of sound.
    if (ended_ && sampleRate_ > 0)
        length_ = dataFrames_;
    // Computed after the length has been corrected. At 44100 Hz, 441000 frames end at 10 s, so a
    // beat at 10.2 s is dropped.
    const double soundEnd = sampleRate_ > 0 ? double(length_) / sampleRate_ : 0.0;
    const bool found = search == au::noErr || search == -2;
    // Entry i must be the same beat in both records. If the counts differ no pair can be trusted,
    // both lists stay empty, and the song ends up without a tempo.
    if (found && sounding->beatCount == record->beatCount)
        for (uint32_t i = 0; i < record->beatCount && i < room; ++i)
            if (sounding->beats[i].time <= soundEnd) {
                onsets_.push_back(sounding->beats[i].time);
                // Pushed together with the onset, so the two lists keep equal length and order.
                frameTimes_.push_back(entries[i].time);
            }
    if (found && !onsets_.empty())
        for (uint32_t i = 0; i < sections->count && i < kRoom; ++i) {
            const TempoSectionEntry& e = sections->sections[i];
            // Skips sections without a positive tempo, NaN included, and those that start in the
            // padding.
            if (!(e.tempo > 0) || e.start >= soundEnd)
                continue;
            TPTempoSection section { e.start, std::min(e.end, soundEnd), e.tempo, e.beats };
            // Neighbours of exactly equal tempo become one: 0 to 60 s with 120 beats and 64 to 90
            // s with 52 give 0 to 90 s with 172. Neighbours in sections_ therefore always differ
            // in tempo.
            if (!sections_.empty() && sections_.back().bpm == section.bpm) {
                sections_.back().end = section.end;
                sections_.back().beats += section.beats;
                continue;
            }
            sections_.push_back(section);
        }
    if (!sections_.empty()) {
        // The sections cover the song: from its start to its end.
        sections_.front().start = 0;
        sections_.back().end = soundEnd;
        // Runs after the outer sections were stretched, so the song's beginning and end count
        // towards their length. Among equally long sections the first one wins.
        const auto longest = std::max_element(sections_.begin(), sections_.end(),
            [](const TPTempoSection& l, const TPTempoSection& r) { return l.end - l.start < r.end - r.start; });
        tempo_ = longest->bpm;
    } else {
        // Beats without a tempo are dropped too, so onsets_ and sections_ are either both empty or
        // both filled.
        onsets_.clear();
        frameTimes_.clear();
        const auto reason = NoTempoReason(sections->reason);
        fnd::log("TPAudioAnalyzer: no tempo and no beats in %@: %s\n", path_,
            reason == NoTempoReason::NoEnergy    ? "the beat function has no energy (silence, or sound too quiet to reach the analysis)"
                : reason == NoTempoReason::NotFinite ? "the beat function is not finite"
                                                     : "no steady pulse in the tempo range");
    }
    // Set without a tempo as well, so that onsets() can tell "analysed, nothing found" from "not
    // analysed".
    analysed_ = true;
    return 0;
}

// An empty reference means cancelled or not analysed; an empty array means the analysis found no
// beats.
fnd::Ref<fnd::Array> TPAudioAnalyzer::onsets() const
{
    if (canceled_ || !analysed_)
        return {};
    fnd::Ref<fnd::Array> array = fnd::Array::createMutable(onsets_.size());
    for (double t : onsets_)
        array->addObject(fnd::Value(fnd::Number::numberWithDouble(t)));
    return array;
}

fnd::Ref<fnd::Array> TPAudioAnalyzer::beatArray() const
{
    if (canceled_ || !analysed_)
        return {};
    fnd::Ref<fnd::Array> array = fnd::Array::createMutable(onsets_.size());
    // The sign marks every fourth beat by position, starting with the first: 0.5, 1, 1.5, 2, 2.5
    // become -0.5, 1, 1.5, 2, -2.5.
    for (size_t i = 0; i < onsets_.size(); ++i)
        array->addObject(fnd::Value(fnd::Number::numberWithDouble(i % 4 == 0 ? -onsets_[i] : onsets_[i])));
    return array;
}

// Unlike the arrays, this returns a dictionary in every state. Before a finished analysis, or
// after a cancellation, it holds zeros and no phases.
fnd::Ref<fnd::Dictionary> TPAudioAnalyzer::audioDescription() const
{
    const bool delivered = analysed_ && !canceled_;
    const double delay = onsets_.empty() || !delivered ? 0.0 : onsets_.front();
    fnd::Ref<fnd::Array> phases = fnd::Array::createMutable(sections_.size());
    double total = 0;
    if (delivered)
        for (const TPTempoSection& section : sections_) {
            const double duration = section.end - section.start;
            total += duration;
            phases->addObject(fnd::Value(fnd::Dictionary::create({
                { fnd::Value("duration"), fnd::Value(fnd::Number::numberWithDouble(duration)) },
                { fnd::Value("bpm"), fnd::Value(fnd::Number::numberWithFloat(section.bpm)) },
                { fnd::Value("rhythmicStrength"), fnd::Value(fnd::Number::numberWithInt(0)) },
                { fnd::Value("harmonicComplexity"), fnd::Value(fnd::Number::numberWithInt(0)) },
            })));
        }
    // Without a tempo the song still has its length.
    const double length = sampleRate_ > 0 ? double(length_) / sampleRate_ : 0.0;
    // The cast cuts to whole seconds, so 187.6 gives 187. The small addition keeps a sum that
    // rounding left just under a whole number, such as 59.9999999999, from dropping to 59.
    const int64_t duration = delivered ? int64_t(sections_.empty() ? length : total + 1e-9) : 0;
    return fnd::Dictionary::create({
        { fnd::Value("duration"), fnd::Value(fnd::Number::numberWithInteger(duration)) },
        { fnd::Value("delay"), fnd::Value(fnd::Number::numberWithFloat(float(delay))) },
        { fnd::Value("phases"), fnd::Value(phases) },
    });
}

} // namespace tavolo::beats
