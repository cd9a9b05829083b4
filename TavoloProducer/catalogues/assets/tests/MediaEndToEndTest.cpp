// End to end over the XDG folders of a test tree: a pictures folder of
// photos written by imageio, songs made with sox and ffmpeg, an H.264 + AAC
// movie and a link to it; validation, facts, thumbnails, beats (the movie's
// through the real TPQT32Server) and a merged description; regions edited;
// the termination notification posted; then a second process reads both
// caches back equal, and a photo and a song replaced at the same paths get
// new facts.
#include "AssetTestSupport.hpp"

#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/catalogues/songs/QT32ServerAnalysisService.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/catalogues/validation/TPFileValidationManager.hpp"

#include "ToolFixtures.hpp"

#include "fnd/NotificationCenter.hpp"
#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Carries the root of the tree to the second process. Its presence also tells each test which
// process it is in.
constexpr const char* kTreeVariable = "MEDIA_E2E_TREE";

// The layout both processes share; every path follows from the root, so handing over the root is
// enough.
struct Tree {
    fs::path root;
    fs::path pictures() const { return root / "Pictures"; }
    fs::path music() const { return root / "Music"; }
    fs::path videos() const { return root / "Videos"; }
    fs::path cache() const { return root / "cache" / "com.corvane.WendlowSlideshow"; }
    // Overwrites the variables already set, so that the test works in its own tree and not in the
    // user's folders. Both tests call it before they first ask for a shared manager.
    void point() const
    {
        ::setenv("XDG_PICTURES_DIR", pictures().c_str(), 1);
        ::setenv("XDG_MUSIC_DIR", music().c_str(), 1);
        ::setenv("XDG_VIDEOS_DIR", videos().c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    }
};

// Makes the shared song manager launch the analysis server at the path the build supplies in
// TP_QT32_SERVER. Each process needs this call, since the launcher is set on the manager in
// memory.
std::shared_ptr<TPSongManager> songManagerThroughTheServer()
{
    auto songs = TPSongManager::sharedManager();
    songs->setServiceLauncher([] { return tp::QT32ServerAnalysisService::launch(TP_QT32_SERVER); });
    return songs;
}

// Runs in the second process only (started by the first; disabled, so ctest
// never runs it alone).
TEST(MediaEndToEndTest, DISABLED_SecondProcessReadsBothCachesBack)
{
    // Without the variable there is no tree to read, so a run by hand skips instead of failing.
    const char* root = std::getenv(kTreeVariable);
    if (!root)
        GTEST_SKIP() << "started by FirstProcessFillsBothCaches";
    Tree tree {root};
    tree.point();
    // Holds two dictionaries keyed by path: "assets" with the cache entries and "beats" with the
    // beat arrays, as the first process saw them.
    const auto expected = fnd::plist::readFile((tree.root / "expected.plist").string()).asDictionary();
    ASSERT_TRUE(expected);
    auto assets = TPAssetManager::sharedManager();
    auto songs = songManagerThroughTheServer();
    const auto photos = expected->objectForKey(fnd::Value("assets")).asDictionary();
    ASSERT_TRUE(photos);
    for (const auto& [path, entry] : *photos) {
        const auto stored = assets->entryForPath(path.asString());
        ASSERT_TRUE(stored) << path.asString().str();
        EXPECT_TRUE(stored->isEqual(*entry.asDictionary())) << path.asString().str();
    }
    const auto beats = expected->objectForKey(fnd::Value("beats")).asDictionary();
    ASSERT_TRUE(beats);
    for (const auto& [path, array] : *beats) {
        // Asks for the cached beats only, so a missing cache entry fails here and is not hidden by
        // a new analysis.
        const auto stored = songs->cachedBeatsForSongAtPath(path.asString());
        ASSERT_TRUE(stored) << path.asString().str();
        EXPECT_TRUE(stored->isEqual(*array.asArray()));
    }
    // Replaced files get new facts.
    const fnd::String photo((tree.pictures() / "a.jpg").string());
    // Confirms the old size first, so that the later 64 × 48 can only come from noticing the
    // replacement.
    EXPECT_EQ(assets->resolutionForAssetAtPath(photo), (fnd::Size {40, 30}));
    // Written outside the pictures folder and then renamed over the old photo, so the path never
    // names a half-written file.
    ASSERT_TRUE(assettest::writePhoto(tree.root / "new.jpg", {.width = 64, .height = 48}));
    fs::rename(tree.root / "new.jpg", photo.str());
    // Moves the modification time 5 seconds on, so the change shows even where file times are
    // coarse.
    fs::last_write_time(photo.str(), fs::last_write_time(photo.str()) + std::chrono::seconds(5));
    EXPECT_EQ(assets->resolutionForAssetAtPath(photo), (fnd::Size {64, 48}));
    EXPECT_EQ(assets->regionsOfInterestForAssetAtPath(photo)->count(), 2u); // the regions stay
    const fnd::String song((tree.music() / "song.wav").string());
    // Taken before the song is replaced, to have something to compare the new description with.
    const auto before = songs->descriptionForSongAtPath(song, nullptr, nullptr);
    ASSERT_TRUE(before);
    // Puts a 3-second tone in place of the click track; the path stays the same and only content
    // and file time change.
    fs::copy_file((tree.root / "other.wav"), song.str(), fs::copy_options::overwrite_existing);
    fs::last_write_time(song.str(), fs::last_write_time(song.str()) + std::chrono::seconds(5));
    const auto after = songs->descriptionForSongAtPath(song, nullptr, nullptr);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->isEqual(*before));
    TPAssetManager::releaseSharedManager();
    TPSongManager::releaseSharedManager();
}

// Fills both caches through the public calls, saves them by way of the termination notification,
// records what they hold in expected.plist and then runs this same executable again to compare.
// The order matters: the expected values are taken while the managers still live, and the managers
// are released before the second process opens the files.
TEST(MediaEndToEndTest, FirstProcessFillsBothCaches)
{
    // The child process inherits the variable, so this test cannot start itself again there.
    if (std::getenv(kTreeVariable))
        GTEST_SKIP() << "the second process";
    Tree tree {assettest::freshFolder("media-e2e")};
    fs::create_directories(tree.pictures());
    fs::create_directories(tree.music());
    fs::create_directories(tree.videos());
    // Carries a date with an offset and a negative longitude, to exercise the time zone and the
    // sign on the way back.
    ASSERT_TRUE(assettest::writePhoto(tree.pictures() / "a.jpg",
        {.width = 40, .height = 30, .dateTimeOriginal = "2024:06:01 12:00:00", .offsetTimeOriginal = "+02:00", .latitude = 48.5,
            .longitude = -2.25}));
    // Portrait, the reverse of a.jpg, so that swapped width and height would show.
    ASSERT_TRUE(assettest::writePhoto(tree.pictures() / "b.jpg", {.width = 30, .height = 40}));
    const std::string song = (tree.music() / "song.wav").string();
    // One 0.02 s beep and 0.48 s of silence make 0.5 s, which is 120 beats a minute; with 15
    // repeats there are 16 clicks in 8 s.
    ASSERT_TRUE(mediatest::runCommand("sox -n -r 44100 -c 2 " + mediatest::shellQuoted(song)
        + " synth 0.02 sine 1000 pad 0 0.48 repeat 15")); // a 120-BPM click track
    // Kept outside the music folder until the second process copies it over song.wav.
    ASSERT_TRUE(mediatest::writeTone((tree.root / "other.wav").string(), 3.0, 44100, 2));
    ASSERT_TRUE(mediatest::convertWithTool(song, (tree.music() / "song.m4a").string(), "-c:a aac -b:a 128k"));
    const std::string movie = (tree.videos() / "clip.mov").string();
    ASSERT_TRUE(mediatest::writeToolMovie(movie, song, 4.0));
    // The link's name has no extension, so it can pass as a movie only by way of its target.
    fs::create_symlink(movie, tree.pictures() / "clip link");
    tree.point();

    const auto validation = TPFileValidationManager::sharedManager();
    EXPECT_TRUE(validation->validateFilesForImages({fnd::String((tree.pictures() / "a.jpg").string())}, false));
    // The movie is passed as audio too, because its sound track is searched for beats further
    // down.
    EXPECT_TRUE(validation->validateFilesForAudio({fnd::String(song), fnd::String(movie)}, true));
    EXPECT_TRUE(validation->validateFilesForMovies({fnd::String((tree.pictures() / "clip link").string())}, false));

    auto assets = TPAssetManager::sharedManager();
    auto songs = songManagerThroughTheServer();
    const fnd::String a((tree.pictures() / "a.jpg").string());
    const fnd::String b((tree.pictures() / "b.jpg").string());
    EXPECT_EQ(assets->resolutionForAssetAtPath(a), (fnd::Size {40, 30}));
    EXPECT_EQ(assets->resolutionForAssetAtPath(b), (fnd::Size {30, 40}));
    EXPECT_DOUBLE_EQ(assets->latitudeForAssetAtPath(a).doubleValue(), 48.5);
    EXPECT_DOUBLE_EQ(assets->longitudeForAssetAtPath(a).doubleValue(), -2.25);
    const auto created = assets->creationDateForAssetAtPath(a);
    ASSERT_TRUE(created);
    // 1717243200 is 2024-06-01 12:00:00 UTC. The photo's clock runs two hours ahead of UTC, so the
    // true instant is 7200 s earlier, 10:00 UTC.
    EXPECT_DOUBLE_EQ(created->timeIntervalSince1970(), 1717243200.0 - 7200);
    EXPECT_TRUE(assets->thumbnailForAssetAtPath(a));
    EXPECT_TRUE(assets->isAssetAtPathASupportedMovie(fnd::String(movie)));
    // The length need not be a whole number of video and audio frames, hence the tolerance.
    EXPECT_NEAR(assets->durationForAssetAtPath(fnd::String(movie)), 4.0, 0.1);
    assets->addRegionOfInterest({{0.1, 0.1}, {0.2, 0.2}}, a, true);
    assets->addRegionOfInterest({{0.5, 0.5}, {0.2, 0.2}}, a, true);
    // Swaps the two regions, so the entry compared later also shows whether their order survives
    // the file.
    assets->moveRegionOfInterest(a, 1, 0, true);

    // The same click track as WAV, as AAC and as the sound of the movie, so three ways of decoding
    // are covered.
    const std::vector<fnd::String> playlist {fnd::String(song), fnd::String((tree.music() / "song.m4a").string()), fnd::String(movie)};
    for (const auto& path : playlist)
        EXPECT_TRUE(songs->beatsForSongAtPath(path, nullptr, nullptr)) << path.str();
    const auto merged = songs->descriptionForSongsAtPaths(playlist, nullptr, nullptr);
    ASSERT_TRUE(merged);
    // The merged description must hold as many beats as its songs together, with none dropped or
    // joined where one song meets the next.
    size_t beatCount = 0;
    for (const auto& path : playlist)
        beatCount += songs->cachedBeatsForSongAtPath(path)->count();
    EXPECT_EQ(merged->objectForKey(fnd::Value("beats")).asArray()->count(), beatCount);

    // Stands in for the application quitting. The files are checked directly afterwards and before
    // the managers are released, so release cannot be what wrote them.
    fnd::NotificationCenter::defaultCenter().post("NSApplicationWillTerminateNotification");
    ASSERT_TRUE(fs::exists(tree.cache() / "assets.plist"));
    ASSERT_TRUE(fs::exists(tree.cache() / "SongCache.plist"));

    // What the second process must read back.
    auto expectedAssets = fnd::Dictionary::createMutable();
    // Includes the movie, so an entry with a duration is compared as well as the two photos.
    for (const auto& path : {a, b, fnd::String(movie)})
        expectedAssets->setObject(fnd::Value(assets->entryForPath(path)), fnd::Value(path));
    auto expectedBeats = fnd::Dictionary::createMutable();
    for (const auto& path : playlist)
        expectedBeats->setObject(fnd::Value(songs->cachedBeatsForSongAtPath(path)), fnd::Value(path));
    ASSERT_TRUE(fnd::plist::writeFile((tree.root / "expected.plist").string(),
        fnd::Value(fnd::Dictionary::create(
            {{fnd::Value("assets"), fnd::Value(expectedAssets)}, {fnd::Value("beats"), fnd::Value(expectedBeats)}})),
        fnd::plist::Format::Binary, true));
    // Done before the child starts, so that two processes do not use the same cache files at once.
    TPAssetManager::releaseSharedManager();
    TPSongManager::releaseSharedManager();

    // The link /proc/self/exe names the running program on Linux. readlink adds no terminating
    // zero; the zeroed buffer and the one byte held back supply it.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The variable is set for this command only. The DISABLED_ prefix keeps the test out of normal
    // runs, so the flag is needed besides the filter.
    const std::string command = std::string(kTreeVariable) + "=" + mediatest::shellQuoted(tree.root.string()) + " "
        + mediatest::shellQuoted(self) + " --gtest_also_run_disabled_tests --gtest_filter=MediaEndToEndTest.DISABLED_SecondProcessReadsBothCachesBack";
    std::string output;
    EXPECT_TRUE(mediatest::runCommand(command, &output)) << output;
    // The exit status alone is not enough: a run that skipped its test also succeeds, but reports
    // 0 tests passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

} // namespace
