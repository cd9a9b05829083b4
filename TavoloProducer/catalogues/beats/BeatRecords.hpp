#pragma once
// The records the beat detector passes as property bytes, with the layouts
// of a 64-bit process (offsets checked below): GenericOverview (a stored
// function or feature frames), BeatsOverview (the beat search), TempoEstimate,
// the peak list, and the pointer records of the structure properties, which
// carry the byte sizes of the records they point at so that every read and
// write is checked against them.
// Threads: plain values.

#include <cstddef>
#include <cstdint>

namespace tavolo::beats {

struct GenericOverview {
    uint32_t tag;          ///< 67000 for the beat function (property 60002)
    int32_t channel;       ///< -1: all channels summed
    uint32_t frameCount;   ///< frames asked for
    uint32_t unused0;
    double firstFrame;     ///< first frame asked for
    unsigned char unused1[56];
    float minimumValue;
    float maximumValue;
    uint32_t valuesPerFrame;
    float values[1];       ///< frameCount × valuesPerFrame follow
};
static_assert(offsetof(GenericOverview, tag) == 0);
static_assert(offsetof(GenericOverview, channel) == 4);
static_assert(offsetof(GenericOverview, frameCount) == 8);
static_assert(offsetof(GenericOverview, firstFrame) == 16);
static_assert(offsetof(GenericOverview, minimumValue) == 80);
static_assert(offsetof(GenericOverview, maximumValue) == 84);
static_assert(offsetof(GenericOverview, valuesPerFrame) == 88);
static_assert(offsetof(GenericOverview, values) == 92);
inline constexpr size_t kGenericOverviewHeaderSize = 92;
inline constexpr uint32_t kBeatFunctionOverviewTag = 67000;

using BeatProgressCallback = bool (*)(void* context, float percentage);

struct BeatEntry {
    double time;    ///< seconds
    float strength;
    uint32_t unused;
};
static_assert(sizeof(BeatEntry) == 16);

struct BeatsOverview {
    int32_t channel;
    uint32_t unused0;
    BeatProgressCallback progressCallback;
    void* progressContext;
    uint32_t frameCount;     ///< N, the beat-function frames to analyse
    uint32_t unused1;
    double startOffset;      ///< in function frames
    unsigned char unused2[56];
    uint32_t beatCount;
    uint32_t unused3;
    BeatEntry beats[1];
};
static_assert(offsetof(BeatsOverview, channel) == 0);
static_assert(offsetof(BeatsOverview, progressCallback) == 8);
static_assert(offsetof(BeatsOverview, progressContext) == 16);
static_assert(offsetof(BeatsOverview, frameCount) == 24);
static_assert(offsetof(BeatsOverview, startOffset) == 32);
static_assert(offsetof(BeatsOverview, beatCount) == 96);
static_assert(offsetof(BeatsOverview, beats) == 104);
static_assert(sizeof(BeatsOverview) == 120);
/// 120 + 16 × beats: the bytes a record with room for `beats` beats needs.
constexpr uint64_t beatsOverviewSize(uint64_t beats) noexcept { return 120 + 16 * beats; }

struct TempoEstimate {
    uint32_t unused;
    float tempo1;
    float tempo2;
    float confidence;
};
static_assert(sizeof(TempoEstimate) == 16);
static_assert(offsetof(TempoEstimate, tempo1) == 4 && offsetof(TempoEstimate, confidence) == 12);

/// Why a search found no tempo (TempoSections::reason).
enum class NoTempoReason : uint32_t {
    None = 0,      ///< sections found
    NotSearched = 1,
    NoEnergy = 2,  ///< the beat function is silent (silence, or samples too small to sound)
    NoPulse = 3,   ///< energy, but no period in the tempo range
    NotFinite = 4, ///< the beat function holds values that are not finite numbers
};

/// One stretch of steady tempo found by the last beat search.
struct TempoSectionEntry {
    double start;     ///< seconds (the search's start offset included)
    double end;       ///< seconds, exclusive
    float tempo;      ///< beats per minute
    float confidence; ///< of the tempo estimate, 0 to 1
    uint32_t beats;   ///< beats found in the section
    uint32_t unused;
};
static_assert(sizeof(TempoSectionEntry) == 32);

/// The record of the tempo-sections property: the caller sets capacity;
/// count is the number of sections (only the first capacity are written).
struct TempoSections {
    uint32_t capacity;
    uint32_t count;
    uint32_t reason; ///< NoTempoReason
    uint32_t unused;
    TempoSectionEntry sections[1];
};
static_assert(offsetof(TempoSections, sections) == 16);
/// The bytes a record with room for `sections` sections needs.
constexpr uint64_t tempoSectionsSize(uint64_t sections) noexcept { return 16 + 32 * sections; }

struct PeakEntry {
    double location;
    float value;
    uint32_t unused;
};
static_assert(sizeof(PeakEntry) == 16);

struct PeakList {
    uint32_t count;
    uint32_t unused;
    PeakEntry peaks[1];
};
static_assert(offsetof(PeakList, peaks) == 8);
inline constexpr size_t kPeakListHeaderSize = 8;

/// Properties 60003, 60004, 60006 and 60007: input and output records with
/// their sizes in bytes.
struct AnalysisRecordPair {
    const GenericOverview* input;
    GenericOverview* output;
    uint64_t inputBytes;
    uint64_t outputBytes;
};
static_assert(sizeof(AnalysisRecordPair) == 32);

/// Property 60005: the input record, the peak list to append to, the mode,
/// and the records' sizes in bytes.
struct PeakPickingStruct {
    GenericOverview* input;
    PeakList* output;
    uint32_t mode;
    uint32_t unused;
    uint64_t inputBytes;
    uint64_t outputBytes;
};
static_assert(offsetof(PeakPickingStruct, mode) == 16);
static_assert(sizeof(PeakPickingStruct) == 40);

} // namespace tavolo::beats
