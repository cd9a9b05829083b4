#pragma once
// KVWFlickrSettings: the Flickr plug-in's settings controller. Three panels
// of the "FlickrSettings" nib as sheets on a host window (or the settings
// panel inside a host view): the setup panel inviting to sign in, or
// explaining that the account may create no more sets; the login panel with
// the authorization page in a WebHostView; the settings panel (title,
// account message, upload size, visibility, log in or out). Signing in
// happens in the user's browser: the authorization page goes to
// Workspace::openURL and the controller finishes the login (getSession)
// when the application becomes active again.
// Sheets switch with code -1; 1 and 0 end the request at the host's
// delegate as (sheet, code, context).
// Ownership: the plug-in owns the controller (one per request), which does
// not retain it; the host's delegate and embedding view are not retained.
// Threads: the main thread.

#include "publishing/base/KVWSheetSettings.hpp"

#include "publishhost/KVWPluginManagerProtocol.hpp"
#include "publishhost/KVWPublishServiceProtocol.hpp"

#include "appkit/Button.hpp"
#include "appkit/ClassPosing.hpp"
#include "appkit/Menu.hpp"
#include "appkit/Panel.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/TextField.hpp"
#include "appkit/WebHostView.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/Selector.hpp"

class KVWFlickrPlugin;

/// The visibility values of the pop-up's tags 1 to 5; any other tag: "--private--".
fnd::String flickrVisibilityForTag(long tag);
/// The tag showing a stored visibility (1 for the empty text and for values not in the table).
long flickrTagForVisibility(const fnd::String& value);
/// The rendition codes a size tag requests: 1 -> 36, 4 -> 20, others 4.
uint64_t flickrRequestedSizesForTag(int64_t tag);

class KVWFlickrSettings final : public KVWSheetSettings,
                                public appkit::ControlDelegate,
                                public appkit::MenuDelegate,
                                public web::WebPolicyDelegate {
    APPKIT_CLASS(KVWFlickrSettings, fnd::Object)

public:
    void initFromPlugin(KVWFlickrPlugin& plugin, KVWPluginManagerProtocol& manager);
    ~KVWFlickrSettings() override;

    bool beginSettingsInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
        const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin) override;
    bool beginLoginInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
        const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin) override;

    fnd::Ref<fnd::Object> settingsPanel() override { return _settingsPanel; }
    bool isWaitingForActivation() const { return _waitingForActivation; }

    // Actions.
    void hitLoginClose(fnd::Object* sender);
    void hitSettingsOK(fnd::Object* sender);
    void hitSettingsCancel(fnd::Object* sender);
    void hitSettingsLogin(fnd::Object* sender);
    void hitSettingsSizeMenu(fnd::Object* sender);
    void hitSettingsGroupsMenu(fnd::Object* sender);
    void hitSetupOK(fnd::Object* sender);
    void hitSetupCancel(fnd::Object* sender);
    void controlTextDidChange(appkit::Control& control) override;
    // The size menu shows long titles while open.
    void menuWillOpen(appkit::Menu& menu) override;
    void menuDidClose(appkit::Menu& menu) override;
    void decidePolicyForNewWindowAction(web::WebView&, const fnd::Dictionary& action, const net::URLRequest& request,
        const fnd::String& frameName, web::WebPolicyDecisionListener& listener) override;

    // Outlets.
    fnd::Ref<appkit::Panel> _loginPanel;
    fnd::Ref<appkit::WebHostView> _loginWebView;
    fnd::Ref<appkit::Button> _loginCloseButton;
    fnd::Ref<appkit::Panel> _settingsPanel;
    fnd::Ref<appkit::TextField> _settingsTitle, _settingsMessage;
    fnd::Ref<appkit::Button> _settingsOKButton, _settingsCancelButton, _settingsLoginButton;
    fnd::Ref<appkit::TextField> _settingsSizeLabel;
    fnd::Ref<appkit::PopUpButton> _settingsSizeMenu;
    fnd::Ref<appkit::TextField> _settingsGroupsLabel;
    fnd::Ref<appkit::PopUpButton> _settingsGroupsMenu;
    fnd::Ref<appkit::TextField> _settingsAlbumName;
    fnd::Ref<appkit::Panel> _setupPanel;
    fnd::Ref<appkit::TextField> _setupTitle, _setupMessage;
    fnd::Ref<appkit::Button> _setupOKButton, _setupCancelButton;

    KVWFlickrSettings() : KVWSheetSettings(fnd::String("KVWPublishServiceFlickr")) { }

private:
    bool _ensureNib();
    void _restoreToken();
    void _adoptLoginInfo(const fnd::Dictionary& info);
    void _updateSettingsPrompt();
    void _updateRequestedPhotoSizes();
    bool _isPublished() const;
    bool _wantsSetup() const;
    void _signInWithBrowser();

    KVWFlickrPlugin* _plugin = nullptr;
    fnd::String _savedCreateTitle, _savedUpdateTitle;
    fnd::String _savedSetupTitle, _savedSetupMessage, _savedSetupButtonTitle;
    fnd::Rect _savedSetupOKButtonFrame {}, _savedSetupCancelButtonFrame {}; // zero until saved
    fnd::String _displayUsername;
    std::vector<std::pair<long, std::pair<fnd::String, fnd::String>>> _sizeTitles;
    fnd::ObserverToken _activation;
    bool _waitingForActivation = false;
};
