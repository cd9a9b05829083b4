// Albums and photos against the REST fake: creation and visibility, edits,
// the photo order, uploads and their failures, downloads, reads, deletes,
// version arbitration and an abort in the middle of a large upload.
#include "FacebookTestSupport.hpp"
#include "publishing/tests/SocialPluginFixture.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWXMLElementAdditions.hpp"
#include "testing/Eventually.hpp"
#include "testing/SilentProcess.hpp"

#include "fnd/Array.hpp"
#include "net/URLError.hpp"
#include "xml/Document.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

using fbtest::Peer;

using fbtest::S;

// Drives the plug-in's album and photo operations against a fake service, then checks both the
// calls it received and the state left in the local album, photo and cache. A typical test creates
// an album, uploads a generated JPEG, clears the recorded requests and runs the step of interest,
// so that callsOf() sees that step alone. fbtest::script supplies a reply for a method, which is
// how failures are produced. Tests needing an image skip themselves when photoWithImage gives
// null. Local photo UIDs such as "A" and the service's publication UIDs are different names, and
// several checks depend on which one is used.
class FacebookAlbums : public SocialPluginFixture<fbtest::Peer, fbtest::World, KVWFacebookPlugin, true> {
protected:
    void setUpWorld() override
    {
        local_ = phost::MemoryAlbum::create();
        distant_ = phost::MemoryAlbum::create();
        plugin().setLocalAlbum(local_.get());
    }

    // An omitted description or visibility leaves its key out, which is a different case from
    // passing "". The visibility sits in a dictionary of its own under the plug-in's service key,
    // as the plug-in's own settings do.
    void nameAlbum(const char* name, const char* description = nullptr, std::optional<const char*> visibility = std::nullopt)
    {
        auto exported = local_->photoDBExportedProperties();
        exported->setObject(S(name), S(KVWPublishSetNameKey));
        if (description)
            exported->setObject(S(description), S(KVWPublishSetCommentsKey));
        if (visibility)
            exported->setObject(fnd::Dictionary::createMutable({ { S("FacebookSettingProtection"), S(*visibility) } }),
                plugin().serviceKey());
    }
    // The result is the service's ID for the album, empty if creation failed.
    fnd::String createAlbum(const char* name = "Holidays")
    {
        nameAlbum(name);
        plugin().createDistantAlbumWithUUID("uuid");
        return plugin().directoryName();
    }
    // A photo with a JPEG original made by ImageMagick; null when it is missing.
    fnd::Ref<phost::MemoryPhoto> photoWithImage(const std::string& uid, const char* caption = nullptr)
    {
        std::string path = fbtest::uniquePath(uid + ".jpg");
        // Any exit code but 0 counts as a missing tool, so callers must check for null before they
        // dereference the photo.
        if (lumtest::runSilently({ "convert", "-size", "800x600", "xc:#3366cc", path }) != 0)
            return nullptr;
        auto photo = phost::MemoryPhoto::create(fnd::String(uid));
        photo->originalFilePath_ = fnd::String(path);
        if (caption)
            photo->setInformation(S(caption), S(KVWPublishPhotoTitleKey));
        // Set in advance so that a test can tell a confirmed upload, which removes the flag, from
        // a failed one, which leaves it.
        photo->setInformation(true, S(KVWPhotoObjectMustDownloadFullImage));
        // The photo has to be in the local album, because orders and cover photos are translated
        // between local and publication UIDs through it.
        local_->addPhoto(photo);
        return photo;
    }
    // Goes through both steps as a host would: the rendition is prepared first and then handed to
    // the update. Size 4 is the one that uploads; with 2 both steps do nothing.
    bool upload(phost::MemoryPhoto& photo)
    {
        fnd::Value rendition = plugin().prepareDistantImageFromLocalPhoto(photo, 4);
        return plugin().updateDistantImageFromLocalPhoto(photo, 4, rendition);
    }
    // Gives an empty list when the method was not called, which the tests use to prove that
    // nothing was sent.
    static std::vector<nlohmann::json> callsOf(const std::string& method)
    {
        std::vector<nlohmann::json> out;
        for (auto& call : fbtest::calls())
            if (call["method"] == method)
                out.push_back(call);
        return out;
    }

    fnd::Ref<phost::MemoryAlbum> local_, distant_;
};

TEST_F(FacebookAlbums, CreationSendsOnlyAVisibilityTheServiceKnows)
{
    struct Case {
        std::optional<const char*> setting;
        const char* visible; // null: no "visible" argument
    };
    // No setting and "--custom--" both leave the argument out, while the empty text is a real
    // choice and sends "everyone". The other two lose their dashes: "--friends--" becomes
    // "friends".
    const std::vector<Case> cases = { { std::nullopt, nullptr }, { "--custom--", nullptr }, { "", "everyone" },
        { "--friends--", "friends" }, { "--friends-of-friends--", "friends-of-friends" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(none)"));
        // A new album for each case keeps the exported settings and the service ID of the previous
        // case from leaking in. The plug-in must be told of it, or it would go on with the old
        // one.
        local_ = phost::MemoryAlbum::create();
        plugin().setLocalAlbum(local_.get());
        nameAlbum("Trip", "", c.setting);
        Peer::fake->clearRequests();
        plugin().createDistantAlbumWithUUID("uuid");
        auto calls = callsOf("facebook.photos.createAlbum");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(calls[0]["ok"].get<bool>());
        // Presence is compared before the value, so a case expecting no argument fails even if an
        // empty one was sent.
        EXPECT_EQ(calls[0]["args"].contains("visible"), c.visible != nullptr);
        if (c.visible)
            EXPECT_EQ(calls[0]["args"]["visible"], c.visible);
        EXPECT_FALSE(calls[0]["args"].contains("description")); // empty: not sent on creation
        EXPECT_FALSE(plugin().directoryName().isEmpty());
        EXPECT_EQ(local_->serverSetUID_, plugin().directoryName());
        EXPECT_TRUE(local_->isLive_);
        EXPECT_TRUE(local_->photoDBExportedProperties()->objectForKey(S(WDPhotoAlbumSubscribeURL)).isString());
    }
}

TEST_F(FacebookAlbums, EditsSendAnEmptiedDescriptionAndTheOrderWaitsForItsTurn)
{
    fnd::String aid = createAlbum();
    auto a = photoWithImage("A"), b = photoWithImage("B");
    if (!a)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    ASSERT_TRUE(upload(*a));
    ASSERT_TRUE(upload(*b));
    // The order is written in local UIDs, and "missing" belongs to no photo. The call expected
    // below carries the publication UIDs of B and A, with the unknown entry dropped.
    local_->photoDBLocalProperties()->setObject(S("B,A,missing"), S(KVWPublishSetUserOrderKey));
    // Creation leaves an empty description out, so this edit is the case where emptiness has to
    // travel.
    local_->photoDBExportedProperties()->setObject(S(""), S(KVWPublishSetCommentsKey));
    Peer::fake->clearRequests();
    plugin().updateDistantAlbumProperties();
    auto edits = callsOf("facebook.photos.editAlbum");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]["args"]["description"], ""); // an update clears it on the service too
    // The new order is pending only for a caller passing true. Asking with false reports nothing,
    // and processing with false must leave the order waiting without a call.
    EXPECT_TRUE(plugin().hasPendingOperations(true));
    EXPECT_FALSE(plugin().hasPendingOperations(false));
    plugin().processPendingOperations(false);
    EXPECT_TRUE(plugin().updatesPhotoOrder());
    EXPECT_TRUE(callsOf("facebook.photos.reorderAlbum").empty());
    // This pass sends the order and clears the flag, so a further pass would have no order to
    // send.
    plugin().processPendingOperations(true);
    EXPECT_FALSE(plugin().updatesPhotoOrder());
    auto orders = callsOf("facebook.photos.reorderAlbum");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["args"]["pids"], (b->publicationUID() + "," + a->publicationUID()).str());
    // The cache under the service key keeps what the service was last given, in publication UIDs.
    // Version arbitration later compares against it, so it must follow a successful reorder.
    auto cache = local_->photoDBLocalProperties()->objectForKey(plugin().serviceKey()).asDictionary();
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->objectForKey(S("FacebookSetUserOrderKey")).stringValue(), b->publicationUID() + "," + a->publicationUID());
    EXPECT_TRUE(cache->objectForKey(S("FacebookSetIsPublishedKey")).boolValue());
}

TEST_F(FacebookAlbums, UploadsSetThePhotosStateOnlyWhenTheServiceConfirms)
{
    createAlbum();
    auto photo = photoWithImage("P1", "a&b=c+d");
    if (!photo)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    // Other sizes: YES, nothing sent.
    Peer::fake->clearRequests();
    EXPECT_TRUE(plugin().updateDistantImageFromLocalPhoto(*photo, 2, fnd::Value()));
    EXPECT_FALSE(plugin().prepareDistantImageFromLocalPhoto(*photo, 2).hasValue());
    EXPECT_TRUE(fbtest::calls().empty());
    // A reply without "pid" is a failure that changes nothing.
    fbtest::script("facebook.photos.upload", "<photos_upload_response><aid>x</aid></photos_upload_response>");
    // The scripted reply is well-formed XML and still counts as a failure, because without a "pid"
    // the photo could not be addressed again. The script serves this one call, and the next upload
    // gets the service's normal reply.
    EXPECT_FALSE(upload(*photo));
    ASSERT_TRUE(plugin().error());
    EXPECT_TRUE(photo->publicationUID().isEmpty());
    EXPECT_TRUE(photo->informationForKey(S(KVWPhotoObjectMustDownloadFullImage)).boolValue());
    EXPECT_FALSE(photo->informationForKey(S(KVWPublishPhotoURLKey)).hasValue());
    // Then it succeeds.
    ASSERT_TRUE(upload(*photo));
    EXPECT_FALSE(photo->publicationUID().isEmpty());
    EXPECT_TRUE(photo->informationForKey(S(KVWPublishPhotoURLKey)).isString());
    EXPECT_GT(photo->informationForKey(S(KVWContentVersionKey)).unsignedIntegerValue(), 0u);
    EXPECT_FALSE(photo->informationForKey(S(KVWPhotoObjectMustDownloadFullImage)).hasValue());
    EXPECT_EQ(local_->current_, nullptr);
    auto uploads = callsOf("facebook.photos.upload");
    // Two calls are recorded, the failed one and the successful one, so index 1 is the confirmed
    // upload.
    ASSERT_EQ(uploads.size(), 2u);
    // The characters &, = and + have a meaning in form encoding: unescaped, the & would split the
    // argument and the + could arrive as a space.
    EXPECT_EQ(uploads[1]["args"]["caption"], "a&b=c+d");
    // A replacement goes to editPhoto with the photo's ID.
    ASSERT_TRUE(upload(*photo));
    auto edits = callsOf("facebook.photos.editPhoto");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]["args"]["pid"], photo->publicationUID().str());
}

TEST_F(FacebookAlbums, AnEmptiedCaptionIsSentEmptyAndAnEmptyOneNever)
{
    auto photo = phost::MemoryPhoto::create("C");
    // The photo needs a publication UID, since an edit addresses it by that; otherwise silence
    // would prove nothing about the caption.
    photo->setPublicationUID("p-unknown");
    plugin().updateDistantPropertiesFromLocalPhoto(*photo); // never captioned: nothing sent
    EXPECT_TRUE(callsOf("facebook.photos.editPhoto").empty());
    // The cached caption stands for what the service holds. Going from "old caption" to "" is a
    // change and must be sent, while an empty caption with no cached one is not.
    plugin().photoCache(*photo, true)->setObject(S("old caption"), S("FacebookPhotoCaptionKey"));
    photo->setInformation(S(""), S(KVWPublishPhotoTitleKey));
    plugin().updateDistantPropertiesFromLocalPhoto(*photo);
    auto edits = callsOf("facebook.photos.editPhoto");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]["args"]["caption"], "");
}

TEST_F(FacebookAlbums, DownloadsFetchThePreviewTheFullImageOrBoth)
{
    createAlbum();
    auto photo = phost::MemoryPhoto::create("D");
    // Only the preview address is set, so a request that also needs the full image must fail.
    photo->setInformation(S(Peer::fake->origin() + "/photos/none_s.jpg"), S(KVWPublishPhotoPreviewURLKey));
    // A missing full URL: -1000 after the preview.
    EXPECT_FALSE(plugin().getDistantPhoto(*photo, 17));
    ASSERT_TRUE(plugin().error());
    // Real images.
    auto withImage = photoWithImage("I");
    if (!withImage)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    ASSERT_TRUE(upload(*withImage));
    // The addresses are taken from the service's reply and not from the uploaded photo, which has
    // set its own during the upload.
    auto reply = plugin()._callFacebookAPIMethod("facebook.photos.get", { fnd::String("pids=") + withImage->publicationUID() }, false);
    auto element = KVWXMLElementAdditions::elementForName(*reply, "photo");
    ASSERT_TRUE(element);
    auto properties = plugin().photoPropertiesFromXML(*element, {});
    ASSERT_TRUE(properties);
    auto downloaded = phost::MemoryPhoto::create("E");
    // The new photo knows nothing but the parsed properties, so the downloads below prove that
    // these are sufficient.
    for (const auto& entry : *properties)
        downloaded->setInformation(entry.value, entry.key.stringValue());
    Peer::fake->clearRequests();
    auto preview = plugin().getDistantPhoto(*downloaded, 5);
    ASSERT_TRUE(preview);
    // Size 5 costs one request and size 17 two. The longer result for 17 shows that the full image
    // is returned, not the preview fetched along with it.
    EXPECT_EQ(fbtest::requests().size(), 1u);
    Peer::fake->clearRequests();
    auto full = plugin().getDistantPhoto(*downloaded, 17);
    ASSERT_TRUE(full);
    EXPECT_EQ(fbtest::requests().size(), 2u);
    EXPECT_GT(full->length(), preview->length());
    auto none = phost::MemoryPhoto::create("N");
    EXPECT_FALSE(plugin().getDistantPhoto(*none, 1));
    ASSERT_TRUE(plugin().error());
    // A photo without addresses fails with a bad URL error, so no network failure is needed to see
    // it.
    EXPECT_EQ(plugin().error()->code(), net::NSURLErrorBadURL);
    EXPECT_FALSE(plugin().getDistantPhoto(*none, 8)); // no bit of either kind
}

TEST_F(FacebookAlbums, ReadingTheAlbumNeedsItsPhotosAndMapsErrors)
{
    // Without an album ID, NO.
    EXPECT_FALSE(plugin().readDistantAlbumIntoDB(*distant_, *local_));
    fnd::String aid = createAlbum("Empty");
    EXPECT_FALSE(plugin().readDistantAlbumIntoDB(*distant_, *local_)); // no photos: not read
    // An error document: -1 and NO.
    fbtest::script("facebook.photos.getAlbums", "<error_response><error_code>120</error_code><error_msg>no</error_msg></error_response>");
    EXPECT_FALSE(plugin().readDistantAlbumIntoDB(*distant_, *local_));
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), net::NSURLErrorUnknown);
    // Photos all without "pid": an empty order and no tag call.
    Peer::fake->clearRequests();
    fbtest::script("facebook.photos.get", "<photos_get_response><photo><caption>x</caption></photo></photos_get_response>");
    // Unlike an album with no photos, this one is read successfully. The photo without "pid" is
    // skipped, which leaves no IDs to ask tags for and an empty order.
    EXPECT_TRUE(plugin().readDistantAlbumIntoDB(*distant_, *local_));
    EXPECT_TRUE(callsOf("facebook.photos.getTags").empty());
    EXPECT_EQ(distant_->photoDBLocalProperties()->objectForKey(S(KVWPublishSetUserOrderKey)).stringValue(), "");
    // A real read.
    auto photo = photoWithImage("R", "Caption");
    if (!photo)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    ASSERT_TRUE(upload(*photo));
    // A fresh album keeps the values written by the earlier reads out of the checks.
    auto fresh = phost::MemoryAlbum::create();
    ASSERT_TRUE(plugin().readDistantAlbumIntoDB(*fresh, *local_));
    EXPECT_EQ(plugin().distantAlbum(), fresh.get());
    auto properties = fresh->photoDBLocalProperties();
    EXPECT_EQ(properties->objectForKey(S(KVWPublishSetNameKey)).stringValue(), "Empty");
    // The distant album's order stays in publication UIDs, while the cover on the next check is
    // already translated to the local UID "R".
    EXPECT_EQ(properties->objectForKey(S(KVWPublishSetUserOrderKey)).stringValue(), photo->publicationUID());
    EXPECT_EQ(properties->objectForKey(S(KVWPublishSetKeyPhotoUIDKey)).stringValue(), "R"); // the cover, as the local UID
    ASSERT_EQ(fresh->allPhotos().size(), 1u);
    EXPECT_EQ(fresh->allPhotos()[0]->informationForKey(S(KVWPublishPhotoTitleKey)).stringValue(), "Caption");
}

TEST_F(FacebookAlbums, PhotoVersionsTellWhichSideChanged)
{
    auto photo = phost::MemoryPhoto::create("V");
    photo->setPublicationUID("p77");
    photo->propertiesVersion_ = 10;
    local_->addPhoto(photo);
    // Only the caption varies between calls, so a different version can come from nothing else.
    auto properties = [&](const char* caption) {
        auto document = xml::Document::create(std::string("<photo><pid>p77</pid><caption>") + caption
            + "</caption><created>5</created><src>https://x/a_s.jpg</src><src_big>https://x/a.jpg?t=1</src_big></photo>");
        return plugin().photoPropertiesFromXML(*document->rootElement(), {});
    };
    photo->setInformation(S("same"), S(KVWPublishPhotoTitleKey));
    // Equal captions leave the version at the local 10, even with nothing cached yet.
    EXPECT_EQ(properties("same")->objectForKey(S(KVWPropertiesVersionKey)).integerValue(), 10);
    plugin().photoCache(*photo, true)->setObject(S("old"), S("FacebookPhotoCaptionKey"));
    photo->setInformation(S("edited here"), S(KVWPublishPhotoTitleKey));
    // The service still has the cached "old" and only the local caption moved, so its copy gets 10
    // - 1 = 9 and counts as the older one.
    EXPECT_EQ(properties("old")->objectForKey(S(KVWPropertiesVersionKey)).integerValue(), 9);
    // Here the service's caption differs from the cached one, so its copy gets 10 + 1 = 11. That
    // holds although the local caption was edited as well: the service wins a conflict.
    EXPECT_EQ(properties("edited there")->objectForKey(S(KVWPropertiesVersionKey)).integerValue(), 11);
    auto read = properties("x");
    EXPECT_EQ(read->objectForKey(S(KVWPublishPhotoURLKey)).stringValue(), "https://x/a.jpg?t=1");
    // The upload path is the file name of the full image without extension and query: "a.jpg?t=1"
    // gives "a".
    EXPECT_EQ(read->objectForKey(S(KVWPublishPhotoUploadPath)).stringValue(), "a");
    EXPECT_EQ(read->objectForKey(S(KVWPublishPhotoPreviewURLKey)).stringValue(), "https://x/a_s.jpg");
    // No "pid" means no properties at all, whatever else the element holds.
    EXPECT_FALSE(plugin().photoPropertiesFromXML(*xml::Document::create("<photo><caption/></photo>")->rootElement(), {}));
}

TEST_F(FacebookAlbums, AlbumVersionsTellWhichSideChangedAndTheServicesValuesAreTaken)
{
    createAlbum("Same");
    auto photo = photoWithImage("O");
    if (!photo)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    ASSERT_TRUE(upload(*photo));
    // The base for the results below: 7 for no change, 6 for a local change and 8 for a change on
    // the service.
    local_->version_ = 7;
    auto localProperties = local_->photoDBLocalProperties();
    // Sets every compared value, so that the name is the only difference between the cases. The
    // order is given as the local UID "O".
    auto set = [&](const char* name) {
        localProperties->setObject(S(name), S(KVWPublishSetNameKey));
        localProperties->setObject(S(""), S(KVWPublishSetCommentsKey));
        localProperties->setObject(S("O"), S(KVWPublishSetUserOrderKey));
        fbvalues::subdictionary(*localProperties, plugin().serviceKey().utf8())->setObject(S(""), S("FacebookSettingProtection"));
    };
    // Reads into a new album each time, so a version can't be left over from the previous read.
    auto versionRead = [&] {
        auto distant = phost::MemoryAlbum::create();
        EXPECT_TRUE(plugin().readDistantAlbumIntoDB(*distant, *local_));
        return distant->photoDBLocalProperties()->objectForKey(S(KVWPublishSetVersionKey)).integerValue();
    };
    set("Same");
    EXPECT_EQ(versionRead(), 7); // the local values match
    set("Edited here");
    // This is the stored dictionary itself and not a copy: the values set here are seen by the
    // next read, and the plug-in's own updates show up in it at the end.
    auto cache = fbvalues::subdictionary(*localProperties, plugin().serviceKey().utf8());
    cache->setObject(S("Same"), S("FacebookSetNameKey"));
    cache->setObject(S(""), S("FacebookSetCommentsKey"));
    cache->setObject(S(""), S("FacebookSetProtectionKey"));
    // The cached order is in publication UIDs, unlike the local order, which holds "O".
    cache->setObject(photo->publicationUID(), S("FacebookSetUserOrderKey"));
    // The cache equals what the service has, while the local name is "Edited here", so the result
    // is 7 - 1 = 6.
    EXPECT_EQ(versionRead(), 6); // only the local side changed
    cache->setObject(S("Older"), S("FacebookSetNameKey"));
    // With "Older" cached, the service's "Same" counts as changed and gives 7 + 1 = 8. The local
    // name differs too, so this is also the conflict case, and the service's side prevails.
    EXPECT_EQ(versionRead(), 8); // the service side changed
    // Taking the service's values: the name comes back, the cache follows.
    plugin().updateLocalAlbumProperties();
    EXPECT_EQ(localProperties->objectForKey(S(KVWPublishSetNameKey)).stringValue(), "Same");
    EXPECT_EQ(cache->objectForKey(S("FacebookSetNameKey")).stringValue(), "Same");
    // The service's order comes back translated to the local UID.
    EXPECT_EQ(localProperties->objectForKey(S(KVWPublishSetUserOrderKey)).stringValue(), "O");
}

TEST_F(FacebookAlbums, DeletesReportWhatTheServiceAnswered)
{
    fnd::String aid = createAlbum();
    auto ghost = phost::MemoryPhoto::create("G");
    // A UID the service does not know, so the failure comes from its answer and not from a missing
    // ID.
    ghost->setPublicationUID("nosuchphoto");
    EXPECT_FALSE(plugin().deleteDistantPhoto(*ghost, 4));
    ASSERT_TRUE(plugin().error());
    auto photo = photoWithImage("X");
    if (!photo)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    ASSERT_TRUE(upload(*photo));
    EXPECT_TRUE(plugin().deleteDistantPhoto(*photo, 4));
    // The error left by the failed delete above must be gone after a successful one.
    EXPECT_FALSE(plugin().error());
    fbtest::script("facebook.photos.deleteAlbum", "<error_response><error_code>1</error_code></error_response>");
    EXPECT_FALSE(plugin().deleteDistantAlbum(*local_));
    EXPECT_TRUE(plugin().error());
    // The scripted error answered one call only, so repeating the delete reaches the album, which
    // the failure had left in place.
    EXPECT_TRUE(plugin().deleteDistantAlbum(*local_));
    EXPECT_FALSE(plugin().error());
}

TEST_F(FacebookAlbums, AnAbortEndsALargeUploadAndNothingFollows)
{
    createAlbum();
    std::string path = fbtest::uniquePath("big.jpg");
    {
        // The enclosing block closes the stream, so the whole file is on disk before the upload
        // opens it.
        std::ofstream out(path, std::ios::binary);
        // 1 << 20 is 1,048,576 bytes, and 50 blocks make 50 MiB. The content is no real JPEG; its
        // size matters, to keep the upload running when the abort arrives.
        std::string block(1 << 20, 'j');
        for (int i = 0; i < 50; ++i)
            out.write(block.data(), std::streamsize(block.size()));
    }
    auto photo = phost::MemoryPhoto::create("Big");
    photo->setInformation(true, S(KVWPhotoObjectMustDownloadFullImage));
    fbtest::control({ { "slow_upload", true } });
    Peer::fake->clearRequests();
    std::thread aborter([&] {
        // The marker file shows that the upload has reached the service. Aborting earlier would
        // test a call that never started instead of one cut off in the middle. The wait ends after
        // 60 seconds at the latest, so the test cannot hang here.
        lumtest::eventually([] { return std::filesystem::exists(Peer::fake->root() + "/upload-started"); }, std::chrono::seconds(60));
        plugin().abortOperation();
    });
    // Called directly with the path, since this photo has no original file from which to prepare a
    // rendition.
    bool uploaded = plugin()._uploadPhoto(*photo, fnd::String(path));
    // Joined before the first check: the thread uses the plug-in, and destroying a thread that is
    // still joinable ends the process.
    aborter.join();
    fbtest::control({ { "slow_upload", false } });
    // A marker left behind would make a later wait for it return at once.
    std::filesystem::remove(Peer::fake->root() + "/upload-started");
    EXPECT_FALSE(uploaded);
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), net::NSURLErrorCancelled);
    // A cancelled upload must leave the photo as a failed one does: no publication UID, and the
    // flag still set, so that it can be uploaded again.
    EXPECT_TRUE(photo->publicationUID().isEmpty());
    EXPECT_TRUE(photo->informationForKey(S(KVWPhotoObjectMustDownloadFullImage)).boolValue());
    // No further request: the next call is refused while the abort stands.
    EXPECT_FALSE(plugin()._callFacebookAPIMethod("facebook.users.getLoggedInUser", {}, false));
    EXPECT_TRUE(callsOf("facebook.users.getLoggedInUser").empty());
    plugin().cleanupOperation();
}

} // namespace
