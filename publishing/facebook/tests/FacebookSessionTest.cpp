// Login and session against the REST fake: the token, the login page in a
// headless web view, the session exchange, the keychain records and
// validateCredentials over a manual clock.
#include "FacebookTestSupport.hpp"
#include "publishing/tests/SocialPluginFixture.hpp"

#include "publishhost/KeychainByURL.hpp"

#include "testing/RunLoopWait.hpp"

#include "fnd/Clock.hpp"
#include "fnd/Date.hpp"
#include "fnd/RunLoop.hpp"
#include "web/WebView.hpp"

#include <gtest/gtest.h>

namespace {

using fbtest::Peer;

// Drives the plug-in's login from the token to the stored session and checks each stage against
// the requests the fake received and the records in the host's keychain. A token names one login
// attempt, and approving it on the fake lets the session exchange succeed. storeSession then
// writes the session under the account's URL and the account ID under the default one.
// validateCredentials goes the other way, from the account record back to a usable session. Cases
// that need a plug-in without earlier state build a World of their own.
class FacebookSession : public SocialPluginFixture<fbtest::Peer, fbtest::World, KVWFacebookPlugin> {
protected:
    fnd::String accountRecordURL() { return plugin().keychainURLForUsername("100001"); }
};

TEST_F(FacebookSession, TheLoginURLListsItsArgumentsInOrderAndReusesTheToken)
{
    // The second argument asks for skip-cookie. The arguments appear sorted by name and the flags
    // carry no value, so comparing the whole string catches any change of order.
    fnd::String first = plugin().getLoginURL(true, false);
    fnd::String token = plugin().token();
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(first.str(), Peer::fake->origin() + "/login.php?api_key=" + Peer::fake->apiKey() + "&auth_token=" + token.str() + "&popup&v=1.0");
    EXPECT_EQ(plugin().getLoginURL(true, false), first); // no skip-cookie: same token
    fnd::String forced = plugin().getLoginURL(true, true);
    EXPECT_NE(plugin().token(), token); // skip-cookie: a new token
    // The token is read again here because the forced call replaced it.
    EXPECT_EQ(forced.str(), Peer::fake->origin() + "/login.php?api_key=" + Peer::fake->apiKey() + "&auth_token="
            + plugin().token().str() + "&popup&skipcookie&v=1.0");
}

TEST_F(FacebookSession, LoggingInThroughTheWebViewStoresTheSession)
{
    auto view = web::WebView::create();
    plugin().loginUsingWebView(*view, true);
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::current(), [&] { return !view->isLoading(); }, std::chrono::seconds(30),
        std::chrono::milliseconds(20)));
    bool pageSeen = false;
    // pageSeen is overwritten for each request of the login page, so the last one decides.
    for (const auto& line : fbtest::requests())
        if (line["path"] == "/login.php")
            pageSeen = line["token_known"].get<bool>() && line["flags"] == nlohmann::json({ "popup", "skipcookie" });
    EXPECT_TRUE(pageSeen);
    // Before the user approves, the exchange fails and nothing is set.
    auto early = plugin().getSession();
    ASSERT_TRUE(early);
    // A refused exchange gives an empty dictionary, not a null one, so success has to be read from
    // its contents.
    EXPECT_EQ(early->count(), 0u);
    // The user logs in on the page.
    ASSERT_TRUE(fbtest::fetch(Peer::fake->origin() + "/_test/approve?auth_token=" + plugin().token().str()));
    auto session = plugin().getSession();
    ASSERT_TRUE(session);
    ASSERT_TRUE(plugin().storeSession(*session));
    EXPECT_EQ(plugin().serviceUsername(), "100001");
    auto record = world_->host->loadKeychainInformationForURL(accountRecordURL());
    ASSERT_TRUE(record);
    // The record joins session key, secret and expiry with bars; username() holds the key and
    // password() the secret.
    EXPECT_EQ(*record, plugin().username() + "|" + plugin().password() + "|0");
    EXPECT_EQ(world_->host->loadKeychainInformationForURL(plugin().keychainURLForDefaultUsername()), fnd::String("100001"));
    // The extended permission: "0" is the only NO besides a failed call.
    EXPECT_TRUE(plugin().hasExtendedPermissions());
    fbtest::script("facebook.users.hasAppPermission", "<users_hasAppPermission_response>0</users_hasAppPermission_response>");
    EXPECT_FALSE(plugin().hasExtendedPermissions());
}

TEST_F(FacebookSession, ValidateCredentialsRestoresOnlyAUsableSession)
{
    ASSERT_TRUE(world_->logIn());
    // The cases reuse a real key and secret, so the fake accepts the calls made while validating.
    const fnd::String key = plugin().username(), secret = plugin().password();
    // Time stands still at 2000000000: an expiry of 2000000100 lies 100 seconds ahead, 1999999999
    // one second back.
    fnd::ManualClock clock(fnd::Date::dateWithTimeIntervalSince1970(2000000000));
    struct Case {
        const char* name;
        std::string record;
        bool valid;
        bool kept;
    };
    const std::string good = key.str() + "|" + secret.str();
    // kept equals valid in each row, because a rejected record is also removed from the keychain.
    // 1e300 fits no integer type and still counts as a date in the future.
    const std::vector<Case> cases = {
        { "never expires", good + "|0", true, true },
        { "expires later", good + "|2000000100", true, true },
        { "expired", good + "|1999999999", false, false },
        { "no secret", key.str() + "||0", false, false },
        { "two pieces", good, false, false },
        { "expiry not a number", good + "|soon", false, false },
        { "a huge expiry", good + "|1e300", true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new World for each row keeps a session restored by one from helping the next.
        auto fresh = fbtest::World();
        fresh.plugin->setServiceUsername("100001");
        fresh.host->saveKeychainInformationForURL(accountRecordURL(), fnd::String(c.record));
        EXPECT_EQ(fresh.plugin->validateCredentials(), c.valid);
        EXPECT_EQ(fresh.host->loadKeychainInformationForURL(accountRecordURL()).has_value(), c.kept);
        // The name comes from the service, so it shows that the restored session was used for a
        // call.
        if (c.valid)
            EXPECT_EQ(fresh.plugin->displayName(), "Ada Lovelace");
    }
    // A complete, unexpired session whose name look-up fails is not valid.
    auto fresh = fbtest::World();
    fresh.plugin->setServiceUsername("100001");
    fresh.host->saveKeychainInformationForURL(accountRecordURL(), fnd::String(good + "|0"));
    fbtest::script("facebook.users.getInfo", "<error_response><error_code>1</error_code></error_response>");
    EXPECT_FALSE(fresh.plugin->validateCredentials());
    // No account: NO.
    EXPECT_FALSE(fbtest::World().plugin->validateCredentials());
}

TEST_F(FacebookSession, TheAccountRecordNameKeepsTheServicesForm)
{
    EXPECT_EQ(plugin().keychainURLForUsername("123").str(), "https://123@lumetra." + Peer::fake->host() + "/restserver.php?");
    EXPECT_TRUE(plugin().keychainURLForUsername("").isEmpty());
    phost::MemoryHost::Settings settings;
    // An empty keychain host and an absent one both drop the prefix together with its dot.
    settings.keychainHost = fnd::String();
    fbtest::World noHost(settings);
    EXPECT_EQ(noHost.plugin->keychainURLForUsername("123").str(), "https://123@" + Peer::fake->host() + "/restserver.php?");
    settings.keychainHost = std::nullopt;
    fbtest::World nullHost(settings);
    EXPECT_EQ(nullHost.plugin->keychainURLForUsername("123").str(), "https://123@" + Peer::fake->host() + "/restserver.php?");

    // A hostile id stays one escaped user part before the one host.
    const fnd::String hostile = plugin().keychainURLForUsername("a/b@evil.example:1 x%y");
    // Slash, at sign, colon, space and percent are all escaped; a bare at sign would end the user
    // part early and turn the rest into the host.
    EXPECT_EQ(hostile.str(), "https://a%2Fb%40evil.example%3A1%20x%25y@lumetra." + Peer::fake->host() + "/restserver.php?");
    auto [service, account] = phost::KeychainByURL::split(hostile);
    EXPECT_EQ(account.str(), "a%2Fb%40evil.example%3A1%20x%25y");
    EXPECT_EQ(service, phost::KeychainByURL::split(plugin().keychainURLForUsername("123")).first);
    // The second ID's own percent sign is escaped again, giving a%2540b, so the two IDs get
    // separate records.
    EXPECT_NE(plugin().keychainURLForUsername("a@b"), plugin().keychainURLForUsername("a%40b"));
}

TEST_F(FacebookSession, StoringASessionReplacesBothRecordsAndNeedsAllThreeValues)
{
    ASSERT_TRUE(world_->logIn());
    // Both records start with foreign values, so the checks below pass only if storeSession
    // overwrites them.
    world_->host->saveKeychainInformationForURL(accountRecordURL(), "old|old|0");
    world_->host->saveKeychainInformationForURL(plugin().keychainURLForDefaultUsername(), "someone");
    auto session = fnd::Dictionary::create({ { fnd::String("session_key"), plugin().username() },
        { fnd::String("secret"), plugin().password() }, { fnd::String("expires"), fnd::String("0") } });
    ASSERT_TRUE(plugin().storeSession(*session));
    EXPECT_EQ(world_->host->loadKeychainInformationForURL(accountRecordURL()), plugin().username() + "|" + plugin().password() + "|0");
    EXPECT_EQ(world_->host->loadKeychainInformationForURL(plugin().keychainURLForDefaultUsername()), fnd::String("100001"));
    // With secret and expires absent nothing may be written, and the complete record stored above
    // must survive.
    auto partial = fnd::Dictionary::create({ { fnd::String("session_key"), fnd::String("k") } });
    EXPECT_FALSE(plugin().storeSession(*partial));
    EXPECT_EQ(world_->host->loadKeychainInformationForURL(accountRecordURL()), plugin().username() + "|" + plugin().password() + "|0");
}

} // namespace
