#pragma once
// KVWSheetSettings: what the social plug-ins' settings controllers share.
// The album settings dictionary; the texts and the nib of the bundle that
// loaded the controller's class (or the one set); the host's request (its
// window, its delegate with the did-end selector, the context, an embedding
// view); the sheet on the host window and its end: code -1 switches between
// the login sheet and the settings or setup sheet, kEndSilently ends a
// sheet to show another, any other code reaches the delegate as (sheet,
// code, context). With an embedding view no sheet begins and the buttons
// reach the view instead.
// Ownership: the manager is retained; the host's window, delegate and
// embedding view are not.
// Threads: the main thread.

#include "publishing/base/KVWSettingsDictionary.hpp"

#include "publishhost/KVWPluginManagerProtocol.hpp"
#include "publishhost/KVWPublishServiceProtocol.hpp"

#include "appkit/Button.hpp"
#include "appkit/Panel.hpp"
#include "appkit/WebHostView.hpp"
#include "appkit/Window.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Selector.hpp"
#include "fnd/URL.hpp"

#include <string_view>
#include <vector>

class KVWSheetSettings : public KVWPluginSettingsProtocol {
public:
    /// A sheet ended with this code ends quietly: another sheet follows.
    static constexpr long kEndSilently = -2;

    ~KVWSheetSettings() override;

    /// Where the nib and texts come from: by default the bundle that loaded the class.
    void setResourceBundle(fnd::Ref<fnd::Bundle> bundle) { _bundle = std::move(bundle); }

    virtual bool beginSettingsInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
        const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin) = 0;
    virtual bool beginLoginInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
        const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin) = 0;

    // KVWPluginSettingsProtocol.
    fnd::Value localSettingForKey(const fnd::String& key) override { return _dictionary.localSettingForKey(key); }
    void updateLocalSetting(const fnd::Value& value, const fnd::String& key) override { _dictionary.updateLocalSetting(value, key); }
    fnd::Value settingForKey(const fnd::String& key) override { return _dictionary.settingForKey(key); }
    void updateSetting(const fnd::Value& value, const fnd::String& key) override { _dictionary.updateSetting(value, key); }
    void setSettings(const fnd::Ref<fnd::Dictionary>& settings) override { _dictionary.setSettings(settings); }
    fnd::Ref<fnd::Dictionary> settings() override { return _dictionary.settings(); }
    /// Ends the sheet showing with `code`, or the request when none shows.
    void endWithReturnCode(int64_t code) override;
    fnd::Ref<fnd::Object> advancedSettingsView() override { return nullptr; }

    bool isLoggedIn() const { return _loggedIn; }
    /// The sheet showing now (null when none).
    appkit::Window* currentSheet() const { return _sheet; }

protected:
    explicit KVWSheetSettings(fnd::String serviceKey) : _dictionary(std::move(serviceKey)) { }

    /// A text of the resource bundle; the key itself when it has none.
    fnd::String _localizedString(std::string_view key) const;
    /// Loads the nib `name` (after the manager's resource prefix) with this
    /// controller as its owner, once; a nib that does not load is logged and
    /// answers false.
    bool _loadNib(std::string_view name);
    /// Keeps the host's request for the sheets that follow.
    void _takeRequest(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
        const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded);
    /// Begins `panel` as a sheet on the request's window.
    void _beginSheet(appkit::Panel& panel);
    /// The end of a sheet, or of a request that showed none (see above).
    void _sheetDidEnd(long returnCode);

    /// What a button answers: the embedding view's ok:, cancel: or other:, or else the sheet ends with `code`.
    enum class Answer { Ok, Cancel, Other };
    void _answer(fnd::Object* sender, Answer answer, long code);
    /// Opens an https URL in the user's browser; any other is dropped. The
    /// URL is never logged: it may carry a token.
    static void _openOutside(const fnd::URL* url);
    bool _isPublished(const fnd::String& publishedKey) const { return _dictionary.localBool(publishedKey, false); }
    /// A published album's buttons: the log-in button titled `loginTitle` and
    /// the OK button `okTitle`, each sized to fit plus 10 points (OK keeping
    /// its right edge, Cancel moved left by OK's growth); `widthFollowers`
    /// then resize with the panel's width and the panel is made 100 points
    /// wider (origin kept, not redisplayed), once.
    void _layOutPublishedButtons(appkit::Panel& panel, appkit::Button* login, const fnd::String& loginTitle, appkit::Button* ok,
        const fnd::String& okTitle, appkit::Button* cancel, const std::vector<appkit::View*>& widthFollowers);
    /// The login page's view: no back-forward list, a main frame that does not scroll.
    static void _setUpLoginView(appkit::WebHostView& view);

    fnd::Ref<KVWPluginManagerProtocol> _manager;
    KVWSettingsDictionary _dictionary;
    bool _nibLoaded = false;
    bool _showingLogin = false;
    bool _loggedIn = false;
    KVWEmbeddedSettingsProtocol* _embedded = nullptr;
    appkit::Window* _window = nullptr;
    appkit::Window* _sheet = nullptr;
    fnd::Object* _modalDelegate = nullptr;
    fnd::Selector _didEndSelector;
    fnd::Value _contextInfo;
    bool _panelWidened = false;

private:
    fnd::Ref<fnd::Bundle> _resourceBundle() const;

    fnd::Ref<fnd::Bundle> _bundle;
    std::vector<fnd::Value> _nibObjects;
};
