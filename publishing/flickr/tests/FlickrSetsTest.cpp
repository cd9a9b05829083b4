// Photo sets and photos against the REST fake: a new album published end to
// end (uploads, properties, the set with its primary and order, a
// replacement, the read with its versions, deletes), the free-account skip,
// the argument texts, the reply checks of every edit and the failed upload.
#include "FlickrTestSupport.hpp"
#include "publishing/tests/SocialPluginFixture.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "testing/LogCapture.hpp"
#include "testing/SilentProcess.hpp"

#include "fnd/Array.hpp"
#include "net/URLError.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using fltest::Peer;

fnd::String S(std::string_view text) { return fnd::String(text); }

// The fixture adds an album pair to the shared one: tests publish from local_ and read the
// service's state into distant_. The helpers build photos and album properties, send a photo as
// the publishing host would, and query the fake directly, so that results can be checked apart
// from what the plug-in reports.
class FlickrSets : public SocialPluginFixture<fltest::Peer, fltest::World, KVWFlickrPlugin, true> {
protected:
    void setUpWorld() override
    {
        local_ = phost::MemoryAlbum::create();
        distant_ = phost::MemoryAlbum::create();
        // Only the local album is attached to the plug-in. The distant one is passed to
        // readDistantAlbumIntoDB call by call.
        plugin().setLocalAlbum(local_.get());
    }

    // A photo with a JPEG original made by ImageMagick; null when it is missing.
    fnd::Ref<phost::MemoryPhoto> photoWithImage(const std::string& uid, const char* title)
    {
        std::string path = fltest::uniquePath(uid + ".jpg");
        // A nonzero exit status is taken to mean that convert can't be used; callers then skip
        // their test instead of failing it.
        if (lumtest::runSilently({ "convert", "-size", "400x300", "xc:#3366cc", path }) != 0)
            return nullptr;
        // The uid given here is the local name of the photo. describeAlbum uses it for the key
        // photo and the order, while publicationUID stays empty until an upload succeeds.
        auto photo = phost::MemoryPhoto::create(S(uid));
        photo->originalFilePath_ = S(path);
        photo->setInformation(S(title), S(KVWPublishPhotoTitleKey));
        local_->addPhoto(photo);
        return photo;
    }
    void describeAlbum(const char* name, const char* description, const char* keyUID, const char* order, const char* visibility)
    {
        // Exported and local properties start out equal. A test can then change the local ones
        // alone and get an album that differs from what was exported.
        for (auto properties : { local_->photoDBExportedProperties(), local_->photoDBLocalProperties() }) {
            properties->setObject(S(name), S(KVWPublishSetNameKey));
            properties->setObject(S(description), S(KVWPublishSetCommentsKey));
            properties->setObject(S(keyUID), S(KVWPublishSetKeyPhotoUIDKey));
            properties->setObject(S(order), S(KVWPublishSetUserOrderKey));
        }
        // The visibility is a service setting, so it goes into a dictionary of its own under the
        // service key, in the local properties only. The plug-in's record of the set is read from
        // the same place in the last test. Calling this again replaces that dictionary, record
        // included.
        local_->photoDBLocalProperties()->setObject(
            fnd::Dictionary::createMutable({ { S("FlickrSettingProtection"), S(visibility) } }), plugin().serviceKey());
    }
    // Sends one photo in the order the plug-in needs: announce it, prepare its image, then upload
    // the prepared rendition. Both image steps must get the same size, 4. The result is that of
    // the upload alone; the cause of a failure is in plugin().error().
    bool send(phost::MemoryPhoto& photo)
    {
        plugin().createDistantPhotoFromLocalPhoto(photo);
        fnd::Value rendition = plugin().prepareDistantImageFromLocalPhoto(photo, 4);
        return plugin().updateDistantImageFromLocalPhoto(photo, 4, rendition);
    }
    // Filters the fake's request list by method and keeps its order, so index 0 is the earliest
    // such call since the last clearRequests. Uploads and replacements are found here too, as
    // "upload" and "replace".
    static std::vector<nlohmann::json> callsOf(const std::string& method)
    {
        std::vector<nlohmann::json> out;
        for (auto& call : fltest::calls())
            if (call.value("method", nlohmann::json()) == method)
                out.push_back(call);
        return out;
    }
    // Sends a single API request past the plug-in's album and photo logic. The tests use it to
    // change a set behind the plug-in's back and to see whether something still exists: a failed
    // request gives null.
    fnd::Ref<xml::Element> call(const char* method, std::vector<fnd::String> args)
    {
        return plugin()._callFlickrAPIMethod(method, args, false);
    }

    fnd::Ref<phost::MemoryAlbum> local_, distant_;
};

TEST(FlickrSetText, TagsVisibilityAndRenditionSizes)
{
    // Each tag is preceded by a space, so the text starts with one, and a tag that contains a
    // space is put in quotes to stay a single tag.
    EXPECT_EQ(KVWFlickrPlugin::tagTextForKeywords({ "sea", "blue sky" }), " sea \"blue sky\"");
    EXPECT_EQ(KVWFlickrPlugin::tagTextForKeywords({}), "");
    // Quote marks inside a keyword are removed before it is quoted, so say "hi" becomes "say hi".
    // Keywords with nothing left after that are dropped without leaving a stray space.
    EXPECT_EQ(KVWFlickrPlugin::tagTextForKeywords({ "say \"hi\"", "", "\"\"" }), " \"say hi\"");
    struct Visibility {
        const char* setting;
        const char* flags[3];
    };
    // Friends and family are independent flags, and the combined setting raises both. A setting
    // that matches none of the four names, such as "other", makes the photo public.
    const Visibility table[] = {
        { "--private--", { "is_public=0", "is_friend=0", "is_family=0" } },
        { "--friends--", { "is_public=0", "is_friend=1", "is_family=0" } },
        { "--family--", { "is_public=0", "is_friend=0", "is_family=1" } },
        { "--friends&family--", { "is_public=0", "is_friend=1", "is_family=1" } },
        { "", { "is_public=1", "is_friend=0", "is_family=0" } },
        { "other", { "is_public=1", "is_friend=0", "is_family=0" } },
    };
    for (const auto& row : table) {
        // The three arguments come in a fixed order, public, friend, family, and are present even
        // when they are 0.
        auto args = KVWFlickrPlugin::visibilityArguments(row.setting);
        ASSERT_EQ(args.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(args[i], row.flags[i]) << row.setting;
    }
    // The results fit a fixed area rather than a fixed edge. 4000 by 3000 gives 2880, and 2880 x
    // 2160 is 6,220,800 pixels. The same area at 5:4 has a long edge of 2788.5, cut to 2788. A
    // small original does not limit the result, and a zero size gives 0 instead of a division by
    // zero.
    EXPECT_EQ(KVWFlickrPlugin::fullRenditionDimension({ 4000, 3000 }), 2880);
    EXPECT_EQ(KVWFlickrPlugin::fullRenditionDimension({ 1000, 800 }), 2788);
    EXPECT_EQ(KVWFlickrPlugin::fullRenditionDimension({ 0, 0 }), 0);
}

// The stages build on each other: the set must exist before its order is sent, the read compares
// with what was published, and the deletes use the ids from the uploads. A stage can't be moved or
// removed without looking at those after it.
TEST_F(FlickrSets, ANewAlbumIsPublishedReadBackAndDeleted)
{
    auto a = photoWithImage("uid-a", "Harbour");
    auto b = photoWithImage("uid-b", "Dunes");
    auto c = photoWithImage("uid-c", "Lighthouse");
    if (!a || !b || !c)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    // The values are chosen to be awkward. The description holds & and =, which would become a
    // second argument if it were sent unescaped. The key photo is not the first one, and the order
    // c, a, b differs from the upload order a, b, c.
    describeAlbum("Coast", "x&perms=delete", "uid-b", "uid-c,uid-a,uid-b", "--friends&family--");
    auto keywords = fnd::Array::createMutable();
    keywords->addObject(S("sea"));
    keywords->addObject(S("blue sky"));
    a->setInformation(keywords, S(KVWPublishPhotoKeywordsKey));
    a->setInformation(43.5, S(KVWPublishPhotoLatitudeKey));
    a->setInformation(-1.25, S(KVWPublishPhotoLongitudeKey));
    // b gets a latitude but no longitude. Half a position must count as none, so a alone has its
    // location set, and b and c have theirs removed.
    b->setInformation(43.5, S(KVWPublishPhotoLatitudeKey));
    lumtest::LogCapture log;

    plugin().createDistantAlbumWithUUID("uuid");
    // Creating the album sends nothing yet: the request for a set has to name a primary photo, and
    // none has been uploaded so far.
    EXPECT_TRUE(fltest::calls().empty());
    EXPECT_FALSE(plugin().hasPendingOperations(false));
    for (auto& photo : { a, b, c }) {
        ASSERT_TRUE(send(*photo)) << (plugin().error() ? plugin().error()->description().str() : "");
        // Once a photo is up, the creation of the set is pending and stays so until
        // processPendingOperations runs.
        EXPECT_TRUE(plugin().hasPendingOperations(false));
        plugin().updateDistantPropertiesFromLocalPhoto(*photo);
        EXPECT_FALSE(photo->publicationUID().isEmpty());
    }
    EXPECT_TRUE(plugin().processPendingOperations(false) == nullptr);
    const fnd::String set = plugin().directoryName();
    ASSERT_FALSE(set.isEmpty());
    // The service's id for the set ends up in two places, the plug-in's directoryName and the
    // local album, and the two must agree.
    EXPECT_EQ(local_->serverSetUID_, set);
    EXPECT_TRUE(local_->isLive_);
    auto create = callsOf("flickr.photosets.create");
    ASSERT_EQ(create.size(), 1u);
    // The key photo uid-b is translated to the id its upload received. As the primary, b is in the
    // set from the start, so only a and c need an addPhoto call.
    EXPECT_EQ(create[0]["args"]["primary_photo_id"], b->publicationUID().str());
    EXPECT_EQ(create[0]["args"]["description"], "x&perms=delete");
    auto adds = callsOf("flickr.photosets.addPhoto");
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0]["args"]["photo_id"], a->publicationUID().str());
    EXPECT_EQ(adds[1]["args"]["photo_id"], c->publicationUID().str());

    // The photos' properties as the service keeps them.
    auto upload = callsOf("upload");
    ASSERT_EQ(upload.size(), 3u);
    // The visibility is already part of the upload, so a restricted photo is not public for the
    // time until setPerms.
    EXPECT_EQ(upload[0]["args"]["is_public"], "0");
    EXPECT_EQ(upload[0]["args"]["is_friend"], "1");
    EXPECT_EQ(upload[0]["args"]["is_family"], "1");
    auto tags = callsOf("flickr.photos.setTags");
    // setTags is sent for all three photos, although only a has keywords.
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0]["args"]["tags"], " sea \"blue sky\"");
    EXPECT_EQ(tags[1]["args"]["tags"], "");
    EXPECT_EQ(callsOf("flickr.photos.geo.setLocation").size(), 1u);
    EXPECT_EQ(callsOf("flickr.photos.geo.removeLocation").size(), 2u);
    auto perms = callsOf("flickr.photos.setPerms");
    ASSERT_EQ(perms.size(), 3u);
    EXPECT_EQ(perms[0]["args"]["perm_comment"], "3");
    EXPECT_EQ(perms[0]["args"]["perm_addmeta"], "2");
    EXPECT_EQ(a->informationForKey(S(KVWPublishPhotoURLKey)).stringValue(),
        fnd::String(Peer::fake->origin()) + "/tools/uploader_edit.gne?ids=" + a->publicationUID());

    // The order and the primary, sent at the end.
    plugin().updateDistantAlbumProperties();
    // The argument true also covers the work left for the end. Without it, nothing was pending
    // once the set existed.
    EXPECT_TRUE(plugin().hasPendingOperations(true));
    plugin().processPendingOperations(true);
    EXPECT_FALSE(plugin().hasPendingOperations(true));
    auto order = callsOf("flickr.photosets.editPhotos");
    ASSERT_EQ(order.size(), 1u);
    // The local order uid-c,uid-a,uid-b, rewritten with the ids of the service. The fake must
    // receive exactly this text in a single call.
    const std::string ids = c->publicationUID().str() + "," + a->publicationUID().str() + "," + b->publicationUID().str();
    EXPECT_EQ(order[0]["args"]["photo_ids"], ids);

    // For a pro account a photo on the service is replaced, and not added to the set again.
    fltest::script("flickr.people.getInfo", "<rsp stat=\"ok\"><person ispro=\"1\"/></rsp>");
    // Account capabilities are read during a token check, so another check with the scripted
    // person reply is what turns the account into a pro one.
    plugin().loginInfoForToken(plugin().token());
    ASSERT_TRUE(plugin().isPro());
    // The earlier uploads and additions are cleared, so the counts below belong to the second
    // sending of a alone.
    Peer::fake->clearRequests();
    ASSERT_TRUE(send(*a));
    EXPECT_EQ(callsOf("replace").size(), 1u);
    EXPECT_TRUE(callsOf("flickr.photosets.addPhoto").empty());

    // Read back: equal to the local album, so the local version.
    local_->version_ = 7;
    // The local version is 7, and the three reads in this test are measured against it: 7 for an
    // equal set, 6 for an older one, 8 for a newer one.
    ASSERT_TRUE(plugin().readDistantAlbumIntoDB(*distant_, *local_));
    auto read = distant_->photoDBLocalProperties();
    EXPECT_EQ(read->objectForKey(S(KVWPublishSetNameKey)).stringValue(), "Coast");
    EXPECT_EQ(read->objectForKey(S(KVWPublishSetCommentsKey)).stringValue(), "x&perms=delete");
    // The key photo comes back as a local uid, but the order keeps the ids of the service. Code
    // that compares the two has to translate one of them.
    EXPECT_EQ(read->objectForKey(S(KVWPublishSetKeyPhotoUIDKey)).stringValue(), "uid-b");
    EXPECT_EQ(read->objectForKey(S(KVWPublishSetUserOrderKey)).stringValue().str(), ids);
    EXPECT_EQ(read->objectForKey(S(KVWPublishSetVersionKey)).integerValue(), 7);
    ASSERT_EQ(distant_->allPhotos().size(), 3u);
    // The read creates photo objects of its own, so a is recognized by its publication id and not
    // by its address or position.
    for (const auto& photo : distant_->allPhotos())
        if (photo->publicationUID() == a->publicationUID()) {
            // The images of the read photo: the thumbnail, and the bytes the replacement sent.
            auto preview = plugin().getDistantPhoto(*photo, 4);
            // Size 32 gives the full image. It must match the original file byte for byte, which
            // shows that the replacement sent the file without encoding it again.
            auto full = plugin().getDistantPhoto(*photo, 32);
            ASSERT_TRUE(preview && full);
            EXPECT_LT(preview->length(), full->length());
            std::ifstream original(a->originalFilePath().str(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(full->bytes()), full->length()), bytes);
            auto words = photo->informationForKey(S(KVWPublishPhotoKeywordsKey)).asArray();
            ASSERT_TRUE(words);
            EXPECT_EQ(words->count(), 2u);
            EXPECT_DOUBLE_EQ(photo->informationForKey(S(KVWPublishPhotoLatitudeKey)).doubleValue(), 43.5);
        }

    // Changed locally since: the set equals the previous values, one version older.
    local_->photoDBLocalProperties()->setObject(S("Coast 2"), S(KVWPublishSetNameKey));
    // The set no longer equals the local album but still equals what was last published, so the
    // local side is the newer one and the set gets 7 - 1 = 6.
    ASSERT_TRUE(plugin().readDistantAlbumIntoDB(*distant_, *local_));
    EXPECT_EQ(distant_->photoDBLocalProperties()->objectForKey(S(KVWPublishSetVersionKey)).integerValue(), 6);
    // Changed on the service: one newer.
    ASSERT_TRUE(call("flickr.photosets.editMeta", { fnd::String("photoset_id=") + set, "title=Elsewhere" }));
    // "Elsewhere" is neither the present local title, "Coast 2", nor the published one, "Coast".
    // The change must come from the service, which gives 7 + 1 = 8.
    ASSERT_TRUE(plugin().readDistantAlbumIntoDB(*distant_, *local_));
    EXPECT_EQ(distant_->photoDBLocalProperties()->objectForKey(S(KVWPublishSetVersionKey)).integerValue(), 8);
    // The service's title comes back to the local album.
    plugin().updateLocalAlbumProperties();
    EXPECT_EQ(local_->photoDBLocalProperties()->objectForKey(S(KVWPublishSetNameKey)).stringValue(), "Elsewhere");
    // The order is back in local uids, although the distant album holds it as service ids. Service
    // ids must not leak into the local album.
    EXPECT_EQ(local_->photoDBLocalProperties()->objectForKey(S(KVWPublishSetUserOrderKey)).stringValue(), "uid-c,uid-a,uid-b");

    // Deletes.
    Peer::fake->clearRequests();
    // The size decides what is deleted. For rendition 4 the call succeeds without a request; 0
    // removes the photo itself, which the failed getInfo below confirms.
    EXPECT_TRUE(plugin().deleteDistantPhoto(*c, 4));
    EXPECT_TRUE(fltest::calls().empty());
    EXPECT_TRUE(plugin().deleteDistantPhoto(*c, 0));
    EXPECT_FALSE(call("flickr.photos.getInfo", { fnd::String("photo_id=") + c->publicationUID() }));
    // c is already gone from the service, so the album handed to the delete holds just the two
    // photos that remain.
    local_ = phost::MemoryAlbum::create();
    local_->addPhoto(a);
    local_->addPhoto(b);
    EXPECT_TRUE(plugin().deleteDistantAlbum(*local_));
    EXPECT_FALSE(call("flickr.photosets.getInfo", { fnd::String("photoset_id=") + set }));
    // The two getInfo probes ask for things that were just deleted and are expected to fail with
    // code 1. A failure with another code means a request was wrong.
    for (const auto& seen : fltest::calls())
        EXPECT_TRUE(seen["ok"].get<bool>() || seen.value("code", 0) == 1) << seen.dump();
    // The capture has been running since before the first upload, so the key, the secret and the
    // token are looked for in the log lines of the whole run.
    for (const auto& line : log.lines())
        for (const std::string& secret : { Peer::fake->apiKey(), Peer::fake->secret(), plugin().token().str() })
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST(FlickrSetIdentity, LabelsAndSettingComparisons)
{
    // The plug-in is made without a host, an album or the fake, since labels and comparisons need
    // none of them.
    auto plugin = fnd::make<KVWFlickrPlugin>();
    EXPECT_EQ(plugin->serviceKey(), "KVWPublishServiceFlickr");
    EXPECT_EQ(plugin->WDMBServiceName(), "Flickr");
    EXPECT_TRUE(plugin->serviceRequiresAuthorizationKey());
    EXPECT_EQ(plugin->menuItemLabel(true), plugin->toolbarLabel(true));
    EXPECT_EQ(plugin->menuItemTooltip(false), plugin->toolbarTooltip(false));
    auto none = fnd::Dictionary::create({});
    // The private and public settings share size 16 and differ in protection alone, so each
    // comparison can be shown to ignore the other's key.
    auto privateSet = fnd::Dictionary::create({ { S("FlickrSettingProtection"), S("--private--") }, { S("FlickrSettingSize"), 16 } });
    auto publicSet = fnd::Dictionary::create({ { S("FlickrSettingProtection"), S("") }, { S("FlickrSettingSize"), 16 } });
    EXPECT_FALSE(plugin->protectionSettingsDiffer(*none, *none));
    // A missing setting counts as different from a present one, but two missing settings count as
    // equal.
    EXPECT_TRUE(plugin->protectionSettingsDiffer(*none, *privateSet));
    EXPECT_TRUE(plugin->protectionSettingsDiffer(*privateSet, *publicSet));
    EXPECT_FALSE(plugin->protectionSettingsDiffer(*privateSet, *privateSet));
    EXPECT_FALSE(plugin->photoSizeSettingsDiffer(*privateSet, *publicSet));
    EXPECT_TRUE(plugin->photoSizeSettingsDiffer(*privateSet, *none));
}

TEST_F(FlickrSets, AFreeAccountDoesNotUploadAPhotoAgain)
{
    auto a = photoWithImage("uid-a", "Harbour");
    if (!a)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    ASSERT_TRUE(send(*a));
    Peer::fake->clearRequests();
    EXPECT_FALSE(plugin().isPro());
    // The photo already has its publication id and the account may not replace images, so sending
    // it again is skipped. The skip reports success, so that the host does not take it for a
    // failed upload.
    EXPECT_TRUE(send(*a));
    EXPECT_TRUE(fltest::calls().empty());
}

TEST_F(FlickrSets, AFailedUploadLeavesThePhotoUnpublished)
{
    auto a = photoWithImage("uid-a", "Harbour");
    if (!a)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    // Each reply fails in another way: no content, a success without a photo id, and a byte that
    // can't occur in UTF-8 text.
    for (const char* reply : { "", "<rsp stat=\"ok\"/>", "\xff" }) {
        fltest::script("upload", reply);
        EXPECT_FALSE(send(*a)) << reply;
        // Neither the id nor the page address may be left behind. An id would make the photo look
        // published, and a free account would then skip the next attempt.
        EXPECT_TRUE(a->publicationUID().isEmpty());
        EXPECT_FALSE(a->informationForKey(S(KVWPublishPhotoURLKey)).hasValue());
        ASSERT_TRUE(plugin().error());
    }
}

TEST_F(FlickrSets, EveryEditChecksItsReplyAndKeepsTheRecordOnFailure)
{
    auto a = photoWithImage("uid-a", "Harbour");
    auto b = photoWithImage("uid-b", "Dunes");
    if (!a || !b)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    describeAlbum("Coast", "d", "uid-a", "uid-a,uid-b", "");
    plugin().createDistantAlbumWithUUID("uuid");
    // Only a is sent before the set is created, so b arrives later and takes the path of a photo
    // added to an existing set.
    ASSERT_TRUE(send(*a));
    plugin().processPendingOperations(false);
    ASSERT_FALSE(plugin().directoryName().isEmpty());
    // Reads the values the plug-in notes about the set under its service key. A missing
    // dictionary, a missing key or a value that is not a string gives "(none)", so that a failed
    // comparison prints something readable.
    auto record = [&](const char* key) {
        auto values = local_->photoDBLocalProperties()->objectForKey(plugin().serviceKey()).asDictionary();
        fnd::Value value = values ? values->objectForKey(S(key)) : fnd::Value();
        return value.isString() ? value.stringValue().str() : std::string("(none)");
    };
    EXPECT_EQ(record("FlickrSetNameKey"), "Coast");

    // A photo sent after the set exists is added at once; a refused addition is a failure.
    fltest::script("flickr.photosets.addPhoto", fltest::failReply(3, "Photo already in set"));
    // The upload of b itself goes through; only the addition to the set is refused. That is enough
    // for the whole sending to count as failed, with the code of the addition.
    EXPECT_FALSE(send(*b));
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), 3);

    local_->photoDBLocalProperties()->setObject(S("Renamed"), S(KVWPublishSetNameKey));
    fltest::script("flickr.photosets.editMeta", fltest::failReply(1, "Photoset not found"));
    plugin().updateDistantAlbumProperties();
    // The local title is "Renamed" by now, but the record must go on saying what the service
    // holds. Noting the new name here would hide the difference, and the change might not be sent
    // again.
    EXPECT_EQ(record("FlickrSetNameKey"), "Coast");
    ASSERT_TRUE(plugin().error());

    fltest::script("flickr.photosets.editPhotos", fltest::failReply(2, "Primary photo not in list"));
    plugin().processPendingOperations(true);
    // No order has been accepted by the service so far, so the record has no entry for it at all,
    // and the refusal must not create one.
    EXPECT_EQ(record("FlickrSetUserOrderKey"), "(none)");
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), 2);

    fltest::script("flickr.photosets.delete", fltest::failReply(1, "Photoset not found"));
    // The refused deletion is reported as false, with code 1. The order failure before it left
    // code 2, so the error must come from this call.
    EXPECT_FALSE(plugin().deleteDistantAlbum(*local_));
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), 1);
}

} // namespace
