#pragma once
// Edit lists: the arithmetic of tracks as sequences of edits. Track time
// starts at 0; each edit lasts `duration` units of the movie's time scale and
// plays `mediaDuration` units of its media from `mediaTime` (an empty edit
// has mediaTime -1 and plays nothing). Cuts split an edit proportionally, so
// the media units of the pieces always add up to the edit's.
// Threads: plain values and functions; the callers hold the movie's lock.

#include <cstdint>
#include <optional>
#include <vector>

namespace media::detail {

struct Edit {
    int64_t duration = 0; ///< track units (the movie's time scale)
    int64_t mediaTime = -1; ///< media units; -1: empty
    int64_t mediaDuration = 0; ///< media units
    uint32_t media = 0; ///< which of the track's media: 0 its own, k its k-th inserted one
    bool isEmpty() const noexcept { return mediaTime < 0; }
};
using EditList = std::vector<Edit>;

/// Sum of the edits' durations.
int64_t editListDuration(const EditList& edits) noexcept;
/// Track time of the first non-empty edit (the duration when none).
int64_t editListStart(const EditList& edits) noexcept;
/// Drops edits of no length, merges neighbouring empty edits and drops
/// trailing empty ones.
void normaliseEdits(EditList& edits);
/// Removes [start, start + length) of track time and closes the gap.
void deleteEditSegment(EditList& edits, int64_t start, int64_t length);
/// The edits within [start, start + length), moved to start at 0 (a track
/// starting later keeps its leading gap).
EditList clipEdits(const EditList& edits, int64_t start, int64_t length);
/// Places the content (the edits after the leading gap) at `start` and clips
/// it to `length` (longer lengths keep the content as it is).
void placeEdits(EditList& edits, int64_t start, int64_t length);
/// Converts every edit's track units from one scale to another, rounding
/// the edit boundaries to the nearest unit (so that no error accumulates).
EditList rescaleEdits(const EditList& edits, int64_t fromScale, int64_t toScale);

/// Inserts `edit` at track time `at`, splitting the edit there and moving
/// the later ones; past the end, an empty edit fills the gap.
void insertEdit(EditList& edits, int64_t at, const Edit& edit);

/// The media time that track time `t` shows, and the edit it falls in;
/// nothing for a time in an empty edit, before 0 or at or past the end.
struct MappedTime {
    int64_t mediaTime;
    size_t edit;
};
std::optional<MappedTime> mapTrackTime(const EditList& edits, int64_t t) noexcept;

/// a × b / c truncated toward zero, in 128 bits; saturates at the 64-bit range.
int64_t mulDiv(int64_t a, int64_t b, int64_t c) noexcept;
/// The same, rounded to the nearest (halves away from zero).
int64_t mulDivRound(int64_t a, int64_t b, int64_t c) noexcept;

} // namespace media::detail
