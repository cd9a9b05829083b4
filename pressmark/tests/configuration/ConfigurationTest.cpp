// The service configuration against the fake configuration server: the
// "default" merge, the invalid flag, fetches made once or on every lookup,
// the default configuration as fallback, the alternate file, the accepted
// data forms, and the framework versions.

#include "pressmark/additions/PressmarkSettings.hpp"
#include "pressmark/configuration/PSOrderConfiguration.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"
#include "pressmark/tests/fixtures/FakePrintServer.hpp"

#include "fnd/BoxedValue.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/SequentialArchiver.hpp"
#include "fnd/Set.hpp"
#include "fnd/UserDefaults.hpp"

#include <gtest/gtest.h>

using namespace fnd;

namespace {

// Checks how PSOrderConfiguration finds, merges and caches its data, mostly against a local HTTP
// server that counts requests by path, so caching is shown by counts as well as by returned
// objects. The fixture points the process-wide settings at that server before it creates the
// configuration, and restores them afterwards. A typical test writes a property list to the
// server, looks up a service by name and inspects the merged entry. The versioned path is asked
// first and the default path stands behind it. Parsing is tested apart, by handing data straight
// to the configuration.
const char* const kVersionedPath = "/configurations/interrezirazuvav/orderinitializer/400/clientConfiguration.plist";
const char* const kDefaultPath = "/configurations/interrezirazuvav/orderinitializer/clientConfiguration.plist";

// Builds the string from bytes and length, so it does not depend on a terminating zero. The result
// serves as a server answer and as a file on disk.
std::string configurationXML(const Value& root)
{
    Ref<Data> data = plist::write(root, plist::Format::XML);
    return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

// Each entry sets up one case: "BookService" overrides a default value, "CardsService" carries a
// server message, and "PrintsService" has the wrong type and so makes the configuration invalid.
Ref<Dictionary> configurationSample()
{
    return Dictionary::create({
        { "default",
            Dictionary::create({ { "CommerceServerHost", "orders.corvane.com" }, { "ISEnvironment", "Production" },
                { "CommerceServerPath", "/app" } }) },
        { "BookService", Dictionary::create({ { "ISEnvironment", "Development" } }) },
        { "CardsService", Dictionary::create({ { "serverStatus", "Closed for stocktaking" } }) },
        { "PrintsService", "not a dictionary" },
    });
}

class Configuration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A machine that cannot run the server skips these tests instead of failing them.
        if (auto reason = server_.start())
            GTEST_SKIP() << *reason;
        saved_ = pressmark::settings();
        pressmark::PressmarkSettings local = saved_;
        local.configurationServerHost = "localhost:" + server_.hostAndPort().substr(server_.hostAndPort().find(':') + 1);
        local.configurationServerScheme = "http";
        pressmark::setSettings(local);
        // Created last, so that anything it takes from the settings already refers to the local
        // server.
        configuration_ = PSOrderConfiguration::create();
    }
    void TearDown() override
    {
        pressmark::setSettings(saved_);
        // Drops the PSAltConfigFile default that one test writes; left behind, it would steer
        // later lookups to a file instead of the server.
        UserDefaults::standard().removePersistentDomainForName(String(saved_.userDefaultsDomain));
    }
    // A value of another type becomes a marker text, so a comparison fails readably without
    // asString() being called on it.
    String str(const Value& value) const { return value.isString() ? value.asString() : String("(not text)"); }

    pmtest::FakePrintServer server_;
    pressmark::PressmarkSettings saved_;
    Ref<PSOrderConfiguration> configuration_;
};

} // namespace

TEST_F(Configuration, ServicesAreLaidOverTheDefaultAndFetchedOnce)
{
    // substr(1) removes the leading slash: writeFile takes a path relative to the server's root,
    // while count takes the path as requested.
    server_.writeFile(std::string(kVersionedPath).substr(1), configurationXML(configurationSample()));
    Ref<Dictionary> book = configuration_->configurationForServiceName("BookService");
    ASSERT_TRUE(book);
    // The host comes from "default", which the service's own entry does not mention; ISEnvironment
    // is in both, and the service's "Development" wins over "Production".
    EXPECT_EQ(str(book->objectForKey("CommerceServerHost")), "orders.corvane.com");
    EXPECT_EQ(str(book->objectForKey("ISEnvironment")), "Development");
    // The text entry for "PrintsService" raises the flag, yet the valid entries beside it stay
    // usable.
    EXPECT_TRUE(configuration_->didLoadInvalidConfig());
    EXPECT_EQ(server_.count(kVersionedPath), 1);
    // The versioned file answered, so there was no reason to ask for the default one.
    EXPECT_EQ(server_.count(kDefaultPath), 0);

    // Cached, without messages: no second request.
    EXPECT_EQ(configuration_->configurationForServiceName("BookService").get(), book.get());
    EXPECT_EQ(server_.count(kVersionedPath), 1);

    // The string entry was skipped; its lookup answers a copy of "default".
    EXPECT_FALSE(configuration_->configurationsDictionary()->containsKey("PrintsService"));
    Ref<Dictionary> prints = configuration_->configurationForServiceName("PrintsService");
    ASSERT_TRUE(prints);
    Ref<Dictionary> fallback = configuration_->configurationsDictionary()->objectForKey("default").asDictionary();
    EXPECT_TRUE(prints->isEqual(*fallback));
    EXPECT_EQ(configuration_->configurationsDictionary()->objectForKey("PrintsService").objectPointer(), prints.get());

    configuration_->reloadConfigurationForServiceName("BookService");
    configuration_->configurationForServiceName("BookService");
    // The count stood at 1 above, so the lookup of "PrintsService", the reload and the lookup
    // after it made two more requests between them.
    EXPECT_EQ(server_.count(kVersionedPath), 3);
}

// A message may be withdrawn at any time, so an entry that carries one is not answered from the
// cache, unlike the plain entry in the test before.
TEST_F(Configuration, AnEntryWithAServerMessageIsFetchedOnEveryLookup)
{
    server_.writeFile(std::string(kVersionedPath).substr(1), configurationXML(configurationSample()));
    EXPECT_TRUE(configuration_->hasServerMessagesForService("CardsService"));
    // Taken after the first question, whose own lookup has already fetched, so the difference
    // below belongs to the two packages: 2 x 2 = 4.
    int before = server_.count(kVersionedPath);
    Ref<Dictionary> package = configuration_->serverStatusPackageForService("CardsService");
    EXPECT_EQ(package->count(), 1u);
    EXPECT_EQ(str(package->objectForKey("serverStatus")), "Closed for stocktaking");
    // The entry has only a serverStatus, which does not count as an unavailable message, so this
    // package is empty.
    EXPECT_EQ(configuration_->serverUnavailableStatusPackageForService("CardsService")->count(), 0u);
    EXPECT_EQ(server_.count(kVersionedPath), before + 4); // two lookups a package

    // The server drops the message: the next lookup no longer has it.
    Ref<Dictionary> dropped = dynamicRefCast<Dictionary>(configurationSample()->mutableCopy());
    // Replaces the whole entry in the copy, message included, and leaves the other services as
    // they were.
    dropped->setObject(Dictionary::create({ { "ISEnvironment", "Production" } }), "CardsService");
    server_.writeFile(std::string(kVersionedPath).substr(1), configurationXML(dropped));
    EXPECT_FALSE(configuration_->hasServerMessagesForService("CardsService"));
}

TEST_F(Configuration, TheDefaultConfigurationStandsInAndNothingChangesWithoutEither)
{
    // Nothing reachable: no entry, no change.
    EXPECT_FALSE(configuration_->configurationForServiceName("BookService"));
    EXPECT_EQ(configuration_->configurationsDictionary()->count(), 0u);
    EXPECT_EQ(server_.count(kDefaultPath), 1);

    // Only the default configuration (the versioned one is 404).
    server_.writeFile(std::string(kDefaultPath).substr(1),
        configurationXML(Dictionary::create({ { "default", Dictionary::create({ { "FinalPanelWidth", 640 } }) } })));
    // The earlier failure is not remembered: the same service is tried again and now gets its
    // values from "default", as it has no entry of its own.
    Ref<Dictionary> book = configuration_->configurationForServiceName("BookService");
    ASSERT_TRUE(book);
    EXPECT_EQ(book->objectForKey("FinalPanelWidth").integerValue(), 640);
    // Falling back to the default file is a normal path and does not raise the flag.
    EXPECT_FALSE(configuration_->didLoadInvalidConfig());
}

TEST_F(Configuration, AnUntrustedConfigurationHostIsNeverAsked)
{
    pressmark::PressmarkSettings untrusted = pressmark::settings();
    // Begins with the loopback address but is a different host name, so comparing just the start
    // of the text would wrongly accept it.
    untrusted.configurationServerHost = "127.0.0.1.evil.example:" + std::to_string(0);
    pressmark::setSettings(untrusted);
    // Refusal shows as a missing URL, which leaves the lookup nothing to request.
    EXPECT_FALSE(PSOrderConfiguration::versionedConfigurationURLString());
    EXPECT_FALSE(configuration_->configurationForServiceName("BookService"));
    // Plain http is for this machine only.
    untrusted.configurationServerHost = "config.corvane.com";
    pressmark::setSettings(untrusted);
    // The scheme setting is still the "http" from SetUp, but for a host other than this machine
    // the URL comes out as https.
    EXPECT_EQ(PSOrderConfiguration::defaultConfigurationURLString(),
        String("https://config.corvane.com/configurations/interrezirazuvav/orderinitializer/clientConfiguration.plist"));
}

TEST_F(Configuration, TheAlternateFileIsReadWithoutARequest)
{
    std::string home = std::getenv("HOME");
    // Placed in HOME so that the "~" in the default below has to be expanded before the file can
    // be found.
    pmtest::writeFile(home + "/alt-config.plist",
        configurationXML(Dictionary::create({ { "default", Dictionary::create({ { "ISEnvironment", "Local" } }) } })));
    UserDefaults::standard().setPersistentDomain(*Dictionary::create({ { "PSAltConfigFile", "~/alt-config.plist" } }),
        String(saved_.userDefaultsDomain));
    Ref<Dictionary> book = configuration_->configurationForServiceName("BookService");
    ASSERT_TRUE(book);
    EXPECT_EQ(str(book->objectForKey("ISEnvironment")), "Local");
    EXPECT_EQ(server_.count(kVersionedPath), 0);
    EXPECT_EQ(server_.count(kDefaultPath), 0);

    // A path that names nothing falls back to the server.
    UserDefaults::standard().setPersistentDomain(*Dictionary::create({ { "PSAltConfigFile", "~/missing.plist" } }),
        String(saved_.userDefaultsDomain));
    // Uses a service not looked up before, because "BookService" already has an entry from the
    // alternate file and could be answered without a request. Nothing is on the server, so the
    // count shows the attempt and not a result.
    configuration_->configurationForServiceName("CardsService");
    EXPECT_EQ(server_.count(kVersionedPath), 1);
}

TEST_F(Configuration, OnlyPropertyListFormsAreRead)
{
    Ref<Dictionary> sample = Dictionary::create({ { "default", Dictionary::create({ { "ISEnvironment", "Archived" } }) } });
    auto bytes = [](const std::string& text) { return Data::create(text.data(), text.size()); };
    // The root must be a dictionary, and an archive may hold property-list values only: a set or a
    // boxed value inside it spoils the whole archive. The binary form is refused although it
    // carries the same sample, and 20 bytes of a good archive are not enough.
    struct Case {
        const char* label;
        Ref<Data> data;
        bool accepted;
    } cases[] = {
        { "sequential archive of property-list values", SequentialArchiver::archivedDataWithRootObject(sample), true },
        { "XML text", plist::write(sample, plist::Format::XML), true },
        { "older text form", bytes("{ default = { ISEnvironment = Archived; }; }"), true },
        { "binary property list", plist::write(sample, plist::Format::Binary), false },
        { "archive holding a set",
            SequentialArchiver::archivedDataWithRootObject(Dictionary::create({ { "default", Set::create({ "a" }) } })),
            false },
        { "archive holding a boxed value",
            SequentialArchiver::archivedDataWithRootObject(
                Dictionary::create({ { "default", BoxedValue::valueWithSize(Size { 1, 2 }) } })),
            false },
        { "array root", plist::write(Array::create({ "default" }), plist::Format::XML), false },
        { "truncated archive", Data::create(SequentialArchiver::archivedDataWithRootObject(sample)->bytes(), 20), false },
        { "not UTF-8", bytes("\xff\xfe<plist>"), false },
        { "empty", Data::create(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A writer that failed to produce data would otherwise look like a correct refusal.
        ASSERT_TRUE(c.data);
        // A fresh configuration for each case, so the "default" accepted in one cannot make the
        // next seem accepted.
        Ref<PSOrderConfiguration> configuration = PSOrderConfiguration::create();
        configuration->buildServiceDictionariesFromData(c.data.get());
        Ref<Dictionary> fallback = configuration->configurationsDictionary()->objectForKey("default").asDictionary();
        EXPECT_EQ(bool(fallback), c.accepted);
        // A refused case leaves no dictionary to read from.
        if (fallback) {
            EXPECT_EQ(str(fallback->objectForKey("ISEnvironment")), "Archived");
        }
    }
}

// Needs no server, hence no fixture. The plist holds CFBundleVersion alone, so the build version
// is "412" and the other version is an empty text, not a missing one.
TEST(ConfigurationVersions, FrameworkVersionsComeFromTheBundleOrAreEmpty)
{
    pmtest::TempFolder folder;
    std::string bundle = folder.file("Pressmark.framework");
    pmtest::writeFile(bundle + "/Contents/Info.plist", configurationXML(Dictionary::create({ { "CFBundleVersion", "412" } })));
    // Set before the configuration is created and kept until the test ends, so the versions are
    // read from this folder.
    pmtest::ScopedEnv path("PRESSMARK_FRAMEWORK_PATH", bundle.c_str());
    Ref<PSOrderConfiguration> configuration = PSOrderConfiguration::create();
    EXPECT_EQ(configuration->frameworkVersion(), String(""));
    EXPECT_EQ(configuration->frameworkBuildVersion(), String("412"));
}
