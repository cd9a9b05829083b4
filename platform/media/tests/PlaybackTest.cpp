// Playback into the capture sink (and the null sink under a manual clock):
// the tone × volume, a volume change heard within 10 ms, seeks, a looping
// movie wrapping with no gap, the rate, and the sound device falling back.

#include "ToolFixtures.hpp"
#include "TweenFixtures.hpp"

#include "media/AudioOutput.hpp"
#include "media/Movie.hpp"
#include "media/TimelineMixer.hpp"

#include "testing/Eventually.hpp"
#include "fnd/Clock.hpp"
#include "fnd/Log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
// Written files, sink pulls and offline mixes all count frames at this rate, so frame i of one
// buffer compares directly with frame i of another. At movie scale 600 one time unit is 80 frames.
constexpr int kRate = 48000;

// Each test puts the sound of a tone file into an editable movie, attaches the movie to an
// AudioOutput over a chosen sink, and checks what comes out. With the capture sink, playback
// advances by the frames the test pulls, and the left channel is compared with the same movie
// mixed offline by a TimelineMixer. With the null sink it advances with a manual clock. The tone
// files are made once for the suite in a static folder, so tests must not change them.
class Playback : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps two runs on one machine out of each other's folder.
        folder_ = new std::string(fs::temp_directory_path() / ("playback-" + std::to_string(::getpid())));
        fs::create_directories(*folder_);
        ASSERT_TRUE(mediatest::writeTone(*folder_ + "/tone.wav", 3.0, kRate, 1, 440.0, 0.5)) << "sox is needed";
        ASSERT_TRUE(mediatest::writeTone(*folder_ + "/short.wav", 0.5, kRate, 1, 440.0, 0.5));
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(*folder_);
        delete folder_;
    }

    // `track`, when given, receives the track added to the returned movie, not the source file's
    // own, so a volume set on it is heard in that movie.
    static fnd::Ref<media::Movie> toneMovie(const std::string& name, fnd::Ref<media::Track>* track = nullptr)
    {
        auto movie = media::Movie::createEditable(600);
        auto source = media::Movie::createWithFile(fnd::String(*folder_ + "/" + name));
        auto t = movie->addTrack(*source->trackObjects().at(0));
        if (track)
            *track = t;
        return movie;
    }

    // The movie's left channel mixed offline from `from` for `frames`.
    static std::vector<float> offline(media::Movie& movie, int64_t from, int64_t frames)
    {
        // A new mixer for each call takes the movie's volumes and links as they stand at that
        // moment, so whether a test calls this before or after an edit decides what it compares
        // with.
        media::TimelineMixer mixer(fnd::Ref<media::Movie>::retain(&movie));
        mixer.seek(from);
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        mixer.render(l.data(), r.data(), frames);
        return l;
    }

    static std::vector<float> leftOf(const std::vector<float>& interleaved)
    {
        std::vector<float> out(interleaved.size() / 2);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = interleaved[i * 2];
        return out;
    }

    // There is no bounds check: from + count must not pass the end of `s`, and count must not be
    // 0.
    static double rms(const std::vector<float>& s, size_t from, size_t count)
    {
        double sum = 0;
        for (size_t i = from; i < from + count; ++i)
            sum += double(s[i]) * s[i];
        return std::sqrt(sum / double(count));
    }

    static std::string* folder_;
};
std::string* Playback::folder_ = nullptr;

TEST_F(Playback, OneSecondIsTheToneTimesTheVolumeAndAChangeIsHeardWithinTenMilliseconds)
{
    auto sink = std::make_unique<media::CaptureSink>();
    // The reference is taken before the sink is moved into the output. Moving the pointer leaves
    // the object where it is, so `capture` stays good while the output holds the sink.
    media::CaptureSink& capture = *sink;
    media::AudioOutput output(std::move(sink));
    fnd::Ref<media::Track> track;
    auto movie = toneMovie("tone.wav", &track);
    movie->setVolume(0.8f);
    const auto expected = offline(*movie, 0, kRate);
    movie->setAudioOutput(&output);
    EXPECT_EQ(movie->rate(), 0.0f);
    movie->play();
    EXPECT_EQ(movie->rate(), 1.0f);
    const auto played = leftOf(capture.pull(kRate));
    ASSERT_EQ(played.size(), size_t(kRate));
    double worst = 0;
    for (size_t i = 0; i < played.size(); ++i)
        worst = std::max(worst, double(std::fabs(played[i] - expected[i])));
    EXPECT_LT(worst, 1e-5);
    // 48000 frames pulled are 1 s, which is 600 units at scale 600.
    EXPECT_EQ(movie->currentTime(), media::makeMovieTime(600, 600));
    // Half the track's volume: half the level 10 ms on.
    track->setVolume(0.5f);
    // 4800 frames are 100 ms. The level check below starts at frame 480, past the 10-ms ramp, and
    // covers 3840 frames.
    const auto after = leftOf(capture.pull(kRate / 10));
    const auto unity = offline(*movie, kRate, kRate / 10); // now at 0.5 × 0.8
    EXPECT_NEAR(rms(after, 480, 3840) / rms(unity, 480, 3840), 1.0, 0.01);
    // Dividing by 0.5 undoes the track volume and gives the old level, so the bound is 0.9 × 0.8 =
    // 0.72 of it. A jump would give 0.5, while a linear 10-ms ramp still averages about 0.975 over
    // the first 48 frames.
    EXPECT_GT(rms(after, 0, 48), 0.9 * 0.8 * rms(unity, 0, 48) / 0.5) << "ramped, not jumped";
    movie->stop();
    EXPECT_EQ(movie->rate(), 0.0f) << "exactly 0 when stopped";
}

TEST_F(Playback, SeeksMoveTheTimeAtOnceAndALoopWrapsWithNoGap)
{
    auto sink = std::make_unique<media::CaptureSink>();
    media::CaptureSink& capture = *sink;
    media::AudioOutput output(std::move(sink));
    auto movie = toneMovie("short.wav");
    movie->setLoops(true);
    movie->setAudioOutput(&output);
    const int64_t length = kRate / 2;
    const auto once = offline(*movie, 0, length);
    movie->preroll(media::makeMovieTime(0, 600));
    movie->play();
    // 57600 frames are 2.4 loops of 24000, so two wraps are crossed. The half second holds 220
    // whole cycles of 440 Hz, so the tone itself joins smoothly there.
    const auto played = leftOf(capture.pull(kRate * 6 / 5));
    double worst = 0;
    for (size_t i = 0; i < played.size(); ++i)
        worst = std::max(worst, double(std::fabs(played[i] - once[i % size_t(length)])));
    EXPECT_LT(worst, 1e-4) << "phase kept across the wraps";
    EXPECT_EQ(movie->rate(), 1.0f) << "a looping movie plays on";
    movie->setCurrentTime(media::makeMovieTime(150, 600));
    EXPECT_EQ(movie->currentTime(), media::makeMovieTime(150, 600)) << "at once";
    const auto fromSeek = leftOf(capture.pull(4800));
    // Time 150 of 600 is 0.25 s, frame 12000, so frame 100 after the seek must match frame 12100
    // of the single pass.
    EXPECT_LT(std::fabs(fromSeek[100] - once[size_t(kRate / 4 + 100)]), 1e-5);
    movie->stop();
    // A movie that does not loop ends at its end.
    auto plain = toneMovie("short.wav");
    plain->setAudioOutput(&output);
    plain->play();
    // One second is pulled from a half-second movie, so playback runs into the end, and the time
    // below rests at 300, not 600.
    capture.pull(kRate);
    EXPECT_EQ(plain->rate(), 0.0f);
    EXPECT_EQ(plain->currentTime(), media::makeMovieTime(300, 600));
    plain->stop();
}

TEST_F(Playback, ALoopingMovieRestartsItsTweenRampAtEachWrap)
{
    auto sink = std::make_unique<media::CaptureSink>();
    media::CaptureSink& capture = *sink;
    media::AudioOutput output(std::move(sink));
    fnd::Ref<media::Track> track;
    auto movie = toneMovie("short.wav", &track);
    // 0 → 256 over the movie's half second, then the wrap.
    auto tween = mediatest::addTweenTrack(*movie, { { 0, 256, 0, 300, 300 } });
    ASSERT_EQ(mediatest::linkVolumeTween(*track, *tween), 0);
    movie->setLoops(true);
    movie->setAudioOutput(&output);
    const int64_t length = kRate / 2;
    // Mixed after the link is made, so the reference already carries the rise from silence.
    const auto once = offline(*movie, 0, length);
    movie->play();
    // 60000 frames are two and a half loops, with wraps at frames 24000 and 48000.
    const auto played = leftOf(capture.pull(length * 5 / 2));
    movie->stop();
    ASSERT_EQ(played.size(), size_t(length * 5 / 2));
    // Each loop rises again from silence; the jump down at the wrap is a 10-ms ramp.
    const size_t ramp = kRate / 100;
    for (size_t i = 0; i < played.size(); ++i) {
        const size_t inLoop = i % size_t(length);
        // Only later loops skip their first 480 frames. The first loop has no wrap before it and
        // is compared from frame 0.
        if (i >= size_t(length) && inLoop < ramp)
            continue;
        ASSERT_NEAR(played[i], once[inLoop], 1e-4) << "frame " << i;
    }
    // From 10 to 20 ms into the loop the tween gain is 0.02 to 0.04, against nearly 1 in the last
    // 10 ms before the wrap, a ratio of about 0.03.
    EXPECT_LT(rms(played, size_t(length) + ramp, 480), 0.05 * rms(played, size_t(length) - 480, 480)) << "quiet again after the wrap";
}

TEST_F(Playback, TheNullSinkFollowsAManualClock)
{
    // Declared before the output, so it is destroyed after it.
    fnd::ManualClock clock;
    media::AudioOutput output(std::make_unique<media::NullSink>());
    auto movie = toneMovie("tone.wav");
    movie->setAudioOutput(&output);
    movie->play();
    clock.advance(1.0);
    // The time is polled because advancing the clock does not by itself show that the sink has
    // caught up. One second is 600 units.
    EXPECT_TRUE(lumtest::eventually([&] { return movie->currentTime() == media::makeMovieTime(600, 600); }));
    clock.advance(0.5);
    EXPECT_TRUE(lumtest::eventually([&] { return movie->currentTime() == media::makeMovieTime(900, 600); }));
    movie->stop();
}

TEST_F(Playback, TheSoundDeviceThatDoesNotOpenFallsBackToTheNullSinkWithOneLogLine)
{
    // No configuration: the device cannot open on any machine.
    ::setenv("ALSA_CONFIG_PATH", (*folder_ + "/no-such-alsa.conf").c_str(), 1);
    int lines = 0;
    // The lambda counts into a local by reference, so the previous log sink must be put back
    // before the test returns.
    auto previous = fnd::setLogSinkForTesting([&](std::string_view) { ++lines; });
    {
        // The inner scope destroys the output before the log sink is restored, so a line logged
        // while closing would be counted too.
        media::AudioOutput output(media::makeAlsaSink());
        EXPECT_TRUE(output.fellBack());
    }
    fnd::setLogSinkForTesting(previous);
    EXPECT_EQ(lines, 1);
    // The process's shared output chosen by MEDIA_AUDIO_SINK, in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code carries both results: 0 only if the output fell back and exactly one line was
    // logged. _Exit ends the child without running static destructors.
    EXPECT_EXIT(
        {
            ::setenv("MEDIA_AUDIO_SINK", "alsa", 1);
            int logged = 0;
            fnd::setLogSinkForTesting([&](std::string_view) { ++logged; });
            const bool fell = media::AudioOutput::shared().fellBack();
            std::_Exit(fell && logged == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
