// The Facebook settings controller: the requests, the session restored or
// stored, the sheets and their switching, the buttons, the prompt, and the
// login page's policy.
#include "publishing/facebook/settings/KVWFacebookSettings.hpp"

#include "publishing/base/KVWTextFormat.hpp"
#include "publishing/facebook/FacebookValues.hpp"
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishhost/KVWPublishConstants.hpp"

#include "appkit/Application.hpp"
#include "appkit/Menu.hpp"
#include "appkit/Nib.hpp"
#include "appkit/ResourceBundle.hpp"
#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"
#include "appkit/Workspace.hpp"
#include "fnd/Log.hpp"
#include "net/URLRequest.hpp"

namespace {

constexpr long kCustomTag = 99;
const fnd::String kPublishedKey("FacebookSetIsPublishedKey");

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
    return kCustomTag;
}

void KVWFacebookSettings::initFromPlugin(KVWFacebookPlugin& plugin, KVWPluginManagerProtocol& manager)
{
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

fnd::String KVWFacebookSettings::_localizedString(std::string_view key) const
{
    auto bundle = _bundle ? _bundle : fnd::Bundle::bundleForClass(staticClass());
    return bundle ? bundle->localizedStringForKey(fnd::String(key), fnd::String(key), fnd::String()) : fnd::String(key);
}

bool KVWFacebookSettings::_ensureNib()
{
    if (_nibLoaded)
        return true;
    fnd::String name("FacebookSettings");
    if (auto prefix = _manager->applicationResourcePrefix(); prefix && !prefix->isEmpty())
        name = *prefix + name;
    auto bundle = appkit::ResourceBundle::forBundle(_bundle ? _bundle : fnd::Bundle::bundleForClass(staticClass()));
    fnd::Ref<fnd::Error> error;
    auto nib = appkit::Nib::nibNamed(name, bundle.get(), &error);
    if (!nib || !nib->instantiateWithOwner(this, &_nibObjects, &error)) {
        fnd::logText("KVWFacebookSettings: the interface \"" + std::string(name.utf8()) + "\" did not load: "
            + (error ? std::string(error->localizedDescription().utf8()) : std::string("not found")));
        return false;
    }
    _nibLoaded = true;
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
    if (!visibility.isString()) {
        visibility = fnd::Value(fnd::String());
        updateLocalSetting(visibility, key);
    }
    const long tag = facebookTagForVisibility(visibility.stringValue());
    if (tag == kCustomTag && _settingsGroupsMenu && !_settingsGroupsMenu->menu()->itemWithTag(kCustomTag)) {
        auto item = appkit::MenuItem::create(_localizedString("FacebookProtectionCustomized"), fnd::Selector("hitSettingsGroupsMenu:"), fnd::String());
        item->setTag(kCustomTag);
        item->setTarget(this);
        _settingsGroupsMenu->menu()->addItem(item);
    }
    if (_settingsGroupsMenu)
        _settingsGroupsMenu->selectItemWithTag(tag);

    _window = window;
    _modalDelegate = modalDelegate;
    _didEndSelector = didEndSelector;
    _contextInfo = contextInfo;
    _embedded = embedded;
    if (_plugin->error()) {
        _settingsDidEnd(0);
        return true;
    }
    _updateSettingsPrompt();
    if (_settingsOKButton)
        _settingsOKButton->setEnabled(!_displayUsername.isEmpty() || _loggedIn);
    if (!embedded) {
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
    _window = window;
    _modalDelegate = modalDelegate;
    _didEndSelector = didEndSelector;
    _contextInfo = contextInfo;
    _embedded = embedded;
    if (!_ensureNib() || !_loginPanel || !_loginWebView)
        return false;
    _loginWebView->setPolicyDelegate(this);
    if (!embedded) {
        if (!window)
            return false;
        _beginSheet(*_loginPanel);
        if (_loginCloseButton)
            _loginCloseButton->setHidden(false);
    }
    // Every login starts with a fresh token and skips the service's login cookie.
    _plugin->loginUsingWebView(_loginWebView->webView(), true);
    return true;
}

void KVWFacebookSettings::_beginSheet(appkit::Panel& panel)
{
    fnd::Ref<KVWFacebookSettings> self = fnd::Ref<KVWFacebookSettings>::retain(this);
    if (appkit::Application::sharedApplication().beginSheet(panel, *_window, [self](appkit::Window&, long code) { self->_settingsDidEnd(code); }))
        _sheet = &panel;
}

void KVWFacebookSettings::_settingsDidEnd(long returnCode)
{
    appkit::Window* sheet = _sheet;
    _sheet = nullptr;
    if (sheet)
        sheet->orderOut(nullptr);
    if (returnCode == -1) {
        if (_showingLogin)
            beginSettingsInWindow(_window, _modalDelegate, _didEndSelector, _contextInfo, _embedded, false);
        else
            beginLoginInWindow(_window, _modalDelegate, _didEndSelector, _contextInfo, _embedded, true);
        return;
    }
    if (_modalDelegate && _didEndSelector)
        _modalDelegate->perform(_didEndSelector,
            std::vector<fnd::Value> { sheet ? fnd::Value(fnd::Ref<fnd::Object>::retain(sheet)) : fnd::Value(), fnd::Value(int64_t(returnCode)), _contextInfo });
}

void KVWFacebookSettings::endWithReturnCode(int64_t code)
{
    if (_sheet)
        appkit::Application::sharedApplication().endSheet(*_sheet, long(code));
    else
        _settingsDidEnd(long(code));
}

// Buttons.

void KVWFacebookSettings::hitSetupOK(fnd::Object* sender)
{
    if (_embedded)
        _embedded->other(sender);
    else
        endWithReturnCode(-1);
}

void KVWFacebookSettings::hitSetupCancel(fnd::Object* sender)
{
    if (_embedded)
        _embedded->cancel(sender);
    else
        endWithReturnCode(0);
}

void KVWFacebookSettings::hitLoginClose(fnd::Object* sender)
{
    _storeSession();
    if (_embedded)
        _embedded->other(sender);
    else
        endWithReturnCode(-1);
}

void KVWFacebookSettings::hitSettingsOK(fnd::Object* sender)
{
    if (_settingsPanel)
        _settingsPanel->makeFirstResponder(nullptr);
    if (_embedded)
        _embedded->ok(sender);
    else
        endWithReturnCode(1);
}

void KVWFacebookSettings::hitSettingsCancel(fnd::Object* sender)
{
    if (_embedded)
        _embedded->cancel(sender);
    else
        endWithReturnCode(0);
}

void KVWFacebookSettings::hitSettingsLogin(fnd::Object* sender)
{
    if (_isPublished()) {
        _logOut();
        hitSettingsCancel(sender);
        return;
    }
    if (_embedded)
        _embedded->other(sender);
    else
        endWithReturnCode(-1);
}

void KVWFacebookSettings::hitSettingsGroupsMenu(fnd::Object* sender)
{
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
    if (!account.isEmpty())
        _manager->removeKeychainInformationForURL(_plugin->keychainURLForUsername(account));
    _loggedIn = false;
}

bool KVWFacebookSettings::_isPublished() const { return _dictionary.localBool(kPublishedKey, false); }

// The prompt.

void KVWFacebookSettings::_updateSettingsPrompt()
{
    const bool published = _isPublished();
    const fnd::String album = settingForKey(fnd::String(KVWPublishSetNameKey)).asString();
    if (_settingsTitle)
        _settingsTitle->setStringValue(kvwFormat(published ? _savedUpdateTitle : _savedCreateTitle, { album }));
    if (_settingsAlbumName && _settingsAlbumName->stringValue().isEmpty())
        _settingsAlbumName->setStringValue(album);
    const fnd::String application = _manager->applicationID();
    if (_settingsMessage) {
        if (!_displayUsername.isEmpty())
            _settingsMessage->setStringValue(kvwFormat(_localizedString(published ? "FacebookUpdateSetLoggedIn" : "FacebookCreateSetLoggedIn"),
                { _displayUsername, application }));
        else
            _settingsMessage->setStringValue(kvwFormat(_localizedString(published ? "FacebookUpdateSetNoName" : "FacebookCreateSetNoName"), { application }));
    }
    if (published) {
        if (_settingsLoginButton)
            _settingsLoginButton->setTitle(kvwFormat(_localizedString("FacebookLogOutButtonTitle"), { application }));
        if (_settingsOKButton)
            _settingsOKButton->setTitle(_localizedString("FacebookChangeSettingsButton"));
    }
}

// The login page's policy.

bool KVWFacebookSettings::_isWithinLoginOrigin(const fnd::URL* url) const
{
    if (!url || url->scheme().value_or(fnd::String()) != fnd::String("https"))
        return false;
    return originOf(*url) == _plugin->facebookSettings().webOrigin();
}

void KVWFacebookSettings::_openOutside(const fnd::URL* url)
{
    // Only https leaves for the browser; the URL is never logged (it may carry a token).
    if (url && appkit::Workspace::isOpenableURL(*url))
        appkit::Workspace::sharedWorkspace().openURL(*url);
}

void KVWFacebookSettings::decidePolicyForNavigationAction(web::WebView&, const fnd::Dictionary&, const net::URLRequest& request,
    web::WebFrame&, web::WebPolicyDecisionListener& listener)
{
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
