// The gallery plug-in's album properties against the gallery fake over TLS:
// what a new album and a changed album write (only what changed), the
// values copied back, the scrub sprite the host makes (frame count and the
// key frame among the frames found), and the answers about settings.
#include "GalleryAlbumFixture.hpp"

#include "publishing/gallery/common/KVWNimbrelConstants.hpp"

#include <gtest/gtest.h>

namespace albumtest {
namespace {

// Checks which album properties the plug-in stores when a local album is compared with the one on
// the service. The fixture writes a side-car for folder 100001 and `sameAlbum` builds a local
// album that agrees with it, so a test changes a few values and sees which properties follow.
// `publish` does the round in its needed order: read the distant album, update its properties
// against what was read, then overlay the pending work. Results are read from the fake's
// side-cars. The first test needs no service, since it asks a bare plug-in about settings
// dictionaries.
fnd::Ref<fnd::Dictionary> settingsOf(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Dictionary::create(entries);
}

TEST(GalleryAlbumSettings, TheClasssAnswersAboutASettingsDictionary)
{
    auto plugin = fnd::make<KVWNimbrelPlugin>();
    const fnd::String size(SkyvaultSettingPhotoSizeKey);
    struct Case {
        // Empty stands for a dictionary without the entry, which is a case of its own.
        std::optional<int64_t> setting;
        // The expected size bits. Setting 5 gives 1073741840, which is 1073741824 (bit 30) plus
        // the 16 that setting 4 gives. A missing entry and the settings 2 and 8 come out as 2.
        int64_t mask;
    };
    // One size-bit table: 4 is the scaled large image (16), 5 adds the original.
    for (const Case& c : { Case { std::nullopt, 2 }, Case { 1, 32 }, Case { 4, 16 }, Case { 5, 1073741840 }, Case { 2, 2 }, Case { 8, 2 } }) {
        auto settings = c.setting ? settingsOf({ { size, *c.setting } }) : fnd::Dictionary::create();
        EXPECT_EQ(plugin->photoSizeSetting(*settings), c.mask) << (c.setting ? *c.setting : -1);
    }
    const fnd::String captions(SkyvaultSettingShowCaptionsKey);
    // A missing entry and a value out of range have different answers: nothing stored gives 4,
    // while 9 gives 0. A value such as 3 is passed through.
    EXPECT_EQ(plugin->showCaptionsSetting(*fnd::Dictionary::create()), 4);
    EXPECT_EQ(plugin->showCaptionsSetting(*settingsOf({ { captions, int64_t(3) } })), 3);
    EXPECT_EQ(plugin->showCaptionsSetting(*settingsOf({ { captions, int64_t(9) } })), 0);

    // The two dictionaries differ under a key that the settings questions do not look at, so they
    // count as equal both here and for the protection settings.
    auto none = fnd::Dictionary::create({ { "Other", int64_t(1) } });
    auto other = fnd::Dictionary::create({ { "Other", int64_t(2) } });
    EXPECT_FALSE(plugin->infoSettingsDiffer(*none, *other)) << "two missing entries do not differ";
    auto shown = settingsOf({ { fnd::String(SkyvaultSettingShowAlbumKey), int64_t(1) } });
    EXPECT_TRUE(plugin->infoSettingsDiffer(*none, *shown)) << "one missing entry differs";
    EXPECT_FALSE(plugin->infoSettingsDiffer(*shown, *settingsOf({ { fnd::String(SkyvaultSettingShowAlbumKey), int64_t(1) } })));
    // Settings 1 and 4 stand for different masks, 32 and 16 in the table above.
    EXPECT_TRUE(plugin->photoSizeSettingsDiffer(*settingsOf({ { size, int64_t(1) } }), *settingsOf({ { size, int64_t(4) } })));
    EXPECT_FALSE(plugin->protectionSettingsDiffer(*none, *other));
    EXPECT_TRUE(plugin->allowsContributions(*settingsOf({ { fnd::String(SkyvaultSettingAllowMobileKey), true } })));
    EXPECT_FALSE(plugin->allowsContributions(*none));
    // The name is written into the dictionary passed in, so it has to be a mutable one.
    auto editable = fnd::Dictionary::createMutable();
    plugin->setProtectionUsername("guest", *editable);
    EXPECT_EQ(plugin->protectionUsername(*editable), "guest");
}

class GalleryAlbumProperties : public GalleryAlbums {
protected:
    void SetUp() override
    {
        GalleryAlbums::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be asked for
        // here before the fake is used.
        if (IsSkipped())
            return;
        sidecar(gallery(), R"({"urn:nimbrel:property": {"lastCreatedAlbum": "100001"}})");
        // These values are the other half of `sameAlbum`: UID A, source S, title Sea, captions 2,
        // sprite and key photo a. A value changed in one place and not in the other would count as
        // a change in each test that starts from them.
        sidecar(album(), R"({"urn:nimbrel:property": {"viewIdentifier": "6", "title": "Sea", "useritemguid": "A",
            "showCaptions": "2", "spriteGuids": "a"}, "urn:pixora:property": {"sourceGuid": "S", "keyImageGuid": "a"}})");
    }
    std::string album() const { return gallery() + "/100001"; }
    /// A local album like the distant one: same title, captions, source, sprite and key.
    fnd::Ref<phost::MemoryAlbum> sameAlbum()
    {
        auto local = localAlbum("A", "S");
        auto L = local->photoDBLocalProperties();
        L->setObject(fnd::Value(fnd::String("Sea")), fnd::String(KVWPublishSetNameKey));
        L->setObject(fnd::Value(fnd::String("a")), fnd::String(KVWPublishSetSpriteUIDsKey));
        L->setObject(fnd::Value(fnd::String("a")), fnd::String(KVWPublishSetKeyPhotoUIDKey));
        auto settings = fnd::Dictionary::createMutable();
        settings->setObject(fnd::Value(int64_t(2)), fnd::String(SkyvaultSettingShowCaptionsKey));
        L->setObject(fnd::Value(settings), plugin_->serviceKey());
        return local;
    }
    // Hands out the album's own dictionary and not a copy, so what a test sets in it is what gets
    // published.
    fnd::Ref<fnd::Dictionary> settingsOfLocal(phost::MemoryAlbum& local)
    {
        return local.photoDBLocalProperties()->objectForKey(plugin_->serviceKey()).asDictionary();
    }
    /// Reads the album with `plugin`, writes its properties and overlays them.
    void publish(KVWNimbrelPlugin& plugin, phost::MemoryAlbum& local)
    {
        // Names the folder that exists already, so that the read finds an album and does not start
        // a new one.
        plugin.setDirectoryName("100001");
        // The read supplies the distant values that the update compares with. A failed assertion
        // here leaves this helper alone, and the calling test goes on to its own checks.
        ASSERT_TRUE(read(plugin, *phost::MemoryAlbum::create(), local));
        ASSERT_TRUE(sender_.run([&] { plugin.updateDistantAlbumProperties(); }));
        ASSERT_FALSE(overlay(plugin));
    }
    /// Three photos with readable files and publication identifiers.
    bool addPhotos(phost::MemoryAlbum& local, std::initializer_list<const char*> uids)
    {
        // One small picture serves as the file of each photo added; the tests tell them apart by
        // UID. False means the picture could not be made, and the caller skips.
        const std::string file = jpeg("frame.jpg", 64, 48);
        if (file.empty())
            return false;
        for (const char* uid : uids) {
            auto photo = phost::MemoryPhoto::create(fnd::String(uid));
            photo->publicationUID_ = fnd::String(uid);
            photo->originalFilePath_ = fnd::String(file);
            local.addPhoto(photo);
        }
        return true;
    }
};

TEST_F(GalleryAlbumProperties, NothingChangedWritesOnlyTheTwoAlwaysProperties)
{
    auto local = sameAlbum();
    publish(*plugin_, *local);
    EXPECT_EQ(storedN(album(), "allowsVideoContent"), "1");
    EXPECT_EQ(stored(album(), std::string(KVWNimbrelPlugin::userPropertiesNamespace().utf8()), "lastAuthoringClient"), "Lumetra");
    // With no difference found, the album gets neither a date nor a version, and no gallery notice
    // is due.
    EXPECT_FALSE(storedN(album(), "updated"));
    EXPECT_FALSE(storedP(album(), "PropertiesVersion"));
    EXPECT_FALSE(plugin_->notifyGalleryChanged());
}

TEST_F(GalleryAlbumProperties, ASpriteChangeAloneDatesAndVersionsTheAlbum)
{
    // Only the sprite's identifiers differ from the distant album's.
    auto local = sameAlbum();
    local->photoDBLocalProperties()->setObject(fnd::Value(fnd::String("a,b")), fnd::String(KVWPublishSetSpriteUIDsKey));
    // Any number the side-car does not hold would do; it has to turn up as the stored
    // PropertiesVersion.
    local->version_ = 9;
    publish(*plugin_, *local);
    EXPECT_EQ(storedN(album(), "spriteGuids"), "a,b");
    EXPECT_TRUE(storedN(album(), "updated"));
    EXPECT_EQ(storedP(album(), "PropertiesVersion"), "9");
}

TEST_F(GalleryAlbumProperties, ChangesAreWrittenAndATitleAnnouncesTheGallery)
{
    auto local = sameAlbum();
    // The characters & and < must survive the request's markup and be stored as typed.
    local->photoDBLocalProperties()->setObject(fnd::Value(fnd::String("Sea & <Sky>")), fnd::String(KVWPublishSetNameKey));
    auto settings = settingsOfLocal(*local);
    // The stored property has the opposite sense: showing the album 0 becomes userHidden 1, and
    // the read-back below turns it into 0 again.
    settings->setObject(fnd::Value(int64_t(0)), fnd::String(SkyvaultSettingShowAlbumKey));
    // Stored as the setting's own number, 4, and not as the mask 16 that photoSizeSetting makes of
    // it.
    settings->setObject(fnd::Value(int64_t(4)), fnd::String(SkyvaultSettingPhotoSizeKey));
    settings->setObject(fnd::Value(int64_t(1)), fnd::String(SkyvaultSettingAllowMobileKey));
    settings->setObject(fnd::Value(int64_t(1)), fnd::String(SkyvaultSettingShowEmailKey));
    local->version_ = 7;
    publish(*plugin_, *local);
    EXPECT_EQ(storedN(album(), "title"), "Sea & <Sky>");
    EXPECT_EQ(storedN(album(), "userHidden"), "1");
    EXPECT_EQ(storedN(album(), "allowMobile"), "1");
    EXPECT_EQ(storedN(album(), "showMobile"), "1");
    EXPECT_EQ(storedP(album(), "publishSize"), "4");
    EXPECT_EQ(storedP(album(), "PropertiesVersion"), "7");
    EXPECT_TRUE(storedN(album(), "updated"));
    // The double negative means that the value is still there and still 2, although other settings
    // in the same dictionary were written.
    EXPECT_FALSE(storedN(album(), "showCaptions") != std::optional<std::string>("2")) << "unchanged values stay";
    EXPECT_TRUE(plugin_->notifyGalleryChanged());

    // Read back into the host's album: the service's values are copied.
    auto fresh = localAlbum("A");
    auto reader = signedIn();
    reader->setDirectoryName("100001");
    ASSERT_TRUE(read(*reader, *phost::MemoryAlbum::create(), *fresh));
    // Copies what the read before it found, so it has to follow a successful read.
    reader->updateLocalAlbumProperties();
    EXPECT_EQ(fresh->photoDBLocalProperties()->objectForKey(fnd::String(KVWPublishSetNameKey)).stringValue(), "Sea & <Sky>");
    auto copied = settingsOfLocal(*fresh);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->objectForKey(fnd::String(SkyvaultSettingShowAlbumKey)).integerValue(), 0);
    EXPECT_EQ(copied->objectForKey(fnd::String(SkyvaultSettingPhotoSizeKey)).integerValue(), 4);
}

TEST_F(GalleryAlbumProperties, SpriteFramesAndTheKeyFrameAmongThem)
{
    // Sprite ids x (missing), b, c with key c: two frames, the key the second.
    auto mine = sameAlbum();
    // Photo a belongs to the album but is not in the sprite list, so it must not become a frame.
    if (!addPhotos(*mine, { "a", "b", "c" }))
        GTEST_SKIP() << "ImageMagick's convert is missing";
    mine->photoDBLocalProperties()->setObject(fnd::Value(fnd::String("x,b,c")), fnd::String(KVWPublishSetSpriteUIDsKey));
    mine->photoDBLocalProperties()->setObject(fnd::Value(fnd::String("c")), fnd::String(KVWPublishSetKeyPhotoUIDKey));
    publish(*plugin_, *mine);
    EXPECT_EQ(storedN(album(), "scrubSpriteFrameCount"), "2");
    // Counted among the frames found: x is skipped, b is frame 0 and c is frame 1. Counting by
    // position in the list would give 2.
    EXPECT_EQ(storedN(album(), "scrubSpriteKeyFrameIndex"), "1");
    EXPECT_EQ(storedN(album(), "scrubSpritePath"), "scrubSprite.jpg");
    // The photos are 64 pixels wide, so this width belongs to the sprite's frames and not to the
    // source pictures.
    EXPECT_EQ(storedN(album(), "scrubSpriteFrameWidth"), "160");
    // The list is stored as the host gave it, with x, although x has no frame.
    EXPECT_EQ(storedN(album(), "spriteGuids"), "x,b,c");
    EXPECT_TRUE(std::filesystem::is_regular_file(local(album() + "/scrubSprite.jpg")));
    EXPECT_EQ(storedP(album(), "keyImageGuid"), "c");
}

TEST_F(GalleryAlbumProperties, ASpriteThatDidNotArriveIsNeverRecorded)
{
    auto mine = sameAlbum();
    if (!addPhotos(*mine, { "a", "b" }))
        GTEST_SKIP() << "ImageMagick's convert is missing";
    mine->photoDBLocalProperties()->setObject(fnd::Value(fnd::String("a,b")), fnd::String(KVWPublishSetSpriteUIDsKey));
    plugin_->setDirectoryName("100001");
    ASSERT_TRUE(read(*plugin_, *phost::MemoryAlbum::create(), *mine));
    // Another client holds the sprite's place in the temporary collection.
    auto space = plugin_->temporarySpaceManager();
    // The collection is made now, so that there is a place in which the other session can lock the
    // sprite's name. The call returns an error or nothing, so false is success.
    ASSERT_TRUE(sender_.run([&] { ASSERT_FALSE(space->_makeCollectionAtPath(fnd::String("/"))); }));
    const fnd::String held = space->temporaryPath() + "/scrubSprite.jpg";
    auto other = session();
    // With the name locked by another session, the plug-in's upload of the sprite is refused.
    ASSERT_TRUE(other->lockResourceAtPath(held)->isSuccessful());
    ASSERT_TRUE(sender_.run([&] { plugin_->updateDistantAlbumProperties(); }));
    EXPECT_TRUE(plugin_->error()) << "the failed upload is recorded";
    // Released before the overlay, so that the missing sprite properties come from the failed
    // upload and not from a lock met while moving things into place.
    ASSERT_TRUE(other->unlockResourceAtPath(held)->isSuccessful());
    ASSERT_FALSE(overlay(*plugin_));
    // The identifiers are still stored, but the path and frame count, which would point to a
    // sprite that is not there, are left out.
    EXPECT_EQ(storedN(album(), "spriteGuids"), "a,b");
    EXPECT_FALSE(storedN(album(), "scrubSpritePath"));
    EXPECT_FALSE(storedN(album(), "scrubSpriteFrameCount"));
}

TEST_F(GalleryAlbumProperties, KeyFrameCaseFollowsTheHostsIdentifiers)
{
    for (bool insensitive : { true, false }) {
        SCOPED_TRACE(insensitive ? "case-insensitive" : "case-sensitive");
        // Written afresh in each round, because the first round stores a key frame index and the
        // second expects none.
        sidecar(album(), R"({"urn:nimbrel:property": {"viewIdentifier": "6", "title": "Sea"}})");
        auto host = caseInsensitiveHost();
        // The host made above is used in the case-insensitive round alone; the other round signs
        // in on the fixture's own host.
        auto plugin = insensitive ? signedIn(0, host.get()) : signedIn();
        auto mine = localAlbum("A");
        if (!addPhotos(*mine, { "a", "b", "c" }))
            GTEST_SKIP() << "ImageMagick's convert is missing";
        mine->photoDBLocalProperties()->setObject(fnd::Value(fnd::String("a,b,c")), fnd::String(KVWPublishSetSpriteUIDsKey));
        // A key photo the album does not know is not written; the sprite is still remade.
        mine->photoDBLocalProperties()->setObject(fnd::Value(fnd::String("B")), fnd::String(KVWPublishSetKeyPhotoUIDKey));
        publish(*plugin, *mine);
        // Absent in both rounds, even in the one where the key frame was found among the sprite's
        // frames.
        EXPECT_FALSE(storedP(album(), "keyImageGuid"));
        EXPECT_EQ(storedN(album(), "scrubSpriteFrameCount"), "3");
        if (insensitive)
            EXPECT_EQ(storedN(album(), "scrubSpriteKeyFrameIndex"), "1");
        else
            EXPECT_FALSE(storedN(album(), "scrubSpriteKeyFrameIndex"));
    }
}

TEST_F(GalleryAlbumProperties, ANewAlbumShowsItsKindOnlyAfterItsContent)
{
    // Replaces the side-car from SetUp, so that the new folder is numbered from 100040 on and is
    // not the existing 100001.
    sidecar(gallery(), R"({"urn:nimbrel:property": {"lastCreatedAlbum": "100040"}})");
    auto mine = localAlbum("NEW");
    EXPECT_FALSE(read(*plugin_, *phost::MemoryAlbum::create(), *mine));
    const std::string folder = gallery() + "/" + std::string(plugin_->directoryName().utf8());
    // The identifier differs from the local album's NEW and mixes upper and lower case; it must be
    // stored exactly as passed here.
    plugin_->createDistantAlbumWithUUID("F00D-Cafe");
    EXPECT_TRUE(plugin_->requestedAlbumCreate());
    // Creating the album has so far only queued work; the folder is made when the pending
    // operations are processed.
    EXPECT_TRUE(plugin_->hasPendingOperations(false));
    fnd::Ref<fnd::Error> error;
    // One round is run by hand. The fixture's overlay would go on through both rounds, and the
    // hidden state between them could not be checked.
    ASSERT_TRUE(sender_.run([&] { error = plugin_->processPendingOperations(false); }));
    // The message is built only when the assertion fails, so `error` is not null where it is used.
    ASSERT_FALSE(error) << error->description().utf8();
    EXPECT_EQ(storedN(folder, "viewIdentifier"), "0") << "hidden until its content is there";
    EXPECT_EQ(storedN(folder, "useritemguid"), "F00D-Cafe");
    EXPECT_EQ(storedN(folder, "syncsWith"), "Lumetra");
    EXPECT_TRUE(plugin_->hasPendingOperations(false)) << "the real view identifier is pending";
    // The second round replaces the 0 with the real kind, and after it nothing may be left
    // pending.
    ASSERT_TRUE(sender_.run([&] { error = plugin_->processPendingOperations(false); }));
    EXPECT_FALSE(error);
    EXPECT_FALSE(plugin_->hasPendingOperations(false));
    EXPECT_EQ(storedN(folder, "viewIdentifier"), "6");
    EXPECT_EQ(storedN(folder, "type"), "Album");
}

} // namespace
} // namespace albumtest
