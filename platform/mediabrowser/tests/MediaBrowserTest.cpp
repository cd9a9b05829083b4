// The media browser model over real files: the folder source reading a
// pictures folder made at test time, the library sources holding installed
// objects, the metadata query and thumbnails.
#include "ToolFixtures.hpp"
#include "fnd/Array.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/UserDefaults.hpp"
#include "mediabrowser/MediaSources.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// One folder tree on disk serves the whole suite, and the tests share the folder manager loaded
// from it. Changes a test makes to a shared manager or its objects can therefore be seen by tests
// that run later.
class MediaBrowserTest : public ::testing::Test {
protected:
    // The order matters: the files are made first, then the XDG variables point at them, and only
    // then is the manager loaded. The picture, tone and movie differ in size or duration, so that
    // later tests can tell the values apart.
    static void SetUpTestSuite()
    {
        root_ = new fs::path(fs::temp_directory_path() / "media-browser");
        fs::create_directories(*root_ / "Pictures" / "Trip");
        fs::create_directories(*root_ / "Music");
        fs::create_directories(*root_ / "Videos");
        fs::create_directories(*root_ / "Elsewhere");
        // A single 40 by 30 frame; the metadata and thumbnail tests expect these numbers.
        ASSERT_TRUE(mediatest::runCommand(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=blue:s=40x30 -frames:v 1 "
            + mediatest::shellQuoted(path("Pictures/Trip/beach.jpg"))));
        // This copy and the next hold the same valid picture, so only the hidden name or the place
        // outside the roots can keep them out of the listing.
        fs::copy_file(path("Pictures/Trip/beach.jpg"), path("Pictures/.hidden.jpg"));
        fs::copy_file(path("Pictures/Trip/beach.jpg"), path("Elsewhere/outside.jpg"));
        std::ofstream(path("Pictures/readme.txt")) << "not media";
        ASSERT_TRUE(mediatest::writeTone(path("Music/tone.wav"), 1.5, 44100, 2));
        // Made after the tone, whose path it is given. Its 1.0 second differs from the tone's 1.5,
        // so a mixed-up duration would show.
        ASSERT_TRUE(
            mediatest::writeToolMovie(path("Videos/clip.mov"), path("Music/tone.wav"), 1.0));
        // The two links are treated differently: the link to a file is listed under its own path,
        // while the link to a folder is not followed, which would otherwise list the Trip picture
        // a second time.
        fs::create_symlink(path("Videos/clip.mov"), path("Pictures/clip link.mov"));
        fs::create_directory_symlink(path("Pictures/Trip"), path("Pictures/trip link"));
        ::setenv("XDG_PICTURES_DIR", path("Pictures").c_str(), 1);
        ::setenv("XDG_MUSIC_DIR", path("Music").c_str(), 1);
        ::setenv("XDG_VIDEOS_DIR", path("Videos").c_str(), 1);
        // Must come after the variables are set, or the load would look in the real user's
        // folders.
        wd::FolderMediaManager::sharedMediaManager().loadData();
    }

    static void TearDownTestSuite()
    {
        // The error_code form keeps a failed removal from throwing during teardown. Links in the
        // tree are removed themselves, not their targets.
        std::error_code ignored;
        fs::remove_all(*root_, ignored);
        delete root_;
    }

    static std::string path(const std::string& relative) { return (*root_ / relative).string(); }

    // Set at suite start and deleted at suite end; path() dereferences it, so it can be called
    // only between the two.
    static fs::path* root_;
};

fs::path* MediaBrowserTest::root_ = nullptr;

TEST_F(MediaBrowserTest, FolderSourceListsMediaFilesBelowItsRoots)
{
    auto& folder = wd::FolderMediaManager::sharedMediaManager();
    // Keyed by path, so the comparison does not depend on listing order and both a missing and an
    // extra file fail it. A path listed twice would merge into one entry.
    std::map<std::string, int> found;
    for (const auto& object : folder.mediaObjects()) {
        found[object->path().str()] = object->mediaType();
        EXPECT_EQ(object->mediaSourceType(), wd::WDMediaSourceTypeFolder);
        EXPECT_EQ(object->ID(), wd::FolderMediaManager::identifierForPath(object->path()));
    }
    const std::map<std::string, int> expected = {
        { path("Pictures/Trip/beach.jpg"), wd::WDMediaTypeImage },
        { path("Pictures/clip link.mov"), wd::WDMediaTypeMovie },
        { path("Music/tone.wav"), wd::WDMediaTypeAudio },
        { path("Videos/clip.mov"), wd::WDMediaTypeMovie },
    };
    EXPECT_EQ(found, expected);
}

TEST_F(MediaBrowserTest, FolderSourceGroupsFollowTheFolders)
{
    auto& folder = wd::FolderMediaManager::sharedMediaManager();
    const auto root = folder.rootMediaGroup();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->typeIdentifier(), fnd::String(wd::WDFolderRootGroupTypeIdentifier));
    EXPECT_EQ(root->name(), fnd::String("Folders"));
    // The root group answers with the objects of the whole tree, whereas the groups below list
    // only the files directly in their folder: Pictures does not repeat the picture in Trip.
    EXPECT_EQ(root->mediaObjects().size(), folder.mediaObjects().size());
    // Each group as "name: its files | its sub-folders"; hidden entries, other
    // files, a link to a folder and the folder outside the roots are in none.
    std::function<std::string(const wd::MediaGroup&)> describe = [&](const wd::MediaGroup& group) {
        // Calls itself for each child group and puts the result in parentheses, so nesting shows
        // in the text. Trip has one file and no children and becomes "Trip: beach.jpg |".
        std::string text = group.name().str() + ":";
        for (const auto& object : group.mediaObjects())
            text += " " + object->name().str();
        text += " |";
        for (const auto& child : group.childGroups())
            text += " (" + describe(*child) + ")";
        return text;
    };
    std::vector<std::string> described;
    for (const auto& group : root->childGroups()) {
        described.push_back(describe(*group));
        EXPECT_EQ(group->typeIdentifier(), fnd::String(wd::WDFolderGroupTypeIdentifier));
    }
    // A vector comparison, so the order of the roots counts too: pictures, music, videos. The
    // at(0) below relies on it.
    EXPECT_EQ(described,
        (std::vector<std::string> { "Pictures: clip link.mov | (Trip: beach.jpg |)",
            "Music: tone.wav |", "Videos: clip.mov |" }));
    const auto pictures = root->childGroups().at(0);
    EXPECT_EQ(
        pictures->ID(), wd::FolderMediaManager::identifierForPath(fnd::String(path("Pictures"))));
    EXPECT_EQ(pictures->attributeForKey(wd::WDMediaGroupUUIDKey).asString(), pictures->ID());
}

TEST_F(MediaBrowserTest, FolderSourceFindsByIdentifierAndByPath)
{
    auto& folder = wd::FolderMediaManager::sharedMediaManager();
    const fnd::String beach(path("Pictures/Trip/beach.jpg"));
    // The same call takes a path or an identifier. Comparing the pointers proves that both lead to
    // one shared object, not to equal copies.
    auto byPath = folder.mediaObjectForID(beach);
    ASSERT_TRUE(byPath);
    EXPECT_EQ(folder.mediaObjectForID(byPath->ID()).get(), byPath.get());
    // A link resolves to the object of its target's listing or its own.
    auto link = folder.mediaObjectForID(fnd::String(path("Pictures/clip link.mov")));
    ASSERT_TRUE(link);
    // The object keeps the link's path and gives the target separately. The expected side is made
    // canonical as well, since the temporary folder's own path may contain links.
    EXPECT_EQ(
        link->aliasResolvedPath(), fnd::String(fs::canonical(path("Videos/clip.mov")).string()));
    // Four ways to find nothing: a real picture outside the roots, a file that is not media, a
    // file that does not exist, and an empty identifier.
    EXPECT_FALSE(folder.mediaObjectForID(fnd::String(path("Elsewhere/outside.jpg"))));
    EXPECT_FALSE(folder.mediaObjectForID(fnd::String(path("Pictures/readme.txt"))));
    EXPECT_FALSE(folder.mediaObjectForID(fnd::String(path("Pictures/missing.jpg"))));
    EXPECT_FALSE(folder.mediaObjectForID(fnd::String()));
    // Identifiers are stable across calls and differ between files.
    EXPECT_EQ(wd::FolderMediaManager::identifierForPath(beach),
        wd::FolderMediaManager::identifierForPath(beach));
    EXPECT_NE(wd::FolderMediaManager::identifierForPath(beach),
        wd::FolderMediaManager::identifierForPath(fnd::String(path("Music/tone.wav"))));
}

TEST_F(MediaBrowserTest, MetadataQueryReadsTheFilesOnce)
{
    auto& folder = wd::FolderMediaManager::sharedMediaManager();
    auto picture = folder.mediaObjectForID(fnd::String(path("Pictures/Trip/beach.jpg")));
    auto movie = folder.mediaObjectForID(fnd::String(path("Videos/clip.mov")));
    auto song = folder.mediaObjectForID(fnd::String(path("Music/tone.wav")));
    ASSERT_TRUE(picture && movie && song);
    for (const auto& object : { picture, movie, song }) {
        // Fills the attributes from the file; the checks below read what it stored.
        object->querySpotlightProperties();
        EXPECT_TRUE(object->hasQueriedSpotlightProperties());
        EXPECT_TRUE(object->attributeForKey(wd::kMDItemContentCreationDate).isDate())
            << object->path().str();
        EXPECT_TRUE(object->attributeForKey(wd::kMDItemContentModificationDate).isDate());
    }
    EXPECT_EQ(picture->attributeForKey(wd::kMDItemPixelWidth).integerValue(), 40);
    EXPECT_EQ(picture->attributeForKey(wd::kMDItemPixelHeight).integerValue(), 30);
    // The generated picture has no GPS position. The attribute must be nil and not zero, because
    // zero is a real latitude.
    EXPECT_TRUE(picture->attributeForKey(wd::kMDItemLatitude).isNil());
    EXPECT_EQ(movie->attributeForKey(wd::kMDItemPixelWidth).integerValue(), 160);
    EXPECT_NEAR(movie->attributeForKey(wd::kMDItemDurationSeconds).doubleValue(), 1.0, 0.1);
    EXPECT_NEAR(song->attributeForKey(wd::kMDItemDurationSeconds).doubleValue(), 1.5, 0.01);
    EXPECT_TRUE(song->attributeForKey(wd::kMDItemPixelWidth).isNil());
    // A second query adds nothing new over what a caller set meanwhile.
    picture->setAttribute(fnd::Value(7), wd::kMDItemPixelWidth);
    // The 7 cannot come from the file, whose width is 40, so finding it afterwards shows that the
    // second query left the caller's value alone.
    picture->querySpotlightProperties();
    EXPECT_EQ(picture->attributeForKey(wd::kMDItemPixelWidth).integerValue(), 7);
}

TEST_F(MediaBrowserTest, ThumbnailsComeFromTheFiles)
{
    auto& folder = wd::FolderMediaManager::sharedMediaManager();
    auto picture = folder.mediaObjectForID(fnd::String(path("Pictures/Trip/beach.jpg")));
    auto movie = folder.mediaObjectForID(fnd::String(path("Videos/clip.mov")));
    ASSERT_TRUE(picture && movie);
    auto small = picture->thumbnailImage();
    ASSERT_TRUE(small);
    // The files are small, and the thumbnails keep their widths of 40 and 160 pixels.
    EXPECT_EQ(small->width(), 40u);
    auto frame = movie->thumbnailImage();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 160u);
    // An object that was never given a path has no file to read and must answer null.
    EXPECT_FALSE(wd::MediaObject::create(wd::WDMediaTypeImage, "nothing")->thumbnailImage());
}

TEST_F(MediaBrowserTest, LibrarySourcesAnswerInstalledObjects)
{
    auto& music = wd::MelodonMediaManager::sharedMediaManager();
    // Source types map to the shared managers themselves, hence the address comparison; a number
    // without a manager, such as 4, gives null and not some default.
    EXPECT_EQ(wd::sharedMediaManagerForSourceType(256), &music);
    EXPECT_EQ(
        wd::sharedMediaManagerForSourceType(3), &wd::FolderMediaManager::sharedMediaManager());
    EXPECT_EQ(wd::sharedMediaManagerForSourceType(4), nullptr);
    auto song = wd::MediaObject::create(wd::WDMediaTypeAudio, "Song");
    song->setID("song-1");
    song->setPath(fnd::String(path("Music/tone.wav")));
    song->setAttribute(fnd::Value(30000), wd::WDMelodonStartTimeKey);
    music.setMediaObjects({ song });
    music.loadData(); // no library: keeps what was installed
    EXPECT_EQ(music.mediaObjectForID("song-1").get(), song.get());
    // Nothing here sets a source type on the song, so it has to come from the manager it was
    // installed in.
    EXPECT_EQ(song->mediaSourceType(), wd::WDMediaSourceTypeMelodon);
    EXPECT_FALSE(music.mediaObjectForID("song-2"));
    EXPECT_FALSE(wd::PixoraMediaManager::sharedMediaManager().mediaObjectForID("song-1"));
    // The manager outlives the test, so the song is taken out again.
    music.setMediaObjects({});
}

TEST_F(MediaBrowserTest, GroupsAnswerKeyPaths)
{
    auto group = wd::MediaGroup::create("folder");
    group->setName("Trip");
    group->setAttribute(fnd::Value("1234"), wd::WDMediaGroupUUIDKey);
    auto a = wd::MediaObject::create(wd::WDMediaTypeImage, "a");
    a->setPath("/x/a.jpg");
    auto b = wd::MediaObject::create(wd::WDMediaTypeImage, "b");
    b->setPath("/x/b.jpg");
    group->setMediaObjects({ a, b });
    // The path runs over the array: "mediaObjects" gives the group's objects and "path" is asked
    // of each, so the result is an array of paths in the objects' order.
    const auto paths = group->valueForKeyPath("mediaObjects.path").asArray();
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->count(), 2u);
    EXPECT_EQ(paths->objectAtIndex(1).asString(), fnd::String("/x/b.jpg"));
    // A key can reach a stored attribute, as here, or a property such as the name below.
    EXPECT_EQ(group->valueForKey("uuid").asString(), fnd::String("1234"));
    EXPECT_EQ(group->valueForKey("name").asString(), fnd::String("Trip"));
}

// Four threads query, write and read one object at once. Each writes its own key, "counter 0" to
// "counter 3", so no thread replaces another's entry.
TEST_F(MediaBrowserTest, ObjectsAreSafeToShareBetweenThreads)
{
    auto object = wd::FolderMediaManager::sharedMediaManager().mediaObjectForID(
        fnd::String(path("Music/tone.wav")));
    ASSERT_TRUE(object);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The reference is captured by value, so each thread holds the object itself.
        threads.emplace_back([object, t] {
            for (int i = 0; i < 50; ++i) {
                object->querySpotlightProperties();
                object->setAttribute(fnd::Value(i), "counter " + std::to_string(t));
                (void)object->attributes();
                (void)object->attributeForKey(wd::kMDItemDurationSeconds);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Read only after all threads have joined. The four counters must be present, and the file's
    // metadata may add more, hence a lower bound.
    EXPECT_EQ(object->attributes()->count() >= 4u, true);
}

} // namespace
