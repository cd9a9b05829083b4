// The FacebookUploader bundle as the host loads it: only its principal class
// is registered, and the plug-in works through the publish protocol alone.
// This program links nothing of the plug-in: the session it restores comes
// from calls the test signs itself, as another client would.
#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWStringAdditions.hpp"
#include "publishhost/MemoryHost.hpp"
#include "testing/peers/SocialRestFake.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "net/NetSettings.hpp"
#include "net/URLConnection.hpp"
#include "xml/Document.hpp"
#include "xml/Element.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

fnd::String S(std::string_view text) { return fnd::String(text); }

// One signed GET as the service expects it (values here need no escaping).
fnd::Ref<xml::Element> signedCall(const lumtest::SocialRestFake& fake, std::vector<std::string> args, const std::string& secret)
{
    // The caller passes only the method's own arguments; the three fields added here go into every
    // call. They join the vector before the sort, because the signature has to cover them too.
    args.push_back("api_key=" + fake.apiKey());
    args.push_back("v=1.0");
    args.push_back("call_id=" + KVWStringAdditions::stringWithDouble(fnd::Date::now().timeIntervalSinceReferenceDate()).str());
    // Both strings are built from the sorted order. For "v=1.0" and "api_key=K" the base is
    // "api_key=Kv=1.0" with no separator, while the query is "api_key=K&v=1.0&".
    std::sort(args.begin(), args.end());
    std::string base, query;
    for (const auto& arg : args) {
        base += arg;
        query += arg + "&";
    }
    // The secret goes only into the digest and is never sent itself. The loop leaves an "&" at the
    // end of the query, so "sig=" can follow directly.
    query += "sig=" + KVWStringAdditions::md5Digest(fnd::String(base + secret)).str();
    auto request = net::URLRequest::create(fnd::URL::URLWithString(fnd::String(fake.origin() + "/restserver.php?" + query)));
    auto data = net::URLConnection::sendSynchronousRequest(*request, nullptr, nullptr);
    // No data or no document ends in a null result, so callers must test it before use.
    auto document = data ? xml::Document::create(*data, xml::kParseDropBlankText) : nullptr;
    return document ? document->rootElement() : nullptr;
}

// Returns the text of the first element of that name, or an empty string if there is none.
fnd::String child(const xml::Element& element, const char* name)
{
    auto found = element.elementsForName(S(name));
    return found.empty() ? fnd::String() : found[0]->stringValue();
}

TEST(FacebookUploaderBundle, LoadsAndPublishesThroughTheProtocol)
{
    lumtest::SocialRestFake fake;
    if (auto reason = fake.start())
        GTEST_SKIP() << *reason;
    ::setenv(std::string(net::kExtraCAFileVariable).c_str(), fake.certificateAuthorityFile().c_str(), 1);

    auto host = phost::MemoryHost::create({}, keychain::Keychain::open(fnd::String(std::filesystem::temp_directory_path().string() + "/bundle.keychain")));
    ASSERT_TRUE(host->storePublishingKeys("KVWPublishServiceFacebook", fnd::String(fake.apiKey()), fnd::String(fake.secret())));
    host->registerPluginClass("KVWPublishServiceFacebook", "KVWFacebookPlugin");
    fnd::Ref<fnd::Error> error;
    auto plugin = host->loadPlugin(FACEBOOK_BUNDLE_PATH, &error);
    ASSERT_TRUE(plugin) << (error ? error->description().utf8() : "");
    EXPECT_EQ(plugin->className(), "KVWFacebookPlugin");
    EXPECT_EQ(plugin->serviceKey(), "KVWPublishServiceFacebook");
    EXPECT_EQ(plugin->maximumPhotoCount(), 200u);
    EXPECT_EQ(plugin->toolbarLabel(true), "Unpublish"); // from the bundle's strings table
    EXPECT_EQ(plugin->menuItemTooltip(false), "Publish the album to Facebook");
    EXPECT_EQ(plugin->albumLabel(), "Facebook Album");
    EXPECT_FALSE(fnd::ClassRegistry::shared().createInstance("KVWPublishServiceSkyvaultBase")); // the base is not registered
    // Points the REST calls at the fake. This has to come before validateCredentials(), the first
    // call that could need the service.
    plugin->setGlobalSetting(S(fake.host()), S("FacebookRESTHost"));
    EXPECT_FALSE(plugin->validateCredentials()); // no account yet

    // A session, as a login elsewhere left it in the keychain.
    auto token = signedCall(fake, { "method=facebook.auth.createToken" }, fake.secret());
    // The token is dereferenced in the next two requests, so a failed call must stop the test
    // here.
    ASSERT_TRUE(token);
    // Stands in for the user approving the login in a browser. The reply is ignored; a failed
    // approval would show in the getSession call that follows.
    net::URLConnection::sendSynchronousRequest(
        *net::URLRequest::create(fnd::URL::URLWithString(fnd::String(fake.origin() + "/_test/approve?auth_token=" + token->stringValue().str()))),
        nullptr, nullptr);
    auto session = signedCall(fake, { "method=facebook.auth.getSession", "auth_token=" + token->stringValue().str() }, fake.secret());
    ASSERT_TRUE(session);
    // The saved secret is one string of three fields joined by "|": session key, session secret
    // and expiry, in that order. The user part of the URL, 100001, is the name given to
    // setServiceUsername below, so the two must stay equal.
    host->saveKeychainInformationForURL(S("https://100001@lumetra." + fake.host() + "/restserver.php?"),
        child(*session, "session_key") + "|" + child(*session, "secret") + "|" + child(*session, "expires"));
    plugin->setServiceUsername("100001");
    // The same call failed above, before an account was set. Nothing was logged in through the
    // plug-in since, so success here comes from the stored session.
    ASSERT_TRUE(plugin->validateCredentials()) << (plugin->error() ? plugin->error()->description().utf8() : "");
    EXPECT_EQ(plugin->displayName(), "Ada Lovelace");

    auto album = phost::MemoryAlbum::create();
    // The name is set before the album is created on the service.
    album->photoDBExportedProperties()->setObject(S("From the bundle"), S(KVWPublishSetNameKey));
    auto distant = phost::MemoryAlbum::create();
    EXPECT_FALSE(plugin->readDistantAlbumIntoDB(*distant, *album)); // no album yet
    plugin->createDistantAlbumWithUUID("u");
    EXPECT_FALSE(plugin->directoryName().isEmpty());
    // The create call takes only a UUID, so the new identifier is checked in both places that hold
    // it: the plug-in's directory name and the local album's own field.
    EXPECT_EQ(album->serverSetUID_, plugin->directoryName());
    EXPECT_TRUE(plugin->deleteDistantAlbum(*album));
    // The failed read before the album existed must not leave an error behind once later calls
    // succeed.
    EXPECT_FALSE(plugin->error());
}

} // namespace
