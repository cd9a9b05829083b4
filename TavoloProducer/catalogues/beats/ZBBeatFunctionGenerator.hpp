#pragma once
// ZBBeatFunctionGenerator: turns every analysis frame of the mel front end
// into one value per channel of the beat function (new spectral energy),
// stores it, and after the song reads the function back, estimates the
// tempo and tracks the beats (ZBBeatTracking.cpp).
// Statuses: 0, -10874 (fewer frames than asked), -10851 (a record that
// names a channel it does not have), -1 / -2 (no tempo), -128 (stopped by
// the progress callback), or the store's fetch status (3).
// Ownership: owns its processor, buffers and store. Threads: confined.

#include "TavoloProducer/catalogues/beats/BeatRecords.hpp"
#include "TavoloProducer/catalogues/beats/FFTFrame.hpp"
#include "TavoloProducer/catalogues/beats/FunctionStore.hpp"
#include "TavoloProducer/catalogues/beats/ZBAnalysisGenerator.hpp"
#include "TavoloProducer/catalogues/beats/ZBMelFrequencySpectralProcessor.hpp"

#include "fnd/Array.hpp"
#include "fnd/Ref.hpp"

#include <vector>

namespace tavolo::beats {

inline constexpr const char* kTempoStageName = "Tempo Estimate";
inline constexpr const char* kBeatGridStageName = "Beat Grid Estimate";
inline constexpr int32_t kBeatsStopped = -128;

void BeatSpectralFun(SpectralAndAudioBufferList* list, void* generator);

/// A stretch of the function searched with one tempo: frames [first, end)
/// of the function handed to the search, its tempo and the estimate's confidence.
struct BeatSection {
    UInt32 first = 0;
    UInt32 end = 0;
    float tempo = 0;
    float confidence = 0;
};

/// The sound of a beat follows the start of the analysis frame in which
/// the beat function peaks by about this many samples (a click's energy rise
/// is steepest when it has entered the window's leading part): beats then
/// land within 3 ms of clicks and of a band's drums and bass at 22.05, 44.1
/// and 48 kHz (the tests' songs).
inline constexpr double kOnsetLagSamples = 800;

class ZBBeatFunctionGenerator : public ZBAnalysisGenerator {
public:
    ZBBeatFunctionGenerator(UInt32 channels, double sampleRate, UInt32 frameSize, UInt32 hopSize,
        UInt32 maxFramesPerSlice, UInt32 songLength, bool partialFetch, UInt32 bands);
    ~ZBBeatFunctionGenerator() override;

    void ReadyAnalysis() override;
    double GetSpectralTimeStamp() override { return timeStamp_; }
    void NullPointers() override;
    void Cleanup() override;
    void AllocateBuffers() override;

    void SetGenreHint(UInt32 hint);
    UInt32 genreHint() const noexcept { return genreHint_; }
    float tempoCentre() const noexcept { return tempoCentre_; }
    float tempoMinimum() const noexcept { return tempoMinimum_; }
    float tempoMaximum() const noexcept { return tempoMaximum_; }
    void ResetSpectralTimeStamp() { timeStamp_ = 0; }
    void MakeFunction(SpectralAndAudioBufferList* list);
    void ComputeAndStoreProperies(SpectralAndAudioBufferList* list) { MakeFunction(list); }

    /// Fills g from the store: g's frameCount values (room for them is the caller's).
    int32_t GetFunctionOverview(GenericOverview& g);
    int32_t GetTempoEstimates(TempoEstimate& t);
    /// A new array ["Tempo Estimate", "Beat Grid Estimate"].
    int32_t GetBeatStageNames(fnd::Ref<fnd::Array>& out);

    /// Tempo from the autocorrelation of x (n frames); chunk c, stage s, quiet q.
    int32_t FindTempoEstimates(float* x, UInt32 n, UInt32 c, UInt32 s, bool quiet);
    /// Beats of x (n frames) appended to times and strengths from `count`.
    int32_t ComputeScores(float* x, UInt32 n, double* times, float* strengths, UInt32& count, UInt32 c, UInt32 s);
    /// ComputeScores over sections of their own tempo (one section: the
    /// same beats); `sounding`, when given, receives each beat's time where
    /// it sounds (the local score's read-back and the frame stamp corrected).
    int32_t TrackBeats(float* x, UInt32 n, const std::vector<BeatSection>& sections, double* times, float* strengths,
        double* sounding, UInt32& count, UInt32 c, UInt32 s);
    /// Stretches of steady tempo in x (n frames) from tempo estimates over
    /// sliding windows; one section (the whole of x) when the tempo holds.
    std::vector<BeatSection> FindTempoSections(const float* x, UInt32 n);
    /// The tempo of each section (of x, n frames; chunk c): one section is
    /// estimated as the whole function; several each on its own, joined
    /// where they have no tempo or their neighbour's. A status as FindTempoEstimates.
    int32_t TempoOfSections(float* x, UInt32 n, std::vector<BeatSection>& sections, UInt32 c);
    /// y (k + n − 1 values) = h (k) ∗ x (n), direct transposed form.
    int32_t Convolve(const float* h, UInt32 k, const float* x, UInt32 n, float* y, UInt32 c, UInt32 s);
    /// The same convolution without progress reports.
    static void ConvolveRange(const float* h, UInt32 k, const float* x, UInt32 n, float* y);
    /// The whole search; o has room for o.beatCount + o.frameCount beats.
    int32_t FindBeatLocations(BeatsOverview& o);

    /// The frame rate of the function, sample rate / hop.
    double frameRate() const noexcept { return sampleRate_ / hopSize_; }
    UInt32 bandCount() const noexcept { return bands_; }
    float tempo1() const noexcept { return tempo1_; }
    float tempo2() const noexcept { return tempo2_; }
    float confidence() const noexcept { return confidence_; }

    // Helpers kept with the class.
    static void RemoveDC(float& out, float& previousOut, float in, float& previousIn);
    void PruneSpectrum(float* levels);
    void ComputeDifference(float* current, float* previous, float* difference);
    static void MakeCenteredWindow1(float* w, float frameRate, float centre, UInt32 count);
    static void MakeCenteredWindow2(float* w, float start, float step, float scale, UInt32 count);
    static void MakeSkewWindow1(float* w, float start, float step, float scale, UInt32 count);
    static UInt32 IgnoreFirstDownslope(const float* values, const UInt32* indices, UInt32& count);

    /// A report at stage position f of chunk c, stage s; false asks to stop.
    bool Report(UInt32 c, UInt32 s, float f);
    /// The frames of chunk k of a search over n frames ([first, first + length)).
    static void ChunkBounds(UInt32 n, UInt32 lags, UInt32 k, UInt32& first, UInt32& length);
    static UInt32 ChunkCount(UInt32 n, UInt32 lags);
    /// The middle of the sorted values, or the mean of the two middle ones.
    static float Median(std::vector<float> values);

    /// Stores one function frame (a value per channel) as MakeFunction does.
    void StoreFrame(const float* values);
    /// Sets what FindTempoEstimates leaves (for ComputeScores on its own).
    void SetTempoEstimates(float tempo1, float tempo2, float confidence);
    /// The back links of the last ComputeScores (−1 before the threshold).
    const std::vector<int64_t>& lastBackLinks() const noexcept { return backLinks_; }

    /// The beats of the last FindBeatLocations where they sound, in its order
    /// (the record's times are the frame times the search stamps).
    const std::vector<double>& soundingTimes() const noexcept { return soundingTimes_; }
    /// The tempo sections of the last FindBeatLocations (seconds, start offset included).
    const std::vector<TempoSectionEntry>& tempoSections() const noexcept { return sections_; }
    NoTempoReason noTempoReason() const noexcept { return noTempoReason_; }
    /// Copies the sounding beats into o (as many as it has room for, after its count).
    int32_t GetSoundingBeats(BeatsOverview& o, uint64_t bytes) const;
    /// Copies the sections into t (up to its capacity) and sets count and reason.
    int32_t GetTempoSections(TempoSections& t) const;

private:
    UInt32 bands_;
    std::unique_ptr<au::BufferList> previous_;
    std::unique_ptr<au::BufferList> difference_;
    std::vector<float> function_;
    std::vector<float> previousFunction_;
    std::vector<float> filtFunction_;
    std::vector<float> previousFiltFunction_;
    FunctionStore store_;
    double timeStamp_ = 0;
    float tempoCentre_ = 60;
    float tempoMinimum_ = 20;
    float tempoMaximum_ = 110;
    UInt32 genreHint_ = 0;
    UInt32 attempts_ = 0;
    float tempo1_ = 0;
    float tempo2_ = 0;
    float confidence_ = 0;
    BeatProgressCallback progress_ = nullptr;
    void* progressContext_ = nullptr;
    float progressBase_ = 0;
    float progressScale_ = 0;
    FFTFrame acfFrame_; // kept between searches: one set-up per size
    std::vector<int64_t> backLinks_;
    FFTFrame sectionFrame_; // the windowed tempo estimates' transform
    std::vector<double> soundingTimes_;
    std::vector<float> soundingStrengths_;
    std::vector<TempoSectionEntry> sections_;
    NoTempoReason noTempoReason_ = NoTempoReason::NotSearched;
    int64_t chunkStartFrame_ = -1; // the first frame of the window ComputeScores sees; -1: c × 200000
};

} // namespace tavolo::beats
