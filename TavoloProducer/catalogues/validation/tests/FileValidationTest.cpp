// File validation over real files: songs, movies and pictures written by the
// ffmpeg tool at test time, a text file, a composition, symbolic links.
#include "TavoloProducer/catalogues/validation/MediaContentIndex.hpp"
#include "TavoloProducer/catalogues/validation/TPFileValidationManager.hpp"
#include "ToolFixtures.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;

// One answer of the manager as a value. The two checks write through separate bool pointers, and
// the defaulted equality lets a test compare all three flags in one expectation.
struct Classification {
    bool audio = false;
    bool image = false;
    bool video = false;
    bool operator==(const Classification&) const = default;
};

// Lets googletest print a readable triple when an expectation fails. It must stay in the namespace
// of Classification, because googletest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Classification& c)
{
    return out << "{audio " << c.audio << ", image " << c.image << ", video " << c.video << "}";
}

// The files are built once for the whole suite, since running ffmpeg for each test would be slow.
// The tests share the folder and only read from it, so their order does not matter. A test that
// changed a file would break that.
class FileValidationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new fs::path(fs::temp_directory_path() / "file-validation");
        fs::create_directories(*folder_);
        const std::string tone = file("tone.wav");
        // A failed ASSERT returns from this function, so the files further down are not made. The
        // tone comes first because the songs and the movie are encoded from it.
        ASSERT_TRUE(mediatest::writeTone(tone, 1.0, 44100, 2));
        ASSERT_TRUE(
            mediatest::convertWithTool(tone, file("Song.MP3"), "-c:a libmp3lame -b:a 128k"));
        // With the extension .bin ffmpeg cannot pick a container format from the name, so the
        // format is given with -f. The result is a song that only its content reveals.
        ASSERT_TRUE(
            mediatest::convertWithTool(tone, file("song.bin"), "-c:a libmp3lame -b:a 128k -f mp3"));
        ASSERT_TRUE(mediatest::writeToolMovie(file("Clip.M4V"), tone, 1.0));
        fs::copy_file(file("Clip.M4V"), file("a.mov"));
        fs::copy_file(file("Song.MP3"), file("a.mp3"));
        ASSERT_TRUE(mediatest::runCommand(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=red:s=32x24 -frames:v 1 "
            + mediatest::shellQuoted(file("a.jpg"))));
        // JPEG content without any extension, the picture counterpart of song.bin.
        fs::copy_file(file("a.jpg"), file("photo"));
        std::ofstream(file("Notes.txt")) << "Remember the milk.\nAnd the bread.\n";
        // The reverse case: a name that counts as video over content that is plain text.
        std::ofstream(file("Show.qtz")) << "bplist00 not really a composition";
        fs::create_directory(file("Folder.mov"));
        // The links cover a name without extension, a name that contradicts the target, two hops
        // in a row, and a target that does not exist. Creating a link does not need its target.
        fs::create_symlink(file("a.mov"), file("Movie Link"));
        fs::create_symlink(file("a.mov"), file("link.jpg"));
        fs::create_symlink(file("Movie Link"), file("chain"));
        fs::create_symlink(file("gone.mov"), file("dangling.mov"));
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        // The overload with an error code does not throw, and remove_all deletes links without
        // following them.
        fs::remove_all(*folder_, ignored);
        delete folder_;
        folder_ = nullptr;
    }

    static std::string file(const std::string& name) { return (*folder_ / name).string(); }

    // Starts from all false, so a true flag in the result was written by the check.
    static Classification byExtension(const std::string& name)
    {
        Classification c;
        manager()->checkFileExtension(file(name), &c.audio, &c.image, &c.video);
        return c;
    }

    static Classification byIndex(const std::string& name)
    {
        // Starts from all true, so a false flag in the result shows that the check cleared it.
        Classification c { true, true, true };
        manager()->checkSpotlightFileType(file(name), &c.audio, &c.image, &c.video);
        return c;
    }

    // Asks for the instance on each call and keeps nothing, because one test releases the shared
    // manager.
    static fnd::Ref<TPFileValidationManager> manager()
    {
        return TPFileValidationManager::sharedManager();
    }

    static std::vector<fnd::String> list(std::initializer_list<const char*> names)
    {
        std::vector<fnd::String> paths;
        for (const char* name : names)
            paths.emplace_back(file(name));
        return paths;
    }

    static fs::path* folder_;
};

fs::path* FileValidationTest::folder_ = nullptr;

TEST_F(FileValidationTest, ExtensionTablesClassifyExistingFiles)
{
    // By extension a movie counts as audio and video at once. The content check below reports the
    // same Clip.M4V as video only.
    const struct {
        const char* name;
        Classification expected;
    } cases[] = {
        { "Song.MP3", { true, false, false } },
        { "Clip.M4V", { true, false, true } },
        { "Show.qtz", { false, false, true } },
        { "Notes.txt", { false, false, false } },
        { "a.jpg", { false, true, false } },
        { "photo", { false, false, false } },
        { "song.bin", { false, false, false } },
        // A link is judged by its own name, not by its target's.
        { "Movie Link", { false, false, false } },
        { "link.jpg", { false, true, false } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(byExtension(c.name), c.expected) << c.name;
}

// Where there is no regular file to judge, the extension check keeps the caller's values. The
// content check differs: it clears all three flags for a missing file and for a folder.
TEST_F(FileValidationTest, ExtensionCheckLeavesFlagsForMissingFilesAndFolders)
{
    for (const char* name : { "missing.mp3", "Folder.mov" }) {
        Classification c { true, false, true };
        manager()->checkFileExtension(file(name), &c.audio, &c.image, &c.video);
        EXPECT_EQ(c, (Classification { true, false, true })) << name;
    }
    Classification c { true, true, true };
    manager()->checkFileExtension(fnd::String(), &c.audio, &c.image, &c.video);
    EXPECT_EQ(c, (Classification { true, true, true }));
    // Missing out pointers are allowed.
    manager()->checkFileExtension(file("Clip.M4V"), nullptr, nullptr, &c.video);
    // The movie clears the image flag, which was true until here. The video flag keeps the answer
    // of the extension check, as its pointer is null in this call.
    manager()->checkSpotlightFileType(file("Clip.M4V"), nullptr, &c.image, nullptr);
    EXPECT_TRUE(c.video);
    EXPECT_FALSE(c.image);
}

TEST_F(FileValidationTest, IndexClassifiesByContentThroughLinks)
{
    const struct {
        const char* name;
        Classification expected;
    } cases[] = {
        { "Song.MP3", { true, false, false } },
        { "song.bin", { true, false, false } },
        { "tone.wav", { true, false, false } },
        { "Clip.M4V", { false, false, true } },
        { "a.jpg", { false, true, false } },
        { "photo", { false, true, false } },
        { "Notes.txt", { false, false, false } },
        { "Show.qtz", { false, false, false } },
        { "missing.mov", { false, false, false } },
        { "Folder.mov", { false, false, false } },
        { "Movie Link", { false, false, true } },
        { "link.jpg", { false, false, true } },
        { "chain", { false, false, true } },
        { "dangling.mov", { false, false, false } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(byIndex(c.name), c.expected) << c.name;
}

TEST_F(FileValidationTest, AliasResolutionFollowsSymbolicLinks)
{
    // Starts as true, so the expectation below shows that the call writes false for a plain file.
    bool isAlias = true;
    EXPECT_EQ(manager()->resolveAliasPath(file("a.mov"), &isAlias), fnd::String(file("a.mov")));
    EXPECT_FALSE(isAlias);
    // The target is compared in canonical form because the temporary folder may itself lie behind
    // a link. A path that is no link comes back exactly as given.
    const fnd::String target = fnd::String(fs::canonical(file("a.mov")).string());
    EXPECT_EQ(manager()->resolveAliasPath(file("Movie Link"), &isAlias), target);
    EXPECT_TRUE(isAlias);
    EXPECT_EQ(manager()->resolveAliasPath(file("chain"), &isAlias), target);
    EXPECT_TRUE(isAlias);
    // A link whose target is gone is returned unchanged and not reported as an alias, although the
    // flag was still true from the call before.
    EXPECT_EQ(manager()->resolveAliasPath(file("dangling.mov"), &isAlias),
        fnd::String(file("dangling.mov")));
    EXPECT_FALSE(isAlias);
    EXPECT_EQ(manager()->resolveAliasPath(file("missing"), nullptr), fnd::String(file("missing")));
}

TEST_F(FileValidationTest, ListsFollowTheAllowances)
{
    const auto m = manager();
    EXPECT_TRUE(m->validateFilesForAudio(list({ "a.mov" }), true));
    EXPECT_FALSE(m->validateFilesForAudio(list({ "a.jpg" }), true));
    EXPECT_TRUE(m->validateFilesForMovies(list({ "a.mov" }), true));
    EXPECT_FALSE(m->validateFilesForMovies(list({ "a.mp3" }), true));
    EXPECT_FALSE(m->validateFilesForImages(list({ "a.mov" }), true));
    EXPECT_TRUE(m->validateFilesForImages(list({ "a.jpg", "photo" }), true));
    // One unsuitable file is enough to refuse the whole list.
    EXPECT_FALSE(m->validateFilesForImages(list({ "a.jpg", "Notes.txt" }), true));
    // Movie Link passes although its content is reported as video without audio, so a list for
    // audio also accepts movies.
    EXPECT_TRUE(m->validateFilesForAudio(list({ "Song.MP3", "song.bin", "Movie Link" }), false));
    EXPECT_FALSE(m->validateFilesForAudio(list({ "Song.MP3", "missing.mp3" }), false));
    for (bool extensionsOnly : { true, false }) {
        // An empty list is refused in both modes, even when all three kinds are allowed.
        EXPECT_FALSE(m->validateFilesForAudio({}, extensionsOnly));
        EXPECT_FALSE(m->validateFiles({}, true, true, true, extensionsOnly));
        EXPECT_TRUE(m->validateFiles(
            list({ "a.jpg", "a.mov", "a.mp3" }), true, true, true, extensionsOnly));
    }
    // Without extensions-only the content decides: a link named like a
    // picture that points to a movie is a movie.
    EXPECT_FALSE(m->validateFilesForImages(list({ "link.jpg" }), false));
    EXPECT_TRUE(m->validateFilesForImages(list({ "link.jpg" }), true));
}

TEST_F(FileValidationTest, SharedInstanceIsRemadeAfterRelease)
{
    const auto first = TPFileValidationManager::sharedManager();
    EXPECT_EQ(first.get(), TPFileValidationManager::sharedManager().get());
    TPFileValidationManager::releaseSharedManager();
    const auto second = TPFileValidationManager::sharedManager();
    // The test asks only for a working instance after the release, not for a different address.
    ASSERT_NE(second.get(), nullptr);
    EXPECT_TRUE(second->validateFilesForAudio(list({ "Song.MP3" }), true));
}

} // namespace
