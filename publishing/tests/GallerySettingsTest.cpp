// The gallery settings panel through its nib: the defaults stored at
// opening, the groups pop-up's choices, the requested sizes, the mobile and
// album-name rules, the sheet's codes, errors shown literally, embedded
// mode, and the panel's look with and without its advanced part.
#include "GallerySettingsFixture.hpp"

#include "publishing/gallery/common/KVWNimbrelConstants.hpp"

#include "publishing/gallery/settings/SkyvaultSettingsRolloverButton.hpp"

#include "appkit/Alert.hpp"
#include "appkit/Workspace.hpp"

namespace settingstest {
namespace {

// Settings of an album "Summer" with `local` nested under the service's key. That key has to equal
// what FakeServices::serviceKey() answers, because the controller keeps its local settings there.
fnd::Ref<fnd::Dictionary> albumWith(std::initializer_list<std::pair<fnd::Value, fnd::Value>> local)
{
    auto settings = fnd::Dictionary::createMutable();
    settings->setObject(fnd::Value(fnd::String("Summer")), fnd::String(KVWPublishSetNameKey));
    settings->setObject(fnd::Value(fnd::Dictionary::create(local)), fnd::String("KVWPublishServiceSkyvault"));
    return settings;
}

// Opens the plain "Summer" album, which has nothing under the service's key, so each value read
// here was filled in while the sheet opened. Tag 1 in the groups pop-up is the choice for
// everyone.
TEST_F(GallerySettings, AnAlbumWithoutLocalKeysGetsTheDefaultsAndTheAdvancedPartHidden)
{
    auto c = makeController();
    open(*c);
    EXPECT_EQ(local(*c, SkyvaultSettingPhotoSizeKey).integerValue(), 4);
    EXPECT_EQ(local(*c, SkyvaultSettingShowCaptionsKey).integerValue(), 1);
    EXPECT_TRUE(local(*c, SkyvaultSettingShowAlbumKey).boolValue());
    for (auto key : { SkyvaultSettingShowDownloadLinkKey, SkyvaultSettingAllowContributionsKey, SkyvaultSettingAllowMobileKey,
             SkyvaultSettingShowEmailKey, SkyvaultSettingShowSettingsKey }) {
        // The type is checked first, so that a key that was never stored cannot pass for false.
        ASSERT_TRUE(local(*c, key).isBool()) << key;
        EXPECT_FALSE(local(*c, key).boolValue()) << key;
    }
    EXPECT_EQ(local(*c, SkyvaultSettingProtectionUsernameKey).stringValue(), fnd::String());
    EXPECT_FALSE(c->isShowingSettings());
    EXPECT_TRUE(c->_settingsSettingsView->isHidden());
    EXPECT_EQ(c->_settingsAlbumName->stringValue(), fnd::String("Summer"));
    // Unlike the values above, this one is read from the album's own level and comes from the
    // fake's username().
    EXPECT_EQ(c->settingForKey(fnd::String(KVWPublishServerUsernameKey)).stringValue(), fnd::String("alice"));
    EXPECT_EQ(c->_settingsGroupsMenu->selectedItem()->tag(), 1);
    EXPECT_TRUE(matchesGolden(*c->_settingsPanel, "gallery-settings"));
}

// Opens one sheet per language with an album name of about a hundred characters and checks the
// layout twice: as opened, then with another group chosen and the advanced part out.
TEST_F(GallerySettings, LongNamesAndMessagesFitTheirFieldsInEnglishAndGerman)
{
    struct Case {
        const char* language;
        const char* album;
        const char* golden;
    };
    const Case cases[] = {
        { "en", "Summer holidays on the North Sea coast with the whole family, the grandparents and the dog (part 1 of 3)",
            "gallery-settings-long-en" },
        { "de", "Sommerferien an der Nordseeküste mit der ganzen Familie, den Großeltern und dem Hund (Teil 1 von 3)",
            "gallery-settings-long-de" },
    };
    services_.display = "Alexandra Katharina von Example-Wellington";
    for (const Case& t : cases) {
        SCOPED_TRACE(t.language);
        // A fresh copy of the bundle: its texts are read in this language.
        sheettest::PreferredLanguages languages({ t.language });
        const std::string bundle = sheettest::copyOfBundleResources(GALLERY_BUNDLE_PATH);
        ASSERT_FALSE(bundle.empty());
        auto c = makeController(fnd::Dictionary::create({ { fnd::String(KVWPublishSetNameKey), fnd::Value(fnd::String(t.album)) } }));
        // Replaces the bundle that makeController() set. It has to happen before open(), so that
        // the sheet takes its texts from the copy.
        c->setResourceBundle(fnd::Bundle::bundleWithPath(bundle));
        open(*c);
        appkit::View& content = *c->_settingsPanel->contentView();
        // Collected once and used by both calls of fits(). The pointers do not own the views; the
        // panel held by the controller keeps them alive.
        std::vector<appkit::View*> views;
        for (const auto& v : content.subviews())
            views.push_back(v.get());
        auto fits = [&] {
            EXPECT_TRUE(sheettest::fitsItsText(*c->_settingsTitle));
            EXPECT_TRUE(sheettest::fitsItsText(*c->_settingsMessage));
            EXPECT_TRUE(sheettest::noneOverlap(views));
            for (appkit::Button* b : { c->_settingsOKButton.get(), c->_settingsCancelButton.get(), c->_settingsAdvancedButton.get() })
                EXPECT_TRUE(sheettest::fitsItsTitle(*b));
        };
        fits();
        // The title has to contain the whole album name; a shortened one would fit its field too
        // and so pass the checks above.
        EXPECT_NE(c->_settingsTitle->stringValue().utf8().find(t.album), std::string_view::npos);
        const fnd::Rect before = c->_settingsPanel->frame();
        // Another sentence and the advanced part: the texts fit again, the top edge stays.
        choose(*c->_settingsGroupsMenu, 2);
        click(*c->_settingsAdvancedButton);
        fits();
        const fnd::Rect after = c->_settingsPanel->frame();
        // The origin is the lower left corner, so the top edge is origin.y plus the height. A
        // panel that grows by 120 has to lower origin.y by 120 to keep it.
        EXPECT_DOUBLE_EQ(after.origin.y + after.size.height, before.origin.y + before.size.height);
        EXPECT_TRUE(matchesGolden(*c->_settingsPanel, t.golden));
        // Ends this sheet, so that the document window is free for the next language's.
        click(*c->_settingsCancelButton);
    }
}

// Follows the button through hovering, moving, disabling, leaving the window and a click. The
// colour is judged by counting dark pixels with inkOf(), and the steps build on each other, so
// their order matters.
TEST_F(GallerySettings, TheAlbumAddressIsARolloverButtonWhoseTitleTurnsWhileTheMouseIsOverIt)
{
    auto c = makeController(fnd::Dictionary::create({ { fnd::String(KVWPublishSetNameKey), fnd::Value(fnd::String("Summer")) },
        { fnd::String("WDPhotoAlbumRemoteURL"), fnd::Value(fnd::String("https://gallery.example/alice/Summer")) } }));
    open(*c);
    // The nib names the button's class, so the cast shows that it made the rollover button and not
    // a plain one.
    auto* button = dynamic_cast<SkyvaultSettingsRolloverButton*>(c->_settingsAlbumURL.get());
    ASSERT_TRUE(button);
    ASSERT_FALSE(button->isHidden());
    EXPECT_NE(button->trackingRectTag(), 0);
    // The count for the resting title. It has to be above zero, or the check for no ink under the
    // mouse would prove nothing.
    const size_t black = sheettest::inkOf(*button);
    EXPECT_GT(black, 0u);
    appkit::Window& panel = *c->_settingsPanel;
    // A point near the panel's lower left corner, away from the button, in window coordinates.
    const fnd::Point outside = fnd::makePoint(2, 2);
    // Over it: the whole title white (no dark pixel left); away: black again.
    appkit::testing::EventScript(panel).move(outside).move(centreOf(*button)).play();
    EXPECT_EQ(sheettest::inkOf(*button), 0u);
    appkit::testing::EventScript(panel).move(outside).play();
    EXPECT_EQ(sheettest::inkOf(*button), black);
    // A move makes the rectangle again, at the new place.
    const long before = button->trackingRectTag();
    // Moves the button 30 points to the right while the mouse is elsewhere; only the tracking
    // rectangle has to follow.
    button->setFrameOrigin(fnd::makePoint(button->frame().origin.x + 30, button->frame().origin.y));
    EXPECT_NE(button->trackingRectTag(), before);
    // Exactly one: a rectangle left behind at the old place would still turn the title there.
    ASSERT_EQ(button->trackingRects().size(), 1u);
    appkit::testing::EventScript(panel).move(centreOf(*button)).play();
    EXPECT_EQ(sheettest::inkOf(*button), 0u);
    appkit::testing::EventScript(panel).move(outside).play();
    // Disabled, it keeps its colour.
    button->setEnabled(false);
    // Measured anew after disabling, because a disabled title may be drawn with other ink than the
    // resting one.
    const size_t disabled = sheettest::inkOf(*button);
    appkit::testing::EventScript(panel).move(centreOf(*button)).play();
    EXPECT_EQ(sheettest::inkOf(*button), disabled);
    // Out of the window, no rectangle.
    fnd::Ref<appkit::View> keep = fnd::Ref<appkit::View>::retain(button);
    // The superview gives up its reference here; `keep` holds the button for the checks below and
    // for putting it back.
    button->removeFromSuperview();
    EXPECT_EQ(button->trackingRectTag(), 0);
    EXPECT_TRUE(button->trackingRects().empty());
    // Clicking it opens the album's address.
    panel.contentView()->addSubview(keep);
    button->setEnabled(true);
    std::vector<std::string> opened;
    // Records the address instead of starting a browser. The workspace is shared by the whole
    // process and the lambda refers to a local vector, so the previous opener is put back right
    // after the click.
    auto previous = appkit::Workspace::sharedWorkspace().setOpener([&](const fnd::URL& url) {
        opened.push_back(std::string(url.absoluteString().utf8()));
        return true;
    });
    click(*button);
    appkit::Workspace::sharedWorkspace().setOpener(previous);
    EXPECT_EQ(opened, std::vector<std::string> { "https://gallery.example/alice/Summer" });
}

// A string for the size, an array for a flag and a number for a name: each key is present but
// unusable. The result has to be the same as for missing keys, which are 4, true and the empty
// name.
TEST_F(GallerySettings, StoredValuesOfTheWrongTypeGiveTheDefaults)
{
    auto c = makeController(albumWith({ { fnd::String(SkyvaultSettingPhotoSizeKey), fnd::Value(fnd::String("big")) },
        { fnd::String(SkyvaultSettingShowAlbumKey), fnd::Value(fnd::Array::create()) },
        { fnd::String(SkyvaultSettingProtectionUsernameKey), fnd::Value(int64_t(7)) } }));
    open(*c);
    EXPECT_EQ(local(*c, SkyvaultSettingPhotoSizeKey).integerValue(), 4);
    EXPECT_TRUE(local(*c, SkyvaultSettingShowAlbumKey).boolValue());
    EXPECT_EQ(local(*c, SkyvaultSettingProtectionUsernameKey).stringValue(), fnd::String());
}

// The fake's account is "alice", so a stored protection user "alice" means the owner alone, tag 2,
// although the listing holds only "bob". The choice also decides whether the album is listed.
TEST_F(GallerySettings, TheAccountAsProtectionUserSelectsOwnerOnlyAndLocksHideAlbum)
{
    services_.users = { "bob" };
    auto c = makeController(albumWith({ { fnd::String(SkyvaultSettingProtectionUsernameKey), fnd::Value(fnd::String("alice")) } }));
    open(*c);
    EXPECT_EQ(c->_settingsGroupsMenu->selectedItem()->tag(), 2);
    // The checkbox hides the album while the setting shows it, so the two are opposites: state 1
    // goes with a stored false.
    EXPECT_EQ(c->_settingsShowAlbumCheckbox->state(), 1);
    EXPECT_FALSE(c->_settingsShowAlbumCheckbox->isEnabled());
    EXPECT_FALSE(local(*c, SkyvaultSettingShowAlbumKey).boolValue());

    // Back to everyone: the album is listed again and the checkbox free.
    choose(*c->_settingsGroupsMenu, 1);
    EXPECT_EQ(c->_settingsShowAlbumCheckbox->state(), 0);
    EXPECT_TRUE(c->_settingsShowAlbumCheckbox->isEnabled());
    EXPECT_TRUE(local(*c, SkyvaultSettingShowAlbumKey).boolValue());
    EXPECT_EQ(local(*c, SkyvaultSettingProtectionUsernameKey).stringValue(), fnd::String());
}

// "zed" is neither the account nor in the listing, so the stored name is cleared as well as the
// selection; otherwise the album would keep a protection the pop-up does not show.
TEST_F(GallerySettings, AProtectionUserNoLongerListedFallsBackToEveryone)
{
    services_.users = { "bob", "carol" };
    auto c = makeController(albumWith({ { fnd::String(SkyvaultSettingProtectionUsernameKey), fnd::Value(fnd::String("zed")) } }));
    open(*c);
    EXPECT_EQ(c->_settingsGroupsMenu->selectedItem()->tag(), 1);
    EXPECT_EQ(local(*c, SkyvaultSettingProtectionUsernameKey).stringValue(), fnd::String());
    // The users sit between the dynamic item's place and its separator, tagged after it.
    auto* menu = c->_settingsGroupsMenu->menu();
    ASSERT_TRUE(menu->itemWithTag(101));
    EXPECT_EQ(menu->itemWithTag(101)->title(), fnd::String("bob"));
    EXPECT_EQ(menu->itemWithTag(102)->title(), fnd::String("carol"));
    // Tag 100 belongs to the dynamic item, which is gone once the listed names have taken its
    // place; "bob" starts at 101.
    EXPECT_FALSE(menu->itemWithTag(100));
}

// The listing hands the controller a record with bob's password in it, since the fake copies it
// from its keychain. The test chooses bob, presses OK and searches everything stored for that
// password.
TEST_F(GallerySettings, ChoosingASecondaryUserStoresItsNameAndNeverAPassword)
{
    services_.users = { "bob" };
    services_.keychain["bob"] = "bobsecret";
    auto c = makeController();
    open(*c);
    // 101 is the tag of the first listed user.
    choose(*c->_settingsGroupsMenu, 101);
    EXPECT_EQ(c->protectionUsername(), fnd::String("bob"));
    click(*c->_settingsOKButton);
    ASSERT_EQ(recorder_->codes, std::vector<long> { 1 });
    auto stored = c->settings();
    auto localSettings = stored->objectForKey(fnd::String("KVWPublishServiceSkyvault")).asDictionary();
    EXPECT_EQ(localSettings->objectForKey(fnd::String(SkyvaultSettingProtectionUsernameKey)).stringValue(), fnd::String("bob"));
    // No password under any key, at any level.
    std::function<void(const fnd::Dictionary&)> search = [&](const fnd::Dictionary& d) {
        // The lambda calls itself through the std::function it is stored in, captured by
        // reference. Keys are searched for the word and string values compared with the secret, so
        // a password under a harmless key is found too.
        for (const auto& [key, value] : d) {
            EXPECT_EQ(std::string(key.asString().utf8()).find("Password"), std::string::npos);
            if (value.isString())
                EXPECT_NE(value.stringValue(), fnd::String("bobsecret"));
            // asDictionary() gives null for other types, which ends the descent at plain values.
            if (auto inner = value.asDictionary())
                search(*inner);
        }
    };
    search(*stored);
}

// The requested sizes are a number computed from two settings: whether visitors may download and
// which size tag is chosen. The table covers opening with stored settings, the part after it
// changes made by clicks.
TEST_F(GallerySettings, RequestedSizesFollowTheDownloadLinkAndTheSizeTag)
{
    struct Case {
        bool link;
        int64_t tag;
        int64_t requested;
    };
    // Each result contains 4. With the link on, tag 4 gives 20 = 16 + 4, tag 1 gives 36 = 32 + 4,
    // tag 5 gives 1073741844 = 2^30 + 16 + 4, and tag 3 adds nothing. With the link off, tag 5
    // gives 4 as well, so the size tag no longer counts.
    const Case cases[] = { { true, 5, 1073741844 }, { true, 4, 20 }, { true, 1, 36 }, { true, 3, 4 }, { false, 5, 4 } };
    for (const Case& k : cases) {
        auto c = makeController(albumWith({ { fnd::String(SkyvaultSettingShowDownloadLinkKey), fnd::Value(k.link) },
            { fnd::String(SkyvaultSettingPhotoSizeKey), fnd::Value(k.tag) } }));
        open(*c);
        if (!k.link) // off from the start: nothing recomputed until the checkbox is touched
            c->hitSettingsShowDownloadLink(c->_settingsShowDownloadLinkCheckbox.get());
        EXPECT_EQ(c->settingForKey(fnd::String(KVWPublishSetRequestedSizesKey)).integerValue(), k.requested) << k.tag;
        EXPECT_EQ(c->_settingsPhotoSizeMenu->isEnabled(), k.link);
        // Closes the sheet, so that the next case can open its own on the same document.
        c->endWithReturnCode(0);
    }
    // Turning the link off by a click gives 4; choosing tag 4 with it on gives 20.
    auto c = makeController(albumWith({ { fnd::String(SkyvaultSettingShowDownloadLinkKey), fnd::Value(true) },
        { fnd::String(SkyvaultSettingPhotoSizeKey), fnd::Value(int64_t(1)) }, { fnd::String(SkyvaultSettingShowSettingsKey), fnd::Value(true) } }));
    // The stored ShowSettings flag opens the panel with its advanced part out, so the controls can
    // be clicked without pressing the advanced button first.
    open(*c);
    choose(*c->_settingsPhotoSizeMenu, 4);
    EXPECT_EQ(c->settingForKey(fnd::String(KVWPublishSetRequestedSizesKey)).integerValue(), 20);
    EXPECT_EQ(c->_settingsPhotoSizeMenu->titleOfSelectedItem(), fnd::String("Large")); // the short title again
    click(*c->_settingsShowDownloadLinkCheckbox);
    EXPECT_EQ(c->settingForKey(fnd::String(KVWPublishSetRequestedSizesKey)).integerValue(), 4);
    EXPECT_FALSE(c->_settingsPhotoSizeMenu->isEnabled());
}

// Starts with mobile uploads and the shown address both on, so that one click has something to
// undo in the settings as well as in the controls.
TEST_F(GallerySettings, TurningMobileUploadsOffRemovesTheShowEmailSetting)
{
    auto c = makeController(albumWith({ { fnd::String(SkyvaultSettingAllowMobileKey), fnd::Value(true) },
        { fnd::String(SkyvaultSettingShowEmailKey), fnd::Value(true) }, { fnd::String(SkyvaultSettingShowSettingsKey), fnd::Value(true) },
        { fnd::String(SkyvaultSettingMobileEmailKey), fnd::Value(fnd::String("summer.x7@upload.example")) } }));
    open(*c);
    EXPECT_EQ(c->_settingsShowEmailCheckbox->state(), 1);
    EXPECT_TRUE(c->_settingsEmailAddress->isEnabled());
    // Compared before the click, while both mobile controls are still on.
    EXPECT_TRUE(matchesGolden(*c->_settingsPanel, "gallery-settings-advanced"));
    click(*c->_settingsAllowMobileCheckbox);
    EXPECT_FALSE(local(*c, SkyvaultSettingAllowMobileKey).boolValue());
    // The key is removed, not stored as false, so it reads as nil. AllowMobile above stays in the
    // dictionary with the value false.
    EXPECT_TRUE(local(*c, SkyvaultSettingShowEmailKey).isNil());
    EXPECT_EQ(c->_settingsShowEmailCheckbox->state(), 0);
    EXPECT_FALSE(c->_settingsShowEmailCheckbox->isEnabled());
}

// Works with real key events, because the OK button has to follow the text while it is being
// typed, before editing ends.
TEST_F(GallerySettings, ClearingTheAlbumNameDisablesOKAndOneCharacterEnablesIt)
{
    auto c = makeController();
    open(*c);
    EXPECT_TRUE(c->_settingsOKButton->isEnabled());
    appkit::testing::EventScript script(*c->_settingsPanel);
    script.click(centreOf(*c->_settingsAlbumName));
    // Eight presses for the six letters of "Summer"; the two extra ones meet an empty field and
    // must change nothing.
    for (int i = 0; i < 8; ++i)
        script.key(51, "\x7f");
    script.play();
    // During editing the text lives in the window's field editor and the field's own value can lag
    // behind, so the editor is asked first when there is one.
    EXPECT_EQ(c->_settingsAlbumName->currentEditor() ? c->_settingsAlbumName->currentEditor()->string() : c->_settingsAlbumName->stringValue(),
        fnd::String());
    EXPECT_FALSE(c->_settingsOKButton->isEnabled());
    // Typed without another click, so the field must have kept the focus after it was emptied.
    appkit::testing::EventScript(*c->_settingsPanel).type("W").play();
    EXPECT_TRUE(c->_settingsOKButton->isEnabled());
}

// Presses the button twice and compares the panel's frames, so that both growing and shrinking are
// covered.
TEST_F(GallerySettings, TheAdvancedButtonShowsAndHidesThePartKeepingTheTopEdge)
{
    auto c = makeController();
    open(*c);
    const fnd::Rect hidden = c->_settingsPanel->frame();
    click(*c->_settingsAdvancedButton);
    EXPECT_TRUE(c->isShowingSettings());
    EXPECT_FALSE(c->_settingsSettingsView->isHidden());
    const fnd::Rect shown = c->_settingsPanel->frame();
    // The panel grows by exactly the height of the part it reveals; a difference would leave a gap
    // or cut the part off.
    EXPECT_DOUBLE_EQ(shown.size.height - hidden.size.height, c->_settingsSettingsView->frame().size.height);
    EXPECT_DOUBLE_EQ(shown.origin.y + shown.size.height, hidden.origin.y + hidden.size.height);
    // The choice is stored with the album's local settings, not only kept in the panel.
    EXPECT_TRUE(local(*c, SkyvaultSettingShowSettingsKey).boolValue());
    click(*c->_settingsAdvancedButton);
    EXPECT_DOUBLE_EQ(c->_settingsPanel->frame().size.height, hidden.size.height);
}

// Covers the three ways out of the settings sheet: Cancel gives the delegate 0, OK gives 1, and
// the groups item swaps in the users sheet without telling the delegate.
TEST_F(GallerySettings, SheetCodesReachTheDelegateAndTheGroupsItemOpensTheUsersSheet)
{
    auto c = makeController();
    open(*c);
    click(*c->_settingsCancelButton);
    ASSERT_EQ(recorder_->codes, std::vector<long> { 0 });
    // open() passed "ctx"; it has to come back unchanged with the code.
    EXPECT_EQ(recorder_->contexts[0].stringValue(), fnd::String("ctx"));
    // The recorder keeps the sheet as a plain object, so the panel is cast to the same base before
    // the pointers are compared.
    EXPECT_EQ(recorder_->sheets[0].get(), static_cast<fnd::Object*>(c->_settingsPanel.get()));
    EXPECT_FALSE(c->_settingsPanel->isVisible());

    open(*c);
    // Tag 0 is the item that leads to the users sheet. The settings sheet has to end first, since
    // the document is asked for one attached sheet at a time.
    choose(*c->_settingsGroupsMenu, 0);
    EXPECT_EQ(recorder_->codes.size(), 1u); // -1 stays inside the controller
    EXPECT_EQ(document_->attachedSheet(), c->_groupsPanel.get());
    click(*c->_groupsCancelButton);
    EXPECT_EQ(document_->attachedSheet(), c->_settingsPanel.get()); // back to the settings
    click(*c->_settingsOKButton);
    // Only the first Cancel and the final OK were reported; the way through the users sheet and
    // back left no code.
    EXPECT_EQ(recorder_->codes, (std::vector<long> { 0, 1 }));
}

// Tries to open the sheet with one failure at a time: unreachable service, the same when embedded,
// then two kinds of refused credentials. Each attempt has to answer false, and `shown` counts the
// alerts so far.
TEST_F(GallerySettings, ErrorsAreShownLiterallyAndAnUnreachableServiceEndsWithNo)
{
    std::vector<std::string> shown;
    // Takes the place of the modal loop, which would otherwise wait for a user: it notes both
    // texts of the alert and presses its first button.
    appkit::Application::sharedApplication().setModalPresenter([&](appkit::Window& window) {
        appkit::Alert* alert = appkit::Alert::alertForWindow(window);
        ASSERT_TRUE(alert);
        shown.push_back(std::string(alert->messageText().utf8()) + " | " + std::string(alert->informativeText().utf8()));
        alert->buttons()[0]->performClick();
    });
    // The texts hold percent sequences on purpose. Used as a format, "%@" or "%s" would look for
    // arguments that do not exist; shown literally, they come out unchanged.
    services_.reachability = fnd::Error::create(fnd::String("Nimbrel"), 120,
        fnd::Dictionary::create({ { fnd::String(fnd::NSLocalizedDescriptionKey), fnd::Value(fnd::String("Down %@ %s %n")) },
            { fnd::String(fnd::NSLocalizedRecoverySuggestionErrorKey), fnd::Value(fnd::String("Try 100% later")) } }));
    auto c = makeController();
    EXPECT_FALSE(c->beginSettingsInWindow(document_.get(), recorder_.get(), kDidEnd, {}, nullptr, false));
    EXPECT_EQ(shown, std::vector<std::string> { "Down %@ %s %n | Try 100% later" });
    EXPECT_EQ(document_->attachedSheet(), nullptr);

    // Embedded: no alert, no sheet.
    Embedding embedding;
    auto e = makeController();
    EXPECT_FALSE(e->beginSettingsInWindow(document_.get(), recorder_.get(), kDidEnd, {}, &embedding, false));
    // Still the one alert from the first attempt.
    EXPECT_EQ(shown.size(), 1u);

    // Invalid credentials: 110 gives the account prompt (no error alert), another code is shown with the host's text.
    services_.reachability = nullptr;
    services_.validates = false;
    services_.validateError = fnd::Error::create(fnd::String("Nimbrel"), 110);
    EXPECT_FALSE(makeController()->beginSettingsInWindow(document_.get(), recorder_.get(), kDidEnd, {}, nullptr, false));
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(services_.accountPromptsShown, 1);
    services_.validateError = fnd::Error::create(fnd::String("NSURLErrorDomain"), -1013);
    EXPECT_FALSE(makeController()->beginSettingsInWindow(document_.get(), recorder_.get(), kDidEnd, {}, nullptr, false));
    EXPECT_EQ(shown.size(), 2u);
    // validateCredentials() left the error with the services, and it has to be readable there
    // after the alert was shown.
    ASSERT_TRUE(services_.pluginError);
    EXPECT_EQ(services_.pluginError->code(), -1013);
}

// With an embedding, the outcome goes to the embedding view and not to the did-end delegate. The
// recorder is passed all the same, to show that it hears nothing.
TEST_F(GallerySettings, EmbeddedRequestsNeverBeginASheetAndEveryButtonReachesTheView)
{
    Embedding embedding;
    // The users sheet needs a window to open on even when the settings have no sheet of their own.
    embedding.hostWindow = document_;
    auto c = makeController();
    ASSERT_TRUE(c->beginSettingsInWindow(document_.get(), recorder_.get(), kDidEnd, {}, &embedding, false));
    EXPECT_EQ(document_->attachedSheet(), nullptr);
    // The actions are called directly, as there is no attached settings sheet to click in.
    c->hitSettingsOK(nullptr);
    c->hitSettingsCancel(nullptr);
    c->showSettings(true);
    EXPECT_EQ(embedding.calls, (std::vector<std::string> { "ok", "cancel", "update" }));
    EXPECT_TRUE(recorder_->codes.empty());
    // The groups item: the view hears other:, the users sheet opens on its window.
    c->_settingsGroupsMenu->selectItemWithTag(0);
    // Selecting an item in code does not send the pop-up's action, so it is called by hand.
    c->hitSettingsGroupsMenu(c->_settingsGroupsMenu.get());
    EXPECT_EQ(embedding.calls.back(), "other");
    EXPECT_EQ(document_->attachedSheet(), c->_groupsPanel.get());
    click(*c->_groupsCancelButton);
    // After a cancelled users sheet the view is told to start again, where the sheet mode would
    // bring back the settings sheet.
    EXPECT_EQ(embedding.calls.back(), "restart");
}

} // namespace
} // namespace settingstest
