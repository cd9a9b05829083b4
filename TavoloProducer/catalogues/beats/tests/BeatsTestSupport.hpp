#pragma once
// Helpers of the beat-analysis tests: buffer lists over vectors, a naive
// DFT, pulse functions and click-track files made by the ffmpeg tool.

#include "au/CoreAudioTypes.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace beats_test {

/// A non-interleaved list over the given channel vectors.
class ListOver {
public:
    explicit ListOver(std::vector<std::vector<float>>& channels)
        : bytes_(au::audioBufferListSize(au::UInt32(channels.size())))
    {
        list()->mNumberBuffers = au::UInt32(channels.size());
        for (size_t c = 0; c < channels.size(); ++c)
            list()->mBuffers[c] = au::AudioBuffer { 1, au::UInt32(channels[c].size() * 4), channels[c].data() };
    }
    au::AudioBufferList* list() { return reinterpret_cast<au::AudioBufferList*>(bytes_.data()); }

private:
    std::vector<unsigned char> bytes_;
};

/// X_k of the real signal x, in double.
inline std::complex<double> dft(const std::vector<float>& x, size_t k)
{
    std::complex<double> sum = 0;
    const double n = double(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double phase = -2 * std::numbers::pi * double(k) * double(i) / n;
        sum += double(x[i]) * std::complex<double>(std::cos(phase), std::sin(phase));
    }
    return sum;
}

/// A function of n frames with a unit pulse every `period` frames from `first`.
inline std::vector<float> pulses(size_t n, size_t period, size_t first = 0)
{
    std::vector<float> f(n, 0.0f);
    for (size_t i = first; i < n; i += period)
        f[i] = 1.0f;
    return f;
}

/// The silence before the first click of a click track, in seconds.
inline constexpr double kClickLeadIn = 0.3;

/// Writes a click track by the ffmpeg tool: a 1 kHz click (10 ms, decaying)
/// at every beat of `bpm` from kClickLeadIn on, the first of every four at
/// full level and the others at half; 44.1 kHz stereo 16-bit WAV of
/// kClickLeadIn + `seconds`. True on success.
bool writeClickTrack(const std::string& path, double bpm, double seconds, int rate = 44100);
/// Converts with the ffmpeg tool (extra arguments such as "-c:a aac").
bool convert(const std::string& source, const std::string& path, const std::string& arguments);
/// A fresh folder under $TMPDIR.
std::string temporaryFolder();

} // namespace beats_test
