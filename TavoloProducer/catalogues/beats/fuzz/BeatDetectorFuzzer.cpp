// Fuzzes the beat-detector unit and the song analyzer. The first byte picks
// the mode. Unit mode: the next bytes choose channels (1-8), sample rate,
// song length and hint; then sample bytes are rendered through the unit;
// then the rest drives property gets and sets (ids, sizes, record headers).
// File mode: the rest is written to a file and analysed.

#include "TavoloProducer/catalogues/beats/AUBeatDetector.hpp"
#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

using namespace tavolo::beats;

// Takes the input apart front to back. Once the bytes run out it keeps answering 0, so decoding
// never reads past the end and short inputs still give defined values.
struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t byte() { return size ? (--size, *data++) : 0; }
    // Little-endian: bytes 01 02 00 00 give 513. Bytes missing at the end of the input count as 0.
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(byte()) << (8 * i);
        return v;
    }
};

// Shares its reader with fuzzUnit, so the number of samples the unit pulls decides where in the
// input the property stage begins.
struct Source {
    Reader* reader;
    static OSStatus input(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
        AudioBufferList* data)
    {
        auto* source = static_cast<Source*>(self);
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
            for (UInt32 i = 0; i < frames; ++i) {
                // Samples span about -1.98 to 1.98, past full scale on purpose of the divisor: 64
                // gives 1.0, 127 gives 1.98. The byte -128 becomes NaN, and a spent input gives
                // silence.
                const int8_t b = int8_t(source->reader->byte());
                static_cast<float*>(data->mBuffers[c].mData)[i] = b == -128 ? NAN : float(b) / 64.0f;
            }
        return noErr;
    }
};

void fuzzUnit(Reader& r)
{
    static const double rates[] = { 8000, 11025, 22050, 44100, 48000, 96000, 192000, 200 };
    const UInt32 channels = 1 + r.byte() % 8;
    const double rate = rates[r.byte() % 8];
    fnd::Ref<AUBase> unit;
    if (AUBeatDetectorEntry(&unit) != noErr)
        return;
    AUBase* u = unit.get();
    // The callback carries this local's address, so it has to stay in place through all the
    // renders below.
    Source source { &r };
    const AURenderCallbackStruct callback { &Source::input, &source };
    AudioUnitSetProperty(u, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, sizeof callback);
    const AudioStreamBasicDescription format = canonicalFormat(rate, channels, false);
    AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, sizeof format);
    const UInt32 slice = 4096;
    AudioUnitSetProperty(u, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &slice, sizeof slice);
    // The low part stays under 4194304 frames (about 95 s at 44100 Hz). A nonzero next byte adds
    // multiples of 2^32, giving lengths that do not fit 32 bits.
    const uint64_t length = uint64_t(r.word() % (1u << 22)) | (uint64_t(r.byte()) << 32);
    AudioUnitSetProperty(u, kMusicAnalysisPropertySongLength, kAudioUnitScope_Global, 0, &length, sizeof length);
    const UInt32 hint = r.byte() % 3;
    AudioUnitSetProperty(u, kBeatDetectorPropertyGenreHint, kAudioUnitScope_Global, 0, &hint, sizeof hint);
    if (AudioUnitInitialize(u) != noErr)
        return;
    const unsigned char one = 1;
    AudioUnitSetProperty(u, kMusicAnalysisPropertyReadyAnalysis, kAudioUnitScope_Global, 0, &one, 1);
    // Render what the sample bytes give.
    const UInt32 renders = r.byte() % 16;
    // Each channel holds a whole slice, the largest frame count drawn below: a word of 4095 gives
    // 4096 frames, 4096 wraps to 1.
    std::vector<std::vector<float>> buffers(channels, std::vector<float>(slice));
    std::vector<unsigned char> listBytes(audioBufferListSize(channels));
    auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
    for (UInt32 i = 0; i < renders && r.size; ++i) {
        const UInt32 frames = 1 + (r.word() % slice);
        list->mNumberBuffers = channels;
        // Filled in again for each render, so whatever the last one left in the list, the next
        // starts with full-size buffers.
        for (UInt32 c = 0; c < channels; ++c)
            list->mBuffers[c] = AudioBuffer { 1, slice * 4, buffers[c].data() };
        AudioTimeStamp stamp {};
        AudioUnitRenderActionFlags flags = 0;
        AudioUnitRender(u, &flags, &stamp, 0, frames, list);
    }
    // Property gets and sets with fuzzed ids, sizes and record headers.
    static const AudioUnitPropertyID ids[] = { 60000, 60001, 60002, 60003, 60004, 60005, 60006, 60007, 60008, 60009,
        60010, 60011, 60012, 60013, 67002, 67003, 67004, 67005, 67006, 14, 8, 26 };
    // Ends because each pass takes at least the id byte, even one that leaves through the
    // continue.
    while (r.size) {
        const AudioUnitPropertyID id = ids[r.byte() % (sizeof ids / sizeof ids[0])];
        const bool set = r.byte() & 1;
        const UInt32 size = r.byte() % 2 ? r.word() % 4096 : r.byte();
        // The extra byte keeps data() a real pointer when size is 0.
        std::vector<unsigned char> bytes(size_t(size) + 1, 0);
        for (UInt32 i = 0; i < size && r.size; ++i)
            bytes[i] = r.byte();
        // The structure properties point at real records of the stated sizes.
        std::vector<unsigned char> in(kGenericOverviewHeaderSize + 4 * size_t(r.byte() % 64), 0);
        std::vector<unsigned char> out(kGenericOverviewHeaderSize + 16 * size_t(r.byte() % 64), 0);
        auto* g = reinterpret_cast<GenericOverview*>(in.data());
        // Drawn apart from the record's size: a record of only a header can still claim 23 frames
        // of 3 values.
        g->frameCount = r.byte() % 24;
        g->valuesPerFrame = r.byte() % 4;
        // Their pointers are always real (the unit cannot check a pointer,
        // only the sizes that come with it).
        if (id >= 60003 && id <= 60007 && size >= sizeof(AnalysisRecordPair)) {
            // The stated size is the real one or 8 bytes less.
            const uint64_t inBytes = in.size() - (r.byte() % 2) * 8;
            // A 60005 buffer too short for this struct but long enough for a pair takes the pair
            // below, so its leading pointers are real too.
            if (id == 60005 && size >= sizeof(PeakPickingStruct)) {
                const PeakPickingStruct p { g, reinterpret_cast<PeakList*>(out.data()), uint32_t(r.byte() % 4), 0, inBytes,
                    out.size() };
                std::memcpy(bytes.data(), &p, sizeof p);
            } else {
                const AnalysisRecordPair p { g, reinterpret_cast<GenericOverview*>(out.data()), inBytes, out.size() };
                std::memcpy(bytes.data(), &p, sizeof p);
            }
        } else if (id >= 60003 && id <= 60007) {
            continue; // too short to hold the pointers: refused by size (tested)
        }
        // Fuzzed bytes would otherwise land in the callback pointer and could be called as code.
        if (id == 67002 && size >= sizeof(BeatsOverview)) {
            auto* b = reinterpret_cast<BeatsOverview*>(bytes.data());
            b->progressCallback = nullptr;
            b->progressContext = nullptr;
        }
        if (set) {
            AudioUnitSetProperty(u, id, kAudioUnitScope_Global, 0, bytes.data(), size);
        } else {
            UInt32 io = size;
            AudioUnitGetProperty(u, id, kAudioUnitScope_Global, 0, bytes.data(), &io);
        }
    }
}

void fuzzFile(Reader& r)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/beat-fuzz-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return;
    (void)!write(fd, r.data, r.size);
    close(fd);
    const fnd::String file(path.data());
    // Null when the file does not open as sound. The description is asked for whatever status the
    // analysis gave.
    if (auto analyzer = TPAudioAnalyzer::initWithFilePath(&file)) {
        analyzer->analyzeForSensitivity(50);
        analyzer->audioDescription();
    }
    // Reached whether or not the file opened, and after the analyzer is destroyed at the end of
    // the if.
    unlink(path.data());
}

} // namespace

// An empty input reads its mode byte as 0 and so runs unit mode on zeros.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader r { data, size };
    if (r.byte() % 2)
        fuzzFile(r);
    else
        fuzzUnit(r);
    return 0;
}
