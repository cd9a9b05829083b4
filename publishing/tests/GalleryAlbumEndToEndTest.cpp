// One album's life with the memory host against the gallery fake over TLS,
// as a host runs it: a new album read (folder number, temporary space) and
// created, three photos uploaded (web; web and scaled large; web and a
// 12 MiB original in ranges), protection and e-mail contributions, the pending work, the
// conclusion's one gallery-changed notice, the album read back into a fresh
// database, then one photo updated, another deleted and the album deleted.
// The fake's tree is checked after each step.
#include "GalleryAlbumFixture.hpp"
#include "fnd/NotificationCenter.hpp"
#include "publishing/gallery/common/KVWNimbrelConstants.hpp"

#include <gtest/gtest.h>

namespace albumtest {
namespace {

// Runs one album through its whole life in a single test, where later steps use what earlier ones
// left: the folder name, the settings dictionary and the photo objects. One plug-in, `plugin_`,
// creates and uploads; a second one, `reader`, starts with no knowledge of the first and does the
// reading back, the update and the deletions. Work that talks to the service goes through
// `sender_.run`, and property changes reach the album when `overlay` carries out the pending work.
// The checks read the fake's files and side-cars directly, so they do not depend on the plug-in's
// own answers.
class GalleryAlbumLife : public GalleryAlbums { };

TEST_F(GalleryAlbumLife, CreatePublishReadBackUpdateAndDelete)
{
    const std::string small = jpeg("small.jpg", 900, 600);
    const std::string big = jpeg("big.jpg", 4000, 3000);
    if (small.empty() || big.empty())
        GTEST_SKIP() << "ImageMagick's convert is missing";
    // An uncompressed TIFF of 2048 x 2048: 12 MiB of pixels, so its upload goes in ranges.
    const std::string original = jpeg("original.tif", 2048, 2048);
    if (original.empty())
        GTEST_SKIP() << "ImageMagick's convert is missing";
    // Three bytes a pixel give 2048 x 2048 x 3 = 12,582,912 bytes, which is exactly 12 MiB; the
    // file's own structure comes on top. The assertion guards the ranges check further down, which
    // needs a file this large.
    ASSERT_GE(std::filesystem::file_size(original), 12u * 1024 * 1024);
    // Gives the gallery a past: a last folder number to count on from, and a user order that the
    // new album must be added to and not replace.
    sidecar(gallery(),
        R"({"urn:nimbrel:property": {"lastCreatedAlbum": "100040", "userorder": "old"}})");

    // Read the new album: a folder number and the temporary space.
    auto host = localAlbum("alb-1", "SRC-1");
    auto L = host->photoDBLocalProperties();
    L->setObject(fnd::Value(fnd::String("Summer & Sea")), fnd::String(KVWPublishSetNameKey));
    L->setObject(fnd::Value(fnd::String("p1,p2,p3")), fnd::String(KVWPublishSetUserOrderKey));
    auto settings = fnd::Dictionary::createMutable();
    settings->setObject(
        fnd::Value(fnd::String("guest")), fnd::String(SkyvaultSettingProtectionUsernameKey));
    settings->setObject(fnd::Value(int64_t(1)), fnd::String(SkyvaultSettingAllowMobileKey));
    settings->setObject(fnd::Value(int64_t(1)), fnd::String(SkyvaultSettingShowEmailKey));
    settings->setObject(fnd::Value(int64_t(1)), fnd::String(SkyvaultSettingShowDownloadLinkKey));
    // The same dictionary object goes into the local and the exported properties. The test keeps
    // its own reference too, and later reads the PIN from it that the plug-in stored there.
    L->setObject(fnd::Value(settings), plugin_->serviceKey());
    host->photoDBExportedProperties()->setObject(fnd::Value(settings), plugin_->serviceKey());
    host->photoDBExportedProperties()->setObject(
        fnd::Value(fnd::String(fake_.origin() + "/web/album")), fnd::String(KVWSubscribeURLKey));
    auto distant = phost::MemoryAlbum::create();
    // False because the service has no such album yet. The call still picks the folder number and
    // sets up the temporary space, which the next checks rely on.
    EXPECT_FALSE(read(*plugin_, *distant, *host));
    const std::string folderName(plugin_->directoryName().utf8());
    const std::string album = gallery() + "/" + folderName;
    // The new number lies 1 to 16 above the stored 100040, so 100041 to 100056 are allowed and the
    // test must not expect one fixed value.
    EXPECT_GE(std::stoull(folderName), 100041u);
    EXPECT_LE(std::stoull(folderName), 100056u);
    // The number and the order are already in the gallery's side-car here, before the album itself
    // is created.
    EXPECT_EQ(storedN(gallery(), "lastCreatedAlbum"), folderName);
    EXPECT_EQ(storedN(gallery(), "userorder"), "old,alb-1");
    ASSERT_TRUE(plugin_->temporarySpaceManager());

    // Create it and upload three photos.
    plugin_->createDistantAlbumWithUUID("alb-1");
    struct Upload {
        const char* uid;
        std::string file;
        fnd::Size pixels;
        // The sizes to upload, as bits; the same value must come back as the photo's existing
        // sizes when the album is read again.
        uint32_t mask;
    };
    const Upload uploads[] = {
        { "p1", small, { 900, 600 }, kKVWSizeWebImage },
        { "p2", big, { 4000, 3000 }, kKVWSizeWebImage | kKVWSizeLargeScaled },
        { "p3", original, { 2048, 2048 }, kKVWSizeWebImage | kKVWSizeOriginal },
    };
    std::vector<fnd::Ref<phost::MemoryPhoto>> photos;
    for (const Upload& u : uploads) {
        auto photo = phost::MemoryPhoto::create(fnd::String(u.uid));
        photo->publicationUID_ = fnd::String(u.uid);
        photo->originalFilePath_ = fnd::String(u.file);
        photo->pixelSize_ = u.pixels;
        photo->propertiesVersion_ = 1;
        // The upload path becomes the photo's folder in the album, which is why the files are
        // looked for under p1, p2 and p3 below.
        photo->setInformation(
            fnd::Value(fnd::String(u.uid)), fnd::String(KVWPublishPhotoUploadPath));
        photo->setInformation(fnd::Value(fnd::String(std::string("Title ") + u.uid)),
            fnd::String(KVWPublishPhotoTitleKey));
        host->addPhoto(photo);
        photos.push_back(photo);
        bool uploaded = false;
        // The photo is created first, then its properties and its image are sent. The prepared
        // image is an argument of the update call, so it is made before the upload begins.
        // updateExistingSizes comes last and records the mask that the read-back compares.
        ASSERT_TRUE(sender_.run([&] {
            plugin_->createDistantPhotoFromLocalPhoto(*photo);
            plugin_->updateDistantPropertiesFromLocalPhoto(*photo);
            uploaded = plugin_->updateDistantImageFromLocalPhoto(
                *photo, u.mask, plugin_->prepareDistantImageFromLocalPhoto(*photo, u.mask));
            plugin_->updateExistingSizes(u.mask, *photo);
        }));
        ASSERT_TRUE(uploaded) << u.uid << ": "
                              << (plugin_->error() ? plugin_->error()->description().utf8() : "");
    }
    // The uploads sit in the temporary space until the pending work moves them into place.
    EXPECT_FALSE(std::filesystem::exists(local(album))) << "nothing shows before the overlay";

    // Protection, then the pending work: one multipatch, the overlay, then the album's kind.
    ASSERT_TRUE(sender_.run([&] {
        plugin_->updateDistantAlbumProperties();
        plugin_->updatePublishPermissions();
    }));
    // overlay gives back the first error, so false means none. It stops after four rounds, and the
    // next line makes sure it ended because nothing was left to do.
    ASSERT_FALSE(overlay(*plugin_));
    EXPECT_FALSE(plugin_->hasPendingOperations(false));
    EXPECT_EQ(storedN(album, "title"), "Summer & Sea");
    // 6 is the album's final kind; a new album carries 0 until its content is there.
    EXPECT_EQ(storedN(album, "viewIdentifier"), "6");
    EXPECT_EQ(storedN(album, "accessLogin"), "guest");
    EXPECT_TRUE(stored(
        album, std::string(KVWNimbrelPlugin::userPropertiesNamespace().utf8()), "discoverable"));
    EXPECT_TRUE(std::filesystem::is_regular_file(local(album + "/p1/web.jpg")));
    EXPECT_TRUE(std::filesystem::is_regular_file(local(album + "/p2/large.jpg")));
    // Equal lengths show that the ranges were put together into one whole file.
    EXPECT_EQ(std::filesystem::file_size(local(album + "/p3/original.tif")),
        std::filesystem::file_size(original));
    // The photo is 4000 pixels wide, so this is the width of the scaled image and not of the
    // source.
    EXPECT_EQ(storedN(album + "/p2", "largeImageWidth"), "2880");
    bool ranged = false;
    // One PUT with a content range is enough; a plain PUT has null here.
    for (const auto& line : requestsWithMethod("PUT"))
        ranged |= !line["content_range"].is_null();
    EXPECT_TRUE(ranged) << "the 12 MiB original went up in ranges";

    // The contribution address: one PIN made, published and activated.
    bool contributed = false;
    ASSERT_TRUE(sender_.run([&] { contributed = plugin_->setUpContributionAddress(1); }));
    ASSERT_TRUE(contributed) << (plugin_->error() ? plugin_->error()->description().utf8() : "");
    const fnd::String pin
        = settings->objectForKey(fnd::String(SkyvaultSettingMobilePinKey)).stringValue();
    // Checked for being non-empty first, so that the comparison with the stored PIN cannot pass on
    // two empty values.
    EXPECT_FALSE(pin.isEmpty());
    EXPECT_EQ(storedP(album, "mobilePin"), std::string(pin.utf8()));

    // Concluding: one notice, seen by each observer (here in the process's own centre).
    KVWNimbrelPlugin::setGalleryChangedPoster(
        [](const fnd::String& name) { fnd::NotificationCenter::defaultCenter().post(name); });
    // Each variable is both the observer's identity, by its address, and its counter.
    int first = 0, second = 0;
    auto a = fnd::NotificationCenter::defaultCenter().addObserver(&first,
        fnd::String(kKVWGalleryChangedNotification), nullptr,
        [&](const fnd::Notification&) { ++first; });
    auto b = fnd::NotificationCenter::defaultCenter().addObserver(&second,
        fnd::String(kKVWGalleryChangedNotification), nullptr,
        [&](const fnd::Notification&) { ++second; });
    ASSERT_TRUE(sender_.run([&] {
        plugin_->concludeOperation();
        plugin_->cleanupOperation();
    }));
    // The poster is set for the whole class, so it is taken out again before other tests conclude
    // an operation.
    KVWNimbrelPlugin::setGalleryChangedPoster(nullptr);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    // Read back into a fresh database: equal titles, sizes and order.
    auto reader = signedIn();
    // The folder name is all the new plug-in is told about the album; `fresh` carries nothing but
    // the album's UID and its source.
    reader->setDirectoryName(fnd::String(folderName));
    auto fresh = localAlbum("alb-1", "SRC-1");
    auto readBack = phost::MemoryAlbum::create();
    ASSERT_TRUE(read(*reader, *readBack, *fresh));
    EXPECT_EQ(readBack->photoDBLocalProperties()
                  ->objectForKey(fnd::String(KVWPublishSetNameKey))
                  .stringValue(),
        "Summer & Sea");
    EXPECT_EQ(readBack->photoDBLocalProperties()
                  ->objectForKey(fnd::String(KVWPublishSetUserOrderKey))
                  .stringValue(),
        "p1,p2,p3");
    // Publication UID to title and size bits. The map loses the photos' order, which the user
    // order above has already checked.
    std::map<std::string, std::pair<std::string, uint64_t>> seen;
    for (const auto& photo : readBack->allPhotos())
        seen[std::string(
            photo->informationForKey(fnd::String(KVWPublicationUIDKey)).stringValue().utf8())]
            = { std::string(photo->informationForKey(fnd::String(KVWPublishPhotoTitleKey))
                                .stringValue()
                                .utf8()),
                  photo->informationForKey(fnd::String(KVWPublishPhotoExistingSizesKey))
                      .unsignedIntegerValue() };
    // Must come before the lookups: indexing the map with an absent UID would add an empty entry.
    ASSERT_EQ(seen.size(), 3u);
    for (const Upload& u : uploads) {
        EXPECT_EQ(seen[u.uid].first, std::string("Title ") + u.uid);
        EXPECT_EQ(seen[u.uid].second, u.mask) << u.uid;
    }
    EXPECT_EQ(storedP(gallery(), "sourceGuids"), "SRC-1")
        << "read again, the source is not added twice";

    // Update one photo, delete another, then the album.
    photos[0]->setInformation(
        fnd::Value(fnd::String("Renamed")), fnd::String(KVWPublishPhotoTitleKey));
    bool deleted = false;
    ASSERT_TRUE(sender_.run([&] {
        reader->updateDistantPropertiesFromLocalPhoto(*photos[0]);
        deleted = reader->deleteDistantPhoto(*photos[1], 0);
    }));
    EXPECT_TRUE(deleted);
    // The deletion takes effect at once, while the new title waits for the overlay on the next
    // line.
    EXPECT_FALSE(std::filesystem::exists(local(album + "/p2")));
    ASSERT_FALSE(overlay(*reader));
    EXPECT_EQ(storedN(album + "/p1", "title"), "Renamed");
    ASSERT_TRUE(sender_.run([&] { deleted = reader->deleteDistantAlbum(*fresh); }));
    EXPECT_TRUE(deleted) << (reader->error() ? reader->error()->description().utf8() : "");
    EXPECT_FALSE(std::filesystem::exists(local(album)));
    // The request itself must succeed; the album's PIN is shown to be gone by the answer having no
    // dictionary for its path.
    auto pins = session()->pinsForResourcesAtPaths({ fnd::String(album) });
    ASSERT_TRUE(pins->isSuccessful());
    EXPECT_FALSE(pins->result().asDictionary()->objectForKey(fnd::String(album)).asDictionary())
        << "the PIN went with the album";
}

} // namespace
} // namespace albumtest
