#pragma once
// Songs made at test time with known beats, written as WAV files: click
// tracks, and a band (kick, snare, hi-hat, bass, chords) that may break
// (drums out, bass and chords on) and change tempo; the beat F-measure and
// mean offset of found beats against the known ones.

#include <string>
#include <vector>

namespace beats_test {

struct Synthesized {
    int rate = 44100;
    int channels = 2;
    std::vector<float> samples; ///< interleaved
    std::vector<double> beats;  ///< seconds, where each beat sounds
};

/// A part of a band song: `bars` bars of four beats at `bpm`; `drums` false
/// is a break (bass and chords only).
struct SongPart {
    double bpm;
    int bars;
    bool drums = true;
};

/// Clicks (1 kHz, 10 ms, decaying; the first of each bar louder) at `bpm`
/// from `leadIn` seconds for `seconds` more.
Synthesized clickTrack(double bpm, double seconds, int rate = 44100, int channels = 2, double leadIn = 0.3);
/// The band through the parts, from `leadIn` seconds; `endOnOffBeat` ends the
/// song with one hi-hat half a beat after the last beat.
Synthesized bandSong(const std::vector<SongPart>& parts, int rate = 44100, double leadIn = 0.3, bool endOnOffBeat = false);

/// Writes 16-bit PCM (or 32-bit float when `asFloat`) WAV; true on success.
bool writeWav(const std::string& path, const Synthesized& song, bool asFloat = false);
/// Writes a 32-bit float WAV of the samples as they are (NaN and infinities too).
bool writeFloatWav(const std::string& path, const std::vector<float>& interleaved, int rate, int channels);

struct Score {
    double f = 0;            ///< F-measure at ±70 ms
    double meanOffset = 0;   ///< seconds, found minus known, over the matched beats
    size_t matched = 0;
};
/// Each known beat matched at most once, to the nearest found beat within ±70 ms.
Score scoreBeats(const std::vector<double>& found, const std::vector<double>& known, double tolerance = 0.07);

} // namespace beats_test
