#pragma once
// The second generation's segmentation: connected chunks of candidate
// pixels, their six criteria, and the ranking that picks one chunk.
// Label values: -1 a candidate not yet in a chunk, -2 any other pixel, 0 and
// up the number of the chunk holding the pixel.
// Ties between chunks of equal criterion or score go to the lower chunk
// number, so a repair is repeatable.
// Ownership: the work record borrows the caller's image and labels; chunks
// own their point lists. Threads: confined to one call.

#include <cstdint>
#include <vector>

namespace redeye::detail {

inline constexpr int32_t kCandidateLabel = -1;
inline constexpr int32_t kOtherLabel = -2;

/// The work record: the window, its labels and the classification gain.
struct Data {
    int width = 0;
    int height = 0;
    int32_t* labels = nullptr; ///< width × height, rows top-down
    const float* image = nullptr; ///< RGBA floats, rows contiguous, top row first
    double gain = 1.0; ///< brightens dark windows for classification only
};

/// A point of a chunk, window pixels from the top-left.
struct Smp {
    int x = 0;
    int y = 0;
};

/// A chunk of connected candidates; -1 marks a criterion not yet computed.
struct Cnk {
    int score = -1;
    int id = -1;
    int size = -1;
    int brightCount = -1;
    int borderCount = -1;
    double concavity = -1.0;
    double aspect = -1.0;
    double centreDistance2 = -1.0;
    int minX = -1, minY = -1, maxX = -1, maxY = -1;
    std::vector<Smp> points; ///< in the order taken; a point taken twice counts twice
};

/// True for bright skin or saturated red (components already gained).
bool isBrightOrSaturated(double r, double g, double b) noexcept;

/// Flood-fills every candidate into a chunk, scanning rows top-down; labels
/// the pixels with chunk numbers. Throws std::bad_alloc when out of memory.
std::vector<Cnk> segment(const Data& data);

/// The number of the best chunk by the six criteria and their weights,
/// after dropping small chunks (when a large one exists) and long thin ones
/// (when a rounder one exists). Throws std::bad_alloc when out of memory.
int chooseChunk(std::vector<Cnk>& chunks, const Data& data);

// Criteria (each fills its field of the chunk).
void kmSz(Cnk& chunk, const Data& data);
void kmFc(Cnk& chunk, const Data& data);
void kmBr(Cnk& chunk, const Data& data);
void kmCv(Cnk& chunk, const Data& data);
void kmRt(Cnk& chunk, const Data& data);
void kmCl(Cnk& chunk, const Data& data);

} // namespace redeye::detail
