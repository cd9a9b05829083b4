/*
 * Builds test songs from sine and noise voices, writes them as WAV files, and scores found beats
 * against known ones. Both song builders mix their voices into one mono track through add, note
 * the time of each beat as they place it, and hand both to spread, which scales the peak and
 * copies the track to the channels. The writers put the whole file together in memory, header
 * first, before opening it. scoreBeats stands apart and works on plain lists of times.
 */
#include "SongSynthesis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace beats_test {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// A fixed noise: the same song on every machine.
struct Noise {
    // Each draw takes the top 24 bits of the state and maps them to -1 up to just under 1, which a
    // float holds exactly. The voices of a song share one generator, so reordering the add calls
    // changes its noise.
    uint32_t state = 0x2545F491u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
    }
};

// Adds `voice(t)` (t in seconds since `at`) for `length` seconds into the mono track.
template<class Voice>
void add(std::vector<float>& track, int rate, double at, double length, Voice&& voice)
{
    const int64_t first = int64_t(std::llround(at * rate));
    const int64_t count = int64_t(length * rate);
    // Frames before 0 are skipped while i still counts, so t stays true to `at`; frames past the
    // end are dropped. The voice is not called for either, so a noise voice draws nothing there.
    for (int64_t i = 0; i < count && first + i < int64_t(track.size()); ++i)
        if (first + i >= 0)
            track[size_t(first + i)] += voice(double(i) / rate);
}

Synthesized spread(const std::vector<float>& mono, int rate, int channels, std::vector<double> beats)
{
    Synthesized s;
    s.rate = rate;
    s.channels = channels;
    float peak = 0;
    for (float v : mono)
        peak = std::max(peak, std::fabs(v));
    // Levels in the mix matter only relative to each other, since the peak ends at 0.9 either way.
    // A silent track keeps gain 1 instead of dividing by zero.
    const float gain = peak > 0 ? 0.9f / peak : 1.0f;
    s.samples.resize(mono.size() * size_t(channels));
    for (size_t i = 0; i < mono.size(); ++i)
        for (int c = 0; c < channels; ++c)
            s.samples[i * size_t(channels) + size_t(c)] = mono[i] * gain;
    s.beats = std::move(beats);
    return s;
}

bool writeBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; it also reports data
    // that failed to flush.
    return std::fclose(f) == 0 && ok;
}

void put16(std::vector<unsigned char>& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<unsigned char>& b, uint32_t v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
void putTag(std::vector<unsigned char>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

std::vector<unsigned char> wavHeader(size_t dataBytes, int rate, int channels, int bits, bool asFloat)
{
    std::vector<unsigned char> b;
    putTag(b, "RIFF");
    // The size field leaves out the tag and itself: 44 header bytes less 8 is 36, plus the data.
    put32(b, uint32_t(36 + dataBytes));
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    put32(b, 16);
    // Format code 3 is IEEE float, 1 is integer PCM.
    put16(b, asFloat ? 3 : 1);
    put16(b, uint32_t(channels));
    put32(b, uint32_t(rate));
    put32(b, uint32_t(rate * channels * bits / 8));
    put16(b, uint32_t(channels * bits / 8));
    put16(b, uint32_t(bits));
    putTag(b, "data");
    put32(b, uint32_t(dataBytes));
    return b;
}

} // namespace

Synthesized clickTrack(double bpm, double seconds, int rate, int channels, double leadIn)
{
    std::vector<float> mono(size_t((leadIn + seconds) * rate), 0.0f);
    std::vector<double> beats;
    const double period = 60 / bpm;
    // Times are multiplied out, not summed, so rounding does not build up. At 120 BPM for 2 s the
    // beats are at 0, 0.5, 1.0 and 1.5 s after the lead-in; one at exactly 2 s is left out.
    for (int k = 0; k * period < seconds; ++k) {
        const double at = leadIn + k * period;
        const float level = k % 4 == 0 ? 1.0f : 0.5f;
        add(mono, rate, at, 0.01, [&](double t) { return level * float(std::sin(kTwoPi * 1000 * t) * std::exp(-t * 300)); });
        beats.push_back(at);
    }
    return spread(mono, rate, channels, std::move(beats));
}

Synthesized bandSong(const std::vector<SongPart>& parts, int rate, double leadIn, bool endOnOffBeat)
{
    double length = leadIn;
    for (const SongPart& p : parts)
        length += p.bars * 4 * 60 / p.bpm;
    // A second of room after the last bar lets drum hits ring out.
    length += 1.0;
    std::vector<float> mono(size_t(length * rate), 0.0f);
    std::vector<double> beats;
    Noise noise;
    // A minor, F, C, G: roots for the bass, triads for the chords.
    const double roots[4] = { 55.0, 43.65, 65.41, 49.0 };
    const double triads[4][3] = { { 220.0, 261.63, 329.63 }, { 174.61, 220.0, 261.63 }, { 261.63, 329.63, 392.0 },
        { 196.0, 246.94, 293.66 } };
    double at = leadIn;
    int bar = 0;
    for (const SongPart& p : parts) {
        const double period = 60 / p.bpm;
        // `bar` runs on across parts, so a new part continues the chord sequence instead of
        // restarting it.
        for (int b = 0; b < p.bars; ++b, ++bar) {
            const int chord = bar % 4;
            const double barLength = 4 * period;
            add(mono, rate, at, barLength, [&](double t) {
                // The 20 ms ramp keeps the chord's start from clicking like an extra onset.
                const double attack = std::min(1.0, t / 0.02);
                double v = 0;
                for (double f : triads[chord])
                    v += std::sin(kTwoPi * f * t);
                return float(0.035 * attack * v);
            });
            for (int beat = 0; beat < 4; ++beat) {
                const double t0 = at + beat * period;
                beats.push_back(t0);
                // The third beat plays a fifth above the root, such as 82.5 Hz over 55 Hz.
                const double root = roots[chord] * (beat == 2 ? 1.5 : 1.0);
                add(mono, rate, t0, period * 0.9, [&](double t) {
                    const double attack = std::min(1.0, t / 0.005);
                    return float(0.35 * attack * std::exp(-t * 4) * std::sin(kTwoPi * root * t));
                });
                if (!p.drums)
                    continue;
                if (beat % 2 == 0)
                    add(mono, rate, t0, 0.3, [&](double t) {
                        // This is the integral of a pitch falling from 150 to 50 Hz, 50 +
                        // 100·exp(-40t); putting that pitch straight into sin(2π·f·t) would sweep
                        // wrongly.
                        const double phase = kTwoPi * (50 * t + 100 * (1 - std::exp(-t * 40)) / 40);
                        return float(0.9 * std::exp(-t * 20) * std::sin(phase));
                    });
                else
                    add(mono, rate, t0, 0.2, [&](double t) {
                        return float(std::exp(-t * 30) * (0.35 * noise.next() + 0.25 * std::sin(kTwoPi * 190 * t)));
                    });
                for (int half = 0; half < 2; ++half) {
                    // The difference of successive draws is a simple high-pass; the memory starts
                    // at 0 for each hit.
                    float previous = 0;
                    add(mono, rate, t0 + half * period / 2, 0.05, [&](double t) {
                        const float n = noise.next();
                        const float high = n - previous;
                        previous = n;
                        return float(0.12 * std::exp(-t * 80)) * high;
                    });
                }
            }
            at += barLength;
        }
    }
    // `at` is now the end of the last bar, so half a period earlier is half a beat after the last
    // beat. The hit is not added to `beats`.
    if (endOnOffBeat && !parts.empty()) {
        const double period = 60 / parts.back().bpm;
        float previous = 0;
        add(mono, rate, at - period / 2, 0.05, [&](double t) {
            const float n = noise.next();
            const float high = n - previous;
            previous = n;
            return float(0.12 * std::exp(-t * 80)) * high;
        });
        // Cuts off the spare second, leaving 30 ms after the 50 ms hit.
        mono.resize(size_t((at - period / 2 + 0.08) * rate));
    }
    return spread(mono, rate, 2, std::move(beats));
}

bool writeWav(const std::string& path, const Synthesized& song, bool asFloat)
{
    if (asFloat)
        return writeFloatWav(path, song.samples, song.rate, song.channels);
    std::vector<unsigned char> b = wavHeader(song.samples.size() * 2, song.rate, song.channels, 16, false);
    b.reserve(b.size() + song.samples.size() * 2);
    // Clamping keeps loud samples from wrapping round. -0.5 becomes -16384, stored as 0xC000 in
    // two's complement.
    for (float v : song.samples)
        put16(b, uint32_t(int32_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f))) & 0xffff);
    return writeBytes(path, b);
}

bool writeFloatWav(const std::string& path, const std::vector<float>& interleaved, int rate, int channels)
{
    std::vector<unsigned char> b = wavHeader(interleaved.size() * 4, rate, channels, 32, true);
    for (float v : interleaved) {
        uint32_t bits;
        static_assert(sizeof bits == sizeof v);
        // Copies the bit pattern, so no value is converted or clamped.
        std::memcpy(&bits, &v, 4);
        put32(b, bits);
    }
    return writeBytes(path, b);
}

Score scoreBeats(const std::vector<double>& found, const std::vector<double>& known, double tolerance)
{
    Score s;
    if (found.empty() || known.empty())
        return s;
    std::vector<bool> used(found.size(), false);
    double offsets = 0;
    // Known beats choose in list order, and a found beat once taken is not offered again. On equal
    // distance the earlier entry in `found` wins.
    for (double k : known) {
        size_t best = found.size();
        for (size_t i = 0; i < found.size(); ++i)
            if (!used[i] && std::fabs(found[i] - k) <= tolerance
                && (best == found.size() || std::fabs(found[i] - k) < std::fabs(found[best] - k)))
                best = i;
        if (best < found.size()) {
            used[best] = true;
            ++s.matched;
            offsets += found[best] - k;
        }
    }
    // With known 1.0 and 2.0 and found 1.02, 1.05 and 2.01, two match: precision 2/3, recall 1, f
    // 0.8, mean offset 0.015 s.
    const double precision = double(s.matched) / double(found.size());
    const double recall = double(s.matched) / double(known.size());
    s.f = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
    s.meanOffset = s.matched ? offsets / double(s.matched) : 0;
    return s;
}

} // namespace beats_test
