// The metadata service over real files: photos written by imageio (EXIF
// dates and offsets, GPS), movies and songs written by ffmpeg, the folder
// source over a pictures folder, library objects installed in the sources.
#include "AssetTestSupport.hpp"
#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "ToolFixtures.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/FileAttributes.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/UserDefaults.hpp"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Puts the process in a given time zone for as long as the object lives. The C library reads TZ
// only when told to, so both the constructor and the destructor follow the environment change with
// tzset. Once the scope ends TZ is unset, which brings back the system's default zone.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope()
    {
        ::unsetenv("TZ");
        ::tzset();
    }
};

// Shares one folder of generated media among the tests of the suite and gives each test its own
// manager. Tests that change a file on disk must work in a folder of their own, because the shared
// files are written only once.
class AssetMetadataTest : public ::testing::Test {
protected:
    // Runs once, before the first test. The XDG variables are set here so that they are in place
    // before a manager exists. Only Pictures is named as a library folder; files under Elsewhere
    // lie outside it, so the manager has to read them directly. NoMusic and NoVideos are not
    // created, which keeps the user's real folders out of the tests.
    static void SetUpTestSuite()
    {
        media_ = new fs::path(assettest::freshFolder("asset-media"));
        fs::create_directories(*media_ / "Pictures");
        fs::create_directories(*media_ / "Elsewhere");
        // The only file in the folder source's reach, and the only one with an offset and a
        // position. Noon at +02:00 is 10:00 UTC.
        ASSERT_TRUE(assettest::writePhoto(*media_ / "Pictures/offset.jpg",
            { .width = 40,
                .height = 30,
                .dateTimeOriginal = "2024:06:01 12:00:00",
                .offsetTimeOriginal = "+02:00",
                .latitude = -33.5,
                .longitude = 151.25,
                .altitude = 12.5 }));
        // Has a date but no offset, so the instant it stands for depends on the zone in force when
        // it is read.
        ASSERT_TRUE(assettest::writePhoto(*media_ / "Elsewhere/local.jpg",
            { .width = 20, .height = 10, .dateTimeOriginal = "2024:06:01 12:00:00" }));
        ASSERT_TRUE(assettest::writePhoto(
            *media_ / "Elsewhere/zeros.jpg", { .dateTimeOriginal = "0000:00:00 00:00:00" }));
        // The EXIF size is a hundred times the pixel size on each side, so an answer of 1600 by
        // 800 would show that the tags had been believed.
        ASSERT_TRUE(assettest::writePhoto(*media_ / "Elsewhere/exif.jpg",
            { .width = 16, .height = 8, .exifWidth = 1600, .exifHeight = 800 }));
        ASSERT_TRUE(
            assettest::writePhoto(*media_ / "Elsewhere/plain.jpg", { .width = 48, .height = 36 }));
        const std::string tone = (*media_ / "tone.wav").string();
        // The tone lasts two seconds but the movie made with it only one, so the durations
        // expected below belong to the clip and not to its sound source.
        ASSERT_TRUE(mediatest::writeTone(tone, 2.0, 44100, 2));
        ASSERT_TRUE(
            mediatest::writeToolMovie((*media_ / "Elsewhere/clip.mov").string(), tone, 1.0));
        ::setenv("XDG_PICTURES_DIR", (*media_ / "Pictures").c_str(), 1);
        ::setenv("XDG_MUSIC_DIR", (*media_ / "NoMusic").c_str(), 1);
        ::setenv("XDG_VIDEOS_DIR", (*media_ / "NoVideos").c_str(), 1);
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(*media_, ignored);
        delete media_;
    }

    // A new manager and cache folder for each test keep entries cached by one test from answering
    // the next.
    void SetUp() override
    {
        manager_
            = TPAssetManager::create(fnd::String(assettest::freshFolder("asset-cache").string()));
    }
    // The two library managers are shared by the whole process, so objects installed by a test
    // would still be found by later ones if the lists were not emptied here.
    void TearDown() override
    {
        manager_->release();
        wd::MelodonMediaManager::sharedMediaManager().setMediaObjects({});
        wd::PixoraMediaManager::sharedMediaManager().setMediaObjects({});
    }

    static fnd::String file(const std::string& relative)
    {
        return fnd::String((*media_ / relative).string());
    }

    static fs::path* media_;
    std::shared_ptr<TPAssetManager> manager_;
};

fs::path* AssetMetadataTest::media_ = nullptr;

TEST_F(AssetMetadataTest, UnknownLibraryReferencesGiveEmptyAnswers)
{
    const fnd::String path("pixora://unknown");
    EXPECT_EQ(manager_->durationForAssetAtPath(path), 0);
    EXPECT_EQ(manager_->resolutionForAssetAtPath(path), (fnd::Size {}));
    EXPECT_FALSE(manager_->thumbnailForAssetAtPath(path));
    EXPECT_FALSE(manager_->creationDateForAssetAtPath(path));
    EXPECT_FALSE(manager_->isAssetAtPathASupportedImage(path));
    EXPECT_FALSE(manager_->isAssetAtPathASupportedMovie(path));
    EXPECT_FALSE(manager_->isAssetAtPathASupportedAudio(path));
    EXPECT_FALSE(manager_->isAssetAtPathASupportedImage(fnd::String()));
    // Failed lookups must not leave empty entries behind in the cache.
    EXPECT_EQ(manager_->cachedAssetCount(), 0u);
}

TEST_F(AssetMetadataTest, MusicLibraryTimesAreMillisecondsOfTheSong)
{
    auto song = wd::MediaObject::create(wd::WDMediaTypeAudio, "Song");
    song->setID("melodon-1");
    song->setPath(fnd::String((*media_ / "tone.wav").string()));
    // Start and stop are given in milliseconds, the duration in seconds. The manager answers in
    // seconds throughout: 30000 becomes 30.0 and 90000 becomes 90.0, while 120.0 passes unchanged.
    song->setAttribute(fnd::Value(30000), wd::WDMelodonStartTimeKey);
    song->setAttribute(fnd::Value(90000), wd::WDMelodonStopTimeKey);
    song->setAttribute(fnd::Value(120.0), wd::WDMediaObjectDurationKey);
    wd::MelodonMediaManager::sharedMediaManager().setMediaObjects({ song });
    EXPECT_DOUBLE_EQ(manager_->startTimeForAssetAtPath(song->path()), 30.0);
    EXPECT_DOUBLE_EQ(manager_->stopTimeForAssetAtPath(song->path()), 90.0);
    EXPECT_DOUBLE_EQ(manager_->durationForAssetAtPath(song->path()), 120.0);
    // The questions about times have also cached which object answered, by its identifier and
    // source type.
    const auto entry = manager_->entryForPath(song->path());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->objectForKey(fnd::Value(kTPAssetDescriptionUID)).asString(),
        fnd::String("melodon-1"));
    EXPECT_EQ(
        entry->objectForKey(fnd::Value(kTPAssetDescriptionMediaSourceType)).integerValue(), 256);
}

TEST_F(AssetMetadataTest, LibraryReferencesResolveThroughTheirSource)
{
    auto photo = wd::MediaObject::create(wd::WDMediaTypeImage, "Offset");
    photo->setID("p-7");
    photo->setPath(file("Pictures/offset.jpg"));
    // Differs on purpose from the 40 by 30 pixels of the file itself, so the size expected below
    // can only come from the library object.
    photo->setAttribute(
        fnd::Value(fnd::BoxedValue::valueWithSize({ 4000, 3000 })), wd::WDMediaObjectResolutionKey);
    wd::PixoraMediaManager::sharedMediaManager().setMediaObjects({ photo });
    EXPECT_EQ(manager_->absolutePathFromPath("pixora://p-7"), photo->path());
    EXPECT_EQ(manager_->mediaObjectForAssetAtPath("pixora://p-7").get(), photo.get());
    EXPECT_EQ(manager_->resolutionForAssetAtPath("pixora://p-7"), (fnd::Size { 4000, 3000 }));
    EXPECT_TRUE(manager_->isAssetAtPathASupportedImage("pixora://p-7"));
}

TEST_F(AssetMetadataTest, StoredMediaTypeAnswersWithoutAnySource)
{
    // Neither the path nor its extension points to a picture, so the stored type 2 alone has to
    // make it a supported image.
    const fnd::String path("/nowhere/picture.dat");
    manager_->cacheAttributes(
        *fnd::Dictionary::create({ { fnd::Value(kTPMetaDataMediaType), fnd::Value(2) } }), path);
    EXPECT_TRUE(manager_->isAssetAtPathASupportedImage(path));
    EXPECT_FALSE(manager_->isAssetAtPathASupportedMovie(path));
    EXPECT_EQ(manager_->entryForPath(path)->count(), 1u); // nothing was looked up
}

TEST_F(AssetMetadataTest, UncachedMovieBecomesKindThreeWithItsFrameSize)
{
    const fnd::String clip = file("Elsewhere/clip.mov");
    EXPECT_TRUE(manager_->isAssetAtPathASupportedMovie(clip));
    // Asking whether the clip is a movie was enough to create the entry and store its media type.
    const auto entry = manager_->entryForPath(clip);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->objectForKey(fnd::Value(kTPMetaDataMediaType)).integerValue(), 3);
    EXPECT_NEAR(manager_->durationForAssetAtPath(clip), 1.0, 0.1);
    EXPECT_EQ(manager_->resolutionForAssetAtPath(clip), (fnd::Size { 160, 120 }));
    // The entry is fetched again after the resolution was asked for. The size is cached as text,
    // in the form "{160, 120}", not as a size value.
    EXPECT_EQ(
        manager_->entryForPath(clip)->objectForKey(fnd::Value(kTPMetaDataResolution)).asString(),
        fnd::String("{160, 120}"));
}

// A photograph resized after it was taken keeps its old EXIF dimensions: its
// real pixel size is the one that counts.
TEST_F(AssetMetadataTest, ResolutionIsThePicturesOwnSizeNotStaleExif)
{
    EXPECT_EQ(
        manager_->resolutionForAssetAtPath(file("Elsewhere/exif.jpg")), (fnd::Size { 16, 8 }));
    EXPECT_EQ(
        manager_->resolutionForAssetAtPath(file("Elsewhere/plain.jpg")), (fnd::Size { 48, 36 }));
    // The folder source's object gives its metadata size.
    EXPECT_EQ(
        manager_->resolutionForAssetAtPath(file("Pictures/offset.jpg")), (fnd::Size { 40, 30 }));
}

TEST_F(AssetMetadataTest, CaptureDatesHonourTheOffsetElseTheLocalZone)
{
    constexpr double kNoonUTC = 1717243200.0; // 2024-06-01 12:00:00 UTC
    // Tokyo is nine hours ahead of UTC and has no daylight saving. It differs from the photo's
    // +02:00, so mixing up the two rules would show.
    ZoneScope zone("Asia/Tokyo");
    const auto offset = manager_->creationDateForAssetAtPath(file("Pictures/offset.jpg"));
    ASSERT_TRUE(offset);
    // The offset in the file wins over the zone of the process: 12:00 at +02:00 is 10:00 UTC, or
    // 1717236000.
    EXPECT_DOUBLE_EQ(offset->timeIntervalSince1970(), kNoonUTC - 2 * 3600);
    const auto local = manager_->contentCreationDateForImageAtPath(file("Elsewhere/local.jpg"));
    ASSERT_TRUE(local);
    // Without an offset the time is read as local: 12:00 in Tokyo is 03:00 UTC, or 1717210800.
    EXPECT_DOUBLE_EQ(local->timeIntervalSince1970(), kNoonUTC - 9 * 3600);
    // All zeros: the file's own date.
    const auto zeros = manager_->contentCreationDateForImageAtPath(file("Elsewhere/zeros.jpg"));
    ASSERT_TRUE(zeros);
    const auto attributes
        = fnd::FileManager::defaultManager().attributesOfItemAtPath(file("Elsewhere/zeros.jpg"));
    // Not every file system reports a creation date, so the expected value falls back to the
    // modification date when there is none.
    const fnd::Value born = attributes->objectForKey(fnd::Value(fnd::NSFileCreationDate));
    const fnd::Value modified = attributes->objectForKey(fnd::Value(fnd::NSFileModificationDate));
    EXPECT_EQ(zeros->timeIntervalSinceReferenceDate(),
        (born.isDate() ? born : modified).date().timeIntervalSinceReferenceDate());
}

TEST_F(AssetMetadataTest, PlacesComeFromTheFolderSourcesMetadata)
{
    const fnd::String photo = file("Pictures/offset.jpg");
    // The place questions below are answered from what this call caches, so it has to succeed
    // first.
    ASSERT_TRUE(manager_->tryToCachePath(photo));
    EXPECT_DOUBLE_EQ(manager_->latitudeForAssetAtPath(photo).doubleValue(), -33.5);
    EXPECT_DOUBLE_EQ(manager_->longitudeForAssetAtPath(photo).doubleValue(), 151.25);
    EXPECT_DOUBLE_EQ(manager_->altitudeForAssetAtPath(photo).doubleValue(), 12.5);
    // The photo was written without keywords, and the answer is then nil, not an empty list.
    EXPECT_TRUE(manager_->keywordsForAssetAtPath(photo).isNil());
}

TEST_F(AssetMetadataTest, ObjectFoundByPathIsLaterFoundByIdentifier)
{
    const fnd::String photo = file("Pictures/offset.jpg");
    const auto first = manager_->mediaObjectForAssetAtPath(photo);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mediaSourceType(), wd::WDMediaSourceTypeFolder);
    const auto entry = manager_->entryForPath(photo);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->objectForKey(fnd::Value(kTPAssetDescriptionUID)).asString(), first->ID());
    EXPECT_EQ(
        entry->objectForKey(fnd::Value(kTPAssetDescriptionMediaSourceType)).integerValue(), 3);
    // The generation serves as a witness: if the second lookup cached anything again, the number
    // would have moved.
    const uint64_t generation = manager_->cacheGeneration();
    EXPECT_EQ(manager_->mediaObjectForAssetAtPath(photo).get(), first.get());
    EXPECT_EQ(manager_->cacheGeneration(), generation); // found by identifier, nothing cached again
}

TEST_F(AssetMetadataTest, ProtocolAnswersForModelAssets)
{
    auto clip = fnd::make<TCAsset>();
    clip->setPath(file("Elsewhere/clip.mov"));
    auto photo = fnd::make<TCAsset>();
    photo->setPath(file("Elsewhere/plain.jpg"));
    // The calls go through the protocol, which takes model assets instead of paths.
    MediaManagementProtocol& protocol = *manager_;
    EXPECT_TRUE(protocol.isSupportedMovie(clip.get()));
    EXPECT_FALSE(protocol.isSupportedMovie(photo.get()));
    EXPECT_EQ(protocol.resolutionForAsset(photo.get()), (fnd::Size { 48, 36 }));
    EXPECT_EQ(protocol.startTimeForAsset(clip.get()), 0.0);
    // With no trimming stored for the clip, it starts at zero and stops at its full duration.
    EXPECT_NEAR(protocol.stopTimeForAsset(clip.get()), 1.0, 0.1);
    EXPECT_EQ(protocol.attributeForAssetForKey(clip.get(), "Media Type").integerValue(), 3);
    // A null asset is allowed and gets the same empty answers as an unknown path.
    EXPECT_FALSE(protocol.isSupportedMovie(nullptr));
    EXPECT_EQ(protocol.resolutionForAsset(nullptr), (fnd::Size {}));
}

TEST_F(AssetMetadataTest, ReplacedFilesGetNewFactsAndKeepCallersKeys)
{
    // Uses its own folder because the photo is replaced during the test.
    const fs::path folder = assettest::freshFolder("asset-replaced");
    const fs::path photo = folder / "photo.jpg";
    ASSERT_TRUE(assettest::writePhoto(photo, { .width = 40, .height = 30 }));
    const fnd::String path(photo.string());
    // Fills the cache with the old size; without this first question there would be nothing stale
    // to notice later.
    EXPECT_EQ(manager_->resolutionForAssetAtPath(path), (fnd::Size { 40, 30 }));
    // The region and the rating come from the caller and cannot be read back from the picture, so
    // they would be lost if the whole entry were dropped.
    manager_->addRegionOfInterest({ { 0.1, 0.1 }, { 0.2, 0.2 } }, path, false);
    manager_->cacheAttributes(
        *fnd::Dictionary::create({ { fnd::Value(kTPMetaDataRating), fnd::Value(5) } }), path);
    ASSERT_TRUE(assettest::writePhoto(folder / "new.jpg", { .width = 64, .height = 48 }));
    fs::rename(folder / "new.jpg", photo);
    // A different modification time, whatever the file system's granularity.
    const auto later = fs::last_write_time(photo) + std::chrono::seconds(5);
    fs::last_write_time(photo, later);
    // The changed modification time makes the manager read the size again, so 64 by 48 replaces
    // the cached 40 by 30.
    EXPECT_EQ(manager_->resolutionForAssetAtPath(path), (fnd::Size { 64, 48 }));
    const auto entry = manager_->entryForPath(path);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->objectForKey(fnd::Value(kTPMetaDataRating)).integerValue(), 5);
    EXPECT_EQ(manager_->regionsOfInterestForAssetAtPath(path)->count(), 1u);
}

} // namespace
