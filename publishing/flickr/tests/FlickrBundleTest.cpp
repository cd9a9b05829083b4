// The FlickrUploader bundle as the host loads it: only its principal class
// is registered, its strings table gives the service errors' texts, and the
// plug-in publishes through the publish protocol alone. This program links
// nothing of the plug-in: the first test restores a token from calls it signs
// itself, as another client would; the second logs in through the bundle's
// settings sheet and the browser, as a user would.
#include "publishhost/KVWHostObjects.hpp"
#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWStringAdditions.hpp"
#include "publishhost/MemoryHost.hpp"
#include "publishing/tests/SettingsSheetSupport.hpp"
#include "testing/SilentProcess.hpp"
#include "testing/peers/SocialRestFake.hpp"

#include "appkit/Application.hpp"
#include "appkit/Button.hpp"
#include "appkit/Window.hpp"
#include "appkit/Workspace.hpp"
#include "fnd/NotificationCenter.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "net/NetSettings.hpp"
#include "net/URLConnection.hpp"
#include "xml/Document.hpp"
#include "xml/Element.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Loads the built plug-in bundle into an in-memory host and drives it through the publish protocol
// against a local REST fake over TLS. Each test starts the fake, points the CA-file variable at
// its certificate, stores the keys and registers the class before loading the bundle, then
// redirects the five host settings before any service call. The first test plants a token in the
// keychain and publishes a photo; the second earns its token through the setup sheet, the recorded
// browser page and an activation notification.
fnd::String S(std::string_view text) { return fnd::String(text); }

// The body picks the method: an empty postBody leaves the default GET, anything else makes it a
// POST. Response and error are passed as null, so callers can judge a call only by the data they
// get back.
fnd::Ref<fnd::Data> get(const std::string& url, const std::string& postBody = {})
{
    auto request = net::URLRequest::create(fnd::URL::URLWithString(fnd::String(url)));
    if (!postBody.empty()) {
        request->setHTTPMethod("POST");
        request->setHTTPBody(fnd::Data::create(postBody.data(), postBody.size()));
    }
    return net::URLConnection::sendSynchronousRequest(*request, nullptr, nullptr);
}

// One signed GET as the service expects it (values here need no escaping).
fnd::Ref<xml::Element> signedCall(const lumtest::SocialRestFake& fake, std::vector<std::string> args)
{
    // The key joins the list before the sort because it is signed like the other arguments.
    args.push_back("api_key=" + fake.apiKey());
    std::sort(args.begin(), args.end());
    std::string base, query;
    // With api_key=K and method=m this builds the base "api_keyKmethodm" and the query
    // "api_key=K&method=m&". Only the first '=' splits, so a value may contain more. Every
    // argument needs one: without it, npos + 1 wraps to 0 and the whole text would go in twice.
    for (const auto& arg : args) {
        base += arg.substr(0, arg.find('=')) + arg.substr(arg.find('=') + 1);
        query += arg + "&";
    }
    // The signature cannot cover itself, so it is appended after the loop, where the query's
    // trailing '&' already separates it.
    query += "api_sig=" + KVWStringAdditions::md5Digest(fnd::String(fake.secret() + base)).str();
    auto data = get(fake.origin() + "/services/rest/?" + query);
    auto document = data ? xml::Document::create(*data, xml::kParseDropBlankText) : nullptr;
    return document ? document->rootElement() : nullptr;
}

TEST(FlickrUploaderBundle, LoadsAndPublishesThroughTheProtocol)
{
    lumtest::SocialRestFake fake;
    if (auto reason = fake.start())
        GTEST_SKIP() << *reason;
    ::setenv(std::string(net::kExtraCAFileVariable).c_str(), fake.certificateAuthorityFile().c_str(), 1);

    // The process id keeps parallel runs apart, and the login test uses another file name, so the
    // token saved here cannot make that test look signed in.
    auto host = phost::MemoryHost::create({}, keychain::Keychain::open(fnd::String(std::filesystem::temp_directory_path().string()
        + "/flickr-bundle-" + std::to_string(::getpid()) + ".keychain")));
    // These must be the fake's own key and secret, since the plug-in's signatures are checked
    // against them.
    ASSERT_TRUE(host->storePublishingKeys("KVWPublishServiceFlickr", fnd::String(fake.apiKey()), fnd::String(fake.secret())));
    host->registerPluginClass("KVWPublishServiceFlickr", "KVWFlickrPlugin");
    fnd::Ref<fnd::Error> error;
    auto plugin = host->loadPlugin(FLICKR_BUNDLE_PATH, &error);
    ASSERT_TRUE(plugin) << (error ? error->description().utf8() : "");
    EXPECT_EQ(plugin->className(), "KVWFlickrPlugin");
    EXPECT_EQ(plugin->serviceKey(), "KVWPublishServiceFlickr");
    EXPECT_EQ(plugin->albumLabel(), "Flickr Set");
    EXPECT_TRUE(plugin->permissionsAppliedPerPhotoNotPerAlbum());
    EXPECT_FALSE(fnd::ClassRegistry::shared().createInstance("KVWPublishServiceSkyvaultBase"));
    for (const char* key : { "FlickrRESTHost", "FlickrUploadHost", "FlickrReplaceHost", "FlickrAuthorizationHost", "FlickrWebHost" })
        plugin->setGlobalSetting(S(fake.host()), S(key));
    EXPECT_FALSE(plugin->validateCredentials()); // no account yet

    // A token, as a login elsewhere left it in the keychain.
    auto frob = signedCall(fake, { "method=flickr.auth.getFrob" });
    ASSERT_TRUE(frob);
    // The fake's test route plays the user's approval, which has to come before the frob is
    // exchanged for a token.
    ASSERT_TRUE(get(fake.origin() + "/_test/flickr_approve?frob=" + frob->stringValue().str()));
    auto token = signedCall(fake, { "method=flickr.auth.getToken", "frob=" + frob->stringValue().str() });
    ASSERT_TRUE(token);
    const std::string tokenText = token->elementsForName(S("auth"))[0]->elementsForName(S("token"))[0]->stringValue().str();
    // The '@' of the account id is written %40 because a bare one would end the URL's user part
    // early. The user name set on the next line is the unescaped id, so the plug-in has to do the
    // same escaping to find this entry.
    host->saveKeychainInformationForURL(S("http://12037949754%40N01@lumetra." + fake.host() + "/services/auth/1"), S(tokenText));
    plugin->setServiceUsername("12037949754@N01");
    ASSERT_TRUE(plugin->validateCredentials()) << (plugin->error() ? plugin->error()->description().utf8() : "");
    // The test never hands this name to the plug-in, so it can only have come from the service's
    // reply.
    EXPECT_EQ(plugin->displayName(), "ada");

    // A service error with a text in the bundle's table shows that text.
    std::string reply = "<rsp stat=\"fail\"><err code=\"96\" msg=\"Invalid signature\"/></rsp>";
    get(fake.origin() + "/_test/script", nlohmann::json({ { "method", "flickr.photosets.getPhotos" }, { "reply", reply } }).dump());
    auto album = phost::MemoryAlbum::create();
    auto distant = phost::MemoryAlbum::create();
    // A set id is needed for the read to ask for that set's photos and so meet the scripted reply.
    plugin->setDirectoryName("1");
    EXPECT_FALSE(plugin->readDistantAlbumIntoDB(*distant, *album));
    ASSERT_TRUE(plugin->error());
    // The code comes from the reply, but the texts do not: the reply's "Invalid signature" is
    // replaced by the table's sentence as the failure reason, under a general description.
    EXPECT_EQ(plugin->error()->code(), 96);
    EXPECT_EQ(plugin->error()->localizedDescription(), "The request was refused by Flickr.");
    EXPECT_EQ(plugin->error()->userInfo()->objectForKey(S(fnd::NSLocalizedFailureReasonErrorKey)).stringValue(),
        "The request's signature did not match.");
    // With the id cleared, the directoryName check after publishing passes only on an id that
    // publishing itself assigned.
    plugin->setDirectoryName({});

    // One photo published into a new set, then the set deleted.
    const std::string path = std::filesystem::temp_directory_path().string() + "/flickr-bundle-" + std::to_string(::getpid()) + ".jpg";
    if (lumtest::runSilently({ "convert", "-size", "200x150", "xc:#cc6633", path }) != 0)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    auto photo = phost::MemoryPhoto::create(S("uid-1"));
    photo->originalFilePath_ = S(path);
    album->addPhoto(photo);
    album->photoDBExportedProperties()->setObject(S("From the bundle"), S(KVWPublishSetNameKey));
    // The set's key photo is named by uid, which must equal the uid given to the photo above.
    album->photoDBExportedProperties()->setObject(S("uid-1"), S(KVWPublishSetKeyPhotoUIDKey));
    plugin->createDistantAlbumWithUUID("u");
    plugin->createDistantPhotoFromLocalPhoto(*photo);
    // The same size code, 32, goes to the prepare and update calls, and the value returned here is
    // handed on to the update.
    fnd::Value rendition = plugin->prepareDistantImageFromLocalPhoto(*photo, 32);
    // The rendition call works on the album the last read stored.
    ASSERT_TRUE(rendition.hasValue());
    ASSERT_TRUE(plugin->updateDistantImageFromLocalPhoto(*photo, 32, rendition));
    // The update leaves work queued, so the set id is checked only after processPendingOperations
    // has run.
    EXPECT_TRUE(plugin->hasPendingOperations(false));
    plugin->processPendingOperations(false);
    EXPECT_FALSE(plugin->directoryName().isEmpty());
    EXPECT_EQ(album->serverSetUID_, plugin->directoryName());
    EXPECT_TRUE(plugin->deleteDistantAlbum(*album));
    // Also shows that the error 96 provoked earlier did not outlive the later calls.
    EXPECT_FALSE(plugin->error());
    std::filesystem::remove(path);
}

// The first button titled `title` under `view`, depth first.
appkit::Button* buttonTitled(appkit::View& view, std::string_view title)
{
    if (auto* button = dynamic_cast<appkit::Button*>(&view); button && button->title() == fnd::String(title))
        return button;
    for (const auto& subview : view.subviews())
        if (auto* found = buttonTitled(*subview, title))
            return found;
    return nullptr;
}

// The value of `name` in a URL's query, or empty.
std::string queryValue(const std::string& url, const std::string& name)
{
    const auto at = url.find("&" + name + "=") != std::string::npos ? url.find("&" + name + "=") + 1 : url.find("?" + name + "=") + 1;
    if (at == 0)
        return {};
    const auto from = at + name.size() + 1;
    // For the last parameter find gives npos; the count is then still huge and substr stops at the
    // end of the text.
    return url.substr(from, url.find('&', from) - from);
}

TEST(FlickrUploaderBundle, LogsInThroughItsSettingsSheetAndTheBrowser)
{
    lumtest::SocialRestFake fake;
    if (auto reason = fake.start())
        GTEST_SKIP() << *reason;
    ::setenv(std::string(net::kExtraCAFileVariable).c_str(), fake.certificateAuthorityFile().c_str(), 1);

    auto host = phost::MemoryHost::create({}, keychain::Keychain::open(fnd::String(std::filesystem::temp_directory_path().string()
        + "/flickr-bundle-login-" + std::to_string(::getpid()) + ".keychain")));
    ASSERT_TRUE(host->storePublishingKeys("KVWPublishServiceFlickr", fnd::String(fake.apiKey()), fnd::String(fake.secret())));
    host->registerPluginClass("KVWPublishServiceFlickr", "KVWFlickrPlugin");
    fnd::Ref<fnd::Error> error;
    auto plugin = host->loadPlugin(FLICKR_BUNDLE_PATH, &error);
    ASSERT_TRUE(plugin) << (error ? error->description().utf8() : "");
    for (const char* key : { "FlickrRESTHost", "FlickrUploadHost", "FlickrReplaceHost", "FlickrAuthorizationHost", "FlickrWebHost" })
        plugin->setGlobalSetting(S(fake.host()), S(key));

    // The authorization page goes to the workspace, which records it.
    std::vector<std::string> opened;
    // Returning true reports the page as opened, though no browser starts. The former opener is
    // kept for putting back later.
    auto previousOpener = appkit::Workspace::sharedWorkspace().setOpener([&opened](const fnd::URL& url) {
        opened.push_back(url.absoluteString().str());
        return true;
    });
    // A destructor does the restoring because a failed ASSERT leaves the test early. The opener
    // refers to the local vector, so this object is declared after it and is destroyed first.
    struct RestoreOpener {
        std::function<void()> restore;
        ~RestoreOpener() { restore(); }
    } restoreOpener { [&] { appkit::Workspace::sharedWorkspace().setOpener(previousOpener); } };

    auto window = appkit::Window::create(fnd::makeRect(100, 100, 800, 600), 1, 0, false);
    auto recorder = fnd::make<sheettest::DidEndRecorder>();
    auto local = fnd::Dictionary::createMutable();
    auto albumSettings = fnd::Dictionary::create({ { S(KVWPublishSetNameKey), fnd::Value(S("Summer")) },
        { S("KVWPublishServiceFlickr"), fnd::Value(local) } });
    // No embedding view is given and login is not forced, so the missing account alone leads to
    // the setup sheet.
    plugin->beginSettingsInWindow(window.get(), albumSettings, recorder.get(), sheettest::kDidEnd, fnd::Value(S("ctx")), nullptr, false);
    appkit::Window* setup = window->attachedSheet();
    ASSERT_TRUE(setup) << "no account yet: the setup sheet";
    appkit::Button* signIn = buttonTitled(*setup->contentView(), "Sign In\u2026");
    ASSERT_TRUE(signIn);
    sheettest::click(*signIn);
    ASSERT_EQ(opened.size(), 1u);
    const std::string page = opened[0];
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(page.rfind("https://", 0), 0u);
    // The secret goes into the signature's digest but must not appear in a URL handed to the
    // browser.
    EXPECT_EQ(page.find(fake.secret()), std::string::npos);
    const std::string frob = queryValue(page, "frob");
    ASSERT_FALSE(frob.empty()) << page;

    // The user sees the page (the fake checks its signature), agrees, and comes back.
    ASSERT_TRUE(get(page));
    ASSERT_TRUE(get(fake.origin() + "/_test/flickr_approve?frob=" + frob));
    // Posting this stands for the user returning to the application, which makes the controller
    // finish the login. Approval must already be recorded by then, and the checks below rely on
    // the login being done when post returns.
    fnd::NotificationCenter::defaultCenter().post(fnd::String(appkit::NSApplicationDidBecomeActiveNotification),
        &appkit::Application::sharedApplication());
    EXPECT_NE(window->attachedSheet(), setup) << "signed in: the settings sheet";
    EXPECT_EQ(plugin->serviceUsername(), "12037949754@N01");
    EXPECT_TRUE(host->loadKeychainInformationForURL(S("http://12037949754%40N01@lumetra." + fake.host() + "/services/auth/1")))
        << "the token is kept under the escaped account id";
    EXPECT_TRUE(plugin->validateCredentials());
    // Going from the setup sheet to the settings sheet is a switch, not an end, so the delegate
    // must not have been called yet.
    EXPECT_TRUE(recorder->codes.empty());
    sheettest::tidyUp(*window);
}

} // namespace
