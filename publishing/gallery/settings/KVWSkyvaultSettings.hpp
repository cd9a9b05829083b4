#pragma once
// KVWSkyvaultSettings: the gallery plug-in's settings controller. It shows
// the "SkyvaultSettings" nib's panel, as a sheet on a host window or inside
// a host view (embedded), in which one album's settings are edited: name,
// description, who may open the album (everyone, the owner, or one
// secondary user), listing, download size, captions, contributions and
// mobile uploads. The groups pop-up's first item opens the secondary users
// sheet, run by the same controller, which adds, renames, re-passwords and
// removes the account's secondary users and applies the changes on OK.
// The settings dictionary holds the protection user's name only; a
// secondary user's password lives in the keychain (the services' part).
// Ownership: the host owns the settings dictionary it hands in and gets a
// mutable copy back from settings(); the controller retains the manager,
// the services' owner and the nib's objects. The host's delegate and
// embedding view are not retained.
// Threads: the main thread; list answers arriving on other threads are
// handed to the main thread, waiting.

#include "publishing/gallery/settings/KVWSkyvaultSettingsServices.hpp"

#include "publishhost/KVWPluginManagerProtocol.hpp"
#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWPublishServiceProtocol.hpp"

#include "appkit/Button.hpp"
#include "appkit/ClassPosing.hpp"
#include "appkit/Menu.hpp"
#include "appkit/Panel.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/ProgressIndicator.hpp"
#include "appkit/TableView.hpp"
#include "appkit/TextField.hpp"
#include "appkit/View.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Selector.hpp"

#include <memory>
#include <mutex>

/// The local identifier of a secondary-user record ("username" and "password" are the host's keys).
inline constexpr std::string_view KVWUUID = "uuid";
/// The most secondary users an account may have.
inline constexpr long kKVWMaximumSecondaryUsers = 50;

/// The process's secondary-user list (sorted by user name) and whether one was received.
struct KVWSecondaryUsers {
    static fnd::Ref<fnd::Array> list();
    static void setList(fnd::Ref<fnd::Array> list);
    static bool retrieved();
    static void resetForTesting();
};

class KVWSkyvaultSettings final : public KVWPluginSettingsProtocol,
                                  public appkit::TableViewDataSource,
                                  public appkit::TableViewDelegate,
                                  public appkit::ControlDelegate,
                                  public appkit::MenuDelegate {
    APPKIT_CLASS(KVWSkyvaultSettings, fnd::Object)

public:
    /// initFromPlugin:withManager:. `owner` keeps the services alive (the plug-in), may be null.
    void initFromPlugin(fnd::Ref<fnd::Object> owner, KVWSkyvaultSettingsServices& services, KVWPluginManagerProtocol& manager);
    ~KVWSkyvaultSettings() override;

    /// Where the nib and texts come from: by default the bundle that loaded the class (the plug-in's).
    void setResourceBundle(fnd::Ref<fnd::Bundle> bundle) { _bundle = std::move(bundle); }
    fnd::Ref<fnd::Bundle> resourceBundle() const;

    /// Opens the settings; true when they are showing.
    bool beginSettingsInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
        const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin);
    /// Opens the secondary users sheet on `window`.
    bool beginGroupsInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
        const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin);

    // KVWPluginSettingsProtocol.
    fnd::Value localSettingForKey(const fnd::String& key) override;
    void updateLocalSetting(const fnd::Value& value, const fnd::String& key) override;
    fnd::Value settingForKey(const fnd::String& key) override;
    void updateSetting(const fnd::Value& value, const fnd::String& key) override;
    void setSettings(const fnd::Ref<fnd::Dictionary>& settings) override;
    fnd::Ref<fnd::Dictionary> settings() override;
    void endWithReturnCode(int64_t code) override;
    fnd::Ref<fnd::Object> advancedSettingsView() override;
    fnd::Ref<fnd::Object> settingsPanel() override;

    // Accessors.
    const fnd::String& displayUsername() const { return _displayUsername; }
    const fnd::String& serviceUsername() const { return _serviceUsername; }
    bool isShowingSettings() const { return _showingAdvanced == 1; }
    fnd::String urlString();
    fnd::String protectionUsername() const;
    fnd::String protectionPassword() const;
    void showSettings(bool show);

    // Settings panel actions.
    void hitSettingsOK(fnd::Object* sender);
    void hitSettingsCancel(fnd::Object* sender);
    void hitSettingsShowSettings(fnd::Object* sender);
    void hitSettingsGroupsMenu(fnd::Object* sender);
    void hitSettingsSizeMenu(fnd::Object* sender);
    void hitSettingsShowCaptions(fnd::Object* sender);
    void hitSettingsShowCaptionsMenu(fnd::Object* sender);
    void hitSettingsTitleCaptionMenu(fnd::Object* sender);
    void hitSettingsShowDownloadLink(fnd::Object* sender);
    void hitSettingsShowAlbum(fnd::Object* sender);
    void hitSettingsAllowContributions(fnd::Object* sender);
    void hitSettingsAllowMobile(fnd::Object* sender);
    void hitSettingsShowEmail(fnd::Object* sender);
    void hitSettingsOpenUrl(fnd::Object* sender);

    // Secondary users sheet actions.
    void hitGroupsAdd(fnd::Object* sender);
    void hitGroupsRemove(fnd::Object* sender);
    void hitGroupsOK(fnd::Object* sender);
    void hitGroupsCancel(fnd::Object* sender);

    // Table data source and delegate.
    long numberOfRowsInTableView(appkit::TableView&) override;
    fnd::Value objectValueForTableColumn(appkit::TableView&, appkit::TableColumn*, long row) override;
    void setObjectValue(appkit::TableView&, const fnd::Value&, appkit::TableColumn*, long row) override;
    bool shouldEditTableColumn(appkit::TableView&, appkit::TableColumn*, long row) override;
    void selectionDidChange(appkit::TableView&) override;
    // The album name field, and the cells' keystrokes.
    void controlTextDidChange(appkit::Control&) override;
    // The size pop-up shows long titles while open.
    void menuWillOpen(appkit::Menu&) override;
    void menuDidClose(appkit::Menu&) override;

    /// The secondary users' answer (any thread); handed to the main thread, waiting.
    void _retrievedUsers(fnd::Ref<fnd::Array> records, fnd::Ref<fnd::Error> error, bool forGroupsWindow);
    /// The text, or the manager's incrementTrailingCount of it until no listed user has it.
    fnd::String _uniqueGroupNameIfNeeded(const fnd::String& name);
    static size_t _findSecondaryUserIndexInMap(const fnd::Array* map, std::string_view key, const fnd::String& text);
    /// Whether every row of the sheet may be applied; OK and Add follow it.
    bool _groupsRowsAreValid() const;
    /// Whether the cell being edited, if any, holds a text its formatter takes whole.
    bool _groupsEditIsAcceptable() const;

    // Outlets (the nib's keys are the names without the underscore).
    fnd::Ref<appkit::Panel> _settingsPanel;
    fnd::Ref<appkit::TextField> _settingsTitle, _settingsMessage;
    fnd::Ref<appkit::Button> _settingsOKButton, _settingsCancelButton, _settingsAdvancedButton;
    fnd::Ref<appkit::TextField> _settingsPhotoSizeLabel;
    fnd::Ref<appkit::PopUpButton> _settingsPhotoSizeMenu;
    fnd::Ref<appkit::ProgressIndicator> _settingsGroupsSpinner;
    fnd::Ref<appkit::TextField> _settingsGroupsLabel;
    fnd::Ref<appkit::PopUpButton> _settingsGroupsMenu;
    fnd::Ref<appkit::MenuItem> _settingsGroupsDynamicMenuItem, _settingsGroupsDynamicSeparator;
    fnd::Ref<appkit::Button> _settingsShowCaptionsCheckbox;
    fnd::Ref<appkit::PopUpButton> _settingsShowCaptionsMenu, _settingsTitleCaptionMenu;
    fnd::Ref<appkit::TextField> _settingsAllowLabel, _settingsOptionsLabel, _settingsQualityLabel, _settingsAdvancedLabel;
    fnd::Ref<appkit::Button> _settingsShowDownloadLinkCheckbox, _settingsAllowContributionsCheckbox, _settingsAllowMobileCheckbox,
        _settingsShowEmailCheckbox;
    fnd::Ref<appkit::View> _settingsSettingsView;
    fnd::Ref<appkit::Button> _settingsShowAlbumCheckbox;
    fnd::Ref<appkit::TextField> _settingsAlbumNameLabel, _settingsAlbumName, _settingsAlbumDescription;
    fnd::Ref<appkit::Button> _settingsAlbumURL;
    fnd::Ref<appkit::TextField> _settingsEmailAddress;
    fnd::Ref<appkit::Panel> _groupsPanel;
    fnd::Ref<appkit::Button> _groupsOKButton, _groupsCancelButton;
    fnd::Ref<appkit::TableView> _groupsTable;
    fnd::Ref<appkit::Button> _groupsAddButton, _groupsRemoveButton;
    fnd::Ref<appkit::ProgressIndicator> _groupsProgressSpinner;
    fnd::Ref<appkit::TextField> _groupsProgressText, _groupsRestrictionsText;

    KVWSkyvaultSettings() = default;

private:
    bool _ensureNib();
    void _loadLocalSettings();
    void _setupGroupsMenuMainThread();
    void _usersRetrievedMainThread(const fnd::Ref<fnd::Array>& records);
    void _usersRetrievedForGroupsWindowMainThread(const fnd::Ref<fnd::Array>& records);
    void _updateRequestedPhotoSizes();
    void _updateSettingsPrompt();
    void _settingsDidEnd(long returnCode);
    void _groupsManagerDidEnd(long returnCode);
    void _applyGroupChanges();
    void _showPubSubError(const fnd::Error& error);
    void _updateGroupsButtons();
    void _resizePanelKeepingTop(double delta);
    void _listUsers(bool forGroupsWindow);
    fnd::String _localizedString(std::string_view key) const;
    fnd::Ref<fnd::Dictionary> _localSettings(bool create);
    int64_t _localInteger(std::string_view key, int64_t fallback);
    bool _localBool(std::string_view key, bool fallback);
    void _storeLocal(std::string_view key, const fnd::Value& value);
    long _selectedGroupsTag() const;

    fnd::Ref<fnd::Bundle> _bundle;
    fnd::Ref<fnd::Object> _owner;
    KVWSkyvaultSettingsServices* _services = nullptr;
    fnd::Ref<KVWPluginManagerProtocol> _manager;
    int _showingAdvanced = 0;
    fnd::Ref<fnd::Dictionary> _settingsDictionary;
    std::vector<fnd::Value> _nibObjects;
    long _previousGroupsTag = 1;
    long _editingPasswordRow = -1;
    fnd::String _savedTitle, _savedMessage;
    fnd::Ref<appkit::Menu> _savedGroupsMenu;
    long _savedGroupsDynamicMenuItemTag = 0, _savedGroupsDynamicSeparatorTag = 0;
    fnd::Ref<fnd::Array> _savedUsers;
    fnd::String _displayUsername, _serviceUsername;
    fnd::String _protectionUsername;
    KVWEmbeddedSettingsProtocol* _embedded = nullptr;
    appkit::Window* _window = nullptr;
    fnd::Object* _modalDelegate = nullptr;
    fnd::Selector _didEndSelector;
    fnd::Value _contextInfo;
    bool _nibLoaded = false;
    bool _sheetShowing = false;
    // Size items' short and long titles, by tag.
    std::vector<std::pair<long, std::pair<fnd::String, fnd::String>>> _sizeTitles;
};
