// Login and token against the REST fake: frob, authorization page, token
// exchange and check, keychain record names, validateCredentials.
#include "FlickrTestSupport.hpp"
#include "publishing/tests/SocialPluginFixture.hpp"

#include "testing/LogCapture.hpp"

#include "appkit/Workspace.hpp"

#include "net/URLError.hpp"

#include <gtest/gtest.h>

namespace {

using fltest::Peer;

// The body is empty because the tests need no state of their own. They drive the plug-in through
// plugin(), look at the opened pages and the host through world_, and read the requests the fake
// has recorded with fltest::calls().
class FlickrSession : public SocialPluginFixture<fltest::Peer, fltest::World, KVWFlickrPlugin> {
protected:

};

TEST_F(FlickrSession, TheLoginOpensTheSignedPageAndTheApprovedFrobGivesAStoredToken)
{
    // The capture starts before the login so that the check at the end of the test also covers
    // what is logged during the frob and token exchange.
    lumtest::LogCapture log;
    ASSERT_TRUE(world_->logIn());
    ASSERT_EQ(world_->opened.size(), 1u);
    const std::string page = world_->opened[0];
    // rfind with position 0 finds only a match at the very start, so this is a prefix test: the
    // page must lie on the fake's own origin.
    EXPECT_EQ(page.rfind(Peer::fake->origin() + "/services/auth/fresh/?", 0), 0u) << page;
    EXPECT_NE(page.find("perms=delete"), std::string::npos);
    auto seen = fltest::calls();
    // This must stop the test on failure, since the indexed reads below would otherwise run past
    // the end of the list.
    ASSERT_GE(seen.size(), 5u);
    for (const auto& call : seen)
        EXPECT_TRUE(call["ok"].get<bool>()) << call.dump();
    EXPECT_EQ(seen[0]["method"], "flickr.auth.getFrob");
    // The whole key list is compared, so an additional argument in the frob request fails the test
    // just as a missing signature does.
    EXPECT_EQ(seen[0]["keys"], nlohmann::json({ "api_key", "api_sig", "method" }));
    // The visit to the authorization page is recorded between the two API calls, under "flickr"
    // instead of "method". Its frob must be one the fake knows, which ties the page to the first
    // call.
    EXPECT_EQ(seen[1]["flickr"], "auth");
    EXPECT_TRUE(seen[1]["frob_known"].get<bool>());
    EXPECT_EQ(seen[2]["method"], "flickr.auth.getToken");
    EXPECT_EQ(seen[2]["user_agent"].get<std::string>().find("Lumetra"), std::string::npos);

    // The keychain holds the token under the escaped id, the default record the id.
    const fnd::String nsid = plugin().serviceUsername();
    EXPECT_EQ(nsid, "12037949754@N01");
    const fnd::String record = plugin().keychainURLForUsername(nsid);
    // The @ inside the id becomes %40, so the only bare @ left is the one that divides the user
    // from the host: 12037949754@N01 gives 12037949754%40N01@lumetra. and then the web host.
    EXPECT_EQ(record, fnd::String("http://12037949754%40N01@lumetra.") + fnd::String(Peer::fake->host()) + "/services/auth/1");
    EXPECT_EQ(world_->host->loadKeychainInformationForURL(record), std::optional<fnd::String>(plugin().token()));
    // Two records form a chain: the default record gives the id, and the record named after that
    // id gives the token.
    EXPECT_EQ(world_->host->loadKeychainInformationForURL(plugin().keychainURLForDefaultUsername()), std::optional<fnd::String>(nsid));

    // A new plug-in restores the account from the keychain.
    auto later = fnd::make<KVWFlickrPlugin>();
    // The same host is used, so the new plug-in sees the keychain filled above. It must be pointed
    // at the fake and given the id before validateCredentials, because the id names the record to
    // load.
    ASSERT_TRUE(world_->host->initPlugin(*later));
    fltest::World::pointAtFake(*later);
    later->setServiceUsername(nsid);
    EXPECT_TRUE(later->validateCredentials());
    EXPECT_EQ(later->displayName(), "ada");
    EXPECT_EQ(later->token(), plugin().token());
    for (const auto& line : log.lines()) {
        // An empty token or frob can't slip through here: find with an empty text returns 0, not
        // npos, and the check would fail.
        EXPECT_EQ(line.find(plugin().token().str()), std::string::npos) << line;
        EXPECT_EQ(line.find(plugin().frob().str()), std::string::npos) << line;
    }
}

TEST_F(FlickrSession, AForcedLoginFetchesANewFrobAndAnUnforcedOneReusesIt)
{
    plugin().loginUsingWebView(nullptr, true);
    const fnd::String first = plugin().frob();
    ASSERT_FALSE(first.isEmpty());
    plugin().loginUsingWebView(nullptr, false);
    EXPECT_EQ(plugin().frob(), first);
    plugin().loginUsingWebView(nullptr, true);
    EXPECT_NE(plugin().frob(), first);
    // Three logins open three pages but ask for only two frobs. The unforced one skips the
    // request, not the page.
    EXPECT_EQ(world_->opened.size(), 3u);
    // Page visits are in the same list and may have no "method", so value() supplies a null, which
    // compares unequal to the name and adds 0.
    int frobs = 0;
    for (const auto& call : fltest::calls())
        frobs += call.value("method", nlohmann::json()) == "flickr.auth.getFrob";
    EXPECT_EQ(frobs, 2);
}

TEST_F(FlickrSession, WithoutAnOpenerOfItsOwnThePageGoesToTheWorkspace)
{
    std::vector<std::string> opened;
    // setOpener hands back the opener it replaces. The lambda refers to a local vector, so the old
    // opener has to be back in place before the ASSERT below, which can leave the function early.
    auto previous = appkit::Workspace::sharedWorkspace().setOpener([&](const fnd::URL& url) {
        opened.push_back(url.absoluteString().str());
        return true;
    });
    // An empty opener takes away the one the world gave the plug-in, which makes the shared
    // workspace the next choice.
    plugin().setURLOpener({});
    plugin().loginUsingWebView(nullptr, true);
    appkit::Workspace::sharedWorkspace().setOpener(previous);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind(Peer::fake->origin() + "/services/auth/fresh/?", 0), 0u) << opened[0];
    EXPECT_TRUE(world_->opened.empty());
}

TEST_F(FlickrSession, AnUnapprovedOrFailedExchangeGivesNoToken)
{
    plugin().loginUsingWebView(nullptr, true);
    // The page was opened but nobody approved the frob, so the exchange is refused. The result is
    // then an empty dictionary, not null, and the error has the service's own code.
    auto session = plugin().getSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->count(), 0u);
    EXPECT_TRUE(plugin().token().isEmpty());
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), 108);

    // An empty reply keeps the token as it was.
    ASSERT_TRUE(fltest::fetch(Peer::fake->origin() + "/_test/flickr_approve?frob=" + plugin().frob().str()));
    // The frob is the one from the login above. Approval on the fake is enough to make a second
    // exchange succeed, without a new login.
    session = plugin().getSession();
    ASSERT_TRUE(session && session->objectForKey(fnd::String("token")).isString());
    const fnd::String token = plugin().token();
    fltest::script("flickr.auth.getToken", "");
    session = plugin().getSession();
    EXPECT_EQ(session->count(), 0u);
    EXPECT_EQ(plugin().token(), token);
}

TEST_F(FlickrSession, AFrobRequestThatFailsSetsItsError)
{
    struct Case {
        const char* reply;
        int64_t code;
    };
    // A reply that can't be parsed and an "ok" reply with no frob in it both give the
    // authentication error, while a well-formed failure passes on the service's code, here 100.
    const Case cases[] = {
        { "", net::NSURLErrorUserAuthenticationRequired },
        { "<rsp", net::NSURLErrorUserAuthenticationRequired },
        { "<rsp stat=\"ok\"></rsp>", net::NSURLErrorUserAuthenticationRequired },
        { "<rsp stat=\"fail\"><err code=\"100\" msg=\"Invalid API Key\"/></rsp>", 100 },
    };
    for (const auto& c : cases) {
        fltest::script("flickr.auth.getFrob", c.reply);
        EXPECT_TRUE(plugin().getFrob().isEmpty()) << c.reply;
        ASSERT_TRUE(plugin().error()) << c.reply;
        EXPECT_EQ(plugin().error()->code(), c.code) << c.reply;
    }
    // Without a frob no page is built and nothing is opened.
    fltest::script("flickr.auth.getFrob", "");
    plugin().loginUsingWebView(nullptr, true);
    EXPECT_TRUE(world_->opened.empty());
    fltest::script("flickr.auth.getFrob", "");
    // Null here means that no exchange was possible for want of a frob. A refused exchange gives
    // an empty dictionary instead.
    EXPECT_FALSE(plugin().getSession());
}

TEST_F(FlickrSession, KeychainRecordNamesEscapeTheIDOnce)
{
    const fnd::String web = fnd::String(Peer::fake->host());
    // Escaping twice would turn the % of %40 into %25 and give a%2540b, a name under which a
    // stored token would not be found again.
    EXPECT_EQ(plugin().keychainURLForUsername("a@b"), fnd::String("http://a%40b@lumetra.") + web + "/services/auth/1");
    EXPECT_TRUE(plugin().keychainURLForUsername("").isEmpty());
    // The host setting supplies the "lumetra." part. Without a usable one, the web host follows
    // the @ directly.
    for (std::optional<fnd::String> host : { std::optional<fnd::String>(""), std::optional<fnd::String>() }) {
        phost::MemoryHost::Settings settings;
        settings.keychainHost = host;
        fltest::World other(settings);
        EXPECT_EQ(other.plugin->keychainURLForUsername("id"), fnd::String("http://id@") + web + "/services/auth/1");
    }
}

TEST_F(FlickrSession, TheTokenCheckReadsTheAccountAndItsCapabilities)
{
    ASSERT_TRUE(world_->logIn());
    const fnd::String token = plugin().token();
    fltest::script("flickr.auth.checkToken", "<rsp stat=\"ok\"><auth><user nsid=\"n1\" username=\"u1\"/></auth></rsp>");
    fltest::script("flickr.photosets.getList", "<rsp stat=\"ok\"><photosets/></rsp>");
    fltest::script("flickr.people.getInfo", "<rsp stat=\"ok\"><person nsid=\"n1\" ispro=\"1\"/></rsp>");
    // One check makes three requests: the token itself, the set list for canCreate and the person
    // for isPro. Each has a scripted reply.
    auto info = plugin().loginInfoForToken(token);
    EXPECT_EQ(info->count(), 2u);
    EXPECT_EQ(info->objectForKey(fnd::String("nsid")).stringValue(), "n1");
    EXPECT_EQ(info->objectForKey(fnd::String("username")).stringValue(), "u1");
    // The scripted set list has no cancreate attribute, and a missing one counts as permission.
    EXPECT_TRUE(plugin().canCreate());
    EXPECT_TRUE(plugin().isPro());

    fltest::script("flickr.photosets.getList", "<rsp stat=\"ok\"><photosets cancreate=\"0\"/></rsp>");
    fltest::script("flickr.people.getInfo", fltest::failReply(1, "User not found"));
    info = plugin().loginInfoForToken(token);
    // Only cancreate="0" takes the permission away. The person request fails this time, and isPro
    // keeps the value from the check before.
    EXPECT_FALSE(plugin().canCreate());
    EXPECT_TRUE(plugin().isPro());
    // checkToken is not scripted again, so the fake's own reply is read, which has one entry more
    // than the scripted one.
    EXPECT_EQ(info->count(), 3u);

    // A token the service does not know gives nothing and keeps the held token.
    info = plugin().loginInfoForToken("not-a-token");
    EXPECT_EQ(info->count(), 0u);
    EXPECT_EQ(plugin().token(), token);
    ASSERT_TRUE(plugin().error());
    EXPECT_EQ(plugin().error()->code(), 98);
    // canCreate was false after the previous check and is true again after this refused one.
    EXPECT_TRUE(plugin().canCreate());
}

TEST_F(FlickrSession, ValidateCredentialsWithoutAStoredTokenMakesNoCall)
{
    EXPECT_FALSE(plugin().validateCredentials());
    plugin().setServiceUsername("nobody@N01");
    EXPECT_FALSE(plugin().validateCredentials());
    // Neither a missing id nor an id without a keychain record may reach the service; both are
    // settled locally.
    EXPECT_TRUE(fltest::calls().empty());
    // A stored token the service refuses answers NO.
    world_->host->saveKeychainInformationForURL(plugin().keychainURLForUsername("nobody@N01"), "stale");
    // The id set above is still in force, so the record just saved under it is found and "stale"
    // gets as far as the service.
    EXPECT_FALSE(plugin().validateCredentials());
}

TEST_F(FlickrSession, TheAlbumsAccountIsItsSetting)
{
    auto settings = fnd::Dictionary::create({ { fnd::String("FlickrSettingUsername"), fnd::String("n9") } });
    EXPECT_EQ(plugin().serviceUsernameForSettings(*settings), "n9");
    // Settings without the key give an empty name, so callers need no separate test for null.
    EXPECT_TRUE(plugin().serviceUsernameForSettings(*fnd::Dictionary::create({})).isEmpty());
}

} // namespace
