#pragma once
// Loudness of mixed sound per frequency, for the soundtrack's end-to-end
// tests: the level of one sine in a 50 ms window through a band filter as
// narrow as the window allows (one DFT bin, 20 Hz wide; the tones used sit on
// whole bins, so they do not leak into each other), and the range a gain
// curve allows for that window with a time tolerance.
// Threads: plain functions.

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <utility>

namespace trsoundtracktest {

inline constexpr int kSampleRate = 48000;
inline constexpr int kWindowFrames = kSampleRate / 20; // 50 ms
inline constexpr double kWindowSeconds = 0.05;

/// The amplitude of the `frequency` component of `kWindowFrames` samples
/// (for a sine of gain g(t): its amplitude times the mean of g).
inline double bandAmplitude(const float* samples, double frequency)
{
    const double w = 2 * std::numbers::pi * frequency / kSampleRate;
    double re = 0, im = 0;
    for (int n = 0; n < kWindowFrames; ++n) {
        re += samples[n] * std::cos(w * n);
        im -= samples[n] * std::sin(w * n);
    }
    return 2 * std::hypot(re, im) / kWindowFrames;
}

inline double decibels(double ratio) { return 20 * std::log10(std::max(ratio, 1e-9)); }

/// The mean of `gain` over the window from `start` (1 ms steps).
inline double meanGain(const std::function<double(double)>& gain, double start)
{
    double sum = 0;
    for (int i = 0; i < 50; ++i)
        sum += gain(start + (i + 0.5) * 0.001);
    return sum / 50;
}

/// The lowest and highest mean gain, in dB, of the window from `start`
/// moved by up to `tolerance` seconds either way.
inline std::pair<double, double> allowedRange(
    const std::function<double(double)>& gain, double start, double tolerance = 0.025)
{
    double low = 1e9, high = -1e9;
    for (double shift = -tolerance; shift <= tolerance + 1e-9; shift += 0.005) {
        const double level = decibels(meanGain(gain, start + shift));
        low = std::min(low, level);
        high = std::max(high, level);
    }
    return { low, high };
}

/// How one measured window compares with what the gain allows: checked
/// within 0.5 dB where the gain is above `floorDb`, silent where the gain
/// is silent throughout (30 dB down at least: a 10 ms ramp of another tone
/// leaks that far into a bin), else not judged (a ramp near silence, where a
/// step of one timer tick is more than the tolerance).
enum class Verdict { Within, Outside, Silent, NotSilent, NotJudged };
inline Verdict judge(double measuredDb, std::pair<double, double> range, double floorDb = -20)
{
    if (range.second < -80)
        return measuredDb < -30 ? Verdict::Silent : Verdict::NotSilent;
    if (range.first < floorDb)
        return Verdict::NotJudged;
    return measuredDb >= range.first - 0.5 && measuredDb <= range.second + 0.5 ? Verdict::Within
                                                                               : Verdict::Outside;
}

} // namespace trsoundtracktest
