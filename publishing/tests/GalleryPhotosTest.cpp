// The gallery plug-in's photos against the gallery fake over TLS: renditions
// asked of the host (the large image's long side from the area), uploads
// into the temporary space and their properties after the overlay,
// downloads only from the service's hosts with failures as errors, and
// deletions that answer their failures.
#include "GalleryAlbumFixture.hpp"

#include "publishing/gallery/common/KVWNimbrelConstants.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace albumtest {
namespace {

TEST(GalleryPhotoSizes, TheLargeImagesLongSideFromTheArea)
{
    // The same factor, 0.72, applies to both sides: 4000 x 3000 becomes 2880 x 2160, which is
    // 6,220,800 of 12,000,000 pixels or 0.5184 of the area. The upload case below meets the same
    // numbers in a real rendition.
    EXPECT_EQ(KVWNimbrelPlugin::largeImageLongSide({ 4000, 3000 }), 2880u); // floor(4000 x sqrt(0.5184))
    EXPECT_GT(KVWNimbrelPlugin::largeImageLongSide({ 1000, 800 }), 1000u) << "a small photo asks for more than it has";
    // A size with an empty side has no area to work from and answers 0.
    EXPECT_EQ(KVWNimbrelPlugin::largeImageLongSide({ 0, 3000 }), 0u);
    EXPECT_EQ(KVWNimbrelPlugin::largeRenditionKey(16), 16u);
    // Bit 16 wins over bit 32, so 48 gives 16. Preparing and uploading must agree on this key, or
    // a stored rendition would not be found again.
    EXPECT_EQ(KVWNimbrelPlugin::largeRenditionKey(16 | 32), 16u) << "both bits: one key to store and look up";
    EXPECT_EQ(KVWNimbrelPlugin::largeRenditionKey(32), 32u);
}

class GalleryPhotos : public GalleryAlbums {
protected:
    // The gallery and album folders are laid down on the fake first, then the local album is tied
    // to folder 100001 and read. The guid "A" is the same in the sidecar and in localAlbum(), and
    // "S-9" comes back later as each photo's sourceGuid.
    void SetUp() override
    {
        GalleryAlbums::SetUp();
        if (IsSkipped())
            return;
        sidecar(gallery(), R"({"urn:nimbrel:property": {"lastCreatedAlbum": "100001"}})");
        sidecar(album(), R"({"urn:nimbrel:property": {"viewIdentifier": "6", "title": "T", "useritemguid": "A"}})");
        plugin_->setDirectoryName("100001");
        local_ = localAlbum("A", "S-9");
        local_->photoDBExportedProperties()->setObject(fnd::Value(fnd::String(fake_.origin() + "/web/100001")),
            fnd::String(KVWSubscribeURLKey));
        // The cases upload into the album this read found, so a failure here is fatal. The distant
        // album is a temporary that lives until the end of the statement, and its contents are not
        // looked at.
        ASSERT_TRUE(read(*plugin_, *phost::MemoryAlbum::create(), *local_));
    }
    std::string album() const { return gallery() + "/100001"; }
    // The values are chosen to be recognised after an upload: the UID "P1" gives the publication
    // UID "P1-pub", and the versions 3 and 2 come back as PropertiesVersion and ContentVersion.
    // The image is read from file; the /library path is just a text, and no file is created for it
    // here.
    fnd::Ref<phost::MemoryPhoto> photo(const char* uid, const std::string& file, fnd::Size pixels)
    {
        auto p = phost::MemoryPhoto::create(uid);
        p->publicationUID_ = fnd::String(std::string(uid) + "-pub");
        p->originalFilePath_ = fnd::String(file);
        p->pixelSize_ = pixels;
        p->propertiesVersion_ = 3;
        p->contentVersion_ = 2;
        p->setInformation(fnd::Value(fnd::String(std::string("/library/") + uid + ".jpg")), fnd::String(WDPhotoLocalPath));
        return p;
    }
    // Runs the three steps in the order they depend on each other, in one turn of the sender's
    // thread: the distant photo first, then the renditions for the mask, then the update that is
    // handed those renditions. The answer is the update's; the EXPECT only tells whether the block
    // ran. A caller may ask for the prepared renditions through the last parameter.
    bool upload(KVWHostPhoto& p, uint32_t mask, fnd::Value* renditions = nullptr)
    {
        bool answer = false;
        EXPECT_TRUE(sender_.run([&] {
            plugin_->createDistantPhotoFromLocalPhoto(p);
            fnd::Value prepared = plugin_->prepareDistantImageFromLocalPhoto(p, mask);
            if (renditions)
                *renditions = prepared;
            answer = plugin_->updateDistantImageFromLocalPhoto(p, mask, prepared);
        }));
        return answer;
    }
    // Answers the error, or null on success, so ASSERT_FALSE(overlay()) means it worked. What
    // upload() sends waits in the temporary space, so files and properties are looked for in the
    // album after this call.
    fnd::Ref<fnd::Error> overlay() { return GalleryAlbums::overlay(*plugin_); }
    fnd::Ref<phost::MemoryAlbum> local_;
};

TEST_F(GalleryPhotos, UploadsWebLargeAndOriginalAndTheirProperties)
{
    const std::string big = jpeg("big.jpg", 4000, 3000);
    // An empty path means the test image could not be made, which skips the case instead of
    // failing it.
    if (big.empty())
        GTEST_SKIP() << "ImageMagick's convert is missing";
    auto p = photo("P1", big, { 4000, 3000 });
    p->setInformation(fnd::Value(fnd::String("A <b>title</b> & more")), fnd::String(KVWPublishPhotoTitleKey));
    fnd::Value renditions;
    // Bits 16 and 32 together: the bit-16 rendition is made, stored and uploaded.
    ASSERT_TRUE(upload(*p, kKVWSizeWebImage | kKVWSizeLargeScaled | kKVWSizeLargeFull | kKVWSizeOriginal, &renditions))
        << (plugin_->error() ? plugin_->error()->description().utf8() : "");
    auto prepared = renditions.asDictionary();
    ASSERT_TRUE(prepared);
    // Renditions are kept by their size bit as an integer. Both large bits were asked for, so the
    // one large rendition is under 16 and key 32 must be absent.
    auto large = prepared->objectForKey(fnd::Value(int64_t(16))).as<KVWHostRendition>();
    ASSERT_TRUE(large);
    EXPECT_EQ(large->imageSize().width, 2880);
    EXPECT_EQ(large->imageSize().height, 2160);
    EXPECT_FALSE(prepared->containsKey(fnd::Value(int64_t(32))));
    auto web = prepared->objectForKey(fnd::Value(int64_t(4))).as<KVWHostRendition>();
    ASSERT_TRUE(web);
    // The web rendition's long side is brought down from 4000 to 1024, the value also expected as
    // maxWebDimensions below.
    EXPECT_EQ(web->imageSize().width, 1024);
    // Four size bits in one upload save the album once, not once for each rendition.
    EXPECT_EQ(local_->saves_, 1);

    ASSERT_FALSE(overlay());
    const std::string folder = album() + "/P1";
    for (const char* file : { "/web.jpg", "/large.jpg", "/original.jpg" })
        EXPECT_TRUE(std::filesystem::is_regular_file(local(folder + file))) << file;
    // 3 is the default view identifier of the photo class, which goes with the type "Photo".
    EXPECT_EQ(storedN(folder, "viewIdentifier"), "3");
    EXPECT_EQ(storedN(folder, "type"), "Photo");
    EXPECT_EQ(storedN(folder, "useritemguid"), "P1-pub");
    EXPECT_EQ(storedN(folder, "webImagePath"), "web.jpg");
    EXPECT_EQ(storedN(folder, "webImageWidth"), "1024");
    EXPECT_EQ(storedN(folder, "largeImagePath"), "large.jpg");
    EXPECT_EQ(storedN(folder, "largeImageWidth"), "2880");
    EXPECT_EQ(storedN(folder, "originalImagePath"), "original.jpg");
    EXPECT_EQ(storedN(folder, "title"), "A <b>title</b> & more") << "markup is written escaped and reads back equal";
    EXPECT_EQ(storedP(folder, "maxWebDimensions"), "1024");
    EXPECT_EQ(storedP(folder, "sourceGuid"), "S-9");
    EXPECT_EQ(storedP(folder, "PropertiesVersion"), "3");
    EXPECT_EQ(storedP(folder, "ContentVersion"), "2");
    // A missing link becomes an empty text, so the search below fails cleanly instead of reading
    // an empty optional.
    const std::string link = storedN(folder, "link").value_or("");
    // The link is stored with its ampersands escaped, so the expected text has "&amp;" between the
    // query's parts.
    EXPECT_NE(link.find("P1.jpg?derivative=large&amp;source=large.jpg&amp;type=large"), std::string::npos) << link;
    // The host's photo now carries what later deletions and downloads go by: file names relative
    // to the photo's folder, and the folder itself, "P1", as the upload path.
    EXPECT_EQ(p->informationForKey(fnd::String(KVWPublishPhotoLargeImagePath)).stringValue(), "large.jpg");
    EXPECT_EQ(p->informationForKey(fnd::String(KVWPublishPhotoOriginalImagePath)).stringValue(), "original.jpg");
    EXPECT_EQ(p->informationForKey(fnd::String(KVWPublishPhotoUploadPath)).stringValue(), "P1");
}

TEST_F(GalleryPhotos, DownloadsOffMoviesAndMissingRenditions)
{
    const std::string small = jpeg("small.jpg", 800, 600);
    if (small.empty())
        GTEST_SKIP() << "ImageMagick's convert is missing";
    // The setting is stored in the album's exported properties under the plug-in's service key,
    // before the upload that has to obey it.
    auto settings = fnd::Dictionary::create({ { fnd::String(SkyvaultSettingShowDownloadLinkKey), int64_t(0) } });
    local_->photoDBExportedProperties()->setObject(fnd::Value(settings), plugin_->serviceKey());
    auto p = photo("P2", small, { 800, 600 });
    ASSERT_TRUE(upload(*p, kKVWSizeWebImage));
    // With download links off and the web image alone uploaded, the large path names the web file
    // instead of staying empty.
    EXPECT_EQ(p->informationForKey(fnd::String(KVWPublishPhotoLargeImagePath)).stringValue(), "web.jpg");

    // A movie with bit 16: true, no large image, nothing saved.
    auto movie = photo("M1", small, { 800, 600 });
    movie->isMovie_ = true;
    // The count is taken here because the upload of P2 may already have saved the album; what
    // matters is that the movie adds nothing.
    const int saves = local_->saves_;
    ASSERT_TRUE(upload(*movie, kKVWSizeLargeScaled));
    EXPECT_EQ(local_->saves_, saves);

    // A photo without a readable file has no rendition: false.
    auto missing = photo("P3", gallerytest::uniquePath("none.jpg"), { 10, 10 });
    EXPECT_FALSE(upload(*missing, kKVWSizeWebImage));

    ASSERT_FALSE(overlay());
    EXPECT_EQ(storedN(album() + "/P2", "largeImagePath"), "web.jpg");
    // The photo is 800 wide, less than the web limit of 1024, and is not enlarged.
    EXPECT_EQ(storedN(album() + "/P2", "largeImageWidth"), "800");
    EXPECT_FALSE(std::filesystem::exists(local(album() + "/M1/large.jpg")));
}

TEST_F(GalleryPhotos, DeletionsAnswerTheirFailures)
{
    // Mask 0 without an upload path: true, nothing deleted.
    auto unpublished = phost::MemoryPhoto::create("U");
    // One flag serves all the deletions below; each run overwrites it, so it has to be checked
    // before the next one.
    bool answer = false;
    ASSERT_TRUE(sender_.run([&] { answer = plugin_->deleteDistantPhoto(*unpublished, 0); }));
    EXPECT_TRUE(answer);
    EXPECT_TRUE(requestsWithMethod("DELETE").empty());

    // A photo folder another client holds locked cannot be deleted: false, the error kept.
    sidecar(album() + "/P4", R"({"urn:nimbrel:property": {"viewIdentifier": "3"}})");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before any request. Its contents do not matter here.
    std::ofstream(local(album() + "/P4/large.jpg")) << "jpeg";
    auto other = session();
    // The locks belong to another session, whose tokens the plug-in does not have. Folder and file
    // are both locked because the two deletions below aim at different resources: first the large
    // image, then the whole folder.
    ASSERT_TRUE(other->lockResourceAtPath(fnd::String(album() + "/P4"))->isSuccessful());
    ASSERT_TRUE(other->lockResourceAtPath(fnd::String(album() + "/P4/large.jpg"))->isSuccessful());
    auto published = phost::MemoryPhoto::create("P4");
    published->setInformation(fnd::Value(fnd::String("P4")), fnd::String(KVWPublishPhotoUploadPath));
    published->setInformation(fnd::Value(fnd::String("large.jpg")), fnd::String(KVWPublishPhotoLargeImagePath));
    ASSERT_TRUE(sender_.run([&] { answer = plugin_->deleteDistantPhoto(*published, kKVWSizeLargeFull); }));
    EXPECT_FALSE(answer);
    ASSERT_TRUE(plugin_->error());
    EXPECT_TRUE(std::filesystem::exists(local(album() + "/P4/large.jpg")));
    EXPECT_EQ(published->informationForKey(fnd::String(KVWPublishPhotoLargeImagePath)).stringValue(), "large.jpg")
        << "the host keeps the photo as published";
    // With an upload path set, mask 0 means the whole photo folder, unlike the unpublished photo
    // above.
    ASSERT_TRUE(sender_.run([&] { answer = plugin_->deleteDistantPhoto(*published, 0); }));
    EXPECT_FALSE(answer);
    ASSERT_TRUE(other->unlockResourceAtPath(fnd::String(album() + "/P4"))->isSuccessful());
    ASSERT_TRUE(other->unlockResourceAtPath(fnd::String(album() + "/P4/large.jpg"))->isSuccessful());

    // Unlocked: the large image goes and the web image takes its place.
    ASSERT_TRUE(sender_.run([&] { answer = plugin_->deleteDistantPhoto(*published, kKVWSizeLargeFull); }));
    EXPECT_TRUE(answer);
    EXPECT_FALSE(std::filesystem::exists(local(album() + "/P4/large.jpg")));
    // The path is removed from the host's photo only now that the file is really gone; after the
    // refused attempt it had to stay.
    EXPECT_FALSE(published->informationForKey(fnd::String(KVWPublishPhotoLargeImagePath)).hasValue());
    ASSERT_TRUE(sender_.run([&] { answer = plugin_->deleteDistantPhoto(*published, 0); }));
    EXPECT_TRUE(answer);
    EXPECT_FALSE(std::filesystem::exists(local(album() + "/P4")));
}

TEST_F(GalleryPhotos, DownloadsComeOnlyFromTheServiceAndFailAsErrors)
{
    std::filesystem::create_directories(fake_.root() + "/www/web/100001");
    std::ofstream(fake_.root() + "/www/web/100001/P5.jpg") << "preview bytes";
    std::ofstream(fake_.root() + "/www/web/100001/P6.jpg") << "an error page";
    // The fake takes a neighbouring ".status" file as the status to answer with, so P6.jpg has a
    // body and yet fails with 500.
    std::ofstream(fake_.root() + "/www/web/100001/P6.jpg.status") << "500";
    auto p = phost::MemoryPhoto::create("P5");
    p->setInformation(fnd::Value(fnd::String(fake_.origin() + "/web/100001/P5.jpg?derivative=web&source=web.jpg&type=medium")),
        fnd::String(KVWPublishPhotoPreviewURLKey));
    // Both links name the same file and differ in their query, so the bytes received cannot tell
    // which one was used; that is why the original is checked through the request log.
    p->setInformation(fnd::Value(fnd::String(fake_.origin() + "/web/100001/P5.jpg?derivative=large&source=large.jpg&type=large")),
        fnd::String(KVWPublishPhotoURLKey));
    p->setInformation(fnd::Value(fnd::String("original.jpg")), fnd::String(KVWPublishPhotoOriginalImagePath));
    fnd::Ref<fnd::Data> data;
    ASSERT_TRUE(sender_.run([&] { data = plugin_->getDistantPhoto(*p, 4); }));
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()), "preview bytes");
    ASSERT_TRUE(sender_.run([&] { data = plugin_->getDistantPhoto(*p, kKVWSizeOriginal); }));
    ASSERT_TRUE(data);
    // No link with derivative=original was given to the photo: the plug-in has to build it from a
    // known link and the original image's name.
    bool askedOriginal = false;
    for (const auto& line : requestsWithMethod("GET"))
        askedOriginal |= line["path"] == "/web/100001/P5.jpg" && line["query"] == "derivative=original&source=original.jpg&type=original";
    EXPECT_TRUE(askedOriginal) << fake_.requests();

    // An error page is an error with its status, never the photo.
    auto failing = phost::MemoryPhoto::create("P6");
    failing->setInformation(fnd::Value(fnd::String(fake_.origin() + "/web/100001/P6.jpg?derivative=web&source=web.jpg&type=medium")),
        fnd::String(KVWPublishPhotoPreviewURLKey));
    ASSERT_TRUE(sender_.run([&] { data = plugin_->getDistantPhoto(*failing, 1); }));
    EXPECT_FALSE(data);
    ASSERT_TRUE(plugin_->error());
    // The HTTP status travels in the error's user info, so the host can tell a server failure from
    // a missing picture.
    EXPECT_EQ(plugin_->error()->userInfo()->objectForKey(fnd::String(KVW_HTTP_STATUS_CODE)).integerValue(), 500);

    // A link to another host is never fetched: no connection, no credential.
    lumtest::GalleryFake stranger("alice", "wonder land", "127.0.0.2");
    // If a second address cannot be served on this machine, the remainder of the case is skipped;
    // the checks above have already run.
    if (auto reason = stranger.start())
        GTEST_SKIP() << *reason;
    auto elsewhere = phost::MemoryPhoto::create("P7");
    elsewhere->setInformation(fnd::Value(fnd::String(stranger.origin() + "/web/P7.jpg")), fnd::String(KVWPublishPhotoURLKey));
    ASSERT_TRUE(sender_.run([&] { data = plugin_->getDistantPhoto(*elsewhere, 32); }));
    EXPECT_FALSE(data);
    EXPECT_TRUE(plugin_->error());
    EXPECT_EQ(stranger.requests().find("Authorization"), std::string::npos);
    // An empty log is the stronger check: not even a request without credentials may arrive, so
    // the host has to be compared before anything is sent.
    EXPECT_TRUE(truthtest::lines(stranger.requests()).empty());
    // Plain http to the service's own host is refused too.
    auto plain = phost::MemoryPhoto::create("P8");
    plain->setInformation(fnd::Value(fnd::String("http://127.0.0.1:1/web/P8.jpg")), fnd::String(KVWPublishPhotoURLKey));
    ASSERT_TRUE(sender_.run([&] { data = plugin_->getDistantPhoto(*plain, 16); }));
    EXPECT_FALSE(data);
}

} // namespace
} // namespace albumtest
