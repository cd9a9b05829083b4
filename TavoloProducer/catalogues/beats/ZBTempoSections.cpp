// Tempo sections of ZBBeatFunctionGenerator: where a song changes tempo,
// one tempo for the whole of it fits neither part (a 96 to 120 BPM song
// reads as 48). The function's tempo is estimated over sliding windows (the
// weighted autocorrelation of the whole-song estimate, window by window);
// a section ends where the windows settle on another tempo for long enough.
// Tempi an octave apart count as one (the same beats, half of them).

#include "TavoloProducer/catalogues/beats/ZBBeatFunctionGenerator.hpp"

#include <algorithm>
#include <cmath>

namespace tavolo::beats {

namespace {

constexpr double kWindowSeconds = 8;
constexpr double kWindowHopSeconds = 1;
// A section lasts at least this long (a tempo held for less is not followed).
constexpr double kShortestSectionSeconds = 12;
// Windows needed in a row at a new tempo before the section changes.
constexpr size_t kSettledWindows = 6;
// Two windows' tempi within this ratio (or an octave apart within it) agree.
constexpr double kAgreeingRatio = 1.06;
// A window whose weighted autocorrelation peak holds less than this share of
// its energy has no clear pulse and takes no part in the decision.
constexpr float kClearPulse = 0.1f;

struct WindowTempo {
    double tempo = 0; // 0: no clear pulse
};

bool agree(double a, double b)
{
    if (!(a > 0) || !(b > 0))
        return false;
    const double r = std::fabs(std::log(a / b));
    const double limit = std::log(kAgreeingRatio);
    return r < limit || std::fabs(r - std::log(2.0)) < limit;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

std::vector<BeatSection> ZBBeatFunctionGenerator::FindTempoSections(const float* x, UInt32 n)
{
    const std::vector<BeatSection> whole { BeatSection { 0, n, 0, 0 } };
    const double a = frameRate();
    const UInt32 lags = UInt32(std::roundf(float(a) * 2.1f));
    const UInt32 window = UInt32(std::lround(a * kWindowSeconds));
    const UInt32 hop = std::max<UInt32>(1, UInt32(std::lround(a * kWindowHopSeconds)));
    const UInt32 shortest = UInt32(std::lround(a * kShortestSectionSeconds));
    if (window <= lags || n < 2 * shortest || n < window + kSettledWindows * hop)
        return whole;
    const UInt32 size = UInt32(1) << log2Ceiling(uint64_t(window) + lags);
    if (sectionFrame_.size() != size && !sectionFrame_.Initialize(size))
        return whole;
    std::vector<float> weights(lags);
    MakeCenteredWindow1(weights.data(), float(a), tempoCentre_, lags);
    const UInt32 fastest = UInt32(a * 60.0 / double(tempoMaximum_));
    std::vector<float> padded(size);
    std::vector<WindowTempo> windows;
    for (UInt32 p = 0; p + window <= n; p += hop) {
        std::fill(padded.begin(), padded.end(), 0.0f);
        std::copy(x + p, x + p + window, padded.begin());
        sectionFrame_.FFT(padded.data());
        sectionFrame_.GetMagnitudeInPlace();
        sectionFrame_.InverseFFT(padded.data()); // the linear autocorrelation (padded past the lags)
        WindowTempo w;
        const float energy = padded[0];
        if (energy > 0 && std::isfinite(energy)) {
            float best = 0;
            UInt32 lag = 0;
            for (UInt32 i = std::max<UInt32>(fastest, 1); i + 1 < lags; ++i) {
                const float v = padded[i] * weights[i];
                if (padded[i] > padded[i - 1] && padded[i] >= padded[i + 1] && v > best) {
                    best = v;
                    lag = i;
                }
            }
            if (lag > 0 && best >= kClearPulse * energy) {
                // The peak between frames (a parabola through its neighbours).
                const double l = padded[lag - 1], c = padded[lag], r = padded[lag + 1];
                const double bend = l - 2 * c + r;
                const double shift = bend < 0 ? std::clamp(0.5 * (l - r) / bend, -0.5, 0.5) : 0.0;
                w.tempo = a * 60.0 / (double(lag) + shift);
            }
        }
        windows.push_back(w);
    }
    // Walk the windows: a window that disagrees with its section starts a new
    // one when the next settled windows with a clear pulse agree with it and
    // not with the section.
    std::vector<BeatSection> sections;
    UInt32 sectionStart = 0;
    std::vector<double> current;
    for (size_t w = 0; w < windows.size(); ++w) {
        const double tempo = windows[w].tempo;
        if (!(tempo > 0))
            continue;
        if (current.empty() || agree(tempo, median(current))) {
            current.push_back(tempo);
            continue;
        }
        const double held = median(current);
        size_t settled = 0;
        bool changed = true;
        for (size_t v = w + 1; v < windows.size() && settled < kSettledWindows; ++v) {
            const double t = windows[v].tempo;
            if (!(t > 0))
                continue;
            if (!agree(t, tempo) || agree(t, held)) {
                changed = false;
                break;
            }
            ++settled;
        }
        if (!changed || settled < kSettledWindows)
            continue;
        // The change lies near the middle of the first window at the new tempo.
        const UInt32 boundary = UInt32(w) * hop + window / 2;
        if (boundary < sectionStart + shortest || boundary + shortest > n)
            continue;
        sections.push_back(BeatSection { sectionStart, boundary, float(held), 0 });
        sectionStart = boundary;
        current.assign(1, tempo);
    }
    if (sections.empty())
        return whole;
    sections.push_back(BeatSection { sectionStart, n, float(median(current)), 0 });
    return sections;
}

} // namespace tavolo::beats
