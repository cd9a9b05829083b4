// The service configuration and the announcement template: the one-hour and
// one-day rules (manual clock), If-Modified-Since and 304 against the fake,
// errors 130 and 140, and the template URL per localization.
#include "GalleryTestSupport.hpp"

#include "fnd/Clock.hpp"
#include "net/NetSettings.hpp"
#include "testing/peers/GalleryFake.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

constexpr const char* kConfigPath = "/configurations/interrezirazuvav/vellapps/publishConfiguration08.plist";

std::string plistText(const fnd::Value& value)
{
    auto data = fnd::plist::write(value, fnd::plist::Format::XML);
    return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

size_t countRequests(const std::string& log, const std::string& path) 
{
    size_t n = 0;
    for (size_t at = log.find(path); at != std::string::npos; at = log.find(path, at + 1))
        ++n;
    return n;
}

class Configuration : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto reason = fake_.start())
            GTEST_SKIP() << *reason;
        ::setenv(net::kExtraCAFileVariable.data(), fake_.certificateAuthorityFile().c_str(), 1);
        fake_.writeStatic(kConfigPath, plistText(fnd::Value(fnd::Dictionary::create({ { "pub.host", "fresh.test" } }))));
        // The file is older than every date the tests send.
        std::filesystem::last_write_time(fake_.root() + "/www" + kConfigPath, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 30));
        world_.settings.configurationURL = fnd::String(fake_.origin() + kConfigPath);
    }
    void TearDown() override { ::unsetenv(net::kExtraCAFileVariable.data()); }

    // A cached configuration from the configuration URL, last asked for `hoursAgo`.
    void seedCache(bool withConfiguration, double hoursAgo)
    {
        if (withConfiguration)
            world_.defaults->setObject(fnd::Value(fnd::Dictionary::create({ { "pub.host", "cached.test" } })), "NimbrelConfigurationDictionary");
        world_.defaults->setObject(fnd::Value(fnd::Date::now().dateByAddingTimeInterval(-hoursAgo * 3600)), "NimbrelConfigurationLastUpdate");
        world_.defaults->setObject(world_.settings.configurationURL, "NimbrelConfigurationLastURL");
    }
    fnd::String host(fnd::Ref<fnd::Error>* error = nullptr)
    {
        auto configuration = world_.utils()->nimbrelConfigurationDictionary(error);
        return configuration ? configuration->objectForKey("pub.host").stringValue() : fnd::String("(none)");
    }

    lumtest::GalleryFake fake_;
    gallerytest::World world_;
    fnd::ManualClock clock_ { fnd::Date::now() };
};

TEST_F(Configuration, CachedFromTheSameURLWithinADayIsNotAskedFor)
{
    seedCache(true, 2);
    EXPECT_EQ(host(), "cached.test");
    EXPECT_EQ(countRequests(fake_.requests(), kConfigPath), 0u);

    seedCache(true, 25);
    EXPECT_EQ(host(), "cached.test"); // 304: the cache stands
    std::string log = fake_.requests();
    ASSERT_EQ(countRequests(log, kConfigPath), 1u);
    EXPECT_EQ(log.find("\"if_modified_since\": null"), std::string::npos) << log;
}

TEST_F(Configuration, WithoutACacheOncePerHour)
{
    seedCache(false, 0.5);
    EXPECT_EQ(host(), "(none)");
    EXPECT_EQ(countRequests(fake_.requests(), kConfigPath), 0u);
    seedCache(false, 61.0 / 60);
    EXPECT_EQ(host(), "fresh.test");
    std::string log = fake_.requests();
    EXPECT_EQ(countRequests(log, kConfigPath), 1u);
    EXPECT_NE(log.find("\"if_modified_since\": null"), std::string::npos) << log;
    // Stored for the next run.
    EXPECT_EQ(world_.defaults->dictionaryForKey("NimbrelConfigurationDictionary")->objectForKey("pub.host").stringValue(), "fresh.test");
}

TEST_F(Configuration, BadAnswersGiveTheirErrors)
{
    fake_.writeStatic(std::string(kConfigPath) + ".status", "500");
    fnd::Ref<fnd::Error> error;
    EXPECT_EQ(host(&error), "(none)");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "Nimbrel");
    EXPECT_EQ(error->code(), KVWNimbrelErrorServerStatus);
    EXPECT_EQ(error->userInfo()->objectForKey("KVW_HTTP_STATUS_CODE").integerValue(), 500);

    std::filesystem::remove(fake_.root() + "/www" + kConfigPath + ".status");
    fake_.writeStatic(kConfigPath, plistText(fnd::Value(fnd::Array::create({ "not", "a", "dictionary" }))));
    error = nullptr;
    EXPECT_EQ(host(&error), "(none)");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), KVWNimbrelErrorNotADictionary);
}

TEST_F(Configuration, AnswersOutside2xxGiveTheirStatus)
{
    // Without a cache the GET is not conditional, so a 304 is a failure too.
    struct Case { int status; int64_t code; };
    const Case cases[] = { { 304, KVWNimbrelErrorServerStatus }, { 300, KVWNimbrelErrorServerStatus },
        { 403, KVWNimbrelErrorServerStatus }, { 404, KVWNimbrelErrorServerStatus }, { 503, KVWNimbrelErrorServerStatus },
        { 204, KVWNimbrelErrorNotADictionary } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fake_.writeStatic(std::string(kConfigPath) + ".status", std::to_string(c.status));
        gallerytest::World world;
        world.settings.configurationURL = world_.settings.configurationURL;
        fake_.clearRequests();
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(world.utils()->nimbrelConfigurationDictionary(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "Nimbrel");
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->userInfo()->objectForKey("KVW_HTTP_STATUS_CODE").integerValue(), c.status);
        std::string log = fake_.requests();
        EXPECT_EQ(countRequests(log, kConfigPath), 1u);
        EXPECT_NE(log.find("\"if_modified_since\": null"), std::string::npos) << log;
        EXPECT_FALSE(world.defaults->dictionaryForKey("NimbrelConfigurationDictionary"));
    }
}

TEST_F(Configuration, AFailedRefreshGivesNothingThenTheCacheAnHourLater)
{
    seedCache(true, 25);
    fake_.writeStatic(std::string(kConfigPath) + ".status", "503");
    fnd::Ref<fnd::Error> error;
    EXPECT_EQ(host(&error), "(none)");
    EXPECT_TRUE(error);
    clock_.advance(3600);
    fake_.clearRequests();
    EXPECT_EQ(host(), "cached.test");
    EXPECT_EQ(countRequests(fake_.requests(), kConfigPath), 0u);
}

TEST_F(Configuration, TemplateIsFetchedAndCached)
{
    fake_.writeStatic("/email/announce.html", "<html>Announce {album}</html>");
    fake_.writeStatic(kConfigPath, plistText(fnd::Value(fnd::Dictionary::create({ { "pixora.announce.template.url",
        fnd::String(fake_.origin() + "/email/announce.html") } }))));
    fnd::Ref<fnd::Error> error;
    EXPECT_EQ(world_.utils()->nimbrelAnnounceDictionary(&error), "<html>Announce {album}</html>");
    EXPECT_FALSE(error);
    EXPECT_EQ(world_.defaults->stringForKey("NimbrelAnnounceTemplate"), "<html>Announce {album}</html>");
    EXPECT_EQ(world_.defaults->stringForKey("NimbrelAnnounceLastURL"), fnd::String(fake_.origin() + "/email/announce.html"));
    // Within the day a fresh object takes the cache without asking.
    fake_.clearRequests();
    EXPECT_EQ(world_.utils()->nimbrelAnnounceDictionary(nullptr), "<html>Announce {album}</html>");
    EXPECT_EQ(countRequests(fake_.requests(), "/email/announce.html"), 0u);
}

TEST_F(Configuration, ADownloadedConfigurationNamesOnlyHTTPSTemplates)
{
    // A configuration from the server never makes the plug-in read a local
    // file or fetch a template in the clear: the default template is used.
    std::string local = gallerytest::uniquePath("local-template.html");
    std::ofstream(local) << "local template";
    fake_.writeStatic("/email/default.html", "default template");
    fake_.writeStatic("/email/plain.html", "plain template");
    world_.settings.defaultTemplateURL = fnd::String(fake_.origin() + "/email/default.html");
    const std::string named[] = { "file://" + local, "FILE://" + local, "http://remote.test/email/plain.html",
        "http://127.0.0.1:" + std::to_string(fake_.port()) + "/email/plain.html", "ftp://remote.test/plain.html" };
    for (const auto& url : named) {
        SCOPED_TRACE(url);
        gallerytest::World world;
        world.settings.configurationURL = world_.settings.configurationURL;
        world.settings.defaultTemplateURL = world_.settings.defaultTemplateURL;
        fake_.writeStatic(kConfigPath, plistText(fnd::Value(fnd::Dictionary::create({ { "pixora.announce.template.url", fnd::String(url) } }))));
        fake_.clearRequests();
        auto utils = world.utils();
        EXPECT_EQ(utils->_nimbrelAnnounceDictionaryURL(), world.settings.defaultTemplateURL);
        EXPECT_EQ(utils->nimbrelAnnounceDictionary(nullptr), "default template");
        EXPECT_EQ(world.defaults->stringForKey("NimbrelAnnounceLastURL"), world.settings.defaultTemplateURL);
        EXPECT_EQ(countRequests(fake_.requests(), "/email/plain.html"), 0u);
    }
}

TEST_F(Configuration, AConfigurationURLOverrideIsHTTPSOrLoopback)
{
    // "NimbrelConfigurationURL" may move the server; plain http to a remote
    // host is refused and the built-in URL asked instead.
    fake_.writeStatic("/moved.plist", plistText(fnd::Value(fnd::Dictionary::create({ { "pub.host", "moved.test" } }))));
    const std::string moved = fake_.origin() + "/moved.plist";
    struct Case { std::string override; const char* host; };
    const Case cases[] = {
        { moved, "moved.test" },
        { "http://remote.test/moved.plist", "fresh.test" },
        { "HTTP://remote.test/moved.plist", "fresh.test" },
        { "http://127.0.0.1.remote.test/moved.plist", "fresh.test" },
        { "http://localhost:1@remote.test/moved.plist", "fresh.test" },
        { "ftp://remote.test/moved.plist", "fresh.test" },
        { "wpp://remote.test/moved.plist", "fresh.test" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.override);
        gallerytest::World world;
        world.settings.configurationURL = world_.settings.configurationURL;
        world.defaults->setObject(fnd::String(c.override), "NimbrelConfigurationURL");
        fake_.clearRequests();
        auto configuration = world.utils()->nimbrelConfigurationDictionary(nullptr);
        ASSERT_TRUE(configuration);
        EXPECT_EQ(configuration->objectForKey("pub.host").stringValue(), c.host);
        const bool taken = std::string(c.host) == "moved.test";
        EXPECT_EQ(world.defaults->stringForKey("NimbrelConfigurationLastURL"), taken ? fnd::String(moved) : world.settings.configurationURL);
        EXPECT_EQ(countRequests(fake_.requests(), "/moved.plist"), taken ? 1u : 0u);
    }
}

TEST(ConfigurationTemplateURL, ChosenByLocalization)
{
    auto urls = fnd::Dictionary::create({ { "fr", "https://t.test/fr.html" }, { "pt", "https://t.test/pt.html" },
        { "pt_PT", "https://t.test/pt_PT.html" }, { "zh_TW", "https://t.test/zh_TW.html" } });
    struct Case { const char* localization; const char* url; };
    const Case cases[] = { { "fr_CA", "https://t.test/fr.html" }, { "pt_BR", "https://t.test/pt.html" },
        { "pt_PT", "https://t.test/pt_PT.html" }, { "zh_TW", "https://t.test/zh_TW.html" }, { "en", nullptr }, { "de_DE", nullptr } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.localization);
        gallerytest::World world;
        world.configurationFile(fnd::Dictionary::create({ { "pixora.announce.template.url", fnd::Value(urls) } }));
        world.settings.localization = c.localization;
        auto utils = world.utils();
        EXPECT_EQ(utils->_nimbrelAnnounceDictionaryURL(), c.url ? fnd::String(c.url) : world.settings.defaultTemplateURL);
    }
    for (const char* single : { "ftp://t.test/a.html", "http://t.test/a.html", "not a url" }) {
        SCOPED_TRACE(single);
        gallerytest::World world;
        world.configurationFile(fnd::Dictionary::create({ { "pixora.announce.template.url", single } }));
        EXPECT_EQ(world.utils()->_nimbrelAnnounceDictionaryURL(), world.settings.defaultTemplateURL);
    }
}

TEST(ConfigurationTemplateURL, LocalFilesOnlyWhenTheConfigurationIsOne)
{
    std::string local = gallerytest::uniquePath("template.html");
    std::ofstream(local) << "local template";
    gallerytest::World world;
    world.configurationFile(fnd::Dictionary::create({ { "pixora.announce.template.url", fnd::String("file://" + local) } }));
    auto utils = world.utils();
    EXPECT_EQ(utils->nimbrelAnnounceDictionary(nullptr), "local template");
}

} // namespace
