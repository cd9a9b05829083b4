#pragma once
// KVWFacebookSettings: the Facebook plug-in's settings controller. Three
// panels of the "FacebookSettings" nib, as sheets on a host window or
// inside a host view (embedded): the setup panel inviting to log in, the
// login panel showing the service's login page in a WebHostView, and the
// settings panel (album title, account message, visibility, terms of use).
// Sheets switch with code -1 (login <-> settings or setup); 1 and 0 end the
// request at the host's delegate as (sheet, code, context).
// The login page may only move within the configured login origin over
// https; any other link or window it asks for opens in the user's browser
// (https only) and the page stays.
// Ownership: the plug-in owns the controller (one per request), which does
// not retain it; the host's delegate and embedding view are not retained.
// Threads: the main thread.

#include "publishing/base/KVWSettingsDictionary.hpp"

#include "publishhost/KVWPluginManagerProtocol.hpp"
#include "publishhost/KVWPublishServiceProtocol.hpp"

#include "appkit/Button.hpp"
#include "appkit/ClassPosing.hpp"
#include "appkit/Panel.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/TextField.hpp"
#include "appkit/WebHostView.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Selector.hpp"

class KVWFacebookPlugin;

/// The visibility values of the pop-up's tags (1, 3, 5, 99 "--custom--").
fnd::String facebookVisibilityForTag(long tag);
long facebookTagForVisibility(const fnd::String& value);

class KVWFacebookSettings final : public KVWPluginSettingsProtocol, public appkit::ControlDelegate, public web::WebPolicyDelegate {
    APPKIT_CLASS(KVWFacebookSettings, fnd::Object)

public:
    void initFromPlugin(KVWFacebookPlugin& plugin, KVWPluginManagerProtocol& manager);
    ~KVWFacebookSettings() override;
    /// Where the nib and texts come from: by default the bundle that loaded the class.
    void setResourceBundle(fnd::Ref<fnd::Bundle> bundle) { _bundle = std::move(bundle); }

    bool beginSettingsInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
        const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin);
    bool beginLoginInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
        const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin);

    // KVWPluginSettingsProtocol.
    fnd::Value localSettingForKey(const fnd::String& key) override { return _dictionary.localSettingForKey(key); }
    void updateLocalSetting(const fnd::Value& value, const fnd::String& key) override { _dictionary.updateLocalSetting(value, key); }
    fnd::Value settingForKey(const fnd::String& key) override { return _dictionary.settingForKey(key); }
    void updateSetting(const fnd::Value& value, const fnd::String& key) override { _dictionary.updateSetting(value, key); }
    void setSettings(const fnd::Ref<fnd::Dictionary>& settings) override { _dictionary.setSettings(settings); }
    fnd::Ref<fnd::Dictionary> settings() override { return _dictionary.settings(); }
    void endWithReturnCode(int64_t code) override;
    fnd::Ref<fnd::Object> advancedSettingsView() override { return nullptr; }
    fnd::Ref<fnd::Object> settingsPanel() override { return _settingsPanel; }

    bool isLoggedIn() const { return _loggedIn; }
    /// The sheet showing now (null when none).
    appkit::Window* currentSheet() const { return _sheet; }

    // Actions.
    void hitLoginClose(fnd::Object* sender);
    void hitSettingsOK(fnd::Object* sender);
    void hitSettingsCancel(fnd::Object* sender);
    void hitSettingsLogin(fnd::Object* sender);
    void hitSettingsGroupsMenu(fnd::Object* sender);
    void hitSettingsLegal(fnd::Object* sender);
    void hitSetupOK(fnd::Object* sender);
    void hitSetupCancel(fnd::Object* sender);
    void controlTextDidChange(appkit::Control& control) override;

    // The login page's policy.
    void decidePolicyForNavigationAction(web::WebView&, const fnd::Dictionary& action, const net::URLRequest& request, web::WebFrame&,
        web::WebPolicyDecisionListener& listener) override;
    void decidePolicyForNewWindowAction(web::WebView&, const fnd::Dictionary& action, const net::URLRequest& request,
        const fnd::String& frameName, web::WebPolicyDecisionListener& listener) override;

    // Outlets (the nib's keys are the names without the underscore).
    fnd::Ref<appkit::Panel> _loginPanel;
    fnd::Ref<appkit::WebHostView> _loginWebView;
    fnd::Ref<appkit::Button> _loginCloseButton;
    fnd::Ref<appkit::Panel> _settingsPanel;
    fnd::Ref<appkit::TextField> _settingsTitle, _settingsMessage;
    /// The terms-of-use line: a borderless button that opens the terms in the browser.
    fnd::Ref<appkit::Button> _settingsLegal;
    fnd::Ref<appkit::Button> _settingsOKButton, _settingsCancelButton, _settingsLoginButton;
    fnd::Ref<appkit::TextField> _settingsGroupsLabel;
    fnd::Ref<appkit::PopUpButton> _settingsGroupsMenu;
    fnd::Ref<appkit::TextField> _settingsAlbumName;
    fnd::Ref<appkit::Panel> _setupPanel;
    fnd::Ref<appkit::TextField> _setupTitle, _setupMessage;
    fnd::Ref<appkit::Button> _setupOKButton, _setupCancelButton;

    KVWFacebookSettings() : _dictionary(fnd::String("KVWPublishServiceFacebook")) { }

private:
    bool _ensureNib();
    void _restoreSession();
    void _updateSettingsPrompt();
    bool _isPublished() const;
    void _beginSheet(appkit::Panel& panel);
    void _settingsDidEnd(long returnCode);
    void _storeSession();
    void _logOut();
    bool _isWithinLoginOrigin(const fnd::URL* url) const;
    static void _openOutside(const fnd::URL* url);
    fnd::String _localizedString(std::string_view key) const;

    KVWFacebookPlugin* _plugin = nullptr;
    fnd::Ref<KVWPluginManagerProtocol> _manager;
    fnd::Ref<fnd::Bundle> _bundle;
    KVWSettingsDictionary _dictionary;
    std::vector<fnd::Value> _nibObjects;
    bool _nibLoaded = false;
    bool _showingLogin = false;
    bool _loggedIn = false;
    fnd::String _savedCreateTitle, _savedUpdateTitle, _displayUsername;
    KVWEmbeddedSettingsProtocol* _embedded = nullptr;
    appkit::Window* _window = nullptr;
    appkit::Window* _sheet = nullptr;
    fnd::Object* _modalDelegate = nullptr;
    fnd::Selector _didEndSelector;
    fnd::Value _contextInfo;
};
