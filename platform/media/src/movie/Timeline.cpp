// Edit lists: cuts, clips, placement and rescaling of tracks' edits.

#include "platform/media/src/movie/Timeline.hpp"

#include <algorithm>
#include <climits>

namespace media::detail {

// Does the arithmetic of edit lists: cutting, inserting, moving and rescaling. Edits carry
// durations but no start times, so each function finds positions by adding up what comes before.
// Changes are put together from pieces made by clipEdits and then passed through normaliseEdits,
// which drops gaps at the end; callers that need such a gap must add it back. mulDiv, used to map
// times in proportion, works in 128 bits, cuts toward zero, clamps to the int64_t range and gives
// 0 for a zero divisor.
int64_t mulDiv(int64_t a, int64_t b, int64_t c) noexcept
{
    if (c == 0)
        return 0;
    const __int128 v = (__int128)a * b / c;
    return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v);
}

int64_t mulDivRound(int64_t a, int64_t b, int64_t c) noexcept
{
    if (c == 0)
        return 0;
    // Halves round away from zero: 5/2 gives 3 and -5/2 gives -3. The sign is moved to `n` first,
    // so that `d / 2` is never negative.
    __int128 n = (__int128)a * b;
    const __int128 d = c < 0 ? -(__int128)c : (__int128)c;
    if (c < 0)
        n = -n;
    const __int128 v = n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
    return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v);
}

int64_t editListDuration(const EditList& edits) noexcept
{
    int64_t total = 0;
    for (const Edit& e : edits)
        total += e.duration;
    return total;
}

int64_t editListStart(const EditList& edits) noexcept
{
    int64_t t = 0;
    for (const Edit& e : edits) {
        if (!e.isEmpty())
            return t;
        t += e.duration;
    }
    return t;
}

// Brings a list to its standard form: a gap of 100, a gap of 50, media of 200 and a gap of 30
// become a gap of 150 and media of 200.
void normaliseEdits(EditList& edits)
{
    EditList out;
    out.reserve(edits.size());
    for (const Edit& e : edits) {
        if (e.duration <= 0)
            continue;
        if (e.isEmpty() && !out.empty() && out.back().isEmpty()) {
            out.back().duration += e.duration;
            continue;
        }
        out.push_back(e.isEmpty() ? Edit { e.duration, -1, 0 } : e);
    }
    while (!out.empty() && out.back().isEmpty())
        out.pop_back();
    edits = std::move(out);
}

namespace {

// The part of `e` from `offset` lasting `length` track units.
Edit pieceOf(const Edit& e, int64_t offset, int64_t length)
{
    if (e.isEmpty())
        return Edit { length, -1, 0 };
    // Both ends are measured from the edit's start, so neighbouring pieces meet exactly. Cutting 3
    // units over 10 ticks into single units gives 3, 3 and 4 ticks, with none lost.
    const int64_t mediaStart = mulDiv(offset, e.mediaDuration, e.duration);
    const int64_t mediaEnd = offset + length >= e.duration ? e.mediaDuration
                                                           : mulDiv(offset + length, e.mediaDuration, e.duration);
    return Edit { length, e.mediaTime + mediaStart, mediaEnd - mediaStart, e.media };
}

} // namespace

EditList clipEdits(const EditList& edits, int64_t start, int64_t length)
{
    EditList out;
    if (length <= 0)
        return out;
    start = std::max<int64_t>(start, 0);
    const int64_t end = start + length;
    int64_t t = 0;
    for (const Edit& e : edits) {
        // Keeps the overlap with the window, moved to start at 0: a gap of 100 and media of 200,
        // clipped from 50 for 100, give a gap of 50 and media of 50.
        const int64_t a = std::max(t, start);
        const int64_t b = std::min(t + e.duration, end);
        if (a < b)
            out.push_back(pieceOf(e, a - t, b - a));
        t += e.duration;
        if (t >= end)
            break;
    }
    normaliseEdits(out);
    return out;
}

void deleteEditSegment(EditList& edits, int64_t start, int64_t length)
{
    if (length <= 0)
        return;
    // The part before time 0 is cut off: start -50 with length 200 becomes 0 with 150.
    if (start < 0) {
        length += start;
        start = 0;
        if (length <= 0)
            return;
    }
    const int64_t total = editListDuration(edits);
    if (start >= total)
        return;
    EditList out = clipEdits(edits, 0, start);
    // A leading gap that clipEdits dropped as trailing comes back.
    const int64_t kept = editListDuration(out);
    if (kept < start && start + length < total)
        out.push_back(Edit { start - kept, -1, 0 });
    const EditList tail = clipEdits(edits, start + length, total - (start + length));
    // clipEdits keeps the tail's leading gap: it is part of what follows.
    out.insert(out.end(), tail.begin(), tail.end());
    normaliseEdits(out);
    edits = std::move(out);
}

void insertEdit(EditList& edits, int64_t at, const Edit& edit)
{
    if (edit.duration <= 0 || at < 0)
        return;
    const int64_t total = editListDuration(edits);
    EditList out = clipEdits(edits, 0, std::min(at, total));
    const int64_t kept = editListDuration(out);
    // Fills up to `at`, whether clipEdits dropped a gap or `at` lies past the end.
    if (kept < at)
        out.push_back(Edit { at - kept, -1, 0 });
    out.push_back(edit);
    if (at < total) {
        const EditList tail = clipEdits(edits, at, total - at);
        out.insert(out.end(), tail.begin(), tail.end());
    }
    normaliseEdits(out);
    edits = std::move(out);
}

// Moves the content to `start`, replacing its leading gap. A negative `length` keeps it all, and a
// longer one does not stretch it.
void placeEdits(EditList& edits, int64_t start, int64_t length)
{
    const int64_t lead = editListStart(edits);
    const int64_t total = editListDuration(edits);
    EditList content = clipEdits(edits, lead, total - lead);
    if (length >= 0 && length < editListDuration(content))
        content = clipEdits(content, 0, length);
    EditList out;
    if (start > 0 && !content.empty())
        out.push_back(Edit { start, -1, 0 });
    out.insert(out.end(), content.begin(), content.end());
    normaliseEdits(out);
    edits = std::move(out);
}

EditList rescaleEdits(const EditList& edits, int64_t fromScale, int64_t toScale)
{
    if (fromScale == toScale || fromScale <= 0 || toScale <= 0)
        return edits;
    EditList out;
    int64_t t = 0;
    int64_t previous = 0;
    for (const Edit& e : edits) {
        t += e.duration;
        // Rounds running totals, not single durations, so errors don't add up: three edits of 1
        // from scale 3 to 10 become 3, 4 and 3.
        const int64_t boundary = mulDivRound(t, toScale, fromScale);
        Edit r = e;
        r.duration = boundary - previous;
        previous = boundary;
        out.push_back(r);
    }
    normaliseEdits(out);
    return out;
}

std::optional<MappedTime> mapTrackTime(const EditList& edits, int64_t t) noexcept
{
    if (t < 0)
        return std::nullopt;
    int64_t start = 0;
    for (size_t i = 0; i < edits.size(); ++i) {
        const Edit& e = edits[i];
        // An edit's end belongs to the next edit, and one of zero duration never matches, so the
        // division is by a positive number.
        if (t < start + e.duration) {
            if (e.isEmpty())
                return std::nullopt;
            return MappedTime { e.mediaTime + mulDiv(t - start, e.mediaDuration, e.duration), i };
        }
        start += e.duration;
    }
    return std::nullopt;
}

} // namespace media::detail
