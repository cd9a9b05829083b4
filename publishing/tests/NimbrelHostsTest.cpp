// Hosts, paths, URLs and image qualities from the configuration and defaults.
#include "GalleryTestSupport.hpp"

#include <gtest/gtest.h>

namespace {

TEST(KVWNimbrelHosts, DefaultsWithoutConfiguration)
{
    gallerytest::World world;
    auto utils = world.utils();
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(utils->nimbrelConfigurationDictionary(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), KVWNimbrelErrorNotADictionary);
    EXPECT_EQ(utils->galleryPath(), "/Web/Sites/_gallery");
    EXPECT_EQ(utils->galleryFolder(), "_gallery");
    EXPECT_EQ(utils->uploadFolder(), "/Web/Sites");
    EXPECT_EQ(utils->downloadHostName(), world.settings.webHost);
    EXPECT_EQ(utils->temporaryPublishPath(), "/Web/.Temporary Web Resources");
    EXPECT_EQ(utils->applicationUploadPath(), "/Web/Sites/Lumetra");
    EXPECT_FLOAT_EQ(utils->imageQuality(), 0.6f);
    EXPECT_FLOAT_EQ(utils->bestQuality(), 0.83f);
    EXPECT_EQ(utils->scrubSpriteFrameCount(), 20);
    EXPECT_FALSE(utils->scrubSpriteEnabled());
    utils->setApplicationFolder({});
    EXPECT_TRUE(utils->applicationUploadURL().isEmpty());
}

TEST(KVWNimbrelHosts, PortsAndAlbumURLs)
{
    struct Case { fnd::Value port; const char* host; };
    const Case cases[] = { { fnd::Value(80), "https://pub.test" }, { fnd::Value(8080), "https://pub.test:8080" },
        { fnd::Value(), "https://pub.test" }, { fnd::Value(443), "https://pub.test:443" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        gallerytest::World world;
        world.member("alice");
        world.systemPassword("alice", "pw");
        auto configuration = fnd::Dictionary::createMutable();
        configuration->setObject("pub.test", "pub.host");
        configuration->setObject("http", "pub.scheme"); // not loopback: https all the same
        configuration->setObject("share.test", "share.host");
        if (!c.port.isNil())
            configuration->setObject(c.port, "pub.port");
        world.configurationFile(configuration);
        auto utils = world.utils();
        EXPECT_EQ(utils->galleryUploadHost(), c.host);
        EXPECT_EQ(utils->uploadURLForAlbumNamed("Summer 2008"), fnd::String(c.host) + "/alice/Web/Sites/_gallery/Summer%202008/");
        EXPECT_EQ(utils->galleryDownloadURLForPath("100001", "alice", {}, fnd::String("q=1")), "https://share.test//alice/100001?q=1");
        EXPECT_EQ(utils->galleryDownloadURLForPath("100001", "alice", "alice", fnd::String("q=1")),
            fnd::String(c.host) + "/alice/Web/Sites/_gallery/100001?q=1");
        EXPECT_EQ(utils->galleryDownloadURLForPath({}, "alice", {}, std::nullopt), "https://share.test//alice");
        // A folder name cannot change the query or leave the path.
        EXPECT_EQ(utils->galleryDownloadURLForPath("Summer 2008?x=1#y/a%b", "alice", "alice", fnd::String("q=1")),
            fnd::String(c.host) + "/alice/Web/Sites/_gallery/Summer%202008%3Fx=1%23y/a%25b?q=1");
    }
}

TEST(KVWNimbrelHosts, LoopbackKeepsPlainHTTP)
{
    gallerytest::World world;
    world.configurationFile(fnd::Dictionary::create({ { "pub.host", "127.0.0.1" }, { "pub.scheme", "http" }, { "pub.port", 8081 } }));
    EXPECT_EQ(world.utils()->galleryUploadHost(), "http://127.0.0.1:8081");
}

TEST(KVWNimbrelHosts, PlainHTTPToARemoteHostBecomesHTTPS)
{
    struct Case { const char* host; const char* scheme; };
    const Case cases[] = { { "127.0.0.1", "http" }, { "[::1]", "http" }, { "localhost", "http" }, { "gallery.test", "https" },
        { "127.gallery.test", "https" }, { "127.0.0.1.gallery.test", "https" }, { "localhost@gallery.test", "https" },
        { "127.0.0.1:1@gallery.test", "https" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        gallerytest::World world;
        world.configurationFile(fnd::Dictionary::create({ { "pub.host", c.host }, { "pub.scheme", "HTTP" }, { "share.host", c.host },
            { "share.scheme", "http" } }));
        auto utils = world.utils();
        EXPECT_EQ(utils->galleryUploadHost(), fnd::String(c.scheme) + "://" + c.host);
        EXPECT_EQ(utils->galleryDownloadScheme(), c.scheme);
        EXPECT_TRUE(utils->galleryDownloadURL().hasPrefix(fnd::String(c.scheme) + "://"));
    }
}

TEST(KVWNimbrelHosts, QualitiesFromDefaultsAndConfiguration)
{
    auto processing = fnd::Dictionary::create({ { "large", fnd::Value(fnd::Dictionary::create({ { "imageCompressionFactor", 0.7 } })) },
        { "original", fnd::Value(fnd::Dictionary::create({ { "imageCompressionFactor", 0.95 } })) } });
    auto own = fnd::Dictionary::create({ { "large", fnd::Value(fnd::Dictionary::create({ { "imageCompressionFactor", 0.4 } })) } });
    auto configuration = fnd::Dictionary::create({ { "imageProcessingInfo", fnd::Value(processing) }, { "X1.imageProcessingInfo", fnd::Value(own) },
        { "scrubSpriteSettings.Pixora", fnd::Value(fnd::Dictionary::create({ { "scrubSpriteFrameCount", 12 }, { "scrubSpriteEnabled", true } })) } });
    {
        gallerytest::World world("");
        world.configurationFile(configuration);
        auto utils = world.utils();
        EXPECT_FLOAT_EQ(utils->imageQuality(), 0.7f);
        EXPECT_FLOAT_EQ(utils->bestQuality(), 0.95f);
        EXPECT_FLOAT_EQ(utils->thumbnailQuality(), 0.6f); // missing level
        EXPECT_EQ(utils->scrubSpriteFrameCount(), 12);
        EXPECT_TRUE(utils->scrubSpriteEnabled());
        world.defaults->setObject(fnd::Value(0.5), "SkyvaultImageQualityWeb");
        EXPECT_FLOAT_EQ(utils->imageQuality(), 0.5f); // the override wins
    }
    {
        gallerytest::World world("X1");
        world.configurationFile(configuration);
        auto utils = world.utils();
        EXPECT_FLOAT_EQ(utils->imageQuality(), 0.4f); // "X1.imageProcessingInfo"
        EXPECT_FLOAT_EQ(utils->bestQuality(), 0.83f);
    }
}

} // namespace
