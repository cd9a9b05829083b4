// The mixer: snapshots of the movie's sound tracks, one reader per track,
// gains with ramps and modifier curves, the limited sum.

#include "media/TimelineMixer.hpp"

#include "platform/media/src/movie/MixSnapshot.hpp"

#include "media/AudioReader.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace media {

namespace {

// Mixes a movie's sound tracks into two float planes, block after block. Each render takes a fresh
// snapshot, finds every track's player by ID, turns its edits into output frames, reads the media
// in chunks and adds them scaled by gain, then limits the sum. Players last between calls and
// carry the open reader and the gain ramp, so consecutive blocks join smoothly. Seeking only moves
// the position; readers follow in the next render. The state is changed without a lock, so calls
// on one mixer must not overlap.
constexpr double kMaxGain = 4.0;
constexpr int64_t kChunk = 4096;

double clampGain(double g) { return std::isfinite(g) ? std::clamp(g, 0.0, kMaxGain) : 0.0; }

struct TrackPlayer {
    std::unique_ptr<AudioReader> reader;
    bool failed = false;
    double gain = 0; // the static gain reached
    double target = 0;
    int rampLeft = 0;
    bool started = false;
    size_t hint = 0;
    uint64_t seenAt = 0; // the block count when last in a snapshot
};

} // namespace

struct TimelineMixer::Impl {
    fnd::Ref<Movie> movie;
    int64_t position = 0;
    bool jumped = true; // gains start at their values after a seek
    uint64_t blocks = 0;
    std::unordered_map<uint32_t, TrackPlayer> players;
    std::vector<float> bufL, bufR, gains;
};

TimelineMixer::TimelineMixer(fnd::Ref<Movie> movie) : impl_(std::make_unique<Impl>()) { impl_->movie = std::move(movie); }

TimelineMixer::~TimelineMixer() = default;

int64_t TimelineMixer::lengthInFrames() const
{
    auto snapshot = detail::mixSnapshotOf(*impl_->movie);
    return detail::mulDivRound(snapshot->duration, kSampleRate, snapshot->scale);
}

int64_t TimelineMixer::position() const noexcept { return impl_->position; }

void TimelineMixer::seek(int64_t frame, bool keepGains)
{
    impl_->position = std::max<int64_t>(0, frame);
    // The flag is sticky: a seek that drops the gains still counts after a second one that keeps
    // them, until a render clears it.
    impl_->jumped = impl_->jumped || !keepGains;
}

TimelineMixer::GainState TimelineMixer::gainState() const
{
    GainState state;
    for (const auto& [id, p] : impl_->players)
        if (p.started)
            state.tracks.push_back({ id, p.gain, p.target, p.rampLeft });
    return state;
}

// Affects only players that a render has already started; other IDs are skipped. If the last seek
// didn't keep gains, the next render overwrites what is restored here.
void TimelineMixer::restoreGainState(const GainState& state)
{
    for (const GainState::Entry& e : state.tracks) {
        auto it = impl_->players.find(e.trackID);
        if (it == impl_->players.end() || !it->second.started)
            continue;
        it->second.gain = e.gain;
        it->second.target = e.target;
        it->second.rampLeft = e.rampLeft;
    }
}

bool TimelineMixer::render(float* left, float* right, int64_t frames, fnd::Ref<fnd::Error>* outError)
{
    Impl& m = *impl_;
    if (frames <= 0)
        return true;
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    auto snapshot = detail::mixSnapshotOf(*m.movie);
    const int64_t t0 = m.position;
    const int64_t t1 = t0 + frames;
    const int64_t scale = snapshot->scale;
    ++m.blocks;
    bool ok = true;
    m.gains.resize(size_t(std::min(frames, kChunk)));
    m.bufL.resize(m.gains.size());
    m.bufR.resize(m.gains.size());
    for (const detail::MixTrack& track : snapshot->tracks) {
        TrackPlayer& p = m.players[track.trackID];
        p.seenAt = m.blocks;
        p.target = clampGain(double(track.volume) * snapshot->movieVolume);
        // A track's first block and the first after a jump start at the target, without a ramp.
        if (!p.started || m.jumped) {
            p.gain = p.target;
            p.rampLeft = 0;
            // A change of target starts a full ramp only when none is running. During a ramp the
            // new target is approached over the frames still left.
            p.started = true;
        } else if (p.target != p.gain && p.rampLeft == 0) {
            p.rampLeft = kRampFrames;
        }
        // The static gain moves along its ramp over the whole block, heard or not.
        double gain = p.gain;
        int rampLeft = p.rampLeft;
        // Covers many frames in one step with the same result as the per-frame ramp below. From 0
        // to 1 with 4 frames left, 2 steps give 0.5; two single frames then give 0.75 and 1.
        const auto advanceGain = [&](int64_t count) {
            const int64_t steps = std::min<int64_t>(count, rampLeft);
            if (steps > 0) {
                gain += (p.target - gain) * double(steps) / double(rampLeft);
                rampLeft -= int(steps);
            }
        };
        int64_t editStart = 0;
        int64_t cursor = t0; // frames before cursor have had their gain advanced
        for (const detail::Edit& e : track.edits) {
            // Boundaries are rounded from the running sum, so neighbouring edits share a frame
            // without gap or overlap. At 44100 frames a second and a scale of 1000, ten edits of
            // one unit end at 441, not at ten times 44.
            const int64_t es = detail::mulDivRound(editStart, kSampleRate, scale);
            editStart += e.duration;
            const int64_t ee = detail::mulDivRound(editStart, kSampleRate, scale);
            if (e.isEmpty() || ee <= t0 || es >= t1 || p.failed)
                continue;
            const int64_t from = std::max(t0, es), to = std::min(t1, ee);
            if (!p.reader) {
                AudioReaderOptions options;
                options.streamIndex = track.stream;
                fnd::Ref<fnd::Error> error;
                p.reader = AudioReader::open(track.path, options, &error);
                if (!p.reader || !p.reader->setOutputFormat(kSampleRate, kChannels, &error)) {
                    p.reader.reset();
                    // Stops a new attempt in every block; the error is reported once. The mark
                    // goes when the player is erased.
                    p.failed = true;
                    fnd::Error::fill(outError, error);
                    ok = false;
                    continue;
                }
            }
            advanceGain(from - cursor);
            cursor = from;
            const int64_t mediaFrame = detail::mulDivRound(e.mediaTime, kSampleRate, track.sampleRate) + (from - es);
            // In steady playback the reader already stands at this frame, so no seek is made.
            if (p.reader->position() != mediaFrame && !p.reader->seek(mediaFrame, outError)) {
                ok = false;
                continue;
            }
            for (int64_t at = from; at < to;) {
                const int64_t n = std::min<int64_t>(kChunk, to - at);
                float* planes[2] = { m.bufL.data(), m.bufR.data() };
                const int64_t got = p.reader->read(planes, n, outError);
                if (got < 0)
                    ok = false;
                const int64_t heard = std::max<int64_t>(0, got);
                for (int64_t i = 0; i < n; ++i) {
                    // Runs before the test for missing audio, so the ramp keeps its timing when
                    // the media ends early.
                    if (rampLeft > 0) {
                        gain += (p.target - gain) / double(rampLeft);
                        --rampLeft;
                    }
                    if (i >= heard)
                        continue;
                    const double curve = track.hasCurve
                        ? detail::curveValue(track.curve, double(at + i) / kSampleRate, p.hint)
                        : 1.0;
                    // Clamped again because the curve can lift the product above kMaxGain.
                    const float g = float(clampGain(gain * curve));
                    left[at - t0 + i] += g * m.bufL[size_t(i)];
                    right[at - t0 + i] += g * m.bufR[size_t(i)];
                }
                at += n;
                cursor = at;
                if (got < n)
                    break;
            }
        }
        // Covers the frames after the last edit heard, or the whole block for a silent track.
        advanceGain(t1 - cursor);
        p.gain = gain;
        p.rampLeft = rampLeft;
    }
    // Readers of tracks that left the movie are closed.
    for (auto it = m.players.begin(); it != m.players.end();)
        it = it->second.seenAt == m.blocks ? std::next(it) : m.players.erase(it);
    for (int64_t i = 0; i < frames; ++i) {
        left[i] = std::clamp(left[i], -1.0f, 1.0f);
        right[i] = std::clamp(right[i], -1.0f, 1.0f);
    }
    // Moves on even when a track failed, so one bad file doesn't stall playback.
    m.position = t1;
    m.jumped = false;
    return ok;
}

} // namespace media
