#pragma once
// TPAudioAnalyzer: the song analyzer. It pulls a whole audio file through
// the beat-detector unit and asks it for the beats and the tempo. One
// analyzer analyses one file once. Movies are read only through the sound
// source that a program installs with setMovieSoundSourceFactory (the
// service program does; the producer leaves none, so movies give nil).
// Unit failures go to the log with the text the platform build printed.
// Ownership: the analyzer owns its unit instance and file.
// Threads: one analyzer is used by one thread; analyzers on different
// threads are independent; the unit's registration runs once per process.

#include "au/AudioUnit.hpp"
#include "au/CoreAudioTypes.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavolo::beats {

inline constexpr float kTPAudioAnalyzerVersion = 0.0001f;

/// Where the analyzer reads sound from: non-interleaved float, two channels.
class TPAudioSoundSource {
public:
    virtual ~TPAudioSoundSource() = default;
    virtual double sampleRate() const = 0;
    virtual int64_t lengthFrames() const = 0;
    /// Reads up to *ioFrames frames into the list's two buffers; 0 frames at the end.
    virtual au::OSStatus read(au::UInt32* ioFrames, au::AudioBufferList* list) = 0;
};

/// A stretch of the song at one tempo: [start, end) in seconds.
struct TPTempoSection {
    double start = 0;
    double end = 0;
    float bpm = 0;
    size_t beats = 0;
};

/// Opens the sound of a movie at `path`; null when it cannot.
using MovieSoundSourceFactory = std::function<std::unique_ptr<TPAudioSoundSource>(const fnd::String& path)>;

class TPAudioAnalyzer {
public:
    using ProgressCallback = bool (*)(void* context, double percentage);

    /// Registers the beat-detector unit (once per process; later calls do nothing).
    static void initialize();
    static float daVersion() noexcept { return kTPAudioAnalyzerVersion; }
    /// Null for a null path, a file that does not open (a movie without a
    /// movie source), or a unit that does not open or take the format.
    static std::unique_ptr<TPAudioAnalyzer> initWithFilePath(const fnd::String* path);
    /// Installs the movie road (null removes it).
    static void setMovieSoundSourceFactory(MovieSoundSourceFactory factory);

    ~TPAudioAnalyzer();
    TPAudioAnalyzer(const TPAudioAnalyzer&) = delete;
    TPAudioAnalyzer& operator=(const TPAudioAnalyzer&) = delete;

    void setProgressCallback(ProgressCallback callback) noexcept { callback_ = callback; }
    void setProgressCallbackContext(void* context) noexcept { context_ = context; }
    /// 0, -128 when cancelled, -108 for memory, or the failing unit status;
    /// a sample that is not a finite number (or beyond ±1e6, far past any
    /// sound level) refuses the input: -50 (kAudio_ParamError), with a log line.
    int16_t analyzeForSensitivity(float sensitivity);
    /// Beat times in seconds (numbers), ascending, where the beats sound;
    /// null when cancelled or not analysed.
    fnd::Ref<fnd::Array> onsets() const;
    /// The beats as the search stamps them: at the start of the analysis
    /// frame of the local score's peak (earlier than onsets by the frame
    /// timing's lag; what the beat-detector unit's 67002 record holds).
    const std::vector<double>& frameTimes() const noexcept { return frameTimes_; }
    /// {"duration", "delay", "phases"}: one phase {"duration", "bpm",
    /// "rhythmicStrength", "harmonicComplexity"} per tempo section; none
    /// when the song has no tempo.
    fnd::Ref<fnd::Dictionary> audioDescription() const;
    /// The onsets with the first beat and every fourth after it negated.
    fnd::Ref<fnd::Array> beatArray() const;
    bool wasCanceled() const noexcept { return canceled_; }

    /// The tempo of the longest tempo section; 0 when the song has none
    /// (silence, a song too quiet to sound, no pulse).
    float tempo() const noexcept { return tempo_; }
    /// The song's stretches of steady tempo, in order; empty without a tempo.
    const std::vector<TPTempoSection>& tempoSections() const noexcept { return sections_; }
    int64_t lengthFrames() const noexcept { return length_; }

private:
    TPAudioAnalyzer() = default;
    static au::OSStatus renderInput(void* refCon, au::AudioUnitRenderActionFlags* flags, const au::AudioTimeStamp* stamp,
        au::UInt32 bus, au::UInt32 frames, au::AudioBufferList* data);
    static bool searchProgress(void* context, float percentage);
    bool report(double percentage);
    int16_t run();
    /// False (and a log line) when a sample of the first `frames` of the list is refused.
    bool acceptSamples(const au::AudioBufferList* data, au::UInt32 frames);
    int16_t readResults(const std::vector<unsigned char>& recordBytes, uint32_t room, au::OSStatus search);

    au::AudioUnit unit_ = nullptr;
    std::unique_ptr<TPAudioSoundSource> source_;
    int64_t length_ = 0;
    double sampleRate_ = 0;
    ProgressCallback callback_ = nullptr;
    void* context_ = nullptr;
    bool canceled_ = false;
    bool ended_ = false; // the source gave no more frames
    int64_t dataFrames_ = 0; // frames the source really gave
    bool analysed_ = false;
    std::vector<double> onsets_;
    std::vector<double> frameTimes_;
    std::vector<TPTempoSection> sections_;
    float tempo_ = 0;
    fnd::String path_;
};

} // namespace tavolo::beats
