#pragma once
// TCAudioTiming: the part of a sound that plays and its envelope, as a song
// and a slide (for its movie's own sound) both keep them: the start and the
// length of the part played, each with a flag saying whether it counts, the
// volume and the fades. The owner announces changes and guards the values
// (both edit them under the montage's lock); this piece holds them, checks
// the part's times and reads and writes them in the owner's imprint under
// the owner's keys.
// Ownership: a plain value, a member of its owner.
// Threads: none of its own; the owner's rule.

#include "fnd/Dictionary.hpp"

#include <string_view>

/// The imprint keys of one owner's timing.
struct TCAudioTimingKeys {
    const char* volume;
    const char* fadeInDuration;
    const char* fadeOutDuration;
    const char* startTime;
    const char* duration;
    /// The saved form's volume is a 32-bit real (a slide's) rather than a 64-bit one (a song's).
    bool singlePrecisionVolume;
};

struct TCAudioTiming {
    float volume = 1;
    double fadeInDuration = 0; // seconds
    double fadeOutDuration = 0; // seconds
    double startTime = 0; // seconds into the sound, at least 0
    bool startTimeIsDefined = false;
    double duration = 0; // seconds, at least 0
    bool durationIsDefined = false;

    /// Sets and defines the start; false, with nothing changed, unless seconds >= 0.
    bool defineStartTime(double seconds) noexcept;
    /// Sets and defines the length; false, with nothing changed, unless seconds >= 0.
    bool defineDuration(double seconds) noexcept;

    /// Puts the values that differ from a new timing's (volume 1, no fades,
    /// no part defined) into the imprint.
    void writeImprint(fnd::Dictionary& imprint, const TCAudioTimingKeys& keys) const;
    /// Reads the volume and the fades (absent: a new timing's), checked as
    /// every imprint read is, for the class named. The part's times go
    /// through the owner's setters, which announce and check them.
    void readEnvelopeFromImprint(const fnd::Dictionary& imprint, const TCAudioTimingKeys& keys,
        std::string_view className);
};
