// End to end offline: a montage laid out by the export builder, its
// envelopes turned into volume tween tracks, mixed by the media library's
// timeline mixer; the loudness in 50 ms windows follows the envelopes.

#include "TavoloRenderer/Source/engine/soundtrack/TRFadeAndDuck.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/tests/TRSoundtrackTestSupport.hpp"

#include "media/TimelineMixer.hpp"

#include <numeric>

namespace {

using trsoundtracktest::SoundtrackBuilder;
using SoundtrackMix = SoundtrackBuilder;

fnd::Ref<fnd::Dictionary> fadingGroup(const TRSoundtrackBuild& build)
{
    auto tracks = fnd::Dictionary::createMutable();
    for (const auto& [name, envelope] : build.fadingTimVols) {
        const auto bytes = envelope.bytes();
        tracks->setObject(fnd::Value(fnd::Data::create(bytes.data(), bytes.size())), fnd::Value(fnd::String(name)));
    }
    return tracks;
}

fnd::Ref<fnd::Dictionary> duckingInfo(const TRSoundtrackBuild& build, int priority)
{
    auto list = fnd::Array::createMutable();
    for (const auto& envelope : build.duckingTimVols) {
        const auto bytes = envelope.bytes();
        list->addObject(fnd::Value(fnd::Data::create(bytes.data(), bytes.size())));
    }
    return fnd::Dictionary::create({ { fnd::String(kTRAudioPriorityKey), fnd::Value(priority) },
        { fnd::String(kTRDuckingTimVolsKey), fnd::Value(list) } });
}

double decibels(double ratio)
{
    return 20 * std::log10(std::max(ratio, 1e-9));
}

} // namespace

TEST_F(SoundtrackMix, MixedLoudnessFollowsFadesAndDucking)
{
    const auto music = tone("music.wav", 12, 440);
    const auto silent = (folder / "silent.mkv").string();
    ASSERT_EQ(lumtest::runSilently({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "anullsrc=r=48000:cl=stereo", "-f", "lavfi", "-i", "color=size=64x48:rate=10", "-t", "8", "-c:v",
                  "mpeg4", silent }),
        0);
    assets.stops[music] = 12;
    // The music: no fade-in, a 2 s fade-out at the end of its 12 s plug.
    auto background = plugWithSongs({ music }, 12, 1, "backgroundAudio");
    effect->audioPlaylist()->setFadeOutDuration(2);
    // A silent movie slide shown from 1 s for 4 s ducks it to 0.25 with 1 s ramps.
    auto foreground = plugWithSongs({}, 12, 1, "main");
    montage->lock();
    effect->addSlidesForAssets({ montage->videoAssetForFileAtPath(fnd::String((folder / "still.jpg").string())),
        montage->videoAssetForFileAtPath(fnd::String(silent)) });
    montage->unlock();
    gAutomaticFadeOutAndDucking = true;

    TRSoundtrackBuild musicBuild, slideBuild;
    TRRendererAudioSupport::_addAudioPlaylistsFromPlug(
        *background, *movie, 0, 12, fnd::String("backgroundAudio"), true, musicBuild, &assets);
    TRRendererAudioSupport::_addAudioPlaylistsFromPlug(
        *foreground, *movie, 0, 12, fnd::String("main"), true, slideBuild, &assets);
    ASSERT_EQ(slideBuild.duckingTimVols.size(), 1u);
    auto fading = fnd::Dictionary::create({ { fnd::String("backgroundAudio"), fadingGroup(musicBuild) },
        { fnd::String("main"), fadingGroup(slideBuild) } });
    auto ducking = fnd::Dictionary::create({ { fnd::String("backgroundAudio"), duckingInfo(musicBuild, 0) },
        { fnd::String("main"), duckingInfo(slideBuild, 1) } });
    ApplyFadingAndDuckingToMovie(movie.get(), 12, 0, 1.0f, fading.get(), ducking.get());

    media::TimelineMixer mixer(movie);
    const int64_t frames = 12 * media::TimelineMixer::kSampleRate;
    std::vector<float> left(frames), right(frames);
    ASSERT_TRUE(mixer.render(left.data(), right.data(), frames));

    const auto& fade = musicBuild.fadingTimVols.begin()->second;
    const auto& duck = slideBuild.duckingTimVols[0];
    auto gain = [&](double t) { return fade.valueAt(t) * duck.valueAt(t); };
    const int window = media::TimelineMixer::kSampleRate / 20; // 50 ms
    auto rms = [&](int64_t first) {
        double sum = 0;
        for (int64_t i = first; i < first + window; ++i)
            sum += double(left[i]) * left[i];
        return std::sqrt(sum / window);
    };
    // The sine's own level, from a window at full volume (8 s).
    const double reference = rms(8 * media::TimelineMixer::kSampleRate);
    ASSERT_GT(reference, 0.01);
    auto expectedRms = [&](double start) { // the gain's RMS over the window
        double sum = 0;
        for (int i = 0; i < 50; ++i) {
            const double g = gain(start + (i + 0.5) * 0.001);
            sum += g * g;
        }
        return std::sqrt(sum / 50);
    };
    int checked = 0;
    for (int64_t first = 0; first + window <= frames; first += window) {
        const double start = double(first) / media::TimelineMixer::kSampleRate;
        const double measured = decibels(rms(first) / reference);
        // Within 0.5 dB of the envelope anywhere within 25 ms of the window.
        double low = 1e9, high = -1e9;
        for (double shift = -0.025; shift <= 0.0251; shift += 0.005) {
            const double expected = decibels(expectedRms(start + shift) * 255.0 / 256.0);
            low = std::min(low, expected);
            high = std::max(high, expected);
        }
        if (high < -40)
            continue; // silence at the very end
        EXPECT_GE(measured, low - 0.5) << "at " << start << " s";
        EXPECT_LE(measured, high + 0.5) << "at " << start << " s";
        ++checked;
    }
    EXPECT_GT(checked, 200);
    EXPECT_NEAR(decibels(rms(3 * media::TimelineMixer::kSampleRate) / reference), decibels(0.25), 0.5);
}
