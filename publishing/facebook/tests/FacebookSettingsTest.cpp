// The Facebook settings sheets over the bundle's nib, against the REST fake:
// setup, login in the WebHostView and settings, their switching by -1, the
// visibility pop-up, the album name, logging out of a published album,
// embedded requests, a rejected stored session, and the login page's policy.
#include "FacebookTestSupport.hpp"

#include "publishing/facebook/settings/KVWFacebookSettings.hpp"
#include "publishing/tests/SettingsSheetSupport.hpp"
#include "testing/RunLoopWait.hpp"
#include "testing/SilentProcess.hpp"

#include "publishhost/KVWPublishConstants.hpp"

#include "appkit/Application.hpp"
#include "appkit/Menu.hpp"
#include "appkit/Workspace.hpp"
#include "fnd/RunLoop.hpp"
#include "platform/appkit/testing/EventScript.hpp"

#include <gtest/gtest.h>

namespace {

using fbtest::Peer;
using sheettest::click;

// Runs the settings controller's sheets on a document window and follows a request from its start
// to the button that ends it. beginSettingsInWindow shows the settings sheet when the stored
// session validates and the setup sheet otherwise. A sheet that hands over to another ends with -1
// inside the controller, so the recorder sees just the final codes, 1 for OK and 0 for cancelling
// or logging out. With an embedding view, no sheet appears and the buttons report to that view.
// Each test gets its own world, window and recorder, and links meant for the browser land in
// opened_.
class FacebookSettingsSheets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Peer::start(); }
    static void TearDownTestSuite() { Peer::stop(); }
    void SetUp() override
    {
        // If the fake could not start, reason says why. world_ is still null at this point, and
        // TearDown relies on that.
        if (!Peer::fake)
            GTEST_SKIP() << Peer::reason;
        // Replies an earlier test queued and left unused never reach this one.
        fbtest::control({ { "clear_scripts", true } });
        world_ = std::make_unique<fbtest::World>();
        ASSERT_TRUE(world_->initialised);
        // The sheets are loaded from this bundle, so it has to be set before the first request
        // opens one.
        world_->plugin->setSettingsBundle(fnd::Bundle::bundleWithPath(FACEBOOK_BUNDLE_PATH));
        document_ = appkit::Window::create(fnd::makeRect(100, 100, 800, 600), 1, 0, false);
        recorder_ = fnd::make<sheettest::DidEndRecorder>();
        // setOpener returns the opener it replaces, which TearDown puts back. The lambda captures
        // this, so it must not stay installed after the fixture is gone.
        previousOpener_ = appkit::Workspace::sharedWorkspace().setOpener([this](const fnd::URL& url) {
            opened_.push_back(std::string(url.absoluteString().utf8()));
            return true;
        });
    }
    void TearDown() override
    {
        // The framework calls TearDown even after SetUp has skipped, and then there is no opener,
        // window or world to undo.
        if (!world_)
            return;
        appkit::Workspace::sharedWorkspace().setOpener(previousOpener_);
        // The sheets are put away while the plug-in and its controller still exist; world_ holds
        // them and therefore goes last.
        sheettest::tidyUp(*document_);
        world_.reset();
    }
    KVWFacebookPlugin& plugin() { return *world_->plugin; }
    // Valid only after open has made a request, since the result of the cast is dereferenced
    // without a check.
    KVWFacebookSettings& controller() { return *dynamic_cast<KVWFacebookSettings*>(plugin().settingsController()); }
    // force makes the request pass over a stored session; a non-null embedded receives the button
    // actions in place of the sheets.
    void open(fnd::Ref<fnd::Dictionary> settings, bool force = false, KVWEmbeddedSettingsProtocol* embedded = nullptr)
    {
        plugin().beginSettingsInWindow(document_.get(), settings, recorder_.get(), sheettest::kDidEnd, fnd::Value(fnd::String("ctx")),
            embedded, force);
        ASSERT_TRUE(plugin().settingsController());
    }
    // The album name sits at the top level and the service's own values in a nested dictionary. A
    // null visibility leaves its key out, which is not the same as storing an empty string.
    static fnd::Ref<fnd::Dictionary> album(const char* visibility = nullptr, bool published = false)
    {
        auto local = fnd::Dictionary::createMutable();
        if (visibility)
            local->setObject(fnd::Value(fnd::String(visibility)), fnd::String("FacebookSettingProtection"));
        if (published)
            local->setObject(fnd::Value(true), fnd::String("FacebookSetIsPublishedKey"));
        return fnd::Dictionary::create({ { fnd::String(KVWPublishSetNameKey), fnd::Value(fnd::String("Summer")) },
            { fnd::String("KVWPublishServiceFacebook"), fnd::Value(local) } });
    }
    // The stored form of the pop-up's choice: an empty string means everyone, while the other
    // values are words between double hyphens, such as --friends--.
    fnd::String visibility() { return controller().localSettingForKey(fnd::String("FacebookSettingProtection")).asString(); }
    ::testing::AssertionResult golden(appkit::Window& window, const std::string& name)
    {
        return sheettest::matchesGolden(window, FACEBOOK_GOLDEN_DIR, name);
    }
    // Returns false if the page is still loading after 30 seconds. Golden images and approvals
    // come after this wait, since both need the finished page.
    bool waitForLoad(appkit::WebHostView& view)
    {
        return lumtest::runLoopUntil(fnd::RunLoop::current(), [&] { return !view.webView().isLoading(); }, std::chrono::seconds(30));
    }

    std::unique_ptr<fbtest::World> world_;
    fnd::Ref<appkit::Window> document_;
    // Gets one entry per finished request, so an empty codes list shows that the request is still
    // open or went to an embedding view.
    fnd::Ref<sheettest::DidEndRecorder> recorder_;
    appkit::Workspace::Opener previousOpener_;
    std::vector<std::string> opened_;
};

TEST_F(FacebookSettingsSheets, AForcedRequestIgnoresTheStoredSessionAndShowsTheSetupSheet)
{
    ASSERT_TRUE(world_->logIn());
    // logIn has left a usable session in place, so the setup sheet can only be the effect of
    // force.
    open(album(), true);
    EXPECT_FALSE(controller().isLoggedIn());
    EXPECT_EQ(document_->attachedSheet(), controller()._setupPanel.get());
    EXPECT_TRUE(golden(*controller()._setupPanel, "facebook-setup"));
    click(*controller()._setupCancelButton);
    EXPECT_EQ(recorder_->codes, std::vector<long> { 0 });

    // Without force the stored session is restored: the settings sheet, the account in the settings.
    open(album());
    EXPECT_TRUE(controller().isLoggedIn());
    EXPECT_EQ(document_->attachedSheet(), controller()._settingsPanel.get());
    EXPECT_EQ(controller().settingForKey(fnd::String(KVWPublishServerUsernameKey)).asString(), fnd::String("100001"));
    EXPECT_FALSE(controller().settingForKey(fnd::String(KVWPublishServerDisplayNameKey)).asString().isEmpty());
    EXPECT_TRUE(golden(*controller()._settingsPanel, "facebook-settings"));
    click(*controller()._settingsOKButton);
    // The recorder still holds the 0 of the cancelled request, so the OK is the second entry and
    // index 1 below belongs to it.
    EXPECT_EQ(recorder_->codes, (std::vector<long> { 0, 1 }));
    EXPECT_EQ(recorder_->contexts[1].asString(), fnd::String("ctx"));
    EXPECT_EQ(recorder_->sheets[1].get(), static_cast<fnd::Object*>(controller()._settingsPanel.get()));
}

TEST_F(FacebookSettingsSheets, LongNamesFitInEnglishAndGermanAndAPublishedAlbumsButtonsMoveApart)
{
    ASSERT_TRUE(world_->logIn());
    sheettest::forEachLongNameCase("facebook", FACEBOOK_BUNDLE_PATH, [&](const sheettest::LongNameCase& t, fnd::Ref<fnd::Bundle> bundle) {
        // The case's bundle has to be in place before open, so that the sheet appears in that
        // case's language.
        plugin().setSettingsBundle(std::move(bundle));
        open(sheettest::longNameRequest(t, "KVWPublishServiceFacebook", "FacebookSetIsPublishedKey"));
        KVWFacebookSettings& c = controller();
        ASSERT_EQ(document_->attachedSheet(), c._settingsPanel.get());
        EXPECT_TRUE(sheettest::sheetFitsLongName(*c._settingsPanel, *c._settingsTitle, *c._settingsMessage,
            { c._settingsLoginButton.get(), c._settingsOKButton.get(), c._settingsCancelButton.get(), c._settingsLegal.get() }, t.album));
        EXPECT_TRUE(golden(*c._settingsPanel, t.golden));
        // Ends the sheet so that the next case can attach its own to the same document window.
        click(*c._settingsCancelButton);
    });
}

TEST_F(FacebookSettingsSheets, TheCustomVisibilityIsShownAndAnotherChoiceReplacesIt)
{
    ASSERT_TRUE(world_->logIn());
    open(album("--custom--"));
    // The item for a custom visibility is found by its tag, which does not depend on its place in
    // the menu or its title.
    auto* item = controller()._settingsGroupsMenu->menu()->itemWithTag(99);
    ASSERT_TRUE(item);
    EXPECT_EQ(controller()._settingsGroupsMenu->selectedItem(), item);
    sheettest::choose(*controller()._settingsGroupsMenu, 3);
    // Choice 3 stores --friends--, and choice 1, everyone, stores the empty string checked below.
    EXPECT_EQ(visibility(), fnd::String("--friends--"));
    sheettest::choose(*controller()._settingsGroupsMenu, 1);
    EXPECT_EQ(visibility(), fnd::String());
    // A request without a visibility stores everyone.
    open(album());
    // A missing key would not be a string, so this shows that the default was really written and
    // not merely assumed on reading.
    EXPECT_TRUE(controller().localSettingForKey(fnd::String("FacebookSettingProtection")).isString());
    EXPECT_EQ(controller()._settingsGroupsMenu->selectedItem()->tag(), 1);
}

TEST_F(FacebookSettingsSheets, ClearingTheAlbumNameDisablesOK)
{
    ASSERT_TRUE(world_->logIn());
    open(album());
    appkit::Window& sheet = *controller()._settingsPanel;
    appkit::testing::EventScript script(sheet);
    script.click(sheettest::centreOf(*controller()._settingsAlbumName));
    // Summer has six letters, so eight deletions empty the field with two to spare, once the click
    // has put the caret behind the text.
    for (int i = 0; i < 8; ++i)
        script.key(51, "\x7f");
    script.play();
    EXPECT_FALSE(controller()._settingsOKButton->isEnabled());
    // The field still has the focus, so the typed letter goes into it without another click, and
    // one character is enough to enable OK again.
    appkit::testing::EventScript(sheet).type("A").play();
    EXPECT_TRUE(controller()._settingsOKButton->isEnabled());
}

TEST_F(FacebookSettingsSheets, LoggingOutOfAPublishedAlbumRemovesOnlyTheAccountSession)
{
    ASSERT_TRUE(world_->logIn());
    const fnd::String account = plugin().keychainURLForUsername("100001"), byDefault = plugin().keychainURLForDefaultUsername();
    open(album(nullptr, true));
    // While logged in, this button logs out. For a published album that ends the request with 0
    // and does not lead back to the setup sheet.
    click(*controller()._settingsLoginButton);
    EXPECT_FALSE(world_->host->loadKeychainInformationForURL(account));
    // The default record survives, so the account ID is still remembered although its session is
    // gone.
    EXPECT_EQ(world_->host->loadKeychainInformationForURL(byDefault), fnd::String("100001"));
    EXPECT_EQ(recorder_->codes, std::vector<long> { 0 });
}

TEST_F(FacebookSettingsSheets, EmbeddedRequestsNeverBeginASheetAndEveryButtonReachesTheView)
{
    ASSERT_TRUE(world_->logIn());
    sheettest::Embedding embedding;
    open(album(), false, &embedding);
    EXPECT_EQ(document_->attachedSheet(), nullptr);
    KVWFacebookSettings& c = controller();
    // No sheet is on screen to be clicked, so the actions are called directly, and the null sender
    // shows that they do not need the control.
    c.hitSettingsOK(nullptr);
    c.hitSettingsCancel(nullptr);
    c.hitSettingsLogin(nullptr);
    c.hitSetupOK(nullptr);
    c.hitSetupCancel(nullptr);
    // The login button and the setup sheet's OK both report other, because each leads to a further
    // step and neither finishes nor cancels the settings.
    EXPECT_EQ(embedding.calls, (std::vector<std::string> { "ok", "cancel", "other", "other", "cancel" }));
    // Starting the login succeeds here too, yet it attaches nothing: showing the login view is
    // left to the embedding side.
    EXPECT_TRUE(c.beginLoginInWindow(document_.get(), recorder_.get(), sheettest::kDidEnd, {}, &embedding, true));
    EXPECT_EQ(document_->attachedSheet(), nullptr);
    c.hitLoginClose(nullptr);
    EXPECT_EQ(embedding.calls.back(), "other");
    EXPECT_TRUE(recorder_->codes.empty());
}

TEST_F(FacebookSettingsSheets, SetupLoginAndSettingsSwitchByMinusOne)
{
    // No logIn comes first, so there is no session to restore and the request starts at the setup
    // sheet.
    open(album());
    ASSERT_EQ(document_->attachedSheet(), controller()._setupPanel.get());
    click(*controller()._setupOKButton);
    // -1: the login sheet, the service's page in the web view.
    KVWFacebookSettings& c = controller();
    ASSERT_EQ(document_->attachedSheet(), c._loginPanel.get());
    // The page is shown as a fixed panel, with no history to go back through and no scrolling.
    EXPECT_FALSE(c._loginWebView->maintainsBackForwardList());
    EXPECT_FALSE(c._loginWebView->allowsScrolling());
    ASSERT_TRUE(waitForLoad(*c._loginWebView));
    EXPECT_TRUE(golden(*c._loginPanel, "facebook-login"));
    // Closed before approving: nothing stored, the setup sheet again.
    click(*c._loginCloseButton);
    // Closing tries the session exchange. The token has not been approved, so the exchange fails
    // and the controller returns to setup without ending the request.
    EXPECT_EQ(document_->attachedSheet(), c._setupPanel.get());
    EXPECT_FALSE(c.isLoggedIn());
    click(*c._setupOKButton);
    // The second attempt may have brought a new token, so the approval below reads it only after
    // this load has ended.
    ASSERT_TRUE(waitForLoad(*c._loginWebView));
    // The test approves as the user would on the page; closing stores the session.
    ASSERT_TRUE(fbtest::fetch(Peer::fake->origin() + "/_test/approve?auth_token=" + plugin().token().str()));
    click(*c._loginCloseButton);
    EXPECT_TRUE(c.isLoggedIn());
    EXPECT_EQ(document_->attachedSheet(), c._settingsPanel.get());
    EXPECT_TRUE(world_->host->loadKeychainInformationForURL(plugin().keychainURLForUsername("100001")));
    // Four switches between sheets have happened by now and none was reported, because -1 stays
    // inside the controller.
    EXPECT_TRUE(recorder_->codes.empty());
}

TEST_F(FacebookSettingsSheets, AStoredSessionTheServiceRejectsLeadsToTheSetupSheet)
{
    ASSERT_TRUE(world_->logIn());
    plugin().setError(fnd::Error::create(fnd::String("NSURLErrorDomain"), -1)); // left by an earlier request
    // The rejection is queued three times so that repeated look-ups within this request meet it as
    // well; SetUp clears what is left over.
    fbtest::script("facebook.users.getInfo", "<error_response><error_code>102</error_code><error_msg>Session key invalid</error_msg></error_response>", 3);
    open(album());
    EXPECT_FALSE(controller().isLoggedIn());
    // The rejected session is answered by the setup sheet alone, so neither the older error nor a
    // new one may remain set.
    EXPECT_FALSE(plugin().error());
    EXPECT_EQ(document_->attachedSheet(), controller()._setupPanel.get());
    EXPECT_TRUE(recorder_->codes.empty());
}

TEST_F(FacebookSettingsSheets, TheLoginPageStaysWithinItsOriginAndSendsOtherLinksToTheBrowser)
{
    open(album());
    click(*controller()._setupOKButton);
    KVWFacebookSettings& c = controller();
    ASSERT_TRUE(waitForLoad(*c._loginWebView));
    // Forgets what the ordinary login page may have opened, so that the count below covers the
    // script's links alone.
    opened_.clear();
    // A page of the login origin whose script follows outside links and asks for a window.
    const std::string page = "<html><body><a id='out' href='https://elsewhere.example/promo'>x</a><script>"
                             "window.open('https://help.example/faq');"
                             "window.open('http://plain.example/');"
                             "location.href = document.getElementById('out').getAttribute('href');"
                             "</script></body></html>";
    // The base URL places this page on the login origin, which is what makes its links count as
    // leading outside.
    c._loginWebView->mainFrame().loadHTMLString(fnd::String(page), fnd::URL::URLWithString(fnd::String(Peer::fake->origin() + "/login.php")));
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::current(), [&] { return opened_.size() >= 2 && !c._loginWebView->webView().isLoading(); },
        std::chrono::seconds(30)));
    // The script asks for three addresses and two arrive: the plain http one is dropped. The order
    // is the script's, window requests first and the change of location last.
    EXPECT_EQ(opened_, (std::vector<std::string> { "https://help.example/faq", "https://elsewhere.example/promo" }));
    // The view stayed on the login origin.
    auto source = c._loginWebView->mainFrame().dataSource();
    ASSERT_TRUE(source);
    // The fake's host() includes the port and a URL's host does not, so the text from the colon on
    // is cut off before comparing.
    EXPECT_EQ(std::string(source->request()->URL()->host().value_or(fnd::String()).utf8()), Peer::fake->host().substr(0, Peer::fake->host().find(':')));
    EXPECT_EQ(document_->attachedSheet(), c._loginPanel.get());
}

// End to end: the user logs in through the sheets, chooses friends, and the
// album made with the settings the sheet handed back is created friends-only
// and takes a photo.
TEST_F(FacebookSettingsSheets, LoggingInThroughTheSheetsAndPublishingToFriends)
{
    open(album());
    KVWFacebookSettings& c = controller();
    click(*c._setupOKButton);
    ASSERT_EQ(document_->attachedSheet(), c._loginPanel.get());
    ASSERT_TRUE(waitForLoad(*c._loginWebView));
    ASSERT_TRUE(fbtest::fetch(Peer::fake->origin() + "/_test/approve?auth_token=" + plugin().token().str()));
    click(*c._loginCloseButton);
    ASSERT_EQ(document_->attachedSheet(), c._settingsPanel.get());
    sheettest::choose(*c._settingsGroupsMenu, 3);
    click(*c._settingsOKButton);
    // Three sheets were shown, but the host hears of one request ending with OK.
    ASSERT_EQ(recorder_->codes, std::vector<long> { 1 });

    // The host keeps what the sheet handed back as the album's exported properties.
    fnd::Ref<fnd::Dictionary> settings = plugin().settings();
    ASSERT_TRUE(settings);
    auto local = phost::MemoryAlbum::create();
    auto exported = local->photoDBExportedProperties();
    for (const auto& [key, value] : *settings)
        exported->setObject(value, key.asString());
    // The album has to be set before the next call, which takes the name and visibility for the
    // new distant album from it.
    plugin().setLocalAlbum(local.get());
    Peer::fake->clearRequests();
    plugin().createDistantAlbumWithUUID("uuid");
    // The directory name is filled in once the service has created the album, so an empty one
    // means that creation failed.
    ASSERT_FALSE(plugin().directoryName().isEmpty());
    std::vector<nlohmann::json> created;
    for (auto& call : fbtest::calls())
        if (call["method"] == "facebook.photos.createAlbum")
            created.push_back(call);
    ASSERT_EQ(created.size(), 1u);
    // The stored --friends-- is translated to the service's own word, without the hyphens.
    EXPECT_EQ(created[0]["args"]["visible"], "friends");
    EXPECT_EQ(created[0]["args"]["name"], "Summer");

    const std::string path = fbtest::uniquePath("friends.jpg");
    // Only the photo half is skipped without the tool; the checks on the created album have
    // already run.
    if (lumtest::runSilently({ "convert", "-size", "320x240", "xc:#cc6633", path }) != 0)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    auto photo = phost::MemoryPhoto::create(fnd::String("F1"));
    photo->originalFilePath_ = fnd::String(path);
    local->addPhoto(photo);
    // The value prepare returns is passed on to update, which uploads the image and gives the
    // photo its publication UID.
    fnd::Value rendition = plugin().prepareDistantImageFromLocalPhoto(*photo, 4);
    ASSERT_TRUE(plugin().updateDistantImageFromLocalPhoto(*photo, 4, rendition));
    EXPECT_FALSE(photo->publicationUID().isEmpty());
    // The plug-in was given a plain pointer, and the album is released when this test ends, before
    // TearDown destroys the plug-in.
    plugin().setLocalAlbum(nullptr);
}

} // namespace
