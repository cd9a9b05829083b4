#pragma once
// The soundtrack tests' fixture: a montage with one top-level plug over an
// effect of two image inputs (the second with a show-time script of 1 s for
// 4 s), sound files made with ffmpeg at test time, an asset delegate and an
// editable movie to lay onto.

#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRLegacySoundtrack.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRPlaybackLayout.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRRendererAudioSupport.hpp"
#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"
#include "TavoloRenderer/Source/descriptions/TREffectManager.hpp"
#include "media/AtomContainer.hpp"
#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/PropertyList.hpp"
#include "testing/LogCapture.hpp"
#include "testing/SilentProcess.hpp"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

namespace trsoundtracktest {

namespace fs = std::filesystem;

/// Answers movie questions for the test's files: every ".mkv" is a movie;
/// start 0 and the stop the test set (10 s by default).
class TestAssets final : public MediaManagementProtocol {
public:
    bool isSupportedMovie(fnd::Object* asset) override
    {
        auto path = MediaWorkingPathOfAsset(asset);
        return path && path->hasSuffix(fnd::String(".mkv"));
    }
    fnd::Size resolutionForAsset(fnd::Object*) override { return {}; }
    double startTimeForAsset(fnd::Object*) override { return 0; }
    double stopTimeForAsset(fnd::Object* asset) override
    {
        auto path = MediaWorkingPathOfAsset(asset);
        auto it = path ? stops.find(path->str()) : stops.end();
        return it == stops.end() ? 10.0 : it->second;
    }
    fnd::Value attributeForAssetForKey(fnd::Object*, const fnd::String&) override { return {}; }
    std::map<std::string, double> stops;
};

struct PlacedTrack {
    std::string name;
    double start = 0, length = 0;
    bool preload = false;
};

class SoundtrackBuilder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One effect of two image inputs, the second with a show-time script
        // (from 1 s for 4 s); written before the shared manager's first use.
        const fs::path resources = fs::path(std::getenv("XDG_DATA_HOME")) / "WendlowSlideshow" / "Effects"
            / "TwoUp.tvlEffect" / "Contents" / "Resources";
        fs::create_directories(resources);
        auto inputs = fnd::Array::create({ fnd::Value(fnd::Dictionary::create()),
            fnd::Value(fnd::Dictionary::create({ { fnd::String("showTimeScript"), fnd::String("[1, 4]") } })) });
        fnd::plist::writeFile((resources / "EffectDescription.plist").string(),
            fnd::Dictionary::create({ { fnd::String("imageInputInfo"), inputs } }), fnd::plist::Format::XML, false);
        fnd::plist::writeFile((resources / "LocalizedDescription.plist").string(),
            fnd::Dictionary::create({ { fnd::String("_LOCALIZABLE_"), fnd::Dictionary::create() } }),
            fnd::plist::Format::XML, false);
        fs::create_directories(resources / ".." / "Resources");
        std::ofstream(resources / "Main.qtz") << "";
        ASSERT_TRUE(TREffectManager::sharedManager().imageInputInfosForEffectID(fnd::String("TwoUp")));
    }

    void SetUp() override
    {
        folder = fs::path(std::getenv("TMPDIR")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder);
        gAutomaticFadeOutAndDucking = false;
        movie = media::Movie::createEditable();
    }
    void TearDown() override
    {
        gAutomaticFadeOutAndDucking = false;
        montage->demolish();
    }

    /// A sine of `seconds` at `frequency` Hz; with `asMovie` a Matroska file
    /// with a picture track too.
    std::string tone(const std::string& name, double seconds, int frequency = 440, bool asMovie = false)
    {
        const auto path = (folder / name).string();
        std::vector<std::string> argv { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=" + std::to_string(seconds) };
        if (asMovie)
            argv.insert(argv.end(), { "-f", "lavfi", "-i", "color=size=64x48:rate=10:duration=" + std::to_string(seconds),
                                        "-c:v", "mpeg4" });
        argv.insert(argv.end(), { "-ac", "2", path });
        EXPECT_EQ(lumtest::runSilently(argv), 0) << "ffmpeg could not make " << path;
        return path;
    }

    /// A movie of `seconds` with a picture and no sound at all.
    std::string silentMovie(const std::string& name, double seconds)
    {
        const auto path = (folder / name).string();
        EXPECT_EQ(lumtest::runSilently({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "color=size=64x48:rate=10:duration=" + std::to_string(seconds), "-c:v", "mpeg4", "-an", path }),
            0)
            << "ffmpeg could not make " << path;
        return path;
    }

    /// A top-level plug of `seconds` over an effect whose two slides are
    /// `first` and `second`, each ducking at 0.4.
    fnd::Ref<TCPlugParallel> plugWithDuckingSlides(const std::string& first, const std::string& second, double seconds)
    {
        auto plug = plugWithSongs({}, seconds);
        montage->lock();
        auto slides = effect->addSlidesForAssets({ montage->videoAssetForFileAtPath(fnd::String(first)),
            montage->videoAssetForFileAtPath(fnd::String(second)) });
        for (const auto& slide : slides)
            slide->setAudioDuckLevel(0.4f);
        montage->unlock();
        return plug;
    }

    /// A movie of `seconds` with a picture and a sine at `frequency` (its
    /// sound in FLAC, so that the level is the tone's own).
    std::string movieWithTone(const std::string& name, double seconds, int frequency)
    {
        const auto path = (folder / name).string();
        EXPECT_EQ(lumtest::runSilently({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration="
                          + std::to_string(seconds),
                      "-f", "lavfi", "-i", "color=size=64x48:rate=10:duration=" + std::to_string(seconds), "-c:v",
                      "mpeg4", "-c:a", "flac", "-ac", "2", path }),
            0)
            << "ffmpeg could not make " << path;
        return path;
    }

    /// A top-level plug of an effect container with a playlist of `songs`.
    fnd::Ref<TCPlugParallel> plugWithSongs(
        const std::vector<std::string>& songs, double fullDuration, double loops = 1, const char* plugID = "main")
    {
        montage->lock();
        effect = montage->createEffectContainer();
        effect->setEffectID(fnd::String("TwoUp"));
        auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
        auto plug = top->setPlugForContainer(effect, fnd::String(plugID));
        plug->setMainDuration(fullDuration);
        plug->setNumberOfLoops(loops);
        auto root = montage->rootPlug();
        root->setMainDuration(std::max(root->mainDuration(), fullDuration));
        if (!songs.empty()) {
            auto playlist = effect->audioPlaylistCreateIfNeeded();
            for (const auto& song : songs)
                playlist->addSongForAsset(montage->audioAssetForFileAtPath(fnd::String(song)));
        }
        montage->unlock();
        return plug;
    }

    void build(TCPlug& plug, double end, bool forExport)
    {
        TRRendererAudioSupport::_addAudioPlaylistsFromPlug(
            plug, *movie, 0.0, end, fnd::String("main"), forExport, soundtrack, &assets);
    }

    std::vector<PlacedTrack> placed() const
    {
        std::vector<PlacedTrack> out;
        for (const auto& track : movie->trackObjects())
            out.push_back({ track->displayName().str(), track->range().time.seconds(),
                track->range().duration.seconds(), track->preloadHint() });
        std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.start < b.start; });
        return out;
    }

    static void expectSane(const TRSoundtrackBuild& build)
    {
        for (const auto& [id, envelope] : build.fadingTimVols)
            for (const auto& point : envelope.points) {
                EXPECT_TRUE(std::isfinite(point.time)) << id;
                EXPECT_TRUE(point.volume >= 0 && point.volume <= 1) << id;
            }
        for (const auto& envelope : build.duckingTimVols)
            EXPECT_TRUE(envelope.isWellFormed());
    }

    fs::path folder;
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    fnd::Ref<TCContainerEffect> effect;
    fnd::Ref<media::Movie> movie;
    TRSoundtrackBuild soundtrack;
    TestAssets assets;
};

} // namespace trsoundtracktest
