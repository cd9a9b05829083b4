/*
 * Computes a stereo tune frame by frame and stores it as a WAV file. The whole sound is built in
 * one memory buffer: the current bar's chord, a drum and a noise hat are summed, faded and
 * clipped. The header and samples then go out in little-endian order under a temporary name, which
 * becomes the final name once the stream has been flushed and closed.
 */
#include "DemoMusic.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <vector>

namespace demo {

namespace {

constexpr int kRate = 48000;

void put16(std::ofstream& out, uint16_t v) { out.put(char(v & 0xFF)).put(char(v >> 8)); }
void put32(std::ofstream& out, uint32_t v)
{
    put16(out, uint16_t(v & 0xFFFF));
    put16(out, uint16_t(v >> 16));
}

// The chord of bar `bar` (two seconds each) as MIDI note numbers.
const int* chordOfBar(size_t bar)
{
    static const int chords[4][3] = { { 60, 64, 67 }, { 55, 59, 62 }, { 57, 60, 64 }, { 53, 57, 60 } };
    return chords[bar % 4];
}

double frequencyOf(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

} // namespace

bool writeDemoMusic(const std::string& path, double seconds)
{
    const size_t frames = size_t(std::max(0.0, seconds) * kRate);
    std::vector<int16_t> samples(frames * 2);
    // The fixed seed makes the hat noise repeat from run to run, so the same length gives the same
    // samples.
    std::minstd_rand noise(7);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    constexpr double twoPi = 2 * std::numbers::pi;
    const double beat = 0.5;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        // Chords: three voices with a soft second partial, each bar swelling in.
        const size_t bar = size_t(t / 2.0);
        const double inBar = t - double(bar) * 2.0;
        // The 0.08 s ramp from zero hides the click of a chord change; the level then sinks from
        // nearly 1 to about 0.76 at the bar's end.
        const double swell = std::min(1.0, inBar / 0.08) * (0.75 + 0.25 * std::exp(-inBar * 1.5));
        double chord = 0;
        for (int k = 0; k < 3; ++k) {
            const double f = frequencyOf(chordOfBar(bar)[k]);
            chord += std::sin(twoPi * f * t) + 0.3 * std::sin(twoPi * 2 * f * t);
        }
        chord *= 0.09 * swell;
        // The beat: a falling low drum on the beat, noise on the off-beat.
        const double sinceBeat = std::fmod(t, beat);
        // The pitch term drops from 145 towards 55 while the volume decays; both restart at each
        // beat.
        const double drum = 0.55 * std::exp(-sinceBeat * 18) * std::sin(twoPi * (55 + 90 * std::exp(-sinceBeat * 30)) * sinceBeat);
        // Half a beat of shift puts the hat at 0.25 s, 0.75 s and so on.
        const double sinceOff = std::fmod(t + beat / 2, beat);
        const double hat = 0.12 * std::exp(-sinceOff * 60) * white(noise);
        // Faded in and out.
        const double fade = std::clamp(std::min(t / 0.5, (seconds - t) / 1.5), 0.0, 1.0);
        const double left = (chord + drum + hat * 0.7) * fade, right = (chord + drum + hat) * fade;
        samples[i * 2] = int16_t(std::lround(std::clamp(left, -1.0, 1.0) * 32000));
        samples[i * 2 + 1] = int16_t(std::lround(std::clamp(right, -1.0, 1.0) * 32000));
    }
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        const uint32_t dataBytes = uint32_t(samples.size() * 2);
        out.write("RIFF", 4);
        // The size leaves out the first 8 bytes of the 44-byte header, hence 36.
        put32(out, 36 + dataBytes);
        out.write("WAVEfmt ", 8);
        put32(out, 16);
        put16(out, 1); // PCM
        put16(out, 2);
        put32(out, kRate);
        put32(out, kRate * 4);
        put16(out, 4);
        put16(out, 16);
        out.write("data", 4);
        put32(out, dataBytes);
        for (int16_t s : samples)
            put16(out, uint16_t(s));
        out.flush();
        if (!out) {
            std::remove(partial.c_str());
            return false;
        }
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

} // namespace demo
