// The mixer offline, measured as RMS in windows against the same tone
// mixed at unity: volumes in dB, tween ramps and envelopes through the
// volume modifier link, clamped gains, the limited sum, ramps of volume
// changes, padding, and edits published while a mix runs.

#include "ToolFixtures.hpp"
#include "TweenFixtures.hpp"

#include "media/TimelineMixer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

// The tones are written at the mixer's own rate, so seconds times this value index the file and
// the mix alike.
constexpr int kRate = media::TimelineMixer::kSampleRate;

// Each test mixes a movie offline, changes volumes, tweens or tracks, mixes again and compares the
// two window by window. Dividing by a mix at unity gain cancels the level of the tone and leaves
// the gain the mixer applied. Most checks go through a helper that makes a new mixer for each mix.
// The tests about changes during mixing keep one mixer alive instead, because ramps and picked-up
// edits show only there.
class Mixer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new std::string(std::filesystem::temp_directory_path() / ("mixer-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*folder_);
        // The tone lasts 11 s so that it outlives the longest envelope, which ends at 10 s.
        // Silence after that point is then the tween's doing and not the file's end.
        ASSERT_TRUE(mediatest::writeTone(tone(), 11.0, kRate, 1, 440.0, 0.5)) << "sox is needed";
        ASSERT_TRUE(mediatest::writeTone(*folder_ + "/loud.wav", 1.0, kRate, 1, 440.0, 0.9));
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(*folder_);
        delete folder_;
    }
    // Reads `folder_`, so it works only after the suite is set up. As a default argument of
    // soundMovie it is evaluated at each call.
    static std::string tone() { return *folder_ + "/tone.wav"; }

    // An editable movie (scale 600) with the file's sound track added.
    static fnd::Ref<media::Movie> soundMovie(fnd::Ref<media::Track>* sound = nullptr, const std::string& file = tone())
    {
        auto movie = media::Movie::createEditable(600);
        auto source = media::Movie::createWithFile(fnd::String(file));
        auto track = movie->addTrack(*source->trackObjects().at(0));
        if (sound)
            *sound = track;
        return movie;
    }

    // The left channel of [from, from + frames), mixed in 10-ms blocks.
    static std::vector<float> mix(media::Movie& movie, double fromSeconds, double seconds)
    {
        // A new mixer starts with the volumes of the moment, so edits made between two calls show
        // as steady levels and not as ramps.
        media::TimelineMixer mixer(fnd::Ref<media::Movie>::retain(&movie));
        mixer.seek(int64_t(fromSeconds * kRate));
        const int64_t frames = int64_t(seconds * kRate);
        std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
        for (int64_t at = 0; at < frames; at += 480) {
            // The last block is cut to what remains, so a length that is no multiple of 480 never
            // writes past the buffers.
            const int64_t n = std::min<int64_t>(480, frames - at);
            EXPECT_TRUE(mixer.render(left.data() + at, right.data() + at, n));
        }
        return left;
    }

    // The sum stops at the end of `s` but the division uses the full count, so a window running
    // over the end reads as quieter.
    static double rms(const std::vector<float>& s, size_t from, size_t count)
    {
        double sum = 0;
        for (size_t i = from; i < from + count && i < s.size(); ++i)
            sum += double(s[i]) * s[i];
        return std::sqrt(sum / double(count));
    }

    // The gain of each window: its RMS over the unity mix's.
    static std::vector<double> windowGains(const std::vector<float>& mixed, const std::vector<float>& unity, size_t window)
    {
        std::vector<double> gains;
        // A tail shorter than a window is dropped. `unity` must be as long as `mixed` and not
        // silent, since its RMS is the divisor. Two seconds in windows of 2400 frames give 40
        // gains.
        for (size_t at = 0; at + window <= mixed.size(); at += window)
            gains.push_back(rms(mixed, at, window) / rms(unity, at, window));
        return gains;
    }

    static std::string* folder_;
};
std::string* Mixer::folder_ = nullptr;

TEST_F(Mixer, TrackVolumeOfAHalfIsMinusSixDecibels)
{
    fnd::Ref<media::Track> sound;
    auto movie = soundMovie(&sound);
    // Mixed before any volume is set, as the reference for both comparisons below.
    const auto unity = mix(*movie, 0, 2);
    // Guards the divisions that follow. A sine of amplitude 0.5 has an RMS of about 0.35.
    ASSERT_GT(rms(unity, 0, unity.size()), 0.1);
    sound->setVolume(0.5f);
    const auto half = mix(*movie, 0, 2);
    // A window of 50 ms holds 22 whole cycles of 440 Hz, so its RMS does not depend on where it
    // starts. 20 × log10(0.5) is -6.02.
    for (double g : windowGains(half, unity, kRate / 20))
        EXPECT_NEAR(20 * std::log10(g), -6.02, 0.05);
    movie->setVolume(0.5f); // movie and track volumes multiply
    // The track is still at 0.5, so the gain is 0.25, which is -12.04 dB.
    for (double g : windowGains(mix(*movie, 0, 1), unity, kRate / 20))
        EXPECT_NEAR(20 * std::log10(g), -12.04, 0.05);
}

TEST_F(Mixer, TweenRampGovernsTheTrackThroughTheInputMap)
{
    fnd::Ref<media::Track> sound;
    auto movie = soundMovie(&sound);
    const auto unity = mix(*movie, 0, 3);
    auto tween = mediatest::addTweenTrack(*movie, { { 0, 255, 0, 1200, 1800 } }); // 0 → 255 over 2 s, held to 3 s
    // Mixed with the tween track present but not yet linked, so the link is the only difference
    // from the ramped mix.
    const auto unlinked = mix(*movie, 0, 3);
    for (double g : windowGains(unlinked, unity, kRate / 20))
        EXPECT_NEAR(g, 1.0, 1e-3) << "a tween track alone modifies nothing";
    ASSERT_EQ(mediatest::linkVolumeTween(*sound, *tween), 0);
    const auto ramped = mix(*movie, 0, 3);
    const auto gains = windowGains(ramped, unity, kRate / 20);
    for (size_t w = 0; w < gains.size(); ++w) {
        const double centre = (double(w) + 0.5) * 0.05;
        // A window is judged by the ramp at its centre. Window 0 sits at 0.025 s and expects about
        // 0.0125. From 2 s on the value stays at 255/256, as 256 would be gain 1.
        const double expected = 255.0 / 256.0 * std::min(1.0, centre / 2);
        EXPECT_NEAR(gains[w], expected, 0.01 * 255.0 / 256.0) << "window at " << centre << " s";
    }
}

TEST_F(Mixer, OnlyAVolumeInputWithSubInputOneLinks)
{
    // The first pair differs from the working link in the type, the second in the sub-input, so
    // each shows that one match is not enough.
    for (auto [type, sub] : { std::pair<uint32_t, uint32_t> { 2, 1 }, { 3, 2 } }) {
        fnd::Ref<media::Track> sound;
        auto movie = soundMovie(&sound);
        // A constant 64 is a gain of 64/256 = 0.25, so a link wrongly honoured would show in every
        // window.
        auto tween = mediatest::addTweenTrack(*movie, { { 64, 64, 0, 0, 600 } });
        mediatest::linkVolumeTween(*sound, *tween, type, sub);
        // The movie is already linked, so the reference mix comes from a second movie without a
        // tween.
        const auto unity = soundMovie();
        for (double g : windowGains(mix(*movie, 0, 0.5), mix(*unity, 0, 0.5), kRate / 20))
            EXPECT_NEAR(g, 1.0, 1e-3) << "ty " << type << " subi " << sub;
    }
}

TEST_F(Mixer, BreakpointSamplesReproduceTheSoundtrackEnvelope)
{
    fnd::Ref<media::Track> sound;
    auto movie = soundMovie(&sound);
    const auto unity = mix(*movie, 0, 11);
    // 0.5 until 1 s, up to 1 at 2 s, held to 5 s, down to 0.5 at 9 s, to 0 at 10 s.
    auto tween = mediatest::addTweenTrack(*movie,
        { { 128, 256, 600, 600, 1200 }, { 256, 256, 0, 0, 1800 }, { 256, 128, 0, 2400, 2400 }, { 128, 0, 0, 600, 600 } });
    // The samples last 1200 + 1800 + 2400 + 600 = 6000 units, 10 s in all. Values divided by 256
    // are gains: 128 is 0.5.
    mediatest::linkVolumeTween(*sound, *tween);
    const auto shaped = mix(*movie, 0, 11);
    const size_t window = kRate / 100; // 10 ms about each corner
    const auto gainAt = [&](double seconds) {
        const size_t centre = size_t(seconds * kRate);
        // The start is limited to frame 0, since these are unsigned numbers and a smaller centre
        // would wrap round. At 2 s the window starts at 96000 - 240 = 95760.
        const size_t from = centre - std::min(centre, window / 2);
        return rms(shaped, from, window) / rms(unity, from, window);
    };
    EXPECT_NEAR(gainAt(0.5), 0.5, 0.01);
    EXPECT_NEAR(gainAt(1), 0.5, 0.01);
    EXPECT_NEAR(gainAt(1.5), 0.75, 0.01);
    EXPECT_NEAR(gainAt(2), 1, 0.01);
    EXPECT_NEAR(gainAt(5), 1, 0.01);
    EXPECT_NEAR(gainAt(7), 0.75, 0.01);
    EXPECT_NEAR(gainAt(9), 0.5, 0.01);
    // Measured just before the end, where the last ramp has come down to 0.5 × 0.005 = 0.0025.
    EXPECT_NEAR(gainAt(9.995), 0.0, 0.01);
    EXPECT_LT(rms(shaped, size_t(10.01 * kRate), kRate / 2), 1e-6) << "held at 0 after the end";
}

TEST_F(Mixer, NegativeGainsAreSilenceAndTheSumIsLimited)
{
    fnd::Ref<media::Track> sound;
    auto movie = soundMovie(&sound);
    const auto unity = mix(*movie, 0, 0.5);
    movie->setVolume(-0.3f); // the soundtrack's closing factor after the end of the show
    for (float s : mix(*movie, 0, 0.5))
        ASSERT_EQ(s, 0.0f) << "never inverted sound";
    movie->setVolume(1.0f);
    // At the clamped gain the tone would peak at 4 × 0.5 = 2, well over full scale.
    sound->setVolume(100.0f); // clamped to 4
    const auto loud = mix(*movie, 0, 0.5);
    float peak = 0;
    for (float s : loud)
        peak = std::max(peak, std::fabs(s));
    EXPECT_LE(peak, 1.0f);
    EXPECT_EQ(peak, 1.0f) << "4 × 0.5 full scale is limited";
    // Two loud tracks together stay within ±1 as well.
    auto two = soundMovie(nullptr, *folder_ + "/loud.wav");
    auto source = media::Movie::createWithFile(fnd::String(*folder_ + "/loud.wav"));
    // The same file twice, in phase, would sum to 0.9 + 0.9 = 1.8 without the limit.
    two->addTrack(*source->trackObjects().at(0));
    for (float s : mix(*two, 0, 0.5))
        ASSERT_LE(std::fabs(s), 1.0f);
}

TEST_F(Mixer, AVolumeChangeWhileMixingRampsWithinTenMilliseconds)
{
    fnd::Ref<media::Track> sound;
    auto movie = soundMovie(&sound);
    const auto unity = mix(*movie, 0, 0.2);
    // This mixer lives across the volume change. One made afterwards would start at the new gain
    // and show no ramp.
    media::TimelineMixer mixer(movie);
    std::vector<float> left(size_t(0.2 * kRate)), right(left.size());
    const size_t half = left.size() / 2;
    ASSERT_TRUE(mixer.render(left.data(), right.data(), int64_t(half)));
    sound->setVolume(0.5f);
    // Each half is 4800 frames, ten blocks of 480, so the fixed block size ends exactly at the end
    // of the buffers.
    for (size_t at = half; at < left.size(); at += 480)
        ASSERT_TRUE(mixer.render(left.data() + at, right.data() + at, 480));
    // No jump at the change: the first sample after it is still near unity.
    EXPECT_GT(rms(left, half, 48) / rms(unity, half, 48), 0.9);
    const size_t settled = half + media::TimelineMixer::kRampFrames;
    EXPECT_NEAR(rms(left, settled, 960) / rms(unity, settled, 960), 0.5, 0.005);
}

TEST_F(Mixer, PaddingOnlyLengthens)
{
    auto plain = soundMovie();
    auto padded = soundMovie();
    // The cast comes before the product because 6 × 10^11 units do not fit in 32 bits.
    mediatest::addPadding(*padded, int64_t(1000000000) * 600);
    media::TimelineMixer mixer(padded);
    EXPECT_EQ(mixer.lengthInFrames(), int64_t(1000000000) * kRate);
    // Exact equality: the spacer must not alter even one sample of the sound.
    EXPECT_EQ(mix(*plain, 0, 1), mix(*padded, 0, 1));
    // Far along the spacer: silence, mixed without reading anything.
    const auto far = mix(*padded, 999999990.0, 1);
    for (float s : far)
        ASSERT_EQ(s, 0.0f);
}

TEST_F(Mixer, EditsWhileMixingArePickedUp)
{
    auto movie = media::Movie::createEditable(600);
    auto source = media::Movie::createWithFile(fnd::String(tone()));
    // Built while the movie is still empty, so the track can be heard only if the mixer follows
    // later edits.
    media::TimelineMixer mixer(movie);
    std::atomic<bool> added { false };
    std::thread editor([&] {
        auto track = movie->addTrack(*source->trackObjects().at(0));
        for (int i = 0; i < 50; ++i)
            track->setVolume(i % 2 ? 0.5f : 1.0f);
        // The loop ends with i = 49, which sets 0.5, so the volume is put back to 1 explicitly.
        track->setVolume(1.0f);
        added = true;
    });
    std::vector<float> left(480), right(480);
    // Mix on while the other thread edits; once it is done, the track is heard.
    for (int block = 0; block < 1000 && !added; ++block)
        ASSERT_TRUE(mixer.render(left.data(), right.data(), 480));
    // After the join no edit is under way, so what follows no longer depends on timing.
    editor.join();
    // The loop may have mixed anything up to 1000 blocks, 10 s of the tone. Seeking to 1 s gives
    // the check a fixed place.
    mixer.seek(kRate);
    // Each block overwrites the one before, so only the tenth is measured, 90 ms after the seek
    // and past a gain ramp.
    for (int block = 0; block < 10; ++block)
        ASSERT_TRUE(mixer.render(left.data(), right.data(), 480));
    EXPECT_GT(rms(left, 0, left.size()), 0.1);
}

} // namespace
