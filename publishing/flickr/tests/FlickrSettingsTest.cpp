// The Flickr settings sheets over the bundle's nib, against the REST fake:
// the defaults of a first request, the sizes of free and pro accounts, the
// visibility, the set limit, logging out, a login finished by a stored
// token, embedded requests, and the sign-in in the browser finished when
// the application becomes active.
#include "FlickrTestSupport.hpp"

#include "publishing/flickr/settings/KVWFlickrSettings.hpp"
#include "publishing/tests/SettingsSheetSupport.hpp"
#include "testing/RunLoopWait.hpp"
#include "testing/SilentProcess.hpp"

#include "publishhost/KVWPublishConstants.hpp"

#include "appkit/Application.hpp"
#include "appkit/Workspace.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/RunLoop.hpp"

#include <gtest/gtest.h>

namespace {

using fltest::Peer;
using sheettest::click;

// Success counterpart of fltest::failReply. The body goes in as it stands, with no escaping, so
// callers pass finished XML.
std::string okReply(const std::string& body) { return "<rsp stat=\"ok\">" + body + "</rsp>"; }

// Each test gets its own World, and with it a fresh plug-in and keychain, plus its own window and
// recorder. The REST fake is shared by the whole suite, so replies queued on it are the state that
// could pass from one test to the next.
class FlickrSettingsSheets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Peer::start(); }
    static void TearDownTestSuite() { Peer::stop(); }
    void SetUp() override
    {
        // Skipping here leaves world_ and document_ empty. GoogleTest still runs TearDown after a
        // skipped SetUp, which is why TearDown tests world_ first.
        if (!Peer::fake)
            GTEST_SKIP() << Peer::reason;
        // Replies an earlier test queued and left unused never reach this one.
        fltest::fetch(Peer::fake->origin() + "/_test/control", R"({"clear_scripts": true})");
        // Built only once the fake is known to run, since World's constructor reads the fake's
        // key, secret and host.
        world_ = std::make_unique<fltest::World>();
        ASSERT_TRUE(world_->initialised);
        world_->plugin->setSettingsBundle(fnd::Bundle::bundleWithPath(FLICKR_BUNDLE_PATH));
        document_ = appkit::Window::create(fnd::makeRect(100, 100, 800, 600), 1, 0, false);
        recorder_ = fnd::make<sheettest::DidEndRecorder>();
    }
    void TearDown() override
    {
        if (!world_)
            return;
        // The workspace is shared by the process and the recording opener captures this fixture,
        // so leaving it installed would let a later test call into a destroyed object.
        if (recording_)
            appkit::Workspace::sharedWorkspace().setOpener(previousOpener_);
        // The window is tidied while the plug-in and its settings controller still exist;
        // resetting world_ first would take them away under a sheet that is still attached.
        sheettest::tidyUp(*document_);
        world_.reset();
    }
    /// The authorization page goes to the workspace, which records it.
    void recordWorkspace()
    {
        // World installs an opener of its own that fills World::opened. Emptying it lets pages
        // reach the workspace, but World::logIn() reads World::opened and so returns false after
        // this call. Tests that use it approve the page by hand.
        world_->plugin->setURLOpener({});
        previousOpener_ = appkit::Workspace::sharedWorkspace().setOpener([this](const fnd::URL& url) {
            opened_.push_back(std::string(url.absoluteString().utf8()));
            return true;
        });
        recording_ = true;
    }
    KVWFlickrPlugin& plugin() { return *world_->plugin; }
    // Dereferences the cast without a check, so it is valid only after open(), which asserts that
    // a controller exists.
    KVWFlickrSettings& controller() { return *dynamic_cast<KVWFlickrSettings*>(plugin().settingsController()); }
    // Starts a request as the host would. The result code arrives in recorder_->codes through the
    // kDidEnd selector, and a null embedded asks for a real sheet on document_.
    void open(fnd::Ref<fnd::Dictionary> settings, bool force = false, KVWEmbeddedSettingsProtocol* embedded = nullptr)
    {
        plugin().beginSettingsInWindow(document_.get(), settings, recorder_.get(), sheettest::kDidEnd, fnd::Value(fnd::String("ctx")),
            embedded, force);
        ASSERT_TRUE(plugin().settingsController());
    }
    // Builds a request with the set name at the top level and the Flickr settings in a nested
    // dictionary under the service's key. A size or published flag that isn't asked for is left
    // out rather than stored as zero or false, so the controller has to supply its default.
    static fnd::Ref<fnd::Dictionary> album(std::optional<int64_t> size = {}, bool published = false)
    {
        auto local = fnd::Dictionary::createMutable();
        if (size)
            local->setObject(fnd::Value(*size), fnd::String("FlickrSettingSize"));
        if (published)
            local->setObject(fnd::Value(true), fnd::String("FlickrSetIsPublishedKey"));
        return fnd::Dictionary::create({ { fnd::String(KVWPublishSetNameKey), fnd::Value(fnd::String("Summer")) },
            { fnd::String("KVWPublishServiceFlickr"), fnd::Value(local) } });
    }
    fnd::Value local(const char* key) { return controller().localSettingForKey(fnd::String(key)); }
    // Read with settingForKey, not localSettingForKey: the requested sizes are kept apart from the
    // Flickr settings that local() reads.
    int64_t requested() { return controller().settingForKey(fnd::String(KVWPublishSetRequestedSizesKey)).integerValue(); }
    ::testing::AssertionResult golden(appkit::Window& window, const std::string& name)
    {
        return sheettest::matchesGolden(window, FLICKR_GOLDEN_DIR, name);
    }

    std::unique_ptr<fltest::World> world_;
    fnd::Ref<appkit::Window> document_;
    fnd::Ref<sheettest::DidEndRecorder> recorder_;
    appkit::Workspace::Opener previousOpener_;
    bool recording_ = false;
    // Pages caught by recordWorkspace(), oldest first. World::opened is a separate list and stays
    // empty in those tests.
    std::vector<std::string> opened_;
};

// Nothing is scripted for flickr.people.getInfo, so the fake's standard reply stands for the free
// account; the pro test differs by scripting ispro="1".
TEST_F(FlickrSettingsSheets, AFirstRequestWritesSizeThreeAndPrivateAndAFreeAccountKeepsToThree)
{
    ASSERT_TRUE(world_->logIn());
    // album() carries neither size nor protection, so the values checked below were written by the
    // controller.
    open(album());
    EXPECT_TRUE(controller().isLoggedIn());
    EXPECT_EQ(local("FlickrSettingSize").integerValue(), 3);
    EXPECT_EQ(local("FlickrSettingProtection").asString(), fnd::String("--private--"));
    EXPECT_EQ(requested(), 4);
    EXPECT_EQ(document_->attachedSheet(), controller()._settingsPanel.get());
    EXPECT_TRUE(golden(*controller()._settingsPanel, "flickr-settings"));
    for (long tag : { 1, 4 })
        EXPECT_FALSE(controller()._settingsSizeMenu->menu()->itemWithTag(tag)->isEnabled()) << tag;
    EXPECT_TRUE(controller()._settingsSizeMenu->menu()->itemWithTag(3)->isEnabled());

    // A stored 1 or 4 becomes 3 for a free account.
    for (int64_t stored : { 1, 4 }) {
        // Ends the sheet from the previous round, so that the next open() can attach its own to
        // the same window.
        controller().endWithReturnCode(0);
        open(album(stored));
        EXPECT_EQ(local("FlickrSettingSize").integerValue(), 3) << stored;
        EXPECT_EQ(requested(), 4) << stored;
    }
}

TEST_F(FlickrSettingsSheets, LongNamesFitInEnglishAndGermanAndAPublishedAlbumsButtonsMoveApart)
{
    ASSERT_TRUE(world_->logIn());
    sheettest::forEachLongNameCase("flickr", FLICKR_BUNDLE_PATH, [&](const sheettest::LongNameCase& t, fnd::Ref<fnd::Bundle> bundle) {
        // Set before open(), so that this case's sheet comes from the bundle of its language. The
        // controller is fetched again after open() for the same reason.
        plugin().setSettingsBundle(std::move(bundle));
        open(sheettest::longNameRequest(t, "KVWPublishServiceFlickr", "FlickrSetIsPublishedKey"));
        KVWFlickrSettings& c = controller();
        ASSERT_EQ(document_->attachedSheet(), c._settingsPanel.get());
        EXPECT_TRUE(sheettest::sheetFitsLongName(*c._settingsPanel, *c._settingsTitle, *c._settingsMessage,
            { c._settingsLoginButton.get(), c._settingsOKButton.get(), c._settingsCancelButton.get() }, t.album));
        EXPECT_TRUE(golden(*c._settingsPanel, t.golden));
        // Closes the sheet so that the next case finds the window free.
        click(*c._settingsCancelButton);
    });
}

TEST_F(FlickrSettingsSheets, TheLoginViewKeepsNoHistoryAndDoesNotScroll)
{
    // Opened and cancelled only to obtain a controller; the login is then begun on it directly.
    open(album());
    KVWFlickrSettings& c = controller();
    click(*c._settingsCancelButton);
    // With true as the last argument the login panel is attached as soon as the call returns. The
    // stored token test passes false and sees no sheet at that point.
    ASSERT_TRUE(c.beginLoginInWindow(document_.get(), recorder_.get(), sheettest::kDidEnd, {}, nullptr, true));
    ASSERT_EQ(document_->attachedSheet(), c._loginPanel.get());
    EXPECT_FALSE(c._loginWebView->maintainsBackForwardList());
    EXPECT_FALSE(c._loginWebView->allowsScrolling());
    click(*c._loginCloseButton);
}

TEST_F(FlickrSettingsSheets, AProAccountRequestsTheSizesOfItsChoice)
{
    ASSERT_TRUE(world_->logIn());
    // Queued after logIn(), so the replies are left for the sheet. Five allow for repeated
    // queries, and any left over are cleared by the next SetUp.
    fltest::script("flickr.people.getInfo", okReply("<person nsid=\"x\" ispro=\"1\"/>"), 5);
    open(album());
    sheettest::choose(*controller()._settingsSizeMenu, 1);
    // The same size 1 that a free account has changed to 3 is kept here. 36 is 32 + 4 and the 20
    // below is 16 + 4, so both still contain the 4 requested for a free account.
    EXPECT_EQ(requested(), 36);
    sheettest::choose(*controller()._settingsSizeMenu, 4);
    EXPECT_EQ(requested(), 20);
    EXPECT_EQ(local("FlickrSettingSize").integerValue(), 4);
    // Visibility tag 1 is public: the empty text.
    sheettest::choose(*controller()._settingsGroupsMenu, 1);
    EXPECT_EQ(local("FlickrSettingProtection").asString(), fnd::String());
    sheettest::choose(*controller()._settingsGroupsMenu, 5);
    EXPECT_EQ(local("FlickrSettingProtection").asString(), fnd::String("--friends&family--"));
}

TEST_F(FlickrSettingsSheets, AnAccountAtItsSetLimitSeesTheLimitForANewAlbumOnly)
{
    ASSERT_TRUE(world_->logIn());
    // Four replies are queued so that the second open() would also be told cancreate="0" if it
    // asked; the settings sheet shown there then comes from the album being published already.
    fltest::script("flickr.photosets.getList", okReply("<photosets cancreate=\"0\"/>"), 4);
    open(album());
    ASSERT_EQ(document_->attachedSheet(), controller()._setupPanel.get());
    EXPECT_EQ(controller()._setupTitle->stringValue(), fnd::String("Your account has no room for another set"));
    EXPECT_EQ(controller()._setupMessage->stringValue(), fnd::String("A free account holds a limited number of sets."));
    EXPECT_TRUE(golden(*controller()._setupPanel, "flickr-set-limit"));
    controller().endWithReturnCode(0);
    open(album({}, true));
    EXPECT_EQ(document_->attachedSheet(), controller()._settingsPanel.get());
}

TEST_F(FlickrSettingsSheets, LoggingOutRemovesOnlyTheTokenRecord)
{
    ASSERT_TRUE(world_->logIn());
    // Both keychain URLs are taken before the click, so the checks don't depend on what
    // serviceUsername() returns once the account is logged out.
    const fnd::String account = plugin().keychainURLForUsername(plugin().serviceUsername());
    const fnd::String byDefault = plugin().keychainURLForDefaultUsername();
    open(album({}, true));
    // For a logged-in account the login button logs out. The sheet then ends with code 0, the code
    // expected below.
    click(*controller()._settingsLoginButton);
    EXPECT_FALSE(world_->host->loadKeychainInformationForURL(account));
    EXPECT_TRUE(world_->host->loadKeychainInformationForURL(byDefault));
    EXPECT_EQ(recorder_->codes, std::vector<long> { 0 });
}

TEST_F(FlickrSettingsSheets, ALoginWithAStoredTokenShowsNoSheetAndFinishesFromTheRunLoop)
{
    ASSERT_TRUE(world_->logIn());
    open(album());
    // Cancelling closes the sheet but leaves the stored token, which the login below picks up.
    click(*controller()._settingsCancelButton);
    KVWFlickrSettings& c = controller();
    ASSERT_TRUE(c.beginLoginInWindow(document_.get(), recorder_.get(), sheettest::kDidEnd, {}, nullptr, false));
    EXPECT_EQ(document_->attachedSheet(), nullptr); // nothing until the close action runs
    // The login finishes on a later turn of the run loop, so the loop has to be run here. The wait
    // ends as soon as a sheet is attached and gives up after 20 seconds.
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::current(), [&] { return document_->attachedSheet() != nullptr; }, std::chrono::seconds(20)));
    EXPECT_EQ(document_->attachedSheet(), c._settingsPanel.get());
    EXPECT_TRUE(c.isLoggedIn());
}

TEST_F(FlickrSettingsSheets, EmbeddedRequestsNeverBeginASheet)
{
    ASSERT_TRUE(world_->logIn());
    sheettest::Embedding embedding;
    open(album(), false, &embedding);
    EXPECT_EQ(document_->attachedSheet(), nullptr);
    // The actions are called directly, as no sheet is attached. Their results go to the embedding
    // object, and the did-end recorder gets nothing.
    controller().hitSettingsOK(nullptr);
    controller().hitSettingsCancel(nullptr);
    EXPECT_EQ(embedding.calls, (std::vector<std::string> { "ok", "cancel" }));
    EXPECT_TRUE(recorder_->codes.empty());
}

TEST_F(FlickrSettingsSheets, SigningInInTheBrowserFinishesWhenTheApplicationBecomesActive)
{
    // Installed before the sheet opens, so that the page requested by the first click is already
    // caught.
    recordWorkspace();
    open(album());
    KVWFlickrSettings& c = controller();
    ASSERT_EQ(document_->attachedSheet(), c._setupPanel.get());
    EXPECT_TRUE(golden(*c._setupPanel, "flickr-setup"));
    click(*c._setupOKButton);
    ASSERT_EQ(opened_.size(), 1u);
    const std::string page = opened_[0];
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(page.rfind("https://", 0), 0u);
    EXPECT_NE(page.find("frob="), std::string::npos);
    EXPECT_NE(page.find("api_sig="), std::string::npos);
    EXPECT_EQ(page.find(Peer::fake->secret()), std::string::npos); // the shared secret never travels
    EXPECT_TRUE(c.isWaitingForActivation());

    // Back without agreeing: no token, the setup sheet stays.
    fnd::NotificationCenter::defaultCenter().post(fnd::String(appkit::NSApplicationDidBecomeActiveNotification), &appkit::Application::sharedApplication());
    EXPECT_FALSE(c.isLoggedIn());
    EXPECT_EQ(document_->attachedSheet(), c._setupPanel.get());

    click(*c._setupOKButton);
    ASSERT_EQ(opened_.size(), 2u);
    // Fetches the page as the browser would before approving, the same order as World::logIn().
    // The frob is read after the second click, so the approval goes to the one the plug-in holds
    // now.
    ASSERT_TRUE(fltest::fetch(opened_.back()));
    ASSERT_TRUE(fltest::fetch(Peer::fake->origin() + "/_test/flickr_approve?frob=" + plugin().frob().str()));
    // The approved frob is exchanged inside this post: the checks that follow expect the login and
    // the settings sheet without running the run loop.
    fnd::NotificationCenter::defaultCenter().post(fnd::String(appkit::NSApplicationDidBecomeActiveNotification), &appkit::Application::sharedApplication());
    EXPECT_TRUE(c.isLoggedIn());
    EXPECT_FALSE(c.isWaitingForActivation());
    EXPECT_EQ(document_->attachedSheet(), c._settingsPanel.get());
    EXPECT_TRUE(world_->host->loadKeychainInformationForURL(plugin().keychainURLForUsername(plugin().serviceUsername())));
    // Moving from the setup sheet to the settings sheet doesn't end the request, so no code has
    // been recorded yet.
    EXPECT_TRUE(recorder_->codes.empty());
}

TEST_F(FlickrSettingsSheets, ARejectedStoredTokenLeadsToTheSetupSheet)
{
    ASSERT_TRUE(world_->logIn());
    // Scripted after logIn(), which checks the token itself and would otherwise use up a failure
    // and return false.
    fltest::script("flickr.auth.checkToken", fltest::failReply(98, "Invalid auth token"), 3);
    open(album());
    EXPECT_FALSE(controller().isLoggedIn());
    // A refused token counts as not being logged in, so it mustn't stay behind as an error on the
    // plug-in.
    EXPECT_FALSE(plugin().error());
    EXPECT_EQ(document_->attachedSheet(), controller()._setupPanel.get());
    EXPECT_TRUE(recorder_->codes.empty());
}

// End to end: the user signs in in the browser, comes back to the
// application, keeps the free account's choices, and the album made with the
// settings the sheet handed back is published privately at the free size.
TEST_F(FlickrSettingsSheets, SigningInThroughTheSheetsAndPublishingAsAFreeAccount)
{
    recordWorkspace();
    open(album());
    KVWFlickrSettings& c = controller();
    click(*c._setupOKButton);
    ASSERT_EQ(opened_.size(), 1u);
    ASSERT_TRUE(fltest::fetch(opened_.back()));
    ASSERT_TRUE(fltest::fetch(Peer::fake->origin() + "/_test/flickr_approve?frob=" + plugin().frob().str()));
    fnd::NotificationCenter::defaultCenter().post(fnd::String(appkit::NSApplicationDidBecomeActiveNotification), &appkit::Application::sharedApplication());
    ASSERT_EQ(document_->attachedSheet(), c._settingsPanel.get());
    EXPECT_EQ(local("FlickrSettingSize").integerValue(), 3);
    EXPECT_EQ(requested(), 4);
    click(*c._settingsOKButton);
    // OK ends with 1, where logging out ends with 0.
    ASSERT_EQ(recorder_->codes, std::vector<long> { 1 });

    // The host keeps what the sheet handed back with the album.
    fnd::Ref<fnd::Dictionary> settings = plugin().settings();
    ASSERT_TRUE(settings);
    // From here on this variable hides the fixture's album() helper.
    auto album = phost::MemoryAlbum::create();
    for (auto properties : { album->photoDBExportedProperties(), album->photoDBLocalProperties() })
        for (const auto& [key, value] : *settings)
            properties->setObject(value, key.asString());
    const std::string path = fltest::uniquePath("free.jpg");
    // A missing convert skips only the publishing half; the sheet checks above have already run.
    if (lumtest::runSilently({ "convert", "-size", "400x300", "xc:#3366cc", path }) != 0)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    auto photo = phost::MemoryPhoto::create(fnd::String("uid-free"));
    photo->originalFilePath_ = fnd::String(path);
    album->addPhoto(photo);
    plugin().setLocalAlbum(album.get());
    // Drops the sign-in requests from the fake's log, so that calls() below returns only what
    // publishing sent.
    Peer::fake->clearRequests();
    // The calls follow the host's order: album, photo, image, properties, then pending operations.
    // Flickr needs a primary photo to create a set, so the set and its directoryName() are checked
    // only at the end.
    plugin().createDistantAlbumWithUUID("uuid");
    plugin().createDistantPhotoFromLocalPhoto(*photo);
    // 4 is the value requested() gave for this account, and the rendition prepared for it is what
    // the update uploads.
    fnd::Value rendition = plugin().prepareDistantImageFromLocalPhoto(*photo, 4);
    ASSERT_TRUE(plugin().updateDistantImageFromLocalPhoto(*photo, 4, rendition))
        << (plugin().error() ? plugin().error()->description().str() : "");
    plugin().updateDistantPropertiesFromLocalPhoto(*photo);
    EXPECT_TRUE(plugin().processPendingOperations(false) == nullptr);
    EXPECT_FALSE(photo->publicationUID().isEmpty());
    EXPECT_FALSE(plugin().directoryName().isEmpty());
    std::vector<nlohmann::json> uploads, sets;
    // An entry without a method yields a null JSON value, which equals neither name, so it is
    // passed over.
    for (auto& call : fltest::calls()) {
        if (call.value("method", nlohmann::json()) == "upload")
            uploads.push_back(call);
        if (call.value("method", nlohmann::json()) == "flickr.photosets.create")
            sets.push_back(call);
    }
    ASSERT_EQ(uploads.size(), 1u);
    // The "--private--" protection chosen by default has to reach the upload as all three flags
    // set to "0".
    EXPECT_EQ(uploads[0]["args"]["is_public"], "0");
    EXPECT_EQ(uploads[0]["args"]["is_friend"], "0");
    EXPECT_EQ(uploads[0]["args"]["is_family"], "0");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["args"]["title"], "Summer");
    // Detached while the local album is still alive, since the plug-in was handed a plain pointer.
    plugin().setLocalAlbum(nullptr);
}

} // namespace
