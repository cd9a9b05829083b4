#pragma once
// TRVolumeEnvelope: the fade and duck record shared by both soundtracks and
// the exporter: four (time, volume) pairs, times in seconds on a
// soundtrack's time line, volumes as gain factors. Its byte form is 32 bytes,
// each pair two 32-bit floats in host byte order, time first.
// Value at t: pair 1's volume before pair 1's time, linear up to pair 2,
// pair 2's volume until pair 3, linear down to pair 4, then pair 4's volume;
// every test is strict, so a time equal to a pair's time belongs to the
// following interval (a zero-length ramp jumps, never divides by zero).
// Errors: null unless the data is exactly 32 bytes.
// Threads: a plain value.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

struct TR_EXPORT TRVolumeEnvelope {
    struct Point {
        float time = 0;
        float volume = 0;
        bool operator==(const Point&) const = default;
    };
    std::array<Point, 4> points {};

    static constexpr size_t kByteSize = 32;

    /// A fade: (fadeInStart, 0), (fadeInEnd, v), (fadeOutStart, v),
    /// (fadeOutEnd, 0), written as given (times computed in double, stored
    /// as floats).
    static TRVolumeEnvelope fading(double fadeInStart, double fadeInEnd, double fadeOutStart, double fadeOutEnd,
        float volume);
    /// The same fade with the playback soundtrack's overlap rule: when the
    /// fade-in ends after the fade-out starts, both middle points move to
    /// where the two ramps cross, keeping the volume.
    static TRVolumeEnvelope fadingWithOverlapRule(double fadeInStart, double fadeInEnd, double fadeOutStart,
        double fadeOutEnd, float volume);
    /// A duck window: (start - duckIn, 1), (start, level), (end, level),
    /// (end + duckOut, 1).
    static TRVolumeEnvelope ducking(double start, double end, double duckIn, double duckOut, float level);

    /// The gain at `t` (seconds).
    double valueAt(double t) const noexcept;
    /// The gain just before `t` (the limit from the left): where a zero-length
    /// ramp jumps at `t`, the level it jumps from.
    double valueBefore(double t) const noexcept;
    /// Whether every time is finite, the times never decrease and every
    /// volume is in [0, 1].
    bool isWellFormed() const noexcept;

    std::array<uint8_t, kByteSize> bytes() const noexcept;
    /// Null unless exactly 32 bytes.
    static std::optional<TRVolumeEnvelope> fromBytes(std::span<const uint8_t> bytes) noexcept;

    bool operator==(const TRVolumeEnvelope&) const = default;
};

/// A gain clamped to [0, 1] (NaN gives 0): every gain that reaches a mixer
/// passes here, since a negative gain inverts the phase at full level.
TR_EXPORT float TRClampGain(double gain) noexcept;
