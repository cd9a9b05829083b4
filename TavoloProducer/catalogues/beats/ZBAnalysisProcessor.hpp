#pragma once
// ZBAnalysisProcessor: the structure-analysis toolbox of the music-analysis
// unit over feature frames in GenericOverview records: self-similarity
// (60003), novelty (60004), peak picking (60005), frame distance (60006) and
// smoothing (60007), with the five detector parameters. Every record is
// checked against the byte size its pointer record gives: a record too
// small for what would be read or written answers -10851 and nothing is
// written; peak picking on more than one value per frame answers -10879.
// Ownership: the caller owns every record. Threads: confined.

#include "TavoloProducer/catalogues/beats/BeatRecords.hpp"

#include "au/CoreAudioTypes.hpp"

namespace tavolo::beats {

inline constexpr uint32_t kSelfSimilarityProperty = 60003;
inline constexpr uint32_t kNoveltyProperty = 60004;
inline constexpr uint32_t kPeakPickingProperty = 60005;
inline constexpr uint32_t kDistanceProperty = 60006;
inline constexpr uint32_t kSmoothingProperty = 60007;

/// One parameter's description, as the unit reports it.
struct AnalysisParameter {
    const char* name;
    uint32_t unit; ///< the platform's parameter unit
    float minimum;
    float maximum;
    float defaultValue;
};
inline constexpr uint32_t kAnalysisParameterCount = 5;
/// The units: 8 sample frames, 5 linear gain.
inline constexpr uint32_t kParameterUnitSampleFrames = 8;
inline constexpr uint32_t kParameterUnitLinearGain = 5;
const AnalysisParameter& analysisParameter(uint32_t id);

class ZBAnalysisProcessor {
public:
    ZBAnalysisProcessor(double sampleRate, uint32_t frameSize, uint32_t hopSize);
    virtual ~ZBAnalysisProcessor() = default;
    virtual int32_t ConvertLocationsToTimes(PeakPickingStruct& record, bool useHop);

    void SetDefaultParameters();
    /// Stores a parameter (integers truncated; values clamped to the
    /// parameter's range, NaN ignored); other ids are ignored. Returns 0.
    int32_t SetParameter(uint32_t id, float value);
    /// The stored value; -10878 for another id.
    int32_t GetParameter(uint32_t id, float& value) const;
    /// `data` is an AnalysisRecordPair (a PeakPickingStruct for 60005) of
    /// `size` bytes. Other ids return 0 and do nothing.
    int32_t GetProperty(uint32_t id, void* data, uint64_t size);

    int32_t ComputeSelfSimilarity(const AnalysisRecordPair& pair);
    int32_t ComputeNovelty(const AnalysisRecordPair& pair);
    int32_t ComputePeaks(PeakPickingStruct& record);
    int32_t ComputeDistance(const AnalysisRecordPair& pair);
    int32_t ComputeSmoothing(const AnalysisRecordPair& pair);

    /// Smoothing kernel of width w: a = (w − 1) / 2, w values (the last
    /// w − 1 − 2a of them 0).
    static void SmoothingKernel(int32_t width, float* kernel, int32_t& half);

    int32_t minimumDistance() const noexcept { return minimumDistance_; }

private:
    double sampleRate_;
    uint32_t frameSize_;
    uint32_t hopSize_;
    int32_t minimumDistance_ = 20;
    float minimumHeight_ = 0.1f;
    float minimumDifference_ = 0.0f;
    int32_t smoothingWidth_ = 11;
    int32_t noveltyWidth_ = 2;
};

} // namespace tavolo::beats
