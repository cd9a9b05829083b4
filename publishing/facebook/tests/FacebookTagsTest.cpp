// People tags: positions and match keys, identities, publishing a photo's
// people against the fake (moves, deletions, additions, the name-only retry)
// and the end-to-end run of login, album, photos with people, order, read
// back, deletes.
#include "FacebookTestSupport.hpp"
#include "publishing/tests/SocialPluginFixture.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "testing/LogCapture.hpp"
#include "testing/RunLoopWait.hpp"
#include "testing/SilentProcess.hpp"

#include "fnd/Array.hpp"
#include "fnd/RunLoop.hpp"
#include "web/WebView.hpp"
#include "xml/Document.hpp"

#include <gtest/gtest.h>

namespace {

using fbtest::Peer;

using fbtest::S;

// Checks how the people in a photo become tags on the service and how tags become people again.
// The plain tests call the plug-in's static helpers on hand-made dictionaries. The fixture's tests
// need an upload first, since tags hang on the photo's ID at the service, and then
// updateDistantPropertiesFromLocalPhoto sends additions and deletions. readBack fetches the remote
// state, and setDistantAlbum makes it the side the next update compares with. Results are written
// back into the local people, so these dictionaries are mutable.
fnd::Ref<fnd::Dictionary> person(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Dictionary::createMutable(entries);
}

// Positions and sizes are fractions of the photo. A size of 0 is stored, not left out, and leaves
// the position as given.
fnd::Ref<fnd::Dictionary> at(const char* name, double x, double y, double w = 0, double h = 0)
{
    return person({ { S(KVWPublishPersonNameKey), S(name) }, { S(KVWPublishPersonXCoordinateKey), x },
        { S(KVWPublishPersonYCoordinateKey), y }, { S(KVWPublishPersonWidthKey), w }, { S(KVWPublishPersonHeightKey), h } });
}

TEST(FacebookTagText, PositionsAreCornersOrCentresInWholePercent)
{
    struct Case {
        fnd::Ref<fnd::Dictionary> person;
        unsigned long x, y;
    };
    // A size moves its own axis to the centre: 0.2 + 0.1 / 2 gives 25 and 0.4 + 0.2 / 2 gives 50,
    // while a height of 0 leaves y at 40. A missing position counts as 0, and so does the negative
    // one, but there is no upper limit: 2.0 becomes 200.
    const std::vector<Case> cases = {
        { at("corner", 0.25, 0.5), 25, 50 },
        { at("centre", 0.2, 0.4, 0.1, 0.2), 25, 50 },
        { at("width only", 0.2, 0.4, 0.1, 0), 25, 40 },
        { at("round half up", 0.305, 0.0), 31, 0 },
        { person({ { S(KVWPublishPersonNameKey), S("nowhere") } }), 0, 0 },
        { at("negative", -0.5, 2.0), 0, 200 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fbvalues::text(c.person.get(), KVWPublishPersonNameKey).str());
        // 99 is the result of no row, so a helper that returned true without writing would be
        // noticed.
        unsigned long x = 99, y = 99;
        ASSERT_TRUE(KVWFacebookPlugin::_coordinatesFromPerson(*c.person, &x, &y));
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        auto tag = fnd::Dictionary::createMutable();
        // The key is both percents joined by a bar, such as 25|50. Building it also fills the
        // coordinates into the tag passed along, as the next check shows for x.
        EXPECT_EQ(KVWFacebookPlugin::_matchKeyForPerson(*c.person, tag.get()).str(), std::to_string(c.x) + "|" + std::to_string(c.y));
        EXPECT_EQ(tag->objectForKey(S("x")).stringValue().str(), std::to_string(c.x));
    }
    unsigned long x = 0;
    // With nowhere to put y, the helper reports failure even though the person has a position.
    EXPECT_FALSE(KVWFacebookPlugin::_coordinatesFromPerson(*at("a", 0, 0), &x, nullptr));
}

TEST(FacebookTagText, FacebookTagsBecomeTagRecordsAndPeople)
{
    auto document = xml::Document::create("<photo><pid>p1</pid>"
                                          "<photo_tag><pid>p1</pid><subject>42</subject><text></text><xcoord>31.5</xcoord><ycoord>40</ycoord><created>9</created></photo_tag>"
                                          "<photo_tag><pid>p1</pid><subject></subject><text>Bob</text><xcoord></xcoord><ycoord>1</ycoord><created>7</created></photo_tag>"
                                          "<photo_tag><pid>p1</pid><subject></subject><text></text></photo_tag>"
                                          "</photo>",
        xml::kParseDropBlankText);
    std::vector<fnd::Ref<fnd::Dictionary>> tags;
    // The result holds the people in the host's form, and tags receives the matching records in
    // the same order, so an index means the same person in both.
    auto people = KVWFacebookPlugin::peopleFromTags(*document->rootElement(), tags);
    // The third tag has neither subject nor text. It identifies nobody and is left out of both
    // lists.
    ASSERT_EQ(tags.size(), 2u);
    ASSERT_EQ(people->count(), 2u);
    // The service's 31.5 loses its fraction here, so the key has whole percents like those made
    // from local people.
    EXPECT_EQ(fbvalues::text(tags[0].get(), "matchKey"), "31|40");
    // The tag's ID joins photo, creation time and whole percents, whereas the person's ID below
    // keeps the service's own 31.5.
    EXPECT_EQ(fbvalues::text(tags[0].get(), "publicationUID"), "p1|9|31|40");
    auto first = people->objectAtIndex(0).asDictionary();
    EXPECT_EQ(fbvalues::text(first.get(), KVWPublishPersonIDKey), "42");
    EXPECT_EQ(fbvalues::text(first.get(), KVWPublishPersonPublicationUIDKey), "p1|9|31.5|40");
    // Percents are turned back into the fractions the host uses, 31.5 into 0.315.
    EXPECT_FLOAT_EQ(first->objectForKey(S(KVWPublishPersonXCoordinateKey)).floatValue(), 0.315f);
    auto second = people->objectAtIndex(1).asDictionary();
    EXPECT_EQ(fbvalues::text(second.get(), KVWPublishPersonNameKey), "Bob");
    EXPECT_FALSE(second->objectForKey(S(KVWPublishPersonXCoordinateKey)).hasValue()); // a coordinate missing
    // Identities: subject, else text.
    EXPECT_EQ(KVWFacebookPlugin::_countedSetFromPeopleArray(tags, false), (std::multiset<std::string> { "42", "Bob" }));
}

class FacebookTags : public SocialPluginFixture<fbtest::Peer, fbtest::World, KVWFacebookPlugin, true> {
protected:
    // The album is set and named before creation, because createDistantAlbumWithUUID takes the
    // name from it. The photos uploaded later need the distant album to exist.
    void setUpWorld() override
    {
        local_ = phost::MemoryAlbum::create();
        plugin().setLocalAlbum(local_.get());
        local_->photoDBExportedProperties()->setObject(S("People"), S(KVWPublishSetNameKey));
        plugin().createDistantAlbumWithUUID("uuid");
        ASSERT_FALSE(plugin().directoryName().isEmpty());
    }

    // Returns null when the image cannot be made or the upload fails. The people are only attached
    // to the photo here; a later updateDistantPropertiesFromLocalPhoto publishes them.
    fnd::Ref<phost::MemoryPhoto> uploaded(const std::string& uid, const char* caption, std::vector<fnd::Ref<fnd::Dictionary>> people)
    {
        std::string path = fbtest::uniquePath(uid + ".jpg");
        if (lumtest::runSilently({ "convert", "-size", "640x480", "xc:#cc6633", path }) != 0)
            return nullptr;
        auto photo = phost::MemoryPhoto::create(fnd::String(uid));
        photo->originalFilePath_ = fnd::String(path);
        photo->setInformation(S(caption), S(KVWPublishPhotoTitleKey));
        auto array = fnd::Array::createMutable();
        for (auto& p : people)
            array->addObject(p);
        photo->setInformation(array, S(KVWPublishPhotoPeopleKey));
        local_->addPhoto(photo);
        fnd::Value rendition = plugin().prepareDistantImageFromLocalPhoto(*photo, 4);
        if (!plugin().updateDistantImageFromLocalPhoto(*photo, 4, rendition))
            return nullptr;
        return photo;
    }
    // Reads the album back into a fresh distant album (the remote side of the next publish).
    fnd::Ref<phost::MemoryAlbum> readBack()
    {
        // Gives null if reading fails. The local album is passed as well, so that photos read from
        // the service can be paired with local ones.
        auto distant = phost::MemoryAlbum::create();
        if (!plugin().readDistantAlbumIntoDB(*distant, *local_))
            return nullptr;
        return distant;
    }
    // Counts whatever the fake has recorded since the last clearRequests, so a test clears first
    // when it wants the effect of a single update.
    static std::vector<nlohmann::json> callsOf(const std::string& method)
    {
        std::vector<nlohmann::json> out;
        for (auto& call : fbtest::calls())
            if (call["method"] == method)
                out.push_back(call);
        return out;
    }
    // Tests change these dictionaries and look for new IDs in them after an update, so they have
    // to be the photo's own and not copies.
    static std::vector<fnd::Ref<fnd::Dictionary>> peopleOf(KVWHostPhoto& photo)
    {
        std::vector<fnd::Ref<fnd::Dictionary>> out;
        auto array = photo.informationForKey(S(KVWPublishPhotoPeopleKey)).asArray();
        // A photo without a people value gives a null array, and the loop then leaves the result
        // empty.
        for (size_t i = 0; array && i < array->count(); ++i)
            out.push_back(array->objectAtIndex(i).asDictionary());
        return out;
    }

    fnd::Ref<phost::MemoryAlbum> local_;
};

TEST_F(FacebookTags, APhotoWithoutAFacebookIDSendsNothing)
{
    // This photo was never uploaded, so it has no ID at the service that a tag could refer to.
    auto photo = phost::MemoryPhoto::create("none");
    auto people = fnd::Array::createMutable({ fnd::Value(at("Ann", 0.1, 0.1)) });
    photo->setInformation(people, S(KVWPublishPhotoPeopleKey));
    plugin().updateDistantPropertiesFromLocalPhoto(*photo);
    EXPECT_TRUE(fbtest::calls().empty());
    auto cache = plugin().photoCache(*photo, false);
    ASSERT_TRUE(cache);
    // The cached list is empty too, so Ann is not taken for someone already published.
    EXPECT_EQ(cache->objectForKey(S("FacebookPhotoPeopleKey")).asArray()->count(), 0u);
}

TEST_F(FacebookTags, PeopleArePublishedConfirmedMovedAndDeleted)
{
    auto photo = uploaded("T1", "Friends", { at("Ann", 0.1, 0.2), at("Bob", 0.5, 0.5, 0.2, 0.2) });
    if (!photo)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    plugin().updateDistantPropertiesFromLocalPhoto(*photo);
    auto adds = callsOf("facebook.photos.addTag");
    // One call carries both people as a JSON array in its tags argument, which is why calls and
    // entries are counted separately.
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_TRUE(adds[0]["ok"].get<bool>()) << adds[0].dump();
    EXPECT_EQ(nlohmann::json::parse(adds[0]["args"]["tags"].get<std::string>()).size(), 2u);
    for (const auto& p : peopleOf(*photo)) {
        EXPECT_TRUE(p->objectForKey(S(KVWPublishPersonServiceDataKey)).hasValue()); // confirmed
        EXPECT_FALSE(fbvalues::text(p.get(), KVWPublishPersonPublicationUIDKey).isEmpty());
    }
    auto distant = readBack();
    ASSERT_TRUE(distant);
    // From here on the update compares with the service's own tags. They agree with the local
    // people, so there is nothing to add or delete.
    plugin().setDistantAlbum(distant.get());
    // Nothing changed: nothing is sent.
    Peer::fake->clearRequests();
    plugin().updateDistantPropertiesFromLocalPhoto(*photo);
    EXPECT_TRUE(callsOf("facebook.photos.addTag").empty());
    EXPECT_TRUE(callsOf("facebook.photos.deleteTag").empty());
    // Everyone removed locally: every tag is deleted.
    photo->setInformation(fnd::Array::createMutable(), S(KVWPublishPhotoPeopleKey));
    Peer::fake->clearRequests();
    plugin().updateDistantPropertiesFromLocalPhoto(*photo);
    auto deletes = callsOf("facebook.photos.deleteTag");
    // Deletions are gathered in one call just as additions are, here with two entries.
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(deletes[0]["args"]["tags"].get<std::string>()).size(), 2u);
    auto after = readBack();
    ASSERT_TRUE(after);
    // A photo without tags gets no people value at all when it is read back, not an empty array.
    EXPECT_FALSE(after->allPhotos()[0]->informationForKey(S(KVWPublishPhotoPeopleKey)).hasValue());
    EXPECT_EQ(plugin().photoCache(*photo, false)->objectForKey(S("FacebookPhotoPeopleKey")).asArray()->count(), 0u);
}

TEST_F(FacebookTags, ATaggedPersonFindsItsRemoteTagByPosition)
{
    // Remote tag at (31, 40); local tagged people at (30, 40), (31, 39) match it, (32, 40) does not.
    struct Case {
        double x, y;
        bool matches;
    };
    // The tolerance is not symmetrical: one percent below the remote position on one axis still
    // matches, one percent above it in x does not. Do not read the rows as a plain distance.
    for (const Case c : { Case { 0.30, 0.40, true }, Case { 0.31, 0.39, true }, Case { 0.32, 0.40, false } }) {
        SCOPED_TRACE(c.x * 100);
        // The name is built from the position, M3040 for the first row, so each row uploads a
        // photo and an image file of its own.
        auto photo = uploaded("M" + std::to_string(int(c.x * 100)) + std::to_string(int(c.y * 100)), "Pos", { at("Cat", 0.31, 0.40) });
        if (!photo)
            GTEST_SKIP() << "ImageMagick's convert is missing";
        plugin().updateDistantPropertiesFromLocalPhoto(*photo);
        auto distant = readBack();
        ASSERT_TRUE(distant);
        plugin().setDistantAlbum(distant.get());
        // The local person is moved and gets a tag ID the remote side does not know.
        auto local = peopleOf(*photo)[0];
        local->setObject(c.x, S(KVWPublishPersonXCoordinateKey));
        local->setObject(c.y, S(KVWPublishPersonYCoordinateKey));
        // An ID the remote side lacks rules out a match by ID, which would otherwise hide the rule
        // for positions.
        local->setObject(S("unknown-tag"), S(KVWPublishPersonPublicationUIDKey));
        Peer::fake->clearRequests();
        plugin().updateDistantPropertiesFromLocalPhoto(*photo);
        // A matched remote tag stays. Without a match it has no local counterpart any more and is
        // deleted.
        EXPECT_EQ(callsOf("facebook.photos.deleteTag").empty(), c.matches);
        // A matched person takes over the remote tag's ID; an unmatched one keeps the made-up ID
        // or ends up with none.
        EXPECT_EQ(fbvalues::text(local.get(), KVWPublishPersonPublicationUIDKey) != "unknown-tag"
                && !fbvalues::text(local.get(), KVWPublishPersonPublicationUIDKey).isEmpty(),
            c.matches);
    }
}

TEST_F(FacebookTags, AnIDEqualToTheNameIsANameAndTheLookUpWaitsForTheSetting)
{
    auto photo = uploaded("E1", "Mail", { person({ { S(KVWPublishPersonNameKey), S("Grace") }, { S(KVWPublishPersonIDKey), S("Grace") },
                                            { S(KVWPublishPersonEmailKey), S("grace@example.org") } }) });
    if (!photo)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    plugin().updateDistantPropertiesFromLocalPhoto(*photo);
    EXPECT_TRUE(callsOf("facebook.users.getByEmail").empty()); // off by default
    auto adds = callsOf("facebook.photos.addTag");
    ASSERT_EQ(adds.size(), 1u);
    auto entry = nlohmann::json::parse(adds[0]["args"]["tags"].get<std::string>())[0];
    // The ID merely repeats the name and so points to no account; the entry therefore carries text
    // and no tag_uid.
    EXPECT_EQ(entry["tag_text"], "Grace");
    EXPECT_FALSE(entry.contains("tag_uid"));

    plugin().setGlobalSetting(true, S(kFacebookLookUpPeopleByEmailSetting));
    auto second = uploaded("E2", "Mail", { person({ { S(KVWPublishPersonNameKey), S("Grace") }, { S(KVWPublishPersonIDKey), S("Grace") },
                                             { S(KVWPublishPersonEmailKey), S("grace@example.org") } }) });
    // Drops the calls of the upload, so that the counts below belong to this update.
    Peer::fake->clearRequests();
    plugin().updateDistantPropertiesFromLocalPhoto(*second);
    EXPECT_EQ(callsOf("facebook.users.getByEmail").size(), 1u);
    auto looked = callsOf("facebook.photos.addTag");
    ASSERT_EQ(looked.size(), 1u);
    // With the look-up switched on, the account ID found for the address takes the place of the
    // name in the entry.
    EXPECT_EQ(nlohmann::json::parse(looked[0]["args"]["tags"].get<std::string>())[0]["tag_uid"], "200002");
}

TEST_F(FacebookTags, TheNameOnlyRetryKeepsTheHostsIdentities)
{
    auto photo = uploaded("R1", "Retry", { person({ { S(KVWPublishPersonNameKey), S("Dan") }, { S(KVWPublishPersonIDKey), S("300003") },
                                             { S(KVWPublishPersonEmailKey), S("dan@example.org") }, { S(KVWPublishPersonXCoordinateKey), 0.5 },
                                             { S(KVWPublishPersonYCoordinateKey), 0.5 } }) });
    if (!photo)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    // The error answers the first addTag call only; the second gets the fake's ordinary reply, so
    // the retry can succeed.
    fbtest::script("facebook.photos.addTag", "<error_response><error_code>1</error_code></error_response>");
    plugin().updateDistantPropertiesFromLocalPhoto(*photo);
    auto adds = callsOf("facebook.photos.addTag");
    ASSERT_EQ(adds.size(), 2u);
    auto retry = nlohmann::json::parse(adds[1]["args"]["tags"].get<std::string>())[0];
    EXPECT_EQ(retry["tag_text"], "Dan");
    // The first attempt may name an account, but the retry leaves the ID out and sends the name
    // alone.
    EXPECT_FALSE(retry.contains("tag_uid"));
    auto dan = peopleOf(*photo)[0];
    // The ID is removed from what is sent, not from the host's person, so ID and address must
    // still be there after the retry.
    EXPECT_EQ(fbvalues::text(dan.get(), KVWPublishPersonIDKey), "300003");
    EXPECT_EQ(fbvalues::text(dan.get(), KVWPublishPersonEmailKey), "dan@example.org");
    // Success of the retry is enough to confirm the person, although the first call failed.
    EXPECT_TRUE(dan->objectForKey(S(KVWPublishPersonServiceDataKey)).hasValue());
}

TEST_F(FacebookTags, EndToEndLoginAlbumPhotosPeopleOrderReadAndDelete)
{
    // Capturing starts before the login, so that log lines from the token and session steps are
    // searched at the end too.
    lumtest::LogCapture capture;
    // A fresh plug-in logs in through the headless web view.
    fbtest::World world;
    auto& fb = *world.plugin;
    auto view = web::WebView::create();
    fb.loginUsingWebView(*view, true);
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::current(), [&] { return !view->isLoading(); }, std::chrono::seconds(30),
        std::chrono::milliseconds(20)));
    ASSERT_TRUE(fbtest::fetch(Peer::fake->origin() + "/_test/approve?auth_token=" + fb.token().str()));
    auto session = fb.getSession();
    ASSERT_TRUE(session && fb.storeSession(*session));
    auto record = world.host->loadKeychainInformationForURL(fb.keychainURLForUsername(fb.serviceUsername()));
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, fb.username() + "|" + fb.password() + "|0");
    // A later run restores it.
    fbtest::World later;
    // Sharing the host hands the first plug-in's keychain to the second. initPlugin has to run
    // again, because this plug-in was set up with a different host.
    later.host = world.host;
    ASSERT_TRUE(later.host->initPlugin(*later.plugin));
    // Directs the second plug-in's calls to the fake; this is set before validateCredentials,
    // which already contacts the service.
    later.plugin->setGlobalSetting(S(Peer::fake->host()), S(kFacebookRESTHostSetting));
    later.plugin->setParentOperation(later.operation.get());
    later.plugin->setServiceUsername(fb.serviceUsername());
    // Only the user name was handed over, so key and secret can only have come from the keychain
    // record.
    ASSERT_TRUE(later.plugin->validateCredentials());
    KVWFacebookPlugin& p = *later.plugin;

    auto album = phost::MemoryAlbum::create();
    p.setLocalAlbum(album.get());
    // The ampersand in the name has to be escaped correctly for the request to pass the fake's
    // check at the end.
    album->photoDBExportedProperties()->setObject(S("Summer & friends"), S(KVWPublishSetNameKey));
    p.createDistantAlbumWithUUID("u");
    ASSERT_FALSE(p.directoryName().isEmpty());
    std::vector<fnd::Ref<phost::MemoryPhoto>> photos;
    for (int i = 0; i < 3; ++i) {
        std::string path = fbtest::uniquePath("e2e" + std::to_string(i) + ".jpg");
        if (lumtest::runSilently({ "convert", "-size", "900x700", "xc:#22aa55", path }) != 0)
            GTEST_SKIP() << "ImageMagick's convert is missing";
        auto photo = phost::MemoryPhoto::create(fnd::String("U" + std::to_string(i)));
        photo->originalFilePath_ = fnd::String(path);
        photo->setInformation(S("Photo " + std::to_string(i)), S(KVWPublishPhotoTitleKey));
        // The positions shift with i, so no two photos share the same pair: for i = 2, Ann is at
        // 20|20 and Bob, centred, at 55|25. For i = 0, Ann's x is 0, which is a real position and
        // must not be taken for a missing one.
        auto people = fnd::Array::createMutable({ fnd::Value(at("Ann", 0.1 * i, 0.2)), fnd::Value(at("Bob", 0.5, 0.1 * i, 0.1, 0.1)) });
        photo->setInformation(people, S(KVWPublishPhotoPeopleKey));
        album->addPhoto(photo);
        fnd::Value rendition = p.prepareDistantImageFromLocalPhoto(*photo, 4);
        ASSERT_TRUE(p.updateDistantImageFromLocalPhoto(*photo, 4, rendition));
        // The tags refer to the ID the photo received from the upload, so this call has to come
        // after it.
        p.updateDistantPropertiesFromLocalPhoto(*photo);
        photos.push_back(photo);
    }
    // The order is given in the host's photo IDs but comes back in publication UIDs, so the
    // comparison below translates U2, U0, U1 photo by photo.
    album->photoDBLocalProperties()->setObject(S("U2,U0,U1"), S(KVWPublishSetUserOrderKey));
    p.updateDistantAlbumProperties();
    // Waiting work is carried out before the album is read back, so that the reading sees its
    // result.
    p.processPendingOperations(true);
    auto distant = phost::MemoryAlbum::create();
    ASSERT_TRUE(p.readDistantAlbumIntoDB(*distant, *album));
    EXPECT_EQ(distant->photoDBLocalProperties()->objectForKey(S(KVWPublishSetUserOrderKey)).stringValue(),
        photos[2]->publicationUID() + "," + photos[0]->publicationUID() + "," + photos[1]->publicationUID());
    ASSERT_EQ(distant->allPhotos().size(), 3u);
    for (const auto& read : distant->allPhotos()) {
        auto pid = read->informationForKey(S(KVWPublicationUIDKey)).stringValue();
        // Photos are paired by publication UID and not by index, because the new order no longer
        // follows the local one.
        auto local = album->photoWithPublicationUID(pid);
        ASSERT_TRUE(local);
        std::vector<fnd::Ref<fnd::Dictionary>> tags;
        auto people = read->informationForKey(S(KVWPublishPhotoPeopleKey)).asArray();
        ASSERT_TRUE(people);
        EXPECT_EQ(people->count(), 2u);
        // Read back equal: the local version is given back.
        EXPECT_EQ(read->informationForKey(S(KVWPropertiesVersionKey)).integerValue(), local->propertiesVersion());
    }
    // The photo is deleted while its album still exists, so both kinds of deletion are really
    // exercised.
    ASSERT_TRUE(p.deleteDistantPhoto(*photos[1], 4));
    ASSERT_TRUE(p.deleteDistantAlbum(*album));
    EXPECT_FALSE(p.error());
    // This covers the calls of both plug-ins, from the first login to the last deletion, because
    // this test never clears the fake's record.
    for (const auto& call : fbtest::calls())
        EXPECT_TRUE(call["ok"].get<bool>()) << call.dump(); // every call signed and escaped as the fake checks
    // No key, secret or token of the whole run reached a log line.
    for (const auto& line : capture.lines())
        for (const std::string& secret : { Peer::fake->apiKey(), Peer::fake->secret(), p.password().str(), p.username().str(), fb.token().str() })
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

} // namespace
