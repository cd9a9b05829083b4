// The Facebook settings controller: the requests, the session restored or
// stored, the sheets and their switching, the buttons, the prompt, and the
// login page's policy.
#include "publishing/facebook/settings/KVWFacebookSettings.hpp"

#include "publishing/base/KVWPromptLayout.hpp"
#include "publishing/base/KVWTextFormat.hpp"
#include "publishing/facebook/FacebookValues.hpp"
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishhost/KVWPublishConstants.hpp"

#include "appkit/Application.hpp"
#include "appkit/Menu.hpp"
#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"
#include "fnd/Log.hpp"
#include "net/URLRequest.hpp"

namespace {

// Runs a settings or login request from its start to the answer. A settings request restores the
// stored session, loads the nib, matches the visibility pop-up to the stored setting and shows the
// settings panel or, without a session, the setup panel; a login request loads the service's page
// instead. The buttons finish through _answer, while _loggedIn, _displayUsername and the settings
// dictionary carry state between the steps. initFromPlugin must come first, because the session
// and the manager are reached through what it sets.
constexpr long kCustomTag = 99;
const fnd::String kPublishedKey("FacebookSetIsPublishedKey");

// A port is added only when the URL reports one: scheme https, host h and port 8443 give a text
// ending in "h:8443". A missing scheme or host counts as empty text.
fnd::String originOf(const fnd::URL& url)
{
    std::string origin = std::string(url.scheme().value_or(fnd::String()).utf8()) + "://"
        + std::string(url.host().value_or(fnd::String()).utf8());
    if (auto port = url.port())
        origin += ":" + std::to_string(*port);
    return fnd::String(origin);
}

} // namespace

fnd::String facebookVisibilityForTag(long tag)
{
    // Tag 1 needs no case of its own: it and unknown tags give the empty text, which
    // facebookTagForVisibility turns back into 1.
    switch (tag) {
    case 3: return "--friends--";
    case 5: return "--friends-of-friends--";
    case kCustomTag: return "--custom--";
    default: return fnd::String();
    }
}

long facebookTagForVisibility(const fnd::String& value)
{
    if (value == fnd::String("--friends--"))
        return 3;
    if (value == fnd::String("--friends-of-friends--"))
        return 5;
    if (value.isEmpty())
        return 1;
    // Unfamiliar text falls to 99 and not to 1, so a restriction this menu does not know is not
    // shown as the unrestricted choice.
    return kCustomTag;
}

void KVWFacebookSettings::initFromPlugin(KVWFacebookPlugin& plugin, KVWPluginManagerProtocol& manager)
{
    // A plain pointer, because retaining the owner from here would form a cycle that frees neither
    // object.
    _plugin = &plugin;
    _manager = fnd::Ref<KVWPluginManagerProtocol>::retain(&manager);
}

KVWFacebookSettings::~KVWFacebookSettings()
{
    // The nib's objects hold the controller unretained.
    if (_settingsAlbumName)
        _settingsAlbumName->setDelegate(nullptr);
    if (_loginWebView)
        _loginWebView->setPolicyDelegate(nullptr);
}

bool KVWFacebookSettings::_ensureNib()
{
    // The steps below must not run twice: the legal line's title is its own format and is
    // overwritten in place, and the login panel would grow by another 130.
    if (_nibLoaded)
        return true;
    if (!_loadNib("FacebookSettings"))
        return false;
    // Both titles are kept as unfilled formats, since the prompt is rebuilt from them with the
    // current album name.
    _savedCreateTitle = _localizedString("FacebookCreateSet");
    _savedUpdateTitle = _localizedString("FacebookUpdateSet");
    if (_settingsLegal)
        _settingsLegal->setTitle(kvwFormat(_settingsLegal->title(), { _localizedString("FacebookTermsOfUseLabel") }));
    if (_settingsAlbumName)
        _settingsAlbumName->setDelegate(this);
    if (_loginPanel) {
        fnd::Rect frame = _loginPanel->frame();
        frame.size.height += 130;
        _loginPanel->setFrame(frame, false);
    }
    return true;
}

void KVWFacebookSettings::_restoreSession()
{
    // Logged out is the starting point, so the early return and a rejected session both end there.
    // This runs before the nib is loaded and must not touch an outlet.
    _loggedIn = false;
    if (_plugin->serviceUsername().isEmpty())
        return;
    if (_plugin->validateCredentials()) {
        _loggedIn = true;
        _displayUsername = _plugin->displayName();
        updateSetting(fnd::Value(_plugin->serviceUsername()), fnd::String(KVWPublishServerUsernameKey));
        updateSetting(fnd::Value(_displayUsername), fnd::String(KVWPublishServerDisplayNameKey));
        return;
    }
    // A stored session the service rejects: the user logs in again, nothing is left failed.
    _plugin->setError(nullptr);
}

bool KVWFacebookSettings::beginSettingsInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
    const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin)
{
    if (!_plugin || !_manager)
        return false;
    _showingLogin = false;
    // An error left by an earlier request does not end this one.
    _plugin->setError(nullptr);
    if (!forceLogin)
        _restoreSession();
    else
        _loggedIn = false;
    if (!_ensureNib())
        return false;

    const fnd::String key(fbvalues::kProtectionSettingKey);
    fnd::Value visibility = localSettingForKey(key);
    // Storing the empty text makes the setting agree with the pop-up's tag 1 even if the user
    // never opens the menu. It is not the same as no setting: on album creation an absent value
    // sends no visibility, an empty one sends "everyone".
    if (!visibility.isString()) {
        visibility = fnd::Value(fnd::String());
        updateLocalSetting(visibility, key);
    }
    const long tag = facebookTagForVisibility(visibility.stringValue());
    // The custom item is added only when the stored value needs it, and the tag lookup prevents a
    // second one. It has to exist before the selection below, or tag 99 would have nothing to
    // select.
    if (tag == kCustomTag && _settingsGroupsMenu && !_settingsGroupsMenu->menu()->itemWithTag(kCustomTag)) {
        auto item = appkit::MenuItem::create(_localizedString("FacebookProtectionCustomized"), fnd::Selector("hitSettingsGroupsMenu:"), fnd::String());
        item->setTag(kCustomTag);
        item->setTarget(this);
        _settingsGroupsMenu->menu()->addItem(item);
    }
    if (_settingsGroupsMenu)
        _settingsGroupsMenu->selectItemWithTag(tag);

    _takeRequest(window, modalDelegate, didEndSelector, contextInfo, embedded);
    // An error set since the reset above ends the request with code 0. The result is still true,
    // because the request was accepted and has been answered.
    if (_plugin->error()) {
        _sheetDidEnd(0);
        return true;
    }
    _updateSettingsPrompt();
    if (_settingsOKButton)
        _settingsOKButton->setEnabled(!_displayUsername.isEmpty() || _loggedIn);
    if (!embedded) {
        // Without a session the setup panel is shown, but a nib lacking that panel falls back to
        // the settings panel. An embedded request skips this and needs no window.
        appkit::Panel* panel = _loggedIn || !_setupPanel ? _settingsPanel.get() : _setupPanel.get();
        if (!window || !panel)
            return false;
        _beginSheet(*panel);
    }
    return true;
}

bool KVWFacebookSettings::beginLoginInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
    const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool)
{
    _showingLogin = true;
    _takeRequest(window, modalDelegate, didEndSelector, contextInfo, embedded);
    if (!_ensureNib() || !_loginPanel || !_loginWebView)
        return false;
    // Set before the page starts loading, so that the first navigation already goes through the
    // policy methods below.
    _loginWebView->setPolicyDelegate(this);
    if (!embedded) {
        if (!window)
            return false;
        _beginSheet(*_loginPanel);
        if (_loginCloseButton)
            _loginCloseButton->setHidden(false);
        _setUpLoginView(*_loginWebView);
    }
    // Every login starts with a fresh token and skips the service's login cookie.
    _plugin->loginUsingWebView(_loginWebView->webView(), true);
    return true;
}

// Buttons.

void KVWFacebookSettings::hitSetupOK(fnd::Object* sender) { _answer(sender, Answer::Other, -1); }

void KVWFacebookSettings::hitSetupCancel(fnd::Object* sender) { _answer(sender, Answer::Cancel, 0); }

void KVWFacebookSettings::hitLoginClose(fnd::Object* sender)
{
    // Stored before the answer, because code -1 switches sheets and a settings request that
    // follows starts from the stored account.
    _storeSession();
    _answer(sender, Answer::Other, -1);
}

void KVWFacebookSettings::hitSettingsOK(fnd::Object* sender)
{
    // Giving up the first responder ends editing, so text still held by the field editor reaches
    // the album name field before the answer.
    if (_settingsPanel)
        _settingsPanel->makeFirstResponder(nullptr);
    _answer(sender, Answer::Ok, 1);
}

void KVWFacebookSettings::hitSettingsCancel(fnd::Object* sender) { _answer(sender, Answer::Cancel, 0); }

void KVWFacebookSettings::hitSettingsLogin(fnd::Object* sender)
{
    // For a published set this button logs out and ends the request as a cancel; otherwise it
    // switches to the login with -1.
    if (_isPublished()) {
        _logOut();
        hitSettingsCancel(sender);
        return;
    }
    _answer(sender, Answer::Other, -1);
}

void KVWFacebookSettings::hitSettingsGroupsMenu(fnd::Object* sender)
{
    // The sender is the pop-up or the custom menu item, which targets this controller directly.
    // With neither, or with nothing selected, tag 1 stores the empty visibility.
    long tag = 1;
    if (auto* popUp = dynamic_cast<appkit::PopUpButton*>(sender); popUp && popUp->selectedItem())
        tag = popUp->selectedItem()->tag();
    else if (auto* item = dynamic_cast<appkit::MenuItem*>(sender))
        tag = item->tag();
    updateLocalSetting(fnd::Value(facebookVisibilityForTag(tag)), fnd::String(fbvalues::kProtectionSettingKey));
}

void KVWFacebookSettings::hitSettingsLegal(fnd::Object*)
{
    if (auto url = fnd::URL::URLWithString(_localizedString("FacebookTermsOfUseLink")))
        _openOutside(url.get());
}

void KVWFacebookSettings::controlTextDidChange(appkit::Control& control)
{
    if (&control != _settingsAlbumName.get() || !_settingsOKButton)
        return;
    // While the user types, the current text is in the field editor and the field's own value can
    // lag behind, so the editor is read first. An empty title disables OK.
    auto* editor = _settingsAlbumName->currentEditor();
    _settingsOKButton->setEnabled(!(editor ? editor->string() : _settingsAlbumName->stringValue()).isEmpty());
}

// Sessions.

void KVWFacebookSettings::_storeSession()
{
    if (!_nibLoaded)
        return;
    auto session = _plugin->getSession();
    // storeSession takes only a whole session (key, secret and expiry) and saves both records.
    if (!session || !_plugin->storeSession(*session))
        fnd::log("KVWFacebookSettings: the login gave no session; nothing is stored");
}

void KVWFacebookSettings::_logOut()
{
    const fnd::String account = _plugin->serviceUsername();
    // The keychain record is found by a URL built from the account name, so without a name there
    // is no record to remove.
    if (!account.isEmpty())
        _manager->removeKeychainInformationForURL(_plugin->keychainURLForUsername(account));
    _loggedIn = false;
}

bool KVWFacebookSettings::_isPublished() const { return KVWSheetSettings::_isPublished(kPublishedKey); }

// The prompt.

void KVWFacebookSettings::_updateSettingsPrompt()
{
    const bool published = _isPublished();
    const fnd::String album = settingForKey(fnd::String(KVWPublishSetNameKey)).asString();
    if (_settingsTitle)
        _settingsTitle->setStringValue(kvwFormat(published ? _savedUpdateTitle : _savedCreateTitle, { album }));
    // Only an empty field is filled, so a title already typed survives a later refresh of the
    // prompt.
    if (_settingsAlbumName && _settingsAlbumName->stringValue().isEmpty())
        _settingsAlbumName->setStringValue(album);
    const fnd::String application = _manager->applicationID();
    if (_settingsMessage) {
        // Without a display name the "NoName" texts are used, which take the application as their
        // single argument.
        if (!_displayUsername.isEmpty())
            _settingsMessage->setStringValue(kvwFormat(_localizedString(published ? "FacebookUpdateSetLoggedIn" : "FacebookCreateSetLoggedIn"),
                { _displayUsername, application }));
        else
            _settingsMessage->setStringValue(kvwFormat(_localizedString(published ? "FacebookUpdateSetNoName" : "FacebookCreateSetNoName"), { application }));
    }
    // The title and message take the height they need; the panel follows, its top kept.
    if (_settingsPanel)
        kvwlayout::fitPrompt(*_settingsPanel, _settingsTitle.get(), _settingsMessage.get());
    // Runs after the fitting above, because the legal line copies the message's width.
    if (published && _settingsPanel) {
        if (_settingsLegal && _settingsMessage) {
            fnd::Rect legal = _settingsLegal->frame();
            legal.size.width = _settingsMessage->frame().size.width;
            _settingsLegal->setFrame(legal);
        }
        _layOutPublishedButtons(*_settingsPanel, _settingsLoginButton.get(), kvwFormat(_localizedString("FacebookLogOutButtonTitle"), { application }),
            _settingsOKButton.get(), _localizedString("FacebookChangeSettingsButton"), _settingsCancelButton.get(), { _settingsLegal.get() });
    }
}

// The login page's policy.

bool KVWFacebookSettings::_isWithinLoginOrigin(const fnd::URL* url) const
{
    // Refused before the comparison, so a page without https fails even if the configured origin
    // had the same scheme and host.
    if (!url || url->scheme().value_or(fnd::String()) != fnd::String("https"))
        return false;
    return originOf(*url) == _plugin->facebookSettings().webOrigin();
}

void KVWFacebookSettings::decidePolicyForNavigationAction(web::WebView&, const fnd::Dictionary&, const net::URLRequest& request,
    web::WebFrame&, web::WebPolicyDecisionListener& listener)
{
    // The frame is not looked at, so navigation inside a subframe is held to the same origin as
    // the page itself.
    if (_isWithinLoginOrigin(request.URL().get())) {
        listener.use();
        return;
    }
    listener.ignore();
    _openOutside(request.URL().get());
}

void KVWFacebookSettings::decidePolicyForNewWindowAction(web::WebView&, const fnd::Dictionary&, const net::URLRequest& request,
    const fnd::String&, web::WebPolicyDecisionListener& listener)
{
    listener.ignore();
    _openOutside(request.URL().get());
}
