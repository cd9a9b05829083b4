// The publishing plug-in base class: loading with and without authorization
// entries, album addresses, names, defaults and the error slot.
#include "publishing/base/KVWPublishServiceSkyvaultBase.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/MemoryHost.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/PropertyList.hpp"

#include "fnd/Log.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <cstdlib>
#include <string>

namespace {

class KVWTestKeyedPlugin final : public KVWPublishServiceSkyvaultBase {
    FND_CLASS(KVWTestKeyedPlugin, KVWPublishServiceSkyvaultBase)
    KVWTestKeyedPlugin() = default;
    bool serviceRequiresAuthorizationKey() const override { return true; }
    fnd::String serviceKey() const override { return "KVWPublishServiceTest"; }
    fnd::String serviceName() const override { return "Test Service"; }
    const fnd::String& key() const { return _param1; }
    const fnd::String& secret() const { return _param2; }
};

class KVWTestPlainPlugin final : public KVWPublishServiceSkyvaultBase {
    FND_CLASS(KVWTestPlainPlugin, KVWPublishServiceSkyvaultBase)
    KVWTestPlainPlugin() = default;
    fnd::String serviceKey() const override { return "KVWPublishServicePlain"; }
};

} // namespace

FND_DEFINE_CLASS_NAMED(KVWTestKeyedPlugin, "KVWTestKeyedPlugin", nullptr)
FND_DEFINE_CLASS_NAMED(KVWTestPlainPlugin, "KVWTestPlainPlugin", nullptr)

namespace {

// A host over a keychain of the test's own.
fnd::Ref<phost::MemoryHost> makeHost(phost::MemoryHost::Settings settings = {})
{
    static int serial = 0;
    std::string path = std::string(std::getenv("TMPDIR")) + "/base-" + std::to_string(++serial) + ".keychain";
    return phost::MemoryHost::create(std::move(settings), keychain::Keychain::open(fnd::String(path)));
}

TEST(KVWPublishServiceSkyvaultBase, LoadsOnlyWithAnAuthorizationEntry)
{
    auto host = makeHost();
    auto plain = fnd::make<KVWTestPlainPlugin>();
    EXPECT_TRUE(host->initPlugin(*plain)); // needs no key

    auto keyed = fnd::make<KVWTestKeyedPlugin>();
    EXPECT_FALSE(host->initPlugin(*keyed)); // no entry: does not load
    EXPECT_FALSE(keyed->manager());

    ASSERT_TRUE(host->storePublishingKeys("KVWPublishServiceTest", "k3y-value", "s3cret value!"));
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    keyed = fnd::make<KVWTestKeyedPlugin>();
    ASSERT_TRUE(host->initPlugin(*keyed));
    fnd::setLogSinkForTesting(previous);
    for (const auto& line : lines) // the keys are never logged
        EXPECT_TRUE(line.find("k3y-value") == std::string::npos && line.find("s3cret") == std::string::npos) << line;
    EXPECT_EQ(keyed->key(), "k3y-value");
    EXPECT_EQ(keyed->secret(), "s3cret value!");
    EXPECT_EQ(keyed->manager(), host.get());
}

TEST(KVWPublishServiceSkyvaultBase, EntryWithoutSecretLoadsWithAnEmptySecret)
{
    auto host = makeHost();
    ASSERT_TRUE(host->keychain().keychain());
    // A stored entry holding the key only.
    auto entry = fnd::Dictionary::create({ { "key", "only-the-key" } });
    auto data = fnd::plist::write(fnd::Value(entry), fnd::plist::Format::Binary);
    ASSERT_EQ(host->keychain().keychain()->addGenericPassword(fnd::String(phost::kPublishingKeysService),
                  "KVWPublishServiceTest", std::span<const uint8_t>(data->bytes(), data->length())),
        keychain::errSecSuccess);
    auto keyed = fnd::make<KVWTestKeyedPlugin>();
    ASSERT_TRUE(host->initPlugin(*keyed));
    EXPECT_EQ(keyed->key(), "only-the-key");
    EXPECT_TRUE(keyed->secret().isEmpty());
}

TEST(KVWPublishServiceSkyvaultBase, URLBase)
{
    auto plugin = fnd::make<KVWTestPlainPlugin>();
    auto album = phost::MemoryAlbum::create();
    plugin->setLocalAlbum(album.get());
    struct Case { const char* subscribe; const char* base; };
    const Case cases[] = {
        { "wpp://h/x", "https://h/x/" },
        { "https://h/x/", "https://h/x/" },
        { "https://h/x//", "https://h/x/" },
        { "http://h/x", "https://h/x/" }, // plain http only to loopback
        { "http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x/" },
        { "http://[::1]:8080/x", "http://[::1]:8080/x/" },
        { "http://localhost/x", "http://localhost/x/" },
        // Never in the clear to a remote host, however the address is spelt.
        { "HTTP://h/x", "https://h/x/" },
        { "WPP://h/x", "https://h/x/" },
        { "http://127.h.test/x", "https://127.h.test/x/" },
        { "http://127.0.0.1.h.test/x", "https://127.0.0.1.h.test/x/" },
        { "http://localhost:1@h.test/x", "https://localhost:1@h.test/x/" },
        { "http://127.0.0.1:8080@h.test/x", "https://127.0.0.1:8080@h.test/x/" },
        { "http://h.test?127.0.0.1/x", "https://h.test?127.0.0.1/x/" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subscribe);
        album->photoDBExportedProperties()->setObject(c.subscribe, fnd::String(KVWSubscribeURLKey));
        EXPECT_EQ(plugin->_urlBase(), c.base);
        EXPECT_EQ(plugin->urlForItemNamed("a.jpg?x=1"), *c.base ? fnd::String(c.base) + "a.jpg?x=1" : fnd::String());
    }
    album->photoDBExportedProperties()->removeObjectForKey(fnd::String(KVWSubscribeURLKey));
    EXPECT_EQ(plugin->_urlBase(), "");
}

TEST(KVWPublishServiceSkyvaultBase, NamesPathsAndDefaults)
{
    auto plugin = fnd::make<KVWTestKeyedPlugin>();
    plugin->setDataFileName("album.xml");
    EXPECT_EQ(plugin->dataFileName(), "album.xml");
    plugin->setDataFileName({});
    EXPECT_EQ(plugin->dataFileName(), "index.rss");
    plugin->setPath("/Web/Sites/_gallery");
    plugin->setDirectoryName("100001");
    EXPECT_EQ(plugin->albumPath(), "/Web/Sites/_gallery/100001");
    EXPECT_EQ(plugin->pathForItemNamed("a"), "/Web/Sites/_gallery/100001/a");

    auto photo = phost::MemoryPhoto::create("p");
    photo->setInformation("/lib/Thumbs/IMG_1.thumb.jpg", fnd::String(WDPhotoThumbnailLocalPath));
    EXPECT_EQ(plugin->rootNameForPhoto(*photo), "IMG_1.thumb");
    photo->setInformation("/lib/Originals/IMG_1.JPG", fnd::String(WDPhotoLocalPath));
    EXPECT_EQ(plugin->rootNameForPhoto(*photo), "IMG_1");
    photo->setInformation("/up/load/IMG_1.jpg", fnd::String(KVWPublishPhotoUploadPath));
    EXPECT_EQ(plugin->rootNameForPhoto(*photo), "IMG_1.jpg");
    EXPECT_EQ(plugin->imagePathForPhoto(*photo), "/Web/Sites/_gallery/100001/IMG_1.jpg");

    auto properties = plugin->propertiesForLocation("ignored", "alice");
    EXPECT_EQ(properties->count(), 1u);
    EXPECT_EQ(properties->objectForKey(fnd::String(KVWPublishServerUsernameKey)).stringValue(), "alice");
    EXPECT_EQ(plugin->shortServiceName(), "Test Service");
    EXPECT_EQ(plugin->maximumPhotoCount(), 500u);
    EXPECT_TRUE(plugin->supportsDistantMetadataUpdates());
    EXPECT_EQ(plugin->photoSizeSetting(*fnd::Dictionary::create()), 2);
    EXPECT_EQ(plugin->showCaptionsSetting(*fnd::Dictionary::create()), 4);
    plugin->abortOperation();
    EXPECT_TRUE(plugin->shouldAbort());
    plugin->cleanupOperation();
    EXPECT_FALSE(plugin->shouldAbort());
}

TEST(KVWPublishServiceSkyvaultBase, DefaultUsernameInTheKeychain)
{
    auto host = makeHost();
    auto plugin = fnd::make<KVWTestPlainPlugin>();
    ASSERT_TRUE(host->initPlugin(*plugin));
    EXPECT_EQ(plugin->keychainURLForDefaultUsername(), "http://KVWPublishServicePlain@lumetra.publishhost");
    EXPECT_FALSE(plugin->defaultUsername());
    plugin->setDefaultUsername("alice");
    EXPECT_EQ(plugin->defaultUsername().value(), "alice");
    plugin->setDefaultUsername({});
    EXPECT_FALSE(plugin->defaultUsername());

    auto noFQDN = makeHost({ .keychainFQDN = std::nullopt });
    auto other = fnd::make<KVWTestPlainPlugin>();
    ASSERT_TRUE(noFQDN->initPlugin(*other));
    EXPECT_EQ(other->keychainURLForDefaultUsername(), "http://KVWPublishServicePlain@");
}

TEST(KVWPublishServiceSkyvaultBase, ErrorSlotRedactsSecrets)
{
    auto plugin = fnd::make<KVWTestPlainPlugin>();
    auto error = fnd::Error::create("NSURLErrorDomain", -1011,
        fnd::Dictionary::create({ { "NSErrorFailingURLStringKey", "https://h/rest?session_key=SECRET1&v=1" } }));
    plugin->setError(error);
    ASSERT_TRUE(plugin->error());
    EXPECT_EQ(plugin->error()->code(), -1011);
    EXPECT_FALSE(plugin->error()->description().contains("SECRET1"));
    auto kept = plugin->error();
    plugin->setError(kept);
    EXPECT_EQ(plugin->error().get(), kept.get());
    plugin->setError(nullptr);
    EXPECT_FALSE(plugin->error());
}

} // namespace
