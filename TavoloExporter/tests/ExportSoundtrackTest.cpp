// The export soundtrack: tween volumes and time points of one track (the
// 1/300 s spread, points before 0, the first hold, the fade-out), the
// priorities of the top-level plugs, and the whole audio step mixed by the
// media library: a 440 Hz song with 2 s fades ducked to 0.25 from 4 to 6 s
// by a movie slide of a higher priority, within 1 dB in 100 ms windows,
// cut at the end and moved to a start time above 0; the export service
// giving the same envelopes as the in-process road, and the AAC of the
// final write decoded by the ffmpeg tool following them too.

#include "TavoloExporter/Source/Exporter/TEExportSoundtrackMovie.hpp"
#include "TavoloExporter/Source/Exporter/service/TEExportService.hpp"
#include "TavoloExporter/Source/Exporter/steps/TEExportSoundtrack.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/tests/TRSoundtrackTestSupport.hpp"

#include "fnd/Data.hpp"
#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/TimelineMixer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using te::VolumeStep;

te::Envelope env(float t0, float l0, float t1, float l1, float t2, float l2, float t3, float l3)
{
    return { t0, l0, t1, l1, t2, l2, t3, l3 };
}

class ExportSoundtrack : public trsoundtracktest::SoundtrackBuilder {
protected:
    static void SetUpTestSuite()
    {
        // An effect whose second input shows from 4 s for 2 s, written before the manager's first use.
        const auto resources = trsoundtracktest::fs::path(std::getenv("XDG_DATA_HOME")) / "WendlowSlideshow" / "Effects"
            / "DuckLater.tvlEffect" / "Contents" / "Resources";
        trsoundtracktest::fs::create_directories(resources);
        auto inputs = fnd::Array::create({ fnd::Value(fnd::Dictionary::create()),
            fnd::Value(fnd::Dictionary::create({ { fnd::String("showTimeScript"), fnd::String("[4, 2]") } })) });
        fnd::plist::writeFile((resources / "EffectDescription.plist").string(),
            fnd::Dictionary::create({ { fnd::String("imageInputInfo"), inputs } }), fnd::plist::Format::XML, false);
        fnd::plist::writeFile((resources / "LocalizedDescription.plist").string(),
            fnd::Dictionary::create({ { fnd::String("_LOCALIZABLE_"), fnd::Dictionary::create() } }), fnd::plist::Format::XML,
            false);
        std::ofstream(resources / "Main.qtz") << "";
        SoundtrackBuilder::SetUpTestSuite();
    }

    // The music plug (priority 0) with a 10 s song faded in and out over 2 s,
    // and a plug (priority `slidePriority`) whose movie slide ducks it to 0.25
    // from 4 to 6 s with 1 s ramps.
    void makeShow(int slidePriority)
    {
        const auto song = tone("song.wav", 12, 440);
        assets.stops[song] = 10;
        auto music = plugWithSongs({ song }, 10, 1, "music");
        music->setAudioPriority(0);
        effect->audioPlaylist()->setFadeInDuration(2);
        effect->audioPlaylist()->setFadeOutDuration(2);
        const auto silent = (folder / "silent.mkv").string();
        ASSERT_EQ(lumtest::runSilently({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "anullsrc=r=48000:cl=stereo", "-f", "lavfi", "-i", "color=size=64x48:rate=10", "-t", "8", "-c:v",
                      "mpeg4", silent }),
            0);
        auto slides = plugWithSongs({}, 10, 1, "slides");
        slides->setAudioPriority(slidePriority);
        montage->lock();
        effect->setEffectID(fnd::String("DuckLater"));
        const auto added = effect->addSlidesForAssets({ montage->videoAssetForFileAtPath(fnd::String((folder / "still.jpg").string())),
            montage->videoAssetForFileAtPath(fnd::String(silent)) });
        added.at(1)->setAudioDuckLevel(0.25f);
        added.at(1)->setAudioDuckInDuration(1);
        added.at(1)->setAudioDuckOutDuration(1);
        montage->unlock();
    }

    std::shared_ptr<MediaManagementProtocol> delegate()
    {
        return std::shared_ptr<MediaManagementProtocol>(&assets, [](MediaManagementProtocol*) { });
    }

    // The left channel of `movie` mixed for `seconds`, as RMS per 100 ms window.
    static std::vector<double> windows(const fnd::Ref<media::Movie>& movie, double seconds)
    {
        media::TimelineMixer mixer(movie);
        const auto frames = int64_t(seconds * media::TimelineMixer::kSampleRate);
        std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
        EXPECT_TRUE(mixer.render(left.data(), right.data(), frames));
        const int window = media::TimelineMixer::kSampleRate / 10;
        std::vector<double> out;
        for (int64_t first = 0; first + window <= frames; first += window) {
            double sum = 0;
            for (int64_t i = first; i < first + window; ++i)
                sum += double(left[size_t(i)]) * left[size_t(i)];
            out.push_back(std::sqrt(sum / window));
        }
        return out;
    }
};

double decibels(double ratio) { return 20 * std::log10(std::max(ratio, 1e-9)); }

// The expected gain of the song at show time t.
double songGain(double t)
{
    const double fade = t < 2 ? t / 2 : t < 8 ? 1 : std::max(0.0, (10 - t) / 2);
    const double duck = t < 3 ? 1 : t < 4 ? 1 - 0.75 * (t - 3) : t < 6 ? 0.25 : t < 7 ? 0.25 + 0.75 * (t - 6) : 1;
    return fade * duck;
}

// Every window within 1 dB of the gain anywhere within 25 ms of it.
void expectFollows(const std::vector<double>& rms, double reference, double offset, double (*gain)(double))
{
    int checked = 0;
    for (size_t w = 0; w < rms.size(); ++w) {
        const double start = double(w) * 0.1 + offset;
        double low = 1e9, high = -1e9;
        for (double shift = -0.025; shift <= 0.0251; shift += 0.005) {
            double sum = 0;
            for (int i = 0; i < 100; ++i) {
                const double g = gain(start + shift + (i + 0.5) * 0.001);
                sum += g * g;
            }
            const double expected = decibels(std::sqrt(sum / 100) * 255.0 / 256.0);
            low = std::min(low, expected);
            high = std::max(high, expected);
        }
        if (high < -30)
            continue;
        EXPECT_GE(decibels(rms[w] / reference), low - 1.0) << "at " << start << " s";
        EXPECT_LE(decibels(rms[w] / reference), high + 1.0) << "at " << start << " s";
        ++checked;
    }
    EXPECT_GT(checked, int(rms.size()) / 2);
}

} // namespace

TEST(ExportSoundtrackSteps, VolumesAndTimePoints)
{
    EXPECT_EQ(te::tweenVolume(1.0), 255);
    EXPECT_EQ(te::tweenVolume(0.5), 127);
    EXPECT_EQ(te::tweenVolume(2.0), 255);
    EXPECT_EQ(te::tweenVolume(-1), 0);

    // No envelope: a fade-out of 0 adds only d; one of 1 s adds d − 1 and d.
    EXPECT_EQ(te::volumeSteps(std::nullopt, {}, 10, 0), (std::vector<VolumeStep> { { 255, 255, 6000 } }));
    EXPECT_EQ(te::volumeSteps(std::nullopt, {}, 10, 1),
        (std::vector<VolumeStep> { { 255, 255, 5400 }, { 255, 0, 600 } }));

    // A first point above 0 holds its volume from 0.
    EXPECT_EQ(te::volumeSteps(env(2, 0, 4, 1, 6, 1, 8, 0), {}, 10, 0),
        (std::vector<VolumeStep> { { 0, 0, 1200 }, { 0, 255, 1200 }, { 255, 255, 1200 }, { 255, 0, 1200 }, { 0, 0, 1200 } }));

    // End points within 1/300 s move to 1/300 s after the point before; such a T2 drops.
    const auto spread = te::volumeSteps(env(1, 0, 1.001f, 1, 1.002f, 1, 1.003f, 0), {}, 2, 0);
    ASSERT_EQ(spread.size(), 4u);
    EXPECT_EQ(spread[0], (VolumeStep { 0, 0, 600 }));
    // 1/300 s is two units, less the single-precision rounding of the points.
    for (size_t i : { 1, 2 }) {
        EXPECT_GE(spread[i].duration, 1);
        EXPECT_LE(spread[i].duration, 2);
    }
    EXPECT_EQ(spread[3].from, 0);

    // Points before 0 give no sample; a point at 0 starts with a ramp from it.
    const auto ducked = te::volumeSteps(std::nullopt, { { env(-1, 1, 0, 0.25f, 2, 0.25f, 3, 1) } }, 4, 0);
    EXPECT_EQ(ducked, (std::vector<VolumeStep> { { 63, 63, 1200 }, { 63, 255, 600 }, { 255, 255, 600 } }));
    // The lowest of a group's envelopes counts; groups multiply.
    const auto two = te::volumeSteps(std::nullopt,
        { { env(0, 0.5f, 1, 0.5f, 2, 0.5f, 3, 1), env(0, 1, 1, 1, 2, 1, 3, 1) }, { env(0, 0.5f, 1, 0.5f, 2, 0.5f, 3, 1) } }, 4, 0);
    ASSERT_FALSE(two.empty());
    EXPECT_EQ(two[0].from, 63);
    // A point past d ends the walk.
    EXPECT_EQ(te::volumeSteps(env(0, 1, 1, 1, 20, 1, 30, 0), {}, 5, 0).back().duration, 3000 - 600);
}

TEST_F(ExportSoundtrack, UnderTheSwitchBackgroundAudioIsTheOnlyLowPriority)
{
    plugWithSongs({}, 5, 1, "backgroundAudio");
    plugWithSongs({}, 5, 1, "main");
    plugWithSongs({}, 5, 1, "titles");
    gAutomaticFadeOutAndDucking = true;
    const auto infos = TELayOutSoundtrack(*montage, *movie, 5, &assets);
    const auto priority = [&](const char* id) {
        return infos.ducking->objectForKey(fnd::Value(id)).asDictionary()->objectForKey(fnd::Value("audioPriority")).integerValue();
    };
    EXPECT_EQ(priority("backgroundAudio"), 0);
    EXPECT_EQ(priority("main"), 1);
    EXPECT_EQ(priority("titles"), 1);
    EXPECT_EQ(TEExportFadeOutDuration(*montage), 1.0);
    gAutomaticFadeOutAndDucking = false;
    montage->setAudioFadeOutDuration(3);
    EXPECT_EQ(TEExportFadeOutDuration(*montage), 3.0);
}

TEST_F(ExportSoundtrack, ASongWithFadesDuckedByAMovieSlide)
{
    makeShow(1);
    auto soundtrack = TEAudioMovieForExport(montage.get(), 0, 10, delegate());
    ASSERT_TRUE(soundtrack);
    EXPECT_LE(soundtrack->duration().seconds(), 10.0 + 1e-3);
    const auto rms = windows(soundtrack, 10);
    const double reference = rms.at(75) / songGain(7.55); // a window at full volume
    ASSERT_GT(reference, 0.01);
    expectFollows(rms, reference, 0, songGain);
    EXPECT_NEAR(decibels(rms.at(50) / reference), decibels(0.25), 1.0);
}

TEST_F(ExportSoundtrack, EqualPrioritiesNeverDuck)
{
    makeShow(0);
    auto soundtrack = TEAudioMovieForExport(montage.get(), 0, 10, delegate());
    const auto rms = windows(soundtrack, 10);
    EXPECT_NEAR(decibels(rms.at(50) / rms.at(75)), 0.0, 0.5);
}

TEST_F(ExportSoundtrack, AStartTimeMovesTheSoundToTheFirstFrame)
{
    makeShow(1);
    // From 3 s for 5 s: the movie starts with the duck-in and lasts 5 s.
    auto soundtrack = TEAudioMovieForExport(montage.get(), 3, 5, delegate());
    ASSERT_TRUE(soundtrack);
    EXPECT_NEAR(soundtrack->duration().seconds(), 5.0, 0.01);
    const auto rms = windows(soundtrack, 5);
    const double reference = rms.at(45) / songGain(7.55);
    expectFollows(rms, reference, 3, songGain);
}

// A top-level plug that starts later in the show starts its sound there:
// silence before its start, the song from it on.
TEST_F(ExportSoundtrack, ATopLevelPlugSoundsFromItsOwnStart)
{
    const auto song = tone("late.wav", 8, 440);
    assets.stops[song] = 6;
    auto late = plugWithSongs({ song }, 6, 1, "late");
    montage->lock();
    late->setTimeIn(3);
    montage->rootPlug()->setMainDuration(9);
    montage->unlock();
    auto soundtrack = TEAudioMovieForExport(montage.get(), 0, 9, delegate());
    ASSERT_TRUE(soundtrack);
    const auto rms = windows(soundtrack, 9);
    ASSERT_EQ(rms.size(), 90u);
    const double playing = rms.at(60);
    ASSERT_GT(playing, 0.01);
    for (size_t w : { 5, 15, 25 })
        EXPECT_LT(rms.at(w), playing * 0.01) << "window at " << double(w) / 10 << " s";
    for (size_t w : { 32, 45, 80 })
        EXPECT_GT(rms.at(w), playing * 0.5) << "window at " << double(w) / 10 << " s";
}

// The export service applies the same fades and ducking as the in-process
// road: the two soundtracks mix to the same levels, window by window.
TEST_F(ExportSoundtrack, BothRoadsGiveTheSameEnvelopes)
{
    ::unsetenv("TE_EXPORT_SERVICE");
    auto service = TEExportService::shared();
    ASSERT_TRUE(service) << "the export service did not start";
    makeShow(1);
    const auto local = TEAudioMovieForExport(montage.get(), 0, 10, delegate());
    std::string privateFolder = (folder / "run-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(privateFolder.data()));
    bool usedService = false;
    const auto served = TEAudioMovieForExportThroughService(
        montage.get(), 0, 10, delegate(), *service, fnd::String(privateFolder), &usedService);
    ASSERT_TRUE(local && served);
    EXPECT_TRUE(usedService);
    const auto a = windows(local, 10), b = windows(served, 10);
    ASSERT_EQ(a.size(), b.size());
    for (size_t w = 0; w < a.size(); ++w)
        if (a[w] > 1e-3)
            EXPECT_NEAR(decibels(b[w] / a[w]), 0.0, 0.1) << "window " << w;
}

// The soundtrack through the final write: the AAC the export writes, decoded
// by the ffmpeg tool, follows the same envelope within 1 dB.
TEST_F(ExportSoundtrack, TheWrittenAACFollowsTheEnvelope)
{
    makeShow(1);
    auto soundtrack = TEAudioMovieForExport(montage.get(), 0, 10, delegate());
    ASSERT_TRUE(soundtrack);
    const std::string out = (folder / "sound.mp4").string();
    auto attributes = fnd::Dictionary::create({ { fnd::Value(media::QTMovieExport), fnd::Value(true) },
        { fnd::Value(media::QTMovieExportType), fnd::Value(int64_t(media::kExportTypeMPEG4)) } });
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(soundtrack->writeToFile(fnd::String(out), attributes.get(), &error))
        << (error ? error->description().utf8() : "");
    const std::string raw = (folder / "sound.f32").string();
    ASSERT_EQ(lumtest::runSilently({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", out, "-af", "pan=mono|c0=c0", "-ar",
                  "48000", "-f", "f32le", raw }),
        0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> left(bytes.size() / sizeof(float));
    std::memcpy(left.data(), bytes.data(), left.size() * sizeof(float));
    ASSERT_GE(left.size(), size_t(48000) * 99 / 10);
    std::vector<double> rms;
    for (size_t first = 0; first + 4800 <= left.size() && rms.size() < 100; first += 4800) {
        double sum = 0;
        for (size_t i = first; i < first + 4800; ++i)
            sum += double(left[i]) * left[i];
        rms.push_back(std::sqrt(sum / 4800));
    }
    const double reference = rms.at(75) / songGain(7.55);
    ASSERT_GT(reference, 0.01);
    expectFollows(rms, reference, 0, songGain);
    EXPECT_NEAR(decibels(rms.at(50) / reference), decibels(0.25), 1.0);
}
