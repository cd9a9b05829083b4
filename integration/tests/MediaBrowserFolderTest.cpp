// End to end: a folder written at test time (two JPEGs with GPS tags written
// through imageio, a movie written by the movie library's export, a sound
// written by sox) is listed by the media browser: the folder source reached
// through the plug-in manager, its groups shown by the media browser view,
// the objects' kinds, names, sizes, dates and positions, and the get-items
// action's records for the photos selected in the panel.
#include "ToolFixtures.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/UserDefaults.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "integration/getitems/GetLumetraItemsAction.hpp"
#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/Movie.hpp"
#include "mediabrowser/LumetraPluginKeys.hpp"
#include "mediabrowser/MediaSources.hpp"
#include "mediabrowser/PluginManager.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using fnd::Value;

// The tests find the folder source under this key, so setup, lookup and teardown have to agree on
// it.
constexpr std::string_view kFolderPluginIdentifier = "org.lumetra.mediabrowser.FolderPlugin";
// 2020-02-03 04:05:06 UTC, the modification time given to one photo.
constexpr double kStampedModification = 1580702706;

// Returns a Value and not a dictionary reference, so one result can be nested as an entry of
// another, as the GPS and Exif dictionaries are below.
Value dictionary(std::initializer_list<std::pair<std::string_view, Value>> entries)
{
    auto d = fnd::Dictionary::createMutable();
    for (const auto& [k, v] : entries)
        d->setObject(v, Value(k));
    return Value(d);
}

// A width × height picture (a gradient) written as a JPEG through imageio
// with the given metadata.
bool writePhoto(const std::string& path, size_t width, size_t height, const Value& metadata)
{
    // Everything starts at 255 and the loop writes only the first two of each pixel's four bytes,
    // so the other two stay at 255. In a 64-wide picture the last column gets 63 * 255 / 64 = 251
    // in its first byte.
    std::vector<uint8_t> pixels(width * height * 4, 0xFF);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            pixels[(y * width + x) * 4] = uint8_t(x * 255 / width);
            pixels[(y * width + x) * 4 + 1] = uint8_t(y * 255 / height);
        }
    // Eight bits per component and 32 per pixel with a row stride of width * 4 describe the buffer
    // as filled above: rows follow each other without padding.
    auto image = cg::Image::create(width, height, 8, 32, width * 4,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 5,
        cg::DataProvider::createWithData(fnd::Data::create(pixels.data(), pixels.size())), nullptr,
        false, cg::kCGRenderingIntentDefault);
    auto destination = iio::ImageDestination::createWithURL(path, iio::kUTTypeJPEG, 1);
    if (!image || !destination)
        return false;
    destination->addImage(
        image, dictionary({ { iio::kCGImageDestinationLossyCompressionQuality, Value(0.9) } }));
    // The metadata is set before finalize, whose result decides whether the photo counts as
    // written.
    destination->setProperties(metadata);
    return destination->finalize();
}

// Builds the folder once for the whole suite and leaves it, the registered plug-in and the roots
// setting as state the tests share. The tests don't change the files, and each loads the source
// and makes its own views, so neither depends on the other having run.
class MediaBrowserFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id in the name keeps test processes running at the same time out of each
        // other's folder. path() dereferences this pointer, so it has to be set before the first
        // call.
        root_ = new fs::path(
            fs::temp_directory_path() / ("media-browser-folder-" + std::to_string(::getpid())));
        // Scratch lies beside Library, not inside it, so the intermediate source.mov is outside
        // the folder being listed.
        const fs::path scratch = *root_ / "scratch";
        fs::create_directories(path("Library/Trip"));
        fs::create_directories(path("Library/.thumbnails"));
        fs::create_directories(scratch);
        // North and east, above the sea, with a capture time two hours east of UTC.
        ASSERT_TRUE(writePhoto(path("Library/Trip/harbour.jpg"), 64, 48,
            dictionary(
                { { iio::kCGImagePropertyGPSDictionary,
                      dictionary({ { "Latitude", Value(47.5) }, { "LatitudeRef", Value("N") },
                          { "Longitude", Value(8.25) }, { "LongitudeRef", Value("E") },
                          { "Altitude", Value(408.0) }, { "AltitudeRef", Value(0) } }) },
                    { iio::kCGImagePropertyExifDictionary,
                        dictionary({ { "DateTimeOriginal", Value("2021:07:14 09:30:15") },
                            { "OffsetTimeOriginal", Value("+02:00") } }) } })));
        // South and west, below the sea, no capture time.
        ASSERT_TRUE(writePhoto(path("Library/Trip/shore.jpg"), 48, 64,
            dictionary({ { iio::kCGImagePropertyGPSDictionary,
                dictionary({ { "Latitude", Value(22.75) }, { "LatitudeRef", Value("S") },
                    { "Longitude", Value(43.5) }, { "LongitudeRef", Value("W") },
                    { "Altitude", Value(12.5) }, { "AltitudeRef", Value(1) } }) } })));
        // utimensat takes the access time first and the modification time second. Both get whole
        // seconds, which lets the test compare the date exactly. The stamp has to follow the
        // writing of the photo, since writing would set a new modification time.
        const struct timespec stamped[2]
            = { { time_t(kStampedModification), 0 }, { time_t(kStampedModification), 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, path("Library/Trip/shore.jpg").c_str(), stamped, 0), 0);
        // The copy in the hidden folder is a valid photo, so only the folder's hidden state can
        // keep it out. It has the same name as the visible one and would vanish in a map keyed by
        // name; the check for exactly two groups is what would reveal it.
        fs::copy_file(path("Library/Trip/harbour.jpg"), path("Library/.thumbnails/harbour.jpg"));
        std::ofstream(path("Library/notes.txt")) << "not media";

        ASSERT_TRUE(mediatest::writeTone(path("Library/tone.wav"), 1.5, 44100, 2));
        // The movie library writes the movie from a one-second source made by ffmpeg.
        const std::string source = (scratch / "source.mov").string();
        // The picture size of 160 by 120 and the length of one second (-t 1) come back as the
        // values expected of clip.mp4. The path is quoted because the command is a single shell
        // string.
        ASSERT_TRUE(mediatest::runCommand(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 "
            "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:v mjpeg -c:a pcm_s16le "
            + mediatest::shellQuoted(source)));
        auto movie = media::Movie::createWithFile(fnd::String(source));
        ASSERT_TRUE(movie);
        auto attributes = dictionary({ { media::QTMovieExport, Value(true) },
            { media::QTMovieExportType, Value(int64_t(media::kExportTypeMPEG4)) } });
        fnd::Ref<fnd::Error> error;
        ASSERT_TRUE(movie->writeToFile(
            fnd::String(path("Library/clip.mp4")), attributes.asDictionary().get(), &error))
            << (error ? error->localizedDescription().str() : "");

        // The setting holds an array of path strings, here with one root. It has to be in place
        // before a test calls loadData on the source.
        auto roots = fnd::Array::createMutable();
        roots->addObject(Value(fnd::String(path("Library"))));
        fnd::UserDefaults::standard().setObject(
            Value(roots), fnd::String(wd::WDFolderSourceRootsDefaultsKey));
        // The host offers the folder source as one of the browser's plug-ins.
        wd::PluginManager::sharedPluginManager().registerPlugin(
            fnd::String(kFolderPluginIdentifier),
            fnd::Ref<wd::MediaManager>::retain(&wd::FolderMediaManager::sharedMediaManager()));
    }

    // The plug-in registry and the user defaults outlive this suite, so both entries are taken
    // back for whatever runs later in the same process.
    static void TearDownTestSuite()
    {
        wd::PluginManager::sharedPluginManager().unregisterPlugin(
            fnd::String(kFolderPluginIdentifier));
        fnd::UserDefaults::standard().removeObjectForKey(
            fnd::String(wd::WDFolderSourceRootsDefaultsKey));
        // With an error code argument remove_all reports failure without throwing, so a leftover
        // file can't turn the cleanup into a test failure.
        std::error_code ignored;
        fs::remove_all(*root_, ignored);
        delete root_;
    }

    // Takes a path relative to the test's root. An absolute argument would replace the root
    // instead of being joined to it.
    static std::string path(const std::string& relative) { return (*root_ / relative).string(); }

    // Static because the suite-wide setup and teardown run without a fixture object.
    static fs::path* root_;
};

fs::path* MediaBrowserFolder::root_ = nullptr;

// Goes from the registered source to its groups as the view lists them, then to the single files.
// The files are collected by name and compared with a table of expected values, so the order of
// the objects matters only in the group checks.
TEST_F(MediaBrowserFolder, TheBrowserListsTheFolderWithItsFilesMetadata)
{
    auto source = wd::PluginManager::sharedPluginManager().pluginForIdentifier(
        fnd::String(kFolderPluginIdentifier));
    ASSERT_TRUE(source);
    source->loadData();
    const auto root = source->rootMediaGroup();
    ASSERT_TRUE(root);

    // The view shows the folder and its sub-folder; hidden folders and other files are left out.
    auto view = wd::MediaBrowserView::create(fnd::Rect { { 0, 0 }, { 400, 300 } });
    const auto shown = view->displayedGroups(*root);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->name(), fnd::String("Library"));
    EXPECT_EQ(shown[1]->name(), fnd::String("Trip"));
    // Keeps the order of the group's objects, so the comparisons below check the sequence as well
    // as the names. The absence of notes.txt shows that unsupported files are skipped.
    auto names = [](const wd::MediaGroup& group) {
        std::vector<std::string> out;
        for (const auto& object : group.mediaObjects())
            out.push_back(object->name().str());
        return out;
    };
    EXPECT_EQ(names(*shown[0]), (std::vector<std::string> { "clip.mp4", "tone.wav" }));
    EXPECT_EQ(names(*shown[1]), (std::vector<std::string> { "harbour.jpg", "shore.jpg" }));

    std::map<std::string, fnd::Ref<wd::MediaObject>> byName;
    // The root group yields the files of both folders, while each displayed group above held only
    // its own. The properties are queried before any attribute is read.
    for (const auto& object : root->mediaObjects()) {
        object->querySpotlightProperties();
        byName[object->name().str()] = object;
        EXPECT_EQ(object->mediaSourceType(), wd::WDMediaSourceTypeFolder);
        EXPECT_TRUE(object->attributeForKey(wd::kMDItemContentModificationDate).isDate())
            << object->name().str();
        EXPECT_TRUE(object->attributeForKey(wd::kMDItemContentCreationDate).isDate())
            << object->name().str();
    }
    // Four distinct names are required before going on, because the lookups below use at(), which
    // throws for a missing name.
    ASSERT_EQ(byName.size(), 4u);
    // A missing or non-numeric attribute becomes -1e9, far outside any real size, position or
    // duration. The table uses the same number for "none", so absence can be checked with the same
    // comparisons as a value.
    const auto number = [&](const char* name, std::string_view key) {
        const Value v = byName.at(name)->attributeForKey(key);
        return v.isNumber() ? v.doubleValue() : -1e9;
    };
    // The fallback makes a missing date fail the equality checks. It would pass the inequality
    // check at the end, which therefore relies on the loop above having verified that the creation
    // date is a date.
    const auto seconds1970 = [&](const char* name, std::string_view key) {
        const Value v = byName.at(name)->attributeForKey(key);
        return v.isDate() ? v.date().timeIntervalSince1970() : -1e9;
    };

    struct Expected {
        const char* name;
        int kind;
        double width, height, latitude, longitude, altitude;
    };
    constexpr double none = -1e9;
    // The stored magnitudes are positive and the reference tags give the sign: 22.75 with S is
    // expected as -22.75, 43.5 with W as -43.5, and altitude 12.5 with reference 1 as -12.5. The
    // two photos have swapped width and height, so mixing up the axes would show.
    const Expected expected[] = {
        { "harbour.jpg", wd::WDMediaTypeImage, 64, 48, 47.5, 8.25, 408 },
        { "shore.jpg", wd::WDMediaTypeImage, 48, 64, -22.75, -43.5, -12.5 },
        { "clip.mp4", wd::WDMediaTypeMovie, 160, 120, none, none, none },
        { "tone.wav", wd::WDMediaTypeAudio, none, none, none, none, none },
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(byName.at(e.name)->mediaType(), e.kind);
        EXPECT_EQ(number(e.name, wd::kMDItemPixelWidth), e.width);
        EXPECT_EQ(number(e.name, wd::kMDItemPixelHeight), e.height);
        EXPECT_NEAR(number(e.name, wd::kMDItemLatitude), e.latitude, 1e-6);
        EXPECT_NEAR(number(e.name, wd::kMDItemLongitude), e.longitude, 1e-6);
        EXPECT_NEAR(number(e.name, wd::kMDItemAltitude), e.altitude, 1e-3);
    }
    // The encoded movie gets a wider margin than the sound: at 25 frames per second a frame lasts
    // 0.04 seconds, so 0.1 allows for about two frames.
    EXPECT_NEAR(number("clip.mp4", wd::kMDItemDurationSeconds), 1.0, 0.1);
    EXPECT_NEAR(number("tone.wav", wd::kMDItemDurationSeconds), 1.5, 0.01);
    EXPECT_EQ(number("harbour.jpg", wd::kMDItemDurationSeconds), none);
    // The capture time in its own zone is the creation date; without one, the
    // file's dates stand (the modification date as the file holds it).
    EXPECT_EQ(seconds1970("harbour.jpg", wd::kMDItemContentCreationDate),
        1626247815.0); // 2021-07-14 07:30:15 UTC
    EXPECT_EQ(seconds1970("shore.jpg", wd::kMDItemContentModificationDate), kStampedModification);
    // The file's own creation date isn't known in advance, so this only rules out that shore.jpg
    // took over the capture time of harbour.jpg.
    EXPECT_NE(seconds1970("shore.jpg", wd::kMDItemContentCreationDate), 1626247815.0);
}

// Selects photos in the view attached to a panel and lets the action turn that selection into
// records, then repeats it with groups only.
TEST_F(MediaBrowserFolder, ThePanelsSelectedPhotosBecomeItemRecords)
{
    auto source = wd::PluginManager::sharedPluginManager().pluginForIdentifier(
        fnd::String(kFolderPluginIdentifier));
    ASSERT_TRUE(source);
    source->loadData();
    const auto root = source->rootMediaGroup();
    ASSERT_TRUE(root);
    auto view = wd::MediaBrowserView::create(fnd::Rect { { 0, 0 }, { 400, 300 } });
    auto panel = appkit::ClassPosing::allocate<GetLumetraItemsPanelController>();
    panel->setMediaBrowserView(view);
    // Called by hand, after the view is attached. From here on this view lists no folder groups.
    panel->awakeFromNib();
    // The panel shows only the host library's group types: no folder group.
    EXPECT_TRUE(view->displayedGroups(*root).empty());

    // A second view that no panel has touched still lists both groups. Its empty rectangle has no
    // effect on the listing.
    const auto shown = wd::MediaBrowserView::create(fnd::Rect {})->displayedGroups(*root);
    ASSERT_EQ(shown.size(), 2u);
    const auto photos = shown[1]->mediaObjects();
    // The selection is set directly on the panel's view, so it works although that view doesn't
    // display the photos' group.
    view->setSelectedMediaObjects(photos);
    auto action = fnd::make<GetLumetraItemsAction>();
    const auto records = action->itemsFromPanelController(panel.get());
    ASSERT_TRUE(records);
    ASSERT_EQ(records->count(), 2u);
    // Record i is compared with photo i, so the records must keep the order of the selection. The
    // identifier is expected to be the one the folder source derives from the path.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto record = records->objectAtIndex(i).as<fnd::Dictionary>();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->objectForKey(Value("kind")).asString(), fnd::String("photo"));
        EXPECT_EQ(record->objectForKey(Value("name")).asString(), photos[i]->name());
        EXPECT_EQ(record->objectForKey(Value("imagePath")).asString(), photos[i]->path());
        EXPECT_EQ(record->objectForKey(Value(wd::WDIDKey)).asString(),
            wd::FolderMediaManager::identifierForPath(photos[i]->path()));
        EXPECT_TRUE(record->objectForKey(Value("icon")).hasValue());
    }
    // Checks against the path on disk, since the loop only compares a record with the object it
    // came from and would miss an error common to both.
    EXPECT_EQ(records->objectAtIndex(1)
                  .as<fnd::Dictionary>()
                  ->objectForKey(Value("imagePath"))
                  .asString(),
        fnd::String(path("Library/Trip/shore.jpg")));

    // Folder groups carry no host library kind: selected alone they give no record.
    view->setSelectedMediaObjects({});
    // The photo selection was emptied first; otherwise its two records would hide whether the
    // groups add any.
    view->setSelectedMediaGroups(shown);
    EXPECT_EQ(action->itemsFromPanelController(panel.get())->count(), 0u);
}

} // namespace
