// The gallery plug-in's album access against the gallery fake over TLS: the
// access list from the protection settings, the contribution address's PIN
// made, published, read back and removed, and album deletion under a lock
// (hidden only once locked, shown again when the deletion fails), with no
// secret in the log.
#include "GalleryAlbumFixture.hpp"

#include "publishing/gallery/common/KVWNimbrelConstants.hpp"

#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace albumtest {
namespace {

// Seeds an album on the fake's disk, runs the plug-in through sender_ and checks the outcome from
// outside, in the album's .props.json, the request log and a separate session. begin() has to come
// before the plug-in calls under test: it reads the album and attaches the settings dictionary
// that a test then fills and may read back. The later stages of the PIN and deletion tests build
// on what the earlier ones left on the server, so their order matters.
class GalleryAccess : public GalleryAlbums {
protected:
    void SetUp() override
    {
        GalleryAlbums::SetUp();
        // A skip in the base SetUp() returns only from that function, so this one has to stop by
        // itself before it writes any sidecar.
        if (IsSkipped())
            return;
        sidecar(gallery(), R"({"urn:nimbrel:property": {"lastCreatedAlbum": "100001"}})");
        sidecar(album(), R"({"urn:nimbrel:property": {"viewIdentifier": "6", "title": "Sea", "useritemguid": "A"}})");
    }
    std::string album() const { return gallery() + "/100001"; }
    /// Reads the album into a fresh pair of albums; the local album's settings.
    fnd::Ref<fnd::Dictionary> begin(KVWNimbrelPlugin& plugin, fnd::Ref<phost::MemoryAlbum>& local)
    {
        local = localAlbum("A");
        plugin.setDirectoryName("100001");
        EXPECT_TRUE(read(plugin, *phost::MemoryAlbum::create(), *local));
        // One dictionary goes into both property stores and back to the test. Tests write settings
        // into it after this call and look there for what the plug-in entered or removed, so it
        // has to stay the same object.
        auto settings = fnd::Dictionary::createMutable();
        local->photoDBLocalProperties()->setObject(fnd::Value(settings), plugin.serviceKey());
        local->photoDBExportedProperties()->setObject(fnd::Value(settings), plugin.serviceKey());
        return settings;
    }
    nlohmann::json acl() const
    {
        std::ifstream in(local(album()) + "/.props.json");
        // With exceptions off, a missing or broken file parses to a value that is no object, so it
        // reads as an empty access list.
        auto json = nlohmann::json::parse(in, nullptr, false);
        return json.is_object() && json.contains("acl") ? json["acl"] : nlohmann::json::array();
    }
    static nlohmann::json entryFor(const nlohmann::json& aces, const std::string& principal, const char* kind)
    {
        // Matches part of the principal and passes over entries of the other kind, so the deny and
        // grant entries of one principal can be asked for separately.
        for (const auto& ace : aces)
            if (ace["principal"].get<std::string>().find(principal) != std::string::npos && ace.contains(kind))
                return ace[kind];
        return nullptr;
    }
    nlohmann::json pinsOf(const std::string& path)
    {
        auto pins = session()->pinsForResourcesAtPaths({ fnd::String(path) });
        EXPECT_TRUE(pins->isSuccessful());
        auto records = pins->result().asDictionary();
        // No record means no PIN, which the tests see as null; otherwise the result is an object
        // with the single key "pin".
        auto record = records ? records->objectForKey(fnd::String(path)).asDictionary() : nullptr;
        if (!record)
            return nullptr;
        return { { "pin", std::string(record->objectForKey(fnd::String(sv::kSVMobilePublishPin)).stringValue().utf8()) } };
    }
    std::string userNamespace() const { return std::string(KVWNimbrelPlugin::userPropertiesNamespace().utf8()); }
};

TEST_F(GalleryAccess, ProtectionGivesTheAccessListAndDiscoverability)
{
    struct Case {
        const char* name;
        const char* protection;
        // Without a value the setting is not written at all, which is not the same as 0: "guest"
        // with no value stays discoverable, "guest" with 0 is hidden.
        std::optional<int64_t> shown;
        bool list, discoverable, grantsUser;
        std::vector<std::string> visitorsDenied;
    };
    // For "protected and hidden", protection "guest" and shown 0 should give a list in which
    // visitors are denied all three privileges and have no grant entry, while the guest user has
    // one, and the album has no "discoverable" property.
    const Case cases[] = {
        { "the account's own name in other case hides", "ALICE", std::nullopt, true, false, false, { "read", "read-comments", "discover" } },
        { "protected and listed", "guest", std::nullopt, true, true, true, { "read", "read-comments" } },
        { "protected and hidden", "guest", 0, true, false, true, { "read", "read-comments", "discover" } },
        { "no protection, hidden", "", 0, false, false, false, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sidecar(album(), R"({"urn:nimbrel:property": {"viewIdentifier": "6", "title": "Sea"}})");
        auto plugin = signedIn();
        fnd::Ref<phost::MemoryAlbum> mine;
        auto settings = begin(*plugin, mine);
        settings->setObject(fnd::Value(fnd::String(c.protection)), fnd::String(SkyvaultSettingProtectionUsernameKey));
        if (c.shown)
            settings->setObject(fnd::Value(*c.shown), fnd::String(SkyvaultSettingShowAlbumKey));
        // As a host does: the album's properties, then its access.
        ASSERT_TRUE(sender_.run([&] {
            plugin->updateDistantAlbumProperties();
            plugin->updatePublishPermissions();
        }));
        EXPECT_FALSE(plugin->error());
        // The overlay has to come before the checks, which read the album's own folder and not the
        // temporary collection.
        ASSERT_FALSE(overlay(*plugin));
        const auto aces = acl();
        EXPECT_EQ(!aces.empty(), c.list) << aces;
        EXPECT_EQ(stored(album(), userNamespace(), "discoverable").has_value(), c.discoverable);
        if (!c.list)
            continue;
        // Compares whole arrays, so the order of the denied privileges counts as well as their
        // names.
        EXPECT_EQ(entryFor(aces, "unauthenticated", "deny"), nlohmann::json(c.visitorsDenied)) << aces;
        EXPECT_EQ(entryFor(aces, "unauthenticated", "grant").is_null(), !c.discoverable) << aces;
        EXPECT_EQ(!entryFor(aces, "/guest", "grant").is_null(), c.grantsUser) << aces;
    }
    EXPECT_EQ(KVWNimbrelPlugin::discoverableProperty(),
        "<include><title xmlns=\"urn:nimbrel:property\"/><viewIdentifier xmlns=\"urn:nimbrel:property\"/>"
        "<useritemguid xmlns=\"urn:nimbrel:property\"/></include>");
}

TEST_F(GalleryAccess, EmailContributionsMakePublishAndRemoveOnePin)
{
    // Started before the plug-in calls of this test, so the search for secrets at the end covers
    // making the PIN as well as removing it.
    lumtest::LogCapture log;
    fnd::Ref<phost::MemoryAlbum> mine;
    auto settings = begin(*plugin_, mine);
    settings->setObject(fnd::Value(int64_t(1)), fnd::String(SkyvaultSettingAllowMobileKey));
    settings->setObject(fnd::Value(int64_t(1)), fnd::String(SkyvaultSettingShowEmailKey));
    bool answer = false;
    ASSERT_TRUE(sender_.run([&] { answer = plugin_->setUpContributionAddress(1); }));
    ASSERT_TRUE(answer) << (plugin_->error() ? plugin_->error()->description().utf8() : "");
    // The plug-in enters the new PIN and address into the settings, so the checks below compare
    // the server's state with these values and not with fixed ones.
    const std::string pin(settings->objectForKey(fnd::String(SkyvaultSettingMobilePinKey)).stringValue().utf8());
    const std::string email(settings->objectForKey(fnd::String(SkyvaultSettingMobileEmailKey)).stringValue().utf8());
    ASSERT_FALSE(pin.empty());
    EXPECT_FALSE(email.empty());
    EXPECT_EQ(storedP(album(), "mobilePin"), pin);
    EXPECT_EQ(storedP(album(), "mobileEmail"), email);
    EXPECT_TRUE(storedN(album(), "updated"));
    size_t pinPosts = 0;
    for (const auto& line : requestsWithMethod("POST"))
        pinPosts += line["path"].get<std::string>().rfind("/pins", 0) == 0 && line["status"] != 401;
    EXPECT_EQ(pinPosts, 2u) << "one PIN made, then activated";
    EXPECT_EQ(pinsOf(album())["pin"], pin);

    // The next operation: contributions and the address display switched off.
    sidecar(album(), R"({"urn:nimbrel:property": {"viewIdentifier": "6", "title": "Sea", "allowMobile": "1", "showMobile": "1"}})");
    auto next = signedIn();
    fnd::Ref<phost::MemoryAlbum> again;
    auto off = begin(*next, again);
    // begin() attached an empty dictionary, so the PIN of the first run has to be put in here.
    off->setObject(fnd::Value(fnd::String(pin)), fnd::String(SkyvaultSettingMobilePinKey));
    off->setObject(fnd::Value(int64_t(0)), fnd::String(SkyvaultSettingAllowMobileKey));
    off->setObject(fnd::Value(int64_t(0)), fnd::String(SkyvaultSettingShowEmailKey));
    ASSERT_TRUE(sender_.run([&] { answer = next->setUpContributionAddress(1); }));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(pinsOf(album()).is_null()) << "the PIN read back was deleted";
    EXPECT_FALSE(off->containsKey(fnd::String(SkyvaultSettingMobilePinKey)));
    EXPECT_EQ(storedP(album(), "mobilePin"), "");
    EXPECT_EQ(storedP(album(), "mobileEmail"), "");

    // Mode 2 without contributions clears the entries, touching nothing.
    const size_t requests = truthtest::lines(fake_.requests()).size();
    // A leftover entry that has to vanish from the settings although the server holds no PIN any
    // more.
    off->setObject(fnd::Value(fnd::String("stale")), fnd::String(SkyvaultSettingMobilePinKey));
    sidecar(album(), R"({"urn:nimbrel:property": {"viewIdentifier": "6", "title": "Sea"}})");
    auto reader = signedIn(2);
    reader->setDirectoryName("100001");
    ASSERT_TRUE(read(*reader, *phost::MemoryAlbum::create(), *again));
    ASSERT_TRUE(sender_.run([&] { answer = reader->setUpContributionAddress(2); }));
    EXPECT_TRUE(answer);
    EXPECT_FALSE(off->containsKey(fnd::String(SkyvaultSettingMobilePinKey)));
    // The one extra request is the read() above, so signing in and clearing the entry must add
    // none.
    EXPECT_EQ(truthtest::lines(fake_.requests()).size(), requests + 1) << "only the album's listing";

    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(pin), std::string::npos) << line;
        EXPECT_EQ(line.find(fake_.password()), std::string::npos) << line;
    }
}

TEST_F(GalleryAccess, AlbumDeletionHidesOnlyUnderTheLock)
{
    // Another client holds the album: nothing is hidden, nothing deleted.
    fnd::Ref<phost::MemoryAlbum> mine;
    begin(*plugin_, mine);
    auto other = session();
    ASSERT_TRUE(other->lockResourceAtPath(fnd::String(album()))->isSuccessful());
    // Starts as true, so the false expected below can only come from the plug-in.
    bool answer = true;
    ASSERT_TRUE(sender_.run([&] { answer = plugin_->deleteDistantAlbum(*mine); }));
    EXPECT_FALSE(answer);
    EXPECT_TRUE(plugin_->error());
    EXPECT_EQ(storedN(album(), "viewIdentifier"), "6");
    // Released so that the next failure comes from the read-only album and not from this lock.
    ASSERT_TRUE(other->unlockResourceAtPath(fnd::String(album()))->isSuccessful());

    // The deletion fails under the lock: the album is shown again and unlocked.
    std::ofstream(local(album()) + "/.props.json")
        << R"({"guid": "G", "readonly": true, "properties": {"urn:nimbrel:property": {"viewIdentifier": "6", "title": "Sea"}}})";
    ASSERT_TRUE(sender_.run([&] { answer = plugin_->deleteDistantAlbum(*mine); }));
    EXPECT_FALSE(answer);
    ASSERT_TRUE(plugin_->error());
    // 403 shows that the deletion itself was refused; a lock conflict would be 423.
    EXPECT_EQ(plugin_->error()->userInfo()->objectForKey(fnd::String(KVW_HTTP_STATUS_CODE)).integerValue(), 403);
    EXPECT_EQ(storedN(album(), "viewIdentifier"), "6");
    // The other session can take the lock only if the plug-in has given up its own.
    ASSERT_TRUE(other->lockResourceAtPath(fnd::String(album()))->isSuccessful()) << "unlocked after the failure";
    ASSERT_TRUE(other->unlockResourceAtPath(fnd::String(album()))->isSuccessful());

    // With a PIN: the PIN and the folder go; the gallery's listing is refreshed.
    sidecar(album(), R"({"urn:nimbrel:property": {"viewIdentifier": "6", "title": "Sea"}})");
    // Made by the other session and not entered in the plug-in's settings, so the deletion cannot
    // learn of this PIN from there.
    auto made = other->createPinForResourceAtPath(fnd::String(album()),
        fnd::Dictionary::create({ { fnd::String(sv::kSVResourceType), fnd::String(sv::kSVPhotoPage) } }).get());
    ASSERT_TRUE(made->isSuccessful());
    ASSERT_TRUE(sender_.run([&] { answer = plugin_->deleteDistantAlbum(*mine); }));
    EXPECT_TRUE(answer) << (plugin_->error() ? plugin_->error()->description().utf8() : "");
    EXPECT_FALSE(std::filesystem::exists(local(album())));
    EXPECT_TRUE(pinsOf(album()).is_null());
    bool refreshed = false;
    // One listing with the flag is enough; its place among the requests is not checked.
    for (const auto& line : truthtest::listings(fake_))
        refreshed |= line["query"].get<std::string>().find("synchronize=true") != std::string::npos;
    EXPECT_TRUE(refreshed);
}

} // namespace
} // namespace albumtest
