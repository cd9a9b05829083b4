#pragma once
// The level of a tone against its expected gain envelope, in 100-ms
// windows: each window's RMS within 1 dB of the envelope's over that window
// shifted by up to 25 ms either way (windows where the envelope is below
// one tenth are skipped).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace mediatest {

/// `mono` at `rate`; `unity` is the tone's RMS at gain 1. Answers the
/// windows checked, after an expectation failure for each that is off.
inline int expectEnvelope(const std::vector<float>& mono, int rate, double unity, const std::function<double(double)>& envelope,
    size_t maxWindows = 99)
{
    const size_t window = size_t(rate) / 10;
    int checked = 0;
    for (size_t w = 0; (w + 1) * window <= mono.size() && w < maxWindows; ++w) {
        double sum = 0;
        for (size_t i = w * window; i < (w + 1) * window; ++i)
            sum += double(mono[i]) * mono[i];
        const double measured = std::sqrt(sum / double(window));
        double lo = INFINITY, hi = 0;
        for (double shift : { -0.025, 0.0, 0.025 }) {
            double e = 0;
            for (int k = 0; k < 100; ++k) {
                const double g = envelope(double(w) * 0.1 + shift + (k + 0.5) * 0.001);
                e += g * g;
            }
            e = std::sqrt(e / 100) * unity;
            lo = std::min(lo, e);
            hi = std::max(hi, e);
        }
        if (lo < 0.1 * unity)
            continue;
        const double dbLow = 20 * std::log10(measured / lo), dbHigh = 20 * std::log10(measured / hi);
        EXPECT_TRUE(dbLow >= -1.0 && dbHigh <= 1.0)
            << "window at " << double(w) * 0.1 << " s: " << measured << " vs " << lo << "-" << hi;
        ++checked;
    }
    return checked;
}

/// The show's envelope: in over 2 s, ducked to 0.25 from 4 to 6 s, out over the last 2 s of 10.
inline double fadedAndDucked(double t)
{
    if (t < 2)
        return std::max(0.0, t / 2);
    if (t < 4)
        return 1.0;
    if (t < 6)
        return 0.25;
    if (t < 8)
        return 1.0;
    return std::max(0.0, (10 - t) / 2);
}

} // namespace mediatest
