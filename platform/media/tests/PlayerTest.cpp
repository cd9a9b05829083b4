// A playing movie's player driven without its reader thread: preroll mixes
// on the calling thread and real-time pulls never wait, so the order of an
// edit, a seek, the output's next pull and the next mix is the test's own
// (with a reader thread it is the scheduler's).

#include "platform/media/src/playback/Player.hpp"
#include "ToolFixtures.hpp"

#include "media/Movie.hpp"
#include "media/TimelineMixer.hpp"
#include "media/Track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

// Named, not anonymous: the test sources are built as one unit.
namespace playertest {

namespace fs = std::filesystem;
constexpr int kRate = media::TimelineMixer::kSampleRate;

double rms(const std::vector<float>& s, size_t from, size_t count)
{
    double sum = 0;
    for (size_t i = from; i < from + count; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(count));
}

} // namespace playertest

using namespace playertest;

TEST(Player, ASeekNotYetMixedJumpsItsGainsThoughTheOutputSawAnEditFirst)
{
    const fs::path folder = fs::temp_directory_path() / ("player-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string path = folder / "tone.wav";
    ASSERT_TRUE(mediatest::writeTone(path, 3.0, kRate, 1, 440.0, 0.5)) << "sox is needed";
    auto movie = media::Movie::createEditable(600);
    auto source = media::Movie::createWithFile(fnd::String(path));
    auto track = movie->addTrack(*source->trackObjects().at(0));
    track->setVolume(0.0f);

    // The counter the movie's edits bump, here bumped by the test with each edit.
    std::atomic<uint64_t> edits { 1 };
    media::detail::Player player(movie, edits, 0);
    player.preroll(); // mixed at volume 0: the mixer's gains stand at 0
    // The volume of the new place, then the seek to it; the output pulls
    // (and sees the edit) before anything was mixed from there.
    track->setVolume(1.0f);
    ++edits;
    player.seek(kRate);
    const int block = media::AudioOutput::kBlockFrames;
    std::vector<float> left(size_t(2 * block)), right(left.size());
    player.pull(left.data(), right.data(), block, true);
    player.preroll();
    player.pull(left.data(), right.data(), 2 * block, true);

    media::TimelineMixer offline(movie);
    offline.seek(kRate);
    std::vector<float> full(left.size()), unused(left.size());
    offline.render(full.data(), unused.data(), int64_t(full.size()));
    const size_t ramp = media::TimelineMixer::kRampFrames;
    ASSERT_GE(left.size(), 2 * ramp);
    EXPECT_NEAR(rms(left, 0, ramp) / rms(full, 0, ramp), 1.0, 0.02) << "at full volume at once, not ramped up from 0";
    EXPECT_NEAR(rms(left, ramp, ramp) / rms(full, ramp, ramp), 1.0, 0.02);
    fs::remove_all(folder);
}
