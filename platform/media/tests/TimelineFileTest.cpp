// The timeline file: a movie with references, tween and generic tracks and
// input maps written and read back to the same bytes and the same sound;
// the write beside the destination; files that are not the user's own,
// writable by others, or naming relative paths or no regular file refused.

#include "ToolFixtures.hpp"
#include "TweenFixtures.hpp"

#include "media/MovieAttributes.hpp"
#include "media/TimelineMixer.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test builds the same soundtrack movie in a folder of its own, writes it as a timeline file
// and opens it again, directly or after changing the file's mode or contents. Results are compared
// as raw bytes, as tracks and as the left channel mixed offline. The written movie refers to the
// tone file by path, so the tone must stay in the folder until the reopened movie has been mixed.
// Refused files must also yield an error that names the timeline.
class TimelineFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name together make the folder unique, so tests of this
        // fixture can run in parallel processes.
        folder_ = fs::temp_directory_path() / ("timelinefile-" + std::to_string(::getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        ASSERT_TRUE(mediatest::writeTone(file("tone.wav"), 3.0, 48000, 1)) << "sox is needed";
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string file(const std::string& name) const { return (folder_ / name).string(); }

    // A soundtrack: the tone at 1 s, a fade tween linked to it, padding to 5 s, looping.
    fnd::Ref<media::Movie> soundtrack()
    {
        auto movie = media::Movie::createEditable(600);
        auto source = media::Movie::createWithFile(fnd::String(file("tone.wav")));
        auto sound = movie->addTrack(*source->trackObjects().at(0));
        // Starts at 1 s and lasts 2 s (600 and 1200 units), so the sound ends at 3 s.
        sound->setRange(media::makeMovieTimeRange(media::makeMovieTime(600, 600), media::makeMovieTime(1200, 600)));
        sound->setDisplayName(fnd::String("isBackgroundAudio"));
        sound->setVolume(0.8f);
        // The two samples last 1200 + 1800 = 3000 units. The value climbs to 255 by 2 s, holds
        // until 3 s and is back at 0 at 4 s.
        auto tween = mediatest::addTweenTrack(*movie, { { 0, 255, 0, 1200, 1200 }, { 255, 0, 600, 600, 1800 } });
        EXPECT_EQ(mediatest::linkVolumeTween(*sound, *tween), 0);
        // 3000 units are 5 s, so this track, not the sound, sets the movie's length.
        mediatest::addPadding(*movie, 3000);
        movie->setLoops(true);
        return movie;
    }

    static std::vector<float> mixed(fnd::Ref<media::Movie> movie)
    {
        media::TimelineMixer mixer(movie);
        // Four seconds of frames, enough to cover the sound's whole range and the fade down to 0.
        std::vector<float> l(48000 * 4), r(l.size());
        EXPECT_TRUE(mixer.render(l.data(), r.data(), int64_t(l.size())));
        return l;
    }

    // Reads unformatted bytes. A file that cannot be opened gives an empty vector, not an error.
    static std::vector<uint8_t> bytesOf(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder_;
};

TEST_F(TimelineFile, RoundTripsToTheSameBytesAndSound)
{
    auto movie = soundtrack();
    const std::string path = file("soundtrack.mov");
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(movie->writeToFile(fnd::String(path), nullptr, &error)) << (error ? error->description().utf8() : "");
    // The user's file: the mode a plain creation gives (0666 less the umask).
    const std::string plain = file("plain");
    std::ofstream(plain) << "x";
    // Taking the expected mode from a file created here keeps the check right under any umask.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::status(plain).permissions() & fs::perms::all);
    auto back = media::Movie::createWithFile(fnd::String(path), &error);
    ASSERT_TRUE(back) << (error ? error->description().utf8() : "");
    EXPECT_EQ(back->duration(), movie->duration());
    EXPECT_TRUE(back->loops());
    // The order is that of adding: sound, tween, padding. The checks below index by it.
    ASSERT_EQ(back->trackObjects().size(), 3u);
    EXPECT_EQ(back->trackObjects()[0]->displayName().utf8(), "isBackgroundAudio");
    EXPECT_EQ(back->trackObjects()[1]->mediaType(), media::QTMediaTypeTween);
    EXPECT_EQ(back->trackObjects()[2]->mediaType(), media::QTMediaTypeGeneric);
    // Samples count from 0, so this is the second one: 255 held for 600 units, then down to 0 over
    // 600.
    EXPECT_EQ(back->trackObjects()[1]->media()->sample(1)->data, mediatest::volumeRamp(255, 0, 600, 600));
    // The floats are compared exactly, with no tolerance, so a gain or an edit that shifted
    // slightly on the way through the file would fail here.
    EXPECT_EQ(mixed(back), mixed(movie)) << "the fade link survives";
    const std::string again = file("again.mov");
    ASSERT_TRUE(back->writeToFile(fnd::String(again), nullptr, &error));
    // Equal bytes under another file name show that neither the destination nor the trip through
    // the reader changes what is written.
    EXPECT_EQ(bytesOf(again), bytesOf(path));
    // A timeline reopened for its sound keeps its tween and padding tracks.
    media::OpenOptions soundOnly;
    // For a plain media file this option drops the picture track. A timeline must keep all three,
    // or the fade and the length would be lost.
    soundOnly.wantsVideo = false;
    EXPECT_EQ(media::Movie::createWithFile(fnd::String(path), soundOnly, nullptr)->trackObjects().size(), 3u);
}

TEST_F(TimelineFile, WritesBesideAndKeepsTheOldFileOnFailure)
{
    auto movie = soundtrack();
    const std::string path = file("soundtrack.mov");
    { std::ofstream(path) << "old"; }
    fnd::Ref<fnd::Error> error;
    // A write into the media file a track reads is refused, and so are export attributes.
    EXPECT_FALSE(movie->writeToFile(fnd::String(file("tone.wav")), nullptr, &error));
    ASSERT_TRUE(error);
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value(true), fnd::Value("QTMovieExport"));
    // The type is stored as a four-character code in an integer.
    attributes->setObject(fnd::Value(int64_t(media::fourCC("abcd"))), fnd::Value("QTMovieExportType"));
    EXPECT_FALSE(movie->writeToFile(fnd::String(path), attributes.get(), &error));
    // The refused write aimed at this path, so its three old bytes must still be there.
    EXPECT_EQ(bytesOf(path), (std::vector<uint8_t> { 'o', 'l', 'd' }));
    EXPECT_FALSE(movie->writeToFile(fnd::String(file("no/such/folder/x.mov")), nullptr, &error));
    // The same destination without attributes succeeds, so the old contents did not cause the
    // refusal above.
    ASSERT_TRUE(movie->writeToFile(fnd::String(path), nullptr, &error));
    size_t entries = 0;
    // Each name containing the marker adds 1. The scan comes after the failed writes and the good
    // one, so it covers leftovers of both.
    for (const auto& entry : fs::directory_iterator(folder_))
        entries += entry.path().filename().string().find(".partial-") != std::string::npos;
    EXPECT_EQ(entries, 0u) << "no partial file is left";
}

TEST_F(TimelineFile, RefusesFilesOthersCouldHaveWritten)
{
    auto movie = soundtrack();
    const std::string path = file("soundtrack.mov");
    ASSERT_TRUE(movie->writeToFile(fnd::String(path), nullptr, nullptr));
    // Writable by the group, by others, and by both. chmod sets these exactly, since the umask
    // does not apply to it.
    for (mode_t mode : { mode_t(0620), mode_t(0602), mode_t(0666) }) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(media::Movie::createWithFile(fnd::String(path), &error)) << std::oct << mode;
        ASSERT_TRUE(error);
        EXPECT_NE(error->description().utf8().find(path), std::string::npos) << "the error names the file";
    }
    // The contents are unchanged since the refusals, so the mode alone decides.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(media::Movie::createWithFile(fnd::String(path), nullptr)) << "readable by others is fine";
}

TEST_F(TimelineFile, RefusesMediaPathsThatAreRelativeOrNoRegularFile)
{
    auto movie = soundtrack();
    const std::string path = file("soundtrack.mov");
    ASSERT_TRUE(movie->writeToFile(fnd::String(path), nullptr, nullptr));
    // The timeline is itself a property list, so a good one can be read, altered in one place and
    // written back.
    const fnd::Value root = fnd::plist::readFile(fnd::String(path), fnd::plist::Mutability::MutableContainersAndLeaves);
    ASSERT_TRUE(root.asDictionary());
    // Among the cases are a bare name, a path climbing out of the folder, an absolute path to a
    // directory and an absolute path to a file that does not exist.
    const std::string cases[] = { "tone.wav", "../tone.wav", folder_.string(), file("missing.wav"), "" };
    for (const std::string& mediaPath : cases) {
        // Writing the tree to bytes and reading it again makes a deep copy, so each case changes
        // its own and `root` keeps the good path.
        auto edited = fnd::plist::read(*fnd::plist::write(root, fnd::plist::Format::Binary),
            fnd::plist::Mutability::MutableContainersAndLeaves);
        // Track 0 is the sound track, the one whose media refers to a file.
        auto track = edited.asDictionary()->objectForKey(fnd::Value("tracks")).asArray()->objectAtIndex(0).asDictionary();
        track->objectForKey(fnd::Value("media")).asDictionary()->setObject(fnd::Value(mediaPath), fnd::Value("path"));
        const std::string bad = file("bad.mov");
        // The chmod below removes write access for others, so the mode check cannot be what
        // refuses this file.
        ASSERT_TRUE(fnd::plist::writeFile(fnd::String(bad), edited, fnd::plist::Format::Binary, false));
        ::chmod(bad.c_str(), 0600);
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(media::Movie::createWithFile(fnd::String(bad), &error)) << mediaPath;
        ASSERT_TRUE(error);
        // The error must name the timeline that was opened, not the media path found inside it.
        EXPECT_NE(error->description().utf8().find(bad), std::string::npos);
    }
    // A property list that is no timeline is no movie.
    const std::string other = file("other.plist");
    // An empty array is a valid property list, but its root is not the dictionary a timeline has.
    ASSERT_TRUE(fnd::plist::writeFile(fnd::String(other), fnd::Value(fnd::Array::create()), fnd::plist::Format::Binary, false));
    ::chmod(other.c_str(), 0600);
    EXPECT_FALSE(media::Movie::createWithFile(fnd::String(other), nullptr));
}

} // namespace
