// End to end: the reference host loads the GalleryPublisher bundle, the
// account comes from the private home's defaults and keychain, the plug-in
// signs in against the fake over TLS, the configuration and template are
// fetched and cached, and a listing of a prepared gallery reads into records.
#include "GalleryTestSupport.hpp"

#include "publishing/gallery/truth/KVWNBTruthFeed.hpp"

#include "net/NetSettings.hpp"
#include "svkit/MemberAccount.hpp"
#include "testing/peers/GalleryFake.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GalleryEndToEnd, LoadSignInConfigureAndList)
{
    lumtest::GalleryFake fake;
    if (auto reason = fake.start({ "--listing-needs-auth" }))
        GTEST_SKIP() << *reason;
    ::setenv(net::kExtraCAFileVariable.data(), fake.certificateAuthorityFile().c_str(), 1);
    auto saved = sv::serviceEndpoints();
    sv::setServiceEndpoints({ fnd::String(fake.origin() + "/account/v1"), fnd::String(fake.origin() + "/signup") });

    // The service: configuration, template and a prepared gallery.
    auto configuration = fnd::Dictionary::create({ { "web.host", "127.0.0.1" }, { "pub.host", "127.0.0.1" }, { "share.host", "127.0.0.1" },
        { "pub.port", fake.port() }, { "share.port", fake.port() },
        { "pixora.announce.template.url", fnd::String(fake.origin() + "/email/announce.html") } });
    auto data = fnd::plist::write(fnd::Value(configuration), fnd::plist::Format::XML);
    fake.writeStatic("/config.plist", std::string(reinterpret_cast<const char*>(data->bytes()), data->length()));
    fake.writeStatic("/email/announce.html", "<html>announce</html>");
    fake.writeTree("/alice/Web/Sites/_gallery/100001/.props.json",
        R"({"guid": "ALBUM-1", "content": 3, "props": 7, "properties": {"urn:nimbrel:property": {"title": "Summer 2008"}}})");
    fake.writeTree("/alice/Web/Sites/_gallery/100001/IMG_1.jpg", "jpeg bytes");
    fake.writeTree("/alice/Web/Sites/_gallery/100001/IMG_1.jpg.props.json",
        R"({"guid": "PHOTO-1", "content": "0x10", "props": "017", "clientid": "c1", "properties": {"urn:pixora:property": {"viewIdentifier": "v9"}}})");

    // The private home: the application's defaults, the system account, its
    // password (after the World, which starts the defaults domains empty).
    gallerytest::World world;
    fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
    // What this test gives the process's shared defaults, keychain, endpoints
    // and environment is taken back however it ends.
    struct Restore {
        fnd::UserDefaults& defaults;
        sv::ServiceEndpoints endpoints;
        std::string member;
        ~Restore()
        {
            for (const char* key : { "NimbrelConfigurationURL", "NimbrelConfigurationDictionary", "NimbrelAnnounceTemplate" })
                defaults.removeObjectForKey(key);
            defaults.removePersistentDomainForName(".GlobalPreferences");
            defaults.synchronize();
            if (auto login = keychain::Keychain::defaultKeychain())
                login->deleteGenericPassword("Vantrell", fnd::String(member));
            sv::setServiceEndpoints(endpoints);
            ::unsetenv(net::kExtraCAFileVariable.data());
        }
    } restore { defaults, saved, fake.user() };
    defaults.setObject(fnd::String(fake.origin() + "/config.plist"), "NimbrelConfigurationURL");
    defaults.setPersistentDomain(*fnd::Dictionary::create({ { "VantrellMember", fnd::String(fake.user()) } }), ".GlobalPreferences");
    auto login = keychain::Keychain::defaultKeychain();
    ASSERT_TRUE(login);
    login->deleteGenericPassword("Vantrell", fnd::String(fake.user()));
    const std::string password = fake.password();
    ASSERT_EQ(login->addGenericPassword("Vantrell", fnd::String(fake.user()),
                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(password.data()), password.size())),
        keychain::errSecSuccess);

    // The host loads the bundle and the plug-in signs in.
    auto host = phost::MemoryHost::create({});
    fnd::Ref<fnd::Error> error;
    auto plugin = host->loadPlugin(GALLERY_BUNDLE_PATH, &error);
    ASSERT_TRUE(plugin) << (error ? error->description().utf8() : "");
    EXPECT_EQ(plugin->className(), "KVWNimbrelPlugin");
    EXPECT_EQ(plugin->serviceKey(), "KVWPublishServiceSkyvault");
    EXPECT_EQ(plugin->shortServiceName(), "Skyvault");
    EXPECT_EQ(plugin->toolbarLabel(true), "Stop Publishing");
    EXPECT_EQ(plugin->sizedIcon(7), nullptr);
    ASSERT_TRUE(plugin->validateCredentials()) << (plugin->error() ? plugin->error()->description().utf8() : "");
    EXPECT_EQ(plugin->username(), fnd::String(fake.user()));
    EXPECT_TRUE(plugin->initSession());
    EXPECT_TRUE(defaults.dictionaryForKey("NimbrelConfigurationDictionary")); // cached for the next run

    // The template, and a listing read with the account's credentials.
    world.settings.defaults = fnd::Ref<fnd::UserDefaults>::retain(&defaults);
    world.settings.keychain = login;
    world.settings.configurationURL = fnd::String(fake.origin() + "/config.plist");
    auto utils = world.utils();
    EXPECT_EQ(utils->nimbrelAnnounceDictionary(nullptr), "<html>announce</html>");
    EXPECT_EQ(defaults.stringForKey("NimbrelAnnounceTemplate"), "<html>announce</html>");
    auto session = utils->sharedTruthSession();
    ASSERT_TRUE(session);
    auto query = fnd::Dictionary::create({ { "webdav-method", "TRUTHGET" }, { "depth", "1" }, { "sortkey", "href" },
        { "synchronize", "true" }, { "feedfmt", "atom" } });
    auto listing = session->getDataAtPath(utils->galleryPath() + "/100001", nullptr, query.get());
    ASSERT_TRUE(listing->isSuccessful()) << listing->errorType();
    auto records = KVWNBTruthFeed::initWithData(*listing->result().asData())->resources();
    ASSERT_EQ(records->count(), 2u);
    auto album = records->objectAtIndex(0).asDictionary();
    auto photo = records->objectAtIndex(1).asDictionary();
    EXPECT_EQ(album->objectForKey(fnd::String(sv::SV_kSVGuid)).stringValue(), "ALBUM-1");
    EXPECT_EQ(album->objectForKey(fnd::String(sv::SV_kSVLocation)).stringValue(), "/Web/Sites/_gallery/100001");
    EXPECT_TRUE(album->objectForKey(fnd::String(sv::SV_kSVIsCollection)).boolValue());
    EXPECT_EQ(photo->objectForKey(fnd::String(sv::SV_kSVLocation)).stringValue(), "/Web/Sites/_gallery/100001/IMG_1.jpg");
    EXPECT_EQ(photo->objectForKey(fnd::String(sv::SV_kSVContentVersion)).integerValue(), 16);
    EXPECT_EQ(photo->objectForKey(fnd::String(sv::SV_kSVClientId)).stringValue(), "c1");
    EXPECT_EQ(photo->objectForKey(fnd::String(sv::SV_kSVProperties)).asDictionary()->objectForKey("urn:pixora:property")
                  .asDictionary()->objectForKey("viewIdentifier").stringValue(), "v9");
}

} // namespace
