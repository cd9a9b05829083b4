// The Flickr settings controller: the requests, the stored token checked or
// a new one fetched after the browser sign-in, the sheets and their
// switching, the size and visibility menus, the prompt.
#include "publishing/flickr/settings/KVWFlickrSettings.hpp"

#include "publishing/base/KVWPromptLayout.hpp"
#include "publishing/base/KVWTextFormat.hpp"
#include "publishing/flickr/KVWFlickrPlugin.hpp"

#include "publishhost/KVWPublishConstants.hpp"

#include "appkit/Application.hpp"
#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"
#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "net/URLRequest.hpp"
#include "web/WebView.hpp"

#include <cmath>

namespace {

// The size setting holds a menu tag (1, 3 or 4), not a pixel count or a host size code; the
// protection setting holds one of the strings of flickrVisibilityForTag.
const fnd::String kSizeKey("FlickrSettingSize");
const fnd::String kProtectionKey("FlickrSettingProtection");
const fnd::String kPublishedKey("FlickrSetIsPublishedKey");
/// An internal end: the sheet makes way for another one, the host hears nothing.

} // namespace

// Tag 2 has no case of its own: it and any unknown tag take the default, "--private--".
fnd::String flickrVisibilityForTag(long tag)
{
    switch (tag) {
    case 1: return fnd::String();
    case 3: return "--friends--";
    case 4: return "--family--";
    case 5: return "--friends&family--";
    default: return "--private--";
    }
}

// Searches flickrVisibilityForTag instead of keeping a second table, so the two mappings cannot
// drift apart. "--family--" gives 4; a string that matches none of the tags 2 to 5 gives 1.
long flickrTagForVisibility(const fnd::String& value)
{
    for (long tag = 2; tag <= 5; ++tag)
        if (value == flickrVisibilityForTag(tag))
            return tag;
    return 1;
}

// The results are sums of the host's size codes that _ensureNib maps to tags: tag 1 asks for 32 +
// 4 = 36, tag 4 for 16 + 4 = 20, and any other tag for 4 alone. Code 4 is thus part of every
// request.
uint64_t flickrRequestedSizesForTag(int64_t tag)
{
    return tag == 1 ? 36 : tag == 4 ? 20 : 4;
}

// Must run before any request. The manager is retained, but the plug-in is stored by address
// without a retain here: it holds this controller through settingsController_, so a counted
// reference back would form a cycle.
void KVWFlickrSettings::initFromPlugin(KVWFlickrPlugin& plugin, KVWPluginManagerProtocol& manager)
{
    _plugin = &plugin;
    _manager = fnd::Ref<KVWPluginManagerProtocol>::retain(&manager);
}

// Undoes the delegate links made in _ensureNib and beginLoginInWindow, so that a control or menu
// that outlives the controller cannot call into a destroyed object.
KVWFlickrSettings::~KVWFlickrSettings()
{
    if (_settingsAlbumName)
        _settingsAlbumName->setDelegate(nullptr);
    if (_settingsSizeMenu && _settingsSizeMenu->menu())
        _settingsSizeMenu->menu()->setDelegate(nullptr);
    if (_loginWebView)
        _loginWebView->setPolicyDelegate(nullptr);
}

// Prepares the controls once; later calls return at the _nibLoaded test. Outlets are tested before
// use, so a nib that lacks one of them still loads.
bool KVWFlickrSettings::_ensureNib()
{
    if (_nibLoaded)
        return true;
    if (!_loadNib("FlickrSettings"))
        return false;
    _savedCreateTitle = _localizedString("FlickrCreateSet");
    _savedUpdateTitle = _localizedString("FlickrUpdateSet");
    // The nib's own texts are copied before _updateSettingsPrompt can replace them with the
    // set-limit texts; it puts these copies back when the account can create sets.
    if (_setupTitle && _setupMessage && _setupOKButton) {
        _savedSetupTitle = _setupTitle->stringValue();
        _savedSetupMessage = _setupMessage->stringValue();
        _savedSetupButtonTitle = _setupOKButton->title();
    }
    // The setup buttons' frames as designed, kept once for the set-limit layout.
    if (_setupOKButton && _setupCancelButton && _savedSetupOKButtonFrame.size.width == 0) {
        // A zero width means the frames are not kept yet. _updateSettingsPrompt tests the same
        // width before it uses them.
        _savedSetupOKButtonFrame = _setupOKButton->frame();
        _savedSetupCancelButtonFrame = _setupCancelButton->frame();
    }
    if (_settingsAlbumName)
        _settingsAlbumName->setDelegate(this);
    if (_settingsSizeMenu) {
        // The host's sizes, in its order; only three renditions are offered.
        auto menu = appkit::Menu::create();
        // With automatic enabling on, the menu would decide the items' state itself and override
        // what _updateSettingsPrompt sets for accounts that are not pro.
        menu->setAutoenablesItems(false);
        if (auto sizes = _manager->supportedPhotoSizes())
            for (const fnd::Value& entry : *sizes) {
                auto size = entry.asDictionary();
                if (!size)
                    continue;
                const int64_t code = size->objectForKey(fnd::String(KVWPublishPhotoSizeKey)).integerValue();
                // Host code 32 becomes tag 1, 4 becomes tag 3 and 16 becomes tag 4. Any other code
                // gets -1 and is skipped below, as is an entry whose title has fewer than two
                // characters.
                const long tag = code == 32 ? 1 : code == 4 ? 3 : code == 16 ? 4 : -1;
                const fnd::String title = size->objectForKey(fnd::String(KVWPublishPhotoSizeTitleKey)).asString();
                const fnd::String shortTitle = size->objectForKey(fnd::String(KVWPublishPhotoSizeShortTitleKey)).asString();
                if (tag < 0 || title.length() <= 1)
                    continue;
                const bool useShort = shortTitle.length() > 1;
                auto item = appkit::MenuItem::create(useShort ? shortTitle : title, fnd::Selector("hitSettingsSizeMenu:"), fnd::String());
                item->setTag(tag);
                item->setTarget(this);
                if (useShort)
                    item->setRepresentedObject(entry);
                menu->addItem(item);
                // The first title is for the closed menu, the second for the open one. Without a
                // short title both are the same, and the swap in menuWillOpen and menuDidClose
                // changes nothing.
                _sizeTitles.push_back({ tag, { item->title(), title } });
            }
        _settingsSizeMenu->setMenu(menu);
        menu->setDelegate(this);
    }
    return true;
}

// Expects a non-empty "nsid", which both callers check first. The nsid is stored as the account
// name, while the user sees the username, or the nsid when there is no username.
void KVWFlickrSettings::_adoptLoginInfo(const fnd::Dictionary& info)
{
    const fnd::String nsid = info.objectForKey(fnd::String("nsid")).asString();
    const fnd::String shown = info.objectForKey(fnd::String("username")).asString();
    _displayUsername = shown.isEmpty() ? nsid : shown;
    updateSetting(fnd::Value(nsid), fnd::String(KVWPublishServerUsernameKey));
    updateSetting(fnd::Value(_displayUsername), fnd::String(KVWPublishServerDisplayNameKey));
    _loggedIn = true;
}

// Starts from the signed-out state, so every early return leaves the controller signed out. Only a
// stored token that the service answers with an nsid reaches _adoptLoginInfo.
void KVWFlickrSettings::_restoreToken()
{
    _loggedIn = false;
    _displayUsername = fnd::String();
    const fnd::String account = _plugin->serviceUsername();
    if (account.isEmpty())
        return;
    const std::optional<fnd::String> token = _manager->loadKeychainInformationForURL(_plugin->keychainURLForUsername(account));
    if (!token || token->isEmpty())
        return;
    // This check also refreshes the plug-in's canCreate() and isPro(), which _wantsSetup and
    // _updateSettingsPrompt read later.
    fnd::Ref<fnd::Dictionary> info = _plugin->loginInfoForToken(*token);
    if (!info || info->objectForKey(fnd::String("nsid")).asString().isEmpty()) {
        // A token the service rejects: the user signs in again; the check leaves no error behind.
        _plugin->setError(nullptr);
        return;
    }
    _adoptLoginInfo(*info);
}

bool KVWFlickrSettings::_isPublished() const { return KVWSheetSettings::_isPublished(kPublishedKey); }

bool KVWFlickrSettings::_wantsSetup() const
{
    // Two cases ask for the setup sheet: a new album on an account that can create no more sets,
    // and a missing sign-in when the nib has a setup panel. The first does not test for the panel,
    // so callers do.
    return (!_isPublished() && !_plugin->canCreate()) || (!_loggedIn && _setupPanel);
}

// Settles the sign-in state first, then the nib, the default settings and the sheet, since the
// choice of sheet depends on the account. False means that the request could not start; true can
// also mean that it has already ended with an error.
bool KVWFlickrSettings::beginSettingsInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
    const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin)
{
    if (!_plugin || !_manager)
        return false;
    _showingLogin = false;
    // An error left by an earlier request does not end this one.
    _plugin->setError(nullptr);
    if (!forceLogin)
        _restoreToken();
    else
        _loggedIn = false, _displayUsername = fnd::String();
    if (!_ensureNib())
        return false;

    // A missing size is written back as tag 3, not just shown, because _updateRequestedPhotoSizes
    // reads the stored setting; with this default it requests size code 4.
    fnd::Value size = localSettingForKey(kSizeKey);
    if (!size.isNumber()) {
        size = fnd::Value(int64_t(3));
        updateLocalSetting(size, kSizeKey);
    }
    if (_settingsSizeMenu)
        _settingsSizeMenu->selectItemWithTag(long(size.integerValue()));
    _updateRequestedPhotoSizes();
    fnd::Value visibility = localSettingForKey(kProtectionKey);
    if (!visibility.isString()) {
        visibility = fnd::Value(fnd::String("--private--"));
        updateLocalSetting(visibility, kProtectionKey);
    }
    if (_settingsGroupsMenu)
        _settingsGroupsMenu->selectItemWithTag(flickrTagForVisibility(visibility.stringValue()));

    // The request is recorded before the error test, so that _sheetDidEnd(0) has a delegate to
    // answer. The caller then gets true because the request has been dealt with.
    _takeRequest(window, modalDelegate, didEndSelector, contextInfo, embedded);
    if (_plugin->error()) {
        _sheetDidEnd(0);
        return true;
    }
    if (_settingsOKButton)
        _settingsOKButton->setEnabled(!_displayUsername.isEmpty());
    // Embedded settings get their texts but no sheet, so neither a window nor a panel is required.
    if (embedded) {
        _updateSettingsPrompt();
        return true;
    }
    appkit::Panel* panel = _wantsSetup() && _setupPanel ? _setupPanel.get() : _settingsPanel.get();
    if (!window || !panel)
        return false;
    // The sheet begins before the prompt is filled because _updateSettingsPrompt sets the setup
    // texts only when _sheet is the setup panel.
    _beginSheet(*panel);
    _updateSettingsPrompt();
    return true;
}

// Shows the authorization page in a sheet, unless a stored token makes that unnecessary. The token
// is only looked up here; its check with the service follows in beginSettingsInWindow, which
// hitLoginClose calls.
bool KVWFlickrSettings::beginLoginInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
    const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin)
{
    _showingLogin = true;
    const fnd::String account = _plugin->serviceUsername();
    std::optional<fnd::String> token;
    if (!account.isEmpty())
        token = _manager->loadKeychainInformationForURL(_plugin->keychainURLForUsername(account));
    const bool needed = forceLogin || account.isEmpty() || !token || token->isEmpty();
    _takeRequest(window, modalDelegate, didEndSelector, contextInfo, embedded);
    if (!needed) {
        // The stored token finishes the login; the close action runs from the run loop, as a click would.
        fnd::Ref<KVWFlickrSettings> self = fnd::Ref<KVWFlickrSettings>::retain(this);
        // The closure holds its own reference, so the controller survives the 0.1 second wait even
        // if the plug-in releases it for a newer request.
        fnd::RunLoop::current().performAfterDelay(*this, fnd::Selector("hitLoginClose:"), {}, 0.1, { fnd::RunLoopMode::commonModes() },
            [self] { self->hitLoginClose(nullptr); });
        return true;
    }
    if (!_ensureNib())
        return false;
    if (embedded)
        return true;
    if (!window || !_loginPanel || !_loginWebView)
        return false;
    _beginSheet(*_loginPanel);
    if (_loginCloseButton)
        _loginCloseButton->setHidden(false);
    _setUpLoginView(*_loginWebView);
    // Set before the page is loaded, so that requests for a new window go to
    // decidePolicyForNewWindowAction from the first page on.
    _loginWebView->setPolicyDelegate(this);
    _plugin->loginUsingWebView(&_loginWebView->webView(), forceLogin);
    return true;
}

// Signing in.

void KVWFlickrSettings::_signInWithBrowser()
{
    // The application becoming active again is taken as the user's return from the browser and
    // runs hitLoginClose. The flag keeps a second click from adding a second observer, though that
    // click still opens the page again.
    if (!_waitingForActivation) {
        // The token unregisters when the controller goes.
        _activation = fnd::NotificationCenter::defaultCenter().addObserver(this, fnd::String(appkit::NSApplicationDidBecomeActiveNotification),
            nullptr, [this](const fnd::Notification&) { hitLoginClose(nullptr); });
        _waitingForActivation = true;
    }
    // A new frob; the page opens in the user's browser (https only).
    _plugin->loginUsingWebView(nullptr, true);
}

void KVWFlickrSettings::hitSetupOK(fnd::Object*) { _signInWithBrowser(); }

// Ends a sign-in from any of its routes: the close action, the delayed call of beginLoginInWindow
// or the return from the browser. It exchanges the frob for a token, asks the service whose token
// it is, stores it, and then chooses the next sheet.
void KVWFlickrSettings::hitLoginClose(fnd::Object*)
{
    // A token is fetched only for a sign-in under way; a stored token needs none.
    if (_waitingForActivation || (_sheet && _sheet == _loginPanel.get())) {
        fnd::Ref<fnd::Dictionary> session = _plugin->getSession();
        const fnd::String token = session ? session->objectForKey(fnd::String("token")).asString() : fnd::String();
        if (!token.isEmpty()) {
            fnd::Ref<fnd::Dictionary> info = _plugin->loginInfoForToken(token);
            const fnd::String nsid = info ? info->objectForKey(fnd::String("nsid")).asString() : fnd::String();
            // Nothing is stored until the service has named the account, because the nsid is both
            // the default account and the name under which storeToken saves the token.
            if (!nsid.isEmpty()) {
                _plugin->setServiceUsername(nsid);
                _adoptLoginInfo(*info);
                _plugin->storeToken(nsid);
            }
        } else {
            fnd::log("KVWFlickrSettings: the sign-in gave no token; nothing is stored");
        }
    }
    // Assigning an empty token drops the observer, so the wait is for one activation only;
    // otherwise each later switch to the application would run this method again.
    if (_waitingForActivation) {
        _activation = fnd::ObserverToken();
        _waitingForActivation = false;
    }
    // An embedding caller is notified and manages its own view, so the sheet switching below is
    // skipped.
    if (_embedded) {
        _embedded->other(this);
        return;
    }
    // The sheet that fits now: the setup sheet stays for a failed sign-in or an
    // account at its set limit; otherwise the settings follow.
    appkit::Panel* wanted = _wantsSetup() && _setupPanel ? _setupPanel.get() : _settingsPanel.get();
    // The right sheet is already up, for instance the setup sheet after a failed sign-in, so its
    // texts are refreshed without closing it.
    if (_sheet && _sheet == wanted) {
        _updateSettingsPrompt();
        return;
    }
    // Ended with kEndSilently, so the host does not take the change of sheets for the user's
    // answer.
    if (_sheet)
        appkit::Application::sharedApplication().endSheet(*_sheet, kEndSilently);
    // Starts the recorded request again. With forceLogin false, _restoreToken reads back the token
    // that was just stored and selects the matching sheet.
    beginSettingsInWindow(_window, _modalDelegate, _didEndSelector, _contextInfo, nullptr, false);
}

// Buttons and menus.

void KVWFlickrSettings::hitSetupCancel(fnd::Object* sender) { _answer(sender, Answer::Cancel, 0); }

void KVWFlickrSettings::hitSettingsOK(fnd::Object* sender)
{
    // Giving up the first responder ends any text editing, so a name still being typed is
    // committed to its field before the answer is sent.
    if (_settingsPanel)
        _settingsPanel->makeFirstResponder(nullptr);
    _answer(sender, Answer::Ok, 1);
}

void KVWFlickrSettings::hitSettingsCancel(fnd::Object* sender) { _answer(sender, Answer::Cancel, 0); }

// One button with two roles: it signs in while the album is unpublished, and logs out once it is
// published. Logging out also closes the sheet as a cancel, so the host receives 0.
void KVWFlickrSettings::hitSettingsLogin(fnd::Object* sender)
{
    if (!_isPublished()) {
        _signInWithBrowser();
        return;
    }
    // Log out: the account's token record goes; the default account record stays.
    const fnd::String account = _plugin->serviceUsername();
    if (!account.isEmpty())
        _manager->removeKeychainInformationForURL(_plugin->keychainURLForUsername(account));
    _loggedIn = false;
    hitSettingsCancel(sender);
}

// Also called directly by _updateSettingsPrompt when it forces the size. The tag must be stored
// before _updateRequestedPhotoSizes runs, since that method reads it from the settings. Without a
// selection the tag is 3.
void KVWFlickrSettings::hitSettingsSizeMenu(fnd::Object*)
{
    const long tag = _settingsSizeMenu && _settingsSizeMenu->selectedItem() ? _settingsSizeMenu->selectedItem()->tag() : 3;
    if (_settingsSizeMenu && _settingsSizeMenu->menu())
        menuDidClose(*_settingsSizeMenu->menu());
    updateLocalSetting(fnd::Value(int64_t(tag)), kSizeKey);
    _updateRequestedPhotoSizes();
}

void KVWFlickrSettings::hitSettingsGroupsMenu(fnd::Object*)
{
    // Without a selection, tag 2 stores "--private--", the same default as beginSettingsInWindow.
    const long tag = _settingsGroupsMenu && _settingsGroupsMenu->selectedItem() ? _settingsGroupsMenu->selectedItem()->tag() : 2;
    updateLocalSetting(fnd::Value(flickrVisibilityForTag(tag)), kProtectionKey);
}

// Shows the full titles while the menu is open; menuDidClose puts the short ones back.
void KVWFlickrSettings::menuWillOpen(appkit::Menu& menu)
{
    for (const auto& [tag, titles] : _sizeTitles)
        if (auto* item = menu.itemWithTag(tag))
            item->setTitle(titles.second);
}

void KVWFlickrSettings::menuDidClose(appkit::Menu& menu)
{
    for (const auto& [tag, titles] : _sizeTitles)
        if (auto* item = menu.itemWithTag(tag))
            item->setTitle(titles.first);
    // The button's visible title has to be brought in line with the selected item after the items
    // were renamed.
    if (_settingsSizeMenu)
        _settingsSizeMenu->synchronizeTitleAndSelectedItem();
}

// Derives the host's size request from the stored tag, so it must follow each change of that
// setting. A stored 1 gives 36; a value that is not a number counts as tag 0 and gives 4.
void KVWFlickrSettings::_updateRequestedPhotoSizes()
{
    const fnd::Value tag = localSettingForKey(kSizeKey);
    updateSetting(fnd::Value(int64_t(flickrRequestedSizesForTag(tag.isNumber() ? tag.integerValue() : 0))),
        fnd::String(KVWPublishSetRequestedSizesKey));
}

void KVWFlickrSettings::controlTextDidChange(appkit::Control& control)
{
    if (&control != _settingsAlbumName.get() || !_settingsOKButton)
        return;
    auto* editor = _settingsAlbumName->currentEditor();
    // During typing the current text is in the field editor, and the field's own value may lag
    // behind it. The field is read only when no editor is active.
    _settingsOKButton->setEnabled(!(editor ? editor->string() : _settingsAlbumName->stringValue()).isEmpty());
}

void KVWFlickrSettings::decidePolicyForNewWindowAction(web::WebView&, const fnd::Dictionary& action, const net::URLRequest& request,
    const fnd::String&, web::WebPolicyDecisionListener& listener)
{
    // The web view never opens a window of its own: the request is refused here and its address is
    // passed to _openOutside.
    listener.ignore();
    // The action's original URL is preferred, whether it comes as a URL object or as a string; the
    // request's URL is the fallback.
    fnd::Value original = action.objectForKey(fnd::String(web::WebActionOriginalURLKey));
    fnd::Ref<fnd::URL> url = original.as<fnd::URL>();
    if (!url && original.isString())
        url = fnd::URL::URLWithString(original.stringValue());
    if (!url)
        url = request.URL();
    _openOutside(url.get());
}

// The prompt.

void KVWFlickrSettings::_updateSettingsPrompt()
{
    // Brings texts, layout and menu state in line with the account and the album. It runs again
    // after a sign-in, so each step must give the same result when repeated.
    const fnd::String application = _manager->applicationID();
    if (_sheet && _sheet == _setupPanel.get() && _setupTitle && _setupMessage && _setupOKButton) {
        // The sheet may have shown the set-limit texts for another account, so the nib's texts and
        // both button frames are restored.
        if (_plugin->canCreate()) {
            _setupTitle->setStringValue(_savedSetupTitle);
            _setupMessage->setStringValue(_savedSetupMessage);
            _setupOKButton->setTitle(_savedSetupButtonTitle);
            if (_setupCancelButton && _savedSetupOKButtonFrame.size.width > 0) {
                _setupOKButton->setFrame(_savedSetupOKButtonFrame);
                _setupCancelButton->setFrame(_savedSetupCancelButtonFrame);
            }
        } else {
            _setupTitle->setStringValue(_localizedString("ErrorSetLimit"));
            _setupMessage->setStringValue(_localizedString("ErrorSetLimitDescription"));
            if (_settingsLoginButton && !_settingsLoginButton->title().isEmpty())
                _setupOKButton->setTitle(_settingsLoginButton->title());
            if (_setupCancelButton && _savedSetupOKButtonFrame.size.width > 0) {
                // Sized to its title plus 10, its right edge where it was; Cancel moves with it.
                _setupOKButton->sizeToFit();
                // With a saved frame at x 200 and width 80, a fitted width of 104.6 gives 104 + 10
                // = 114 and a shift of 34. The button then starts at 166 and still ends at 280. A
                // shorter title gives a negative shift and a narrower button.
                const double width = std::floor(_setupOKButton->frame().size.width) + 10;
                const double shift = std::trunc(width - _savedSetupOKButtonFrame.size.width);
                _setupOKButton->setFrame(fnd::makeRect(_savedSetupOKButtonFrame.origin.x - shift, _savedSetupOKButtonFrame.origin.y,
                    _savedSetupOKButtonFrame.size.width + shift, _savedSetupOKButtonFrame.size.height));
                // Computed from the saved frame, not the current one, so repeated calls do not
                // push Cancel further to the left.
                fnd::Rect cancel = _savedSetupCancelButtonFrame;
                cancel.origin.x -= shift;
                _setupCancelButton->setFrame(cancel);
            }
        }
    }
    const bool published = _isPublished();
    const fnd::String album = settingForKey(fnd::String(KVWPublishSetNameKey)).asString();
    if (_settingsTitle)
        _settingsTitle->setStringValue(kvwFormat(published ? _savedUpdateTitle : _savedCreateTitle, { album }));
    // Only an empty field is filled, so a name the user has typed survives a refresh.
    if (_settingsAlbumName && _settingsAlbumName->stringValue().isEmpty())
        _settingsAlbumName->setStringValue(album);
    if (_settingsMessage) {
        if (!_displayUsername.isEmpty())
            _settingsMessage->setStringValue(kvwFormat(_localizedString(published ? "FlickrUpdateSetLoggedIn" : "FlickrCreateSetLoggedIn"),
                { _displayUsername, application }));
        else
            _settingsMessage->setStringValue(kvwFormat(_localizedString(published ? "FlickrUpdateSetNoName" : "FlickrCreateSetNoName"), { application }));
    }
    // The title and message take the height they need; the panel follows, its top kept.
    if (_settingsPanel)
        kvwlayout::fitPrompt(*_settingsPanel, _settingsTitle.get(), _settingsMessage.get());
    // For a published album the login button becomes the log-out button, matching the published
    // branch of hitSettingsLogin, and OK takes the title for changing settings.
    if (published && _settingsPanel)
        _layOutPublishedButtons(*_settingsPanel, _settingsLoginButton.get(), kvwFormat(_localizedString("FlickrLogOutButtonTitle"), { application }),
            _settingsOKButton.get(), _localizedString("FlickrChangeSettingsButton"), _settingsCancelButton.get(),
            { _settingsTitle.get(), _settingsMessage.get() });
    // Only a pro account uploads more than the 1024-pixel rendition.
    if (_settingsSizeMenu && _settingsSizeMenu->menu()) {
        const bool pro = _plugin->isPro();
        for (const auto& item : _settingsSizeMenu->menu()->itemArray())
            item->setEnabled(item->tag() == 3 || pro);
        // Selecting an item in code sends no action, so the handler is called directly to store
        // tag 3 and request size code 4. The second branch covers a stored size other than 3 that
        // the menu does not show as selected: a stored 1 becomes 3, and the request drops from 36
        // to 4.
        if (!pro && _settingsSizeMenu->selectedItem() && _settingsSizeMenu->selectedItem()->tag() != 3
            && _settingsSizeMenu->selectItemWithTag(3))
            hitSettingsSizeMenu(_settingsSizeMenu.get());
        else if (!pro && localSettingForKey(kSizeKey).integerValue() != 3 && _settingsSizeMenu->selectItemWithTag(3))
            hitSettingsSizeMenu(_settingsSizeMenu.get());
    }
}
