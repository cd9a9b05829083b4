// The settings panel: opening, the local settings with their defaults, the
// controls' actions, the groups pop-up, the requested sizes, the prompt,
// the advanced part, ending and errors.
#include "publishing/gallery/settings/KVWSkyvaultSettings.hpp"

#include "publishing/gallery/common/KVWNimbrelConstants.hpp"

#include "publishing/base/KVWPromptLayout.hpp"
#include "publishing/base/KVWTextFormat.hpp"

#include "publishhost/KVWPublishConstants.hpp"

#include "appkit/Alert.hpp"
#include "appkit/TextView.hpp"
#include "appkit/Application.hpp"
#include "appkit/Nib.hpp"
#include "appkit/ResourceBundle.hpp"
#include "appkit/Window.hpp"
#include "appkit/Workspace.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"
#include "fnd/URL.hpp"
#include "fnd/UserDefaults.hpp"

#include <cmath>

namespace {

constexpr std::string_view kWDPhotoAlbumRemoteURL = "WDPhotoAlbumRemoteURL";
// Tags of the fixed entries in the groups pop-up. Entries for secondary users get tags counted up
// from the tag of the placeholder item, see _setupGroupsMenuMainThread().
constexpr long kGroupsEditTag = 0, kGroupsEveryoneTag = 1, kGroupsOwnerTag = 2;

std::mutex& usersMutex()
{
    static std::mutex m;
    return m;
}
// The list and its flag are shared by all settings panels of the process, and both are accessed
// under usersMutex().
fnd::Ref<fnd::Array>& usersList()
{
    static fnd::Ref<fnd::Array> list;
    return list;
}
// Tells "not asked yet" from "asked, and there are none", which a null or empty list alone could
// not.
bool& usersRetrieved()
{
    static bool retrieved = false;
    return retrieved;
}

/// A field's text, the edited one while the user types in it.
fnd::String textOf(const appkit::TextField& field)
{
    // While a field is being edited its new text lives in the editor, and stringValue() may still
    // give the text from before the edit.
    return field.currentEditor() ? field.currentEditor()->string() : field.stringValue();
}

} // namespace

fnd::Ref<fnd::Array> KVWSecondaryUsers::list()
{
    // The lock protects the reference, not the array's contents. An updated list is therefore put
    // in place as a whole new array by setList(), rather than by changing the one that callers may
    // hold.
    std::lock_guard<std::mutex> lock(usersMutex());
    return usersList();
}

void KVWSecondaryUsers::setList(fnd::Ref<fnd::Array> list)
{
    std::lock_guard<std::mutex> lock(usersMutex());
    usersList() = std::move(list);
    // Set even for a null list: from here on the panels treat the users as known and build the
    // pop-up without waiting.
    usersRetrieved() = true;
}

bool KVWSecondaryUsers::retrieved()
{
    std::lock_guard<std::mutex> lock(usersMutex());
    return usersRetrieved();
}

void KVWSecondaryUsers::resetForTesting()
{
    std::lock_guard<std::mutex> lock(usersMutex());
    usersList() = nullptr;
    usersRetrieved() = false;
}

void KVWSkyvaultSettings::initFromPlugin(fnd::Ref<fnd::Object> owner, KVWSkyvaultSettingsServices& services, KVWPluginManagerProtocol& manager)
{
    // The owner and the manager are retained, while the services are kept by address and have to
    // outlive their use here. beginSettingsInWindow() refuses to open until both services and
    // manager are set.
    _owner = std::move(owner);
    _services = &services;
    _manager = fnd::Ref<KVWPluginManagerProtocol>::retain(&manager);
}

KVWSkyvaultSettings::~KVWSkyvaultSettings()
{
    // The nib's controls hold the controller unretained.
    if (_groupsTable) {
        _groupsTable->setDataSource(nullptr);
        _groupsTable->setTableDelegate(nullptr);
    }
    if (_settingsAlbumName)
        _settingsAlbumName->setDelegate(nullptr);
    if (_settingsPhotoSizeMenu && _settingsPhotoSizeMenu->menu())
        _settingsPhotoSizeMenu->menu()->setDelegate(nullptr);
}

fnd::Ref<fnd::Bundle> KVWSkyvaultSettings::resourceBundle() const
{
    // A bundle set on the object takes precedence over the one the class comes from.
    return _bundle ? _bundle : fnd::Bundle::bundleForClass(staticClass());
}

fnd::String KVWSkyvaultSettings::_localizedString(std::string_view key) const
{
    auto bundle = resourceBundle();
    fnd::String text = bundle ? bundle->localizedStringForKey(fnd::String(key), fnd::String(" "), fnd::String()) : fnd::String();
    // A missing key yields a single space, never an empty text or the raw key, so a gap in the
    // translations does not show an internal name to the user.
    return text.isEmpty() || text == fnd::String(key) ? fnd::String(" ") : text;
}

// Settings dictionaries.

void KVWSkyvaultSettings::setSettings(const fnd::Ref<fnd::Dictionary>& settings)
{
    // Handing back the dictionary that settings() returned is a no-op; copying it would cut the
    // tie between that caller's reference and this object.
    if (settings && settings == _settingsDictionary)
        return;
    // Other dictionaries are copied, so edits in the panel do not reach the caller's object. Null
    // starts an empty set of settings.
    _settingsDictionary = settings ? fnd::dynamicRefCast<fnd::Dictionary>(settings->mutableCopy()) : fnd::Dictionary::createMutable();
}

fnd::Ref<fnd::Dictionary> KVWSkyvaultSettings::settings()
{
    // Pulls the name and comments out of their fields first, including text still being typed, so
    // the result matches what the user sees. It returns the live dictionary, not a snapshot: later
    // changes in the panel show up in it.
    if (!_settingsDictionary)
        _settingsDictionary = fnd::Dictionary::createMutable();
    if (_settingsAlbumName)
        updateSetting(fnd::Value(textOf(*_settingsAlbumName)), fnd::String(KVWPublishSetNameKey));
    if (_settingsAlbumDescription)
        updateSetting(fnd::Value(textOf(*_settingsAlbumDescription)), fnd::String(KVWPublishSetCommentsKey));
    return _settingsDictionary;
}

fnd::Value KVWSkyvaultSettings::settingForKey(const fnd::String& key)
{
    return _settingsDictionary ? _settingsDictionary->objectForKey(key) : fnd::Value();
}

void KVWSkyvaultSettings::updateSetting(const fnd::Value& value, const fnd::String& key)
{
    if (!_settingsDictionary)
        _settingsDictionary = fnd::Dictionary::createMutable();
    // A nil value means "remove the key", so readers fall back to their default afterwards.
    if (value.isNil())
        _settingsDictionary->removeObjectForKey(key);
    else
        _settingsDictionary->setObject(value, key);
    // The album name is part of the prompt's title, so a new name redraws the prompt, but not
    // before the interface exists.
    if (key == fnd::String(KVWPublishSetNameKey) && _nibLoaded)
        _updateSettingsPrompt();
}

fnd::Ref<fnd::Dictionary> KVWSkyvaultSettings::_localSettings(bool create)
{
    if (!_settingsDictionary)
        _settingsDictionary = fnd::Dictionary::createMutable();
    // The panel's own options sit in a nested dictionary under the service's key, apart from the
    // general publishing keys on the top level.
    const fnd::String key = _services ? _services->serviceKey() : fnd::String();
    auto local = _settingsDictionary->objectForKey(key).asDictionary();
    if (local && local->isMutable())
        return local;
    // A stored entry of another type, or an immutable one, is replaced by a mutable copy.
    if (!local && !create)
        return nullptr;
    // The copy is stored back at once, since callers write straight into the returned dictionary
    // and their changes would otherwise be lost. This can happen with create false too, when an
    // immutable entry is found; false only prevents making one where there is none.
    auto copy = local ? fnd::dynamicRefCast<fnd::Dictionary>(local->mutableCopy()) : fnd::Dictionary::createMutable();
    _settingsDictionary->setObject(fnd::Value(copy), key);
    return copy;
}

fnd::Value KVWSkyvaultSettings::localSettingForKey(const fnd::String& key)
{
    auto local = _localSettings(false);
    return local ? local->objectForKey(key) : fnd::Value();
}

void KVWSkyvaultSettings::updateLocalSetting(const fnd::Value& value, const fnd::String& key)
{
    auto local = _localSettings(true);
    if (value.isNil())
        local->removeObjectForKey(key);
    else
        local->setObject(value, key);
    // The protection user is mirrored in a member that the pop-up is built from. A change made
    // through this method rebuilds the menu, provided the users are known and the interface is
    // loaded.
    if (key == fnd::String(SkyvaultSettingProtectionUsernameKey)) {
        _protectionUsername = value.asString();
        if (KVWSecondaryUsers::retrieved() && _nibLoaded)
            _setupGroupsMenuMainThread();
    }
}

void KVWSkyvaultSettings::_storeLocal(std::string_view key, const fnd::Value& value) { updateLocalSetting(value, fnd::String(key)); }

int64_t KVWSkyvaultSettings::_localInteger(std::string_view key, int64_t fallback)
{
    fnd::Value v = localSettingForKey(fnd::String(key));
    // Reading also repairs: a missing value or one of another type is replaced by the fallback in
    // the stored settings, so the album records the default it was shown with. With nothing
    // stored, asking for the photo size with fallback 4 returns 4 and leaves 4 in the dictionary.
    if (v.isNumber())
        return v.integerValue();
    _storeLocal(key, fnd::Value(fallback));
    return fallback;
}

bool KVWSkyvaultSettings::_localBool(std::string_view key, bool fallback)
{
    fnd::Value v = localSettingForKey(fnd::String(key));
    // Numbers are accepted as well, so a flag stored as 0 or 1 keeps its meaning instead of being
    // overwritten by the fallback.
    if (v.isBool() || v.isNumber())
        return v.boolValue();
    _storeLocal(key, fnd::Value(fallback));
    return fallback;
}

fnd::String KVWSkyvaultSettings::urlString() { return settingForKey(fnd::String(kWDPhotoAlbumRemoteURL)).asString(); }

fnd::Ref<fnd::Object> KVWSkyvaultSettings::settingsPanel() { return _settingsPanel; }
fnd::Ref<fnd::Object> KVWSkyvaultSettings::advancedSettingsView() { return _settingsSettingsView; }

// Opening.

bool KVWSkyvaultSettings::beginSettingsInWindow(appkit::Window* window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
    const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool)
{
    // Opening goes through fixed stages: credentials, reachability, interface, stored settings,
    // then the sheet. False means the panel was not opened; depending on the stage and on
    // embedding, the user may or may not have been told why.
    if (!_services || !_manager)
        return false;
    if (!_services->validateCredentials()) {
        auto error = _services->error();
        if (!error)
            return false;
        if (error->code() == 110) {
            // No account: the account prompt tells the user how to get one or sign in.
            _services->showAccountPrompt();
            return false;
        }
        // The error is rebuilt for display: the original description stays the headline, and the
        // manager's text for this error and address becomes the explanation. The rebuilt error
        // also replaces the one held by the services, so a later look at error() gives what the
        // user saw.
        auto info = fnd::Dictionary::createMutable();
        info->setObject(fnd::Value(_manager->errorDisplayStringForError(*error, _services->baseURL())),
            fnd::String(fnd::NSLocalizedFailureReasonErrorKey));
        info->setObject(fnd::Value(error->localizedDescription()), fnd::String(fnd::NSLocalizedDescriptionKey));
        auto shown = fnd::Error::create(error->domain(), error->code(), info);
        _services->setError(shown);
        _showPubSubError(*shown);
        return false;
    }
    _displayUsername = _services->displayName();
    _serviceUsername = _services->username();
    // A missing user name or password ends the opening without an alert.
    if (_serviceUsername.isEmpty() || !_services->hasPassword())
        return false;
    // Both names go into the settings before the reachability test, so they are recorded even when
    // that test fails.
    updateSetting(fnd::Value(_serviceUsername), fnd::String(KVWPublishServerUsernameKey));
    updateSetting(fnd::Value(_displayUsername), fnd::String(KVWPublishServerDisplayNameKey));

    fnd::Ref<fnd::Error> reachability;
    if (!_services->canTalkToNimbrel(&reachability)) {
        auto info = fnd::Dictionary::createMutable();
        // The recovery suggestion is moved into the failure reason, because that is the field
        // _showPubSubError() puts in the alert's smaller text.
        if (reachability) {
            info->setObject(fnd::Value(reachability->localizedDescription()), fnd::String(fnd::NSLocalizedDescriptionKey));
            info->setObject(fnd::Value(reachability->localizedRecoverySuggestion()), fnd::String(fnd::NSLocalizedFailureReasonErrorKey));
        }
        auto shown = fnd::Error::create(reachability ? reachability->domain() : fnd::String("Nimbrel"), reachability ? reachability->code() : 120, info);
        // An embedding host gets just the false result and no alert.
        if (!embedded)
            _showPubSubError(*shown);
        return false;
    }

    if (!_ensureNib())
        return false;
    // The pop-up stays disabled, with the spinner running, until _setupGroupsMenuMainThread() has
    // filled it. This has to come before _loadLocalSettings(), which enables it again at once when
    // a list from an earlier opening is known.
    _settingsGroupsMenu->setEnabled(false);
    if (_settingsGroupsSpinner)
        _settingsGroupsSpinner->startAnimation();
    _listUsers(false);

    _loadLocalSettings();

    // Remembered for the end of the panel and for the groups window, which is opened with the same
    // delegate, selector and context.
    _window = window;
    _modalDelegate = modalDelegate;
    _didEndSelector = didEndSelector;
    _contextInfo = contextInfo;
    _embedded = embedded;
    _updateSettingsPrompt();
    // Checked after _loadLocalSettings(), which fills an empty name field from the stored album
    // name. Later edits are followed by controlTextDidChange().
    _settingsOKButton->setEnabled(!_serviceUsername.isEmpty() && !_settingsAlbumName->stringValue().isEmpty());
    if (!embedded) {
        if (!window)
            return false;
        // The completion handler owns a reference, so the controller outlives its caller for as
        // long as the sheet is up.
        fnd::Ref<KVWSkyvaultSettings> self = fnd::Ref<KVWSkyvaultSettings>::retain(this);
        if (!appkit::Application::sharedApplication().beginSheet(*_settingsPanel, *window,
                [self](appkit::Window&, long code) { self->_settingsDidEnd(code); }))
            return false;
        // Lets endWithReturnCode() choose between ending a real sheet and finishing directly.
        _sheetShowing = true;
    }
    return true;
}

void KVWSkyvaultSettings::_listUsers(bool forGroupsWindow)
{
    // The answer may come after the panel's other owners have let go, so the callback holds its
    // own reference. The flag travels along and decides whether the groups window is served as
    // well.
    fnd::Ref<KVWSkyvaultSettings> self = fnd::Ref<KVWSkyvaultSettings>::retain(this);
    _services->listSecondaryUsers([self, forGroupsWindow](fnd::Ref<fnd::Array> records, fnd::Ref<fnd::Error> error) {
        self->_retrievedUsers(std::move(records), std::move(error), forGroupsWindow);
    });
}

bool KVWSkyvaultSettings::_ensureNib()
{
    // The interface is loaded once per controller and reused on later openings, so the steps below
    // must not depend on a particular opening.
    if (_nibLoaded)
        return true;
    fnd::String name("SkyvaultSettings");
    // A host can supply its own variant: with the prefix "Foo" the interface looked for is
    // "FooSkyvaultSettings". There is no second attempt with the plain name.
    if (auto prefix = _manager->applicationResourcePrefix(); prefix && !prefix->isEmpty())
        name = *prefix + name;
    auto bundle = appkit::ResourceBundle::forBundle(resourceBundle());
    fnd::Ref<fnd::Error> error;
    auto nib = appkit::Nib::nibNamed(name, bundle.get(), &error);
    if (!nib || !nib->instantiateWithOwner(this, &_nibObjects, &error)) {
        fnd::logText("KVWSkyvaultSettings: the interface \"" + std::string(name.utf8()) + "\" did not load: "
            + (error ? std::string(error->localizedDescription().utf8()) : std::string("not found")));
        return false;
    }
    _nibLoaded = true;
    // The loaded texts are format templates. They are kept because the labels are overwritten with
    // the filled-in texts, after which the placeholders would be gone.
    _savedTitle = _settingsTitle ? _settingsTitle->stringValue() : fnd::String();
    _savedMessage = _settingsMessage ? _settingsMessage->stringValue() : fnd::String();
    // An untouched copy serves as the pattern for each rebuild of the pop-up; adding users to the
    // previous result would pile up entries.
    if (_settingsGroupsMenu && _settingsGroupsMenu->menu())
        _savedGroupsMenu = fnd::dynamicRefCast<appkit::Menu>(_settingsGroupsMenu->menu()->copy());
    // Tags are kept rather than the items, since rebuilt menus hold copies and the tag is what
    // finds the matching copy. A tag of 0 stands for "no placeholder", and the pop-up is then left
    // as loaded.
    _savedGroupsDynamicMenuItemTag = _settingsGroupsDynamicMenuItem ? _settingsGroupsDynamicMenuItem->tag() : 0;
    _savedGroupsDynamicSeparatorTag = _settingsGroupsDynamicSeparator ? _settingsGroupsDynamicSeparator->tag() : 0;
    if (_groupsTable) {
        _groupsTable->setDataSource(this);
        _groupsTable->setTableDelegate(this);
    }
    _settingsAlbumName->setDelegate(this);
    _settingsOKButton->setKeyEquivalent(fnd::String("\r"));

    // The photo size pop-up, from the host's supported sizes.
    if (_settingsPhotoSizeMenu) {
        auto menu = appkit::Menu::create();
        _sizeTitles.clear();
        if (auto sizes = _manager->supportedPhotoSizes())
            for (const fnd::Value& entry : *sizes) {
                auto size = entry.asDictionary();
                if (!size)
                    continue;
                const int64_t bits = size->objectForKey(fnd::String(KVWPublishPhotoSizeKey)).integerValue();
                // Translates a host size into the tag stored in the album's settings: large full
                // gives 1, large scaled 4, original together with large scaled 5. Other
                // combinations give -1 and are left out of the menu. _updateRequestedPhotoSizes()
                // does the reverse, so the two have to change together.
                const long tag = bits == kKVWSizeLargeFull ? 1 : bits == kKVWSizeLargeScaled ? 4
                    : bits == int64_t(kKVWSizeOriginal | kKVWSizeLargeScaled)               ? 5
                                                                                             : -1;
                const fnd::String title = size->objectForKey(fnd::String(KVWPublishPhotoSizeTitleKey)).asString();
                const fnd::String shortTitle = size->objectForKey(fnd::String(KVWPublishPhotoSizeShortTitleKey)).asString();
                if (tag < 0 || title.length() < 2)
                    continue;
                // The closed pop-up shows the short title where there is one of at least two
                // characters, otherwise the full title.
                auto item = appkit::MenuItem::create(shortTitle.length() > 1 ? shortTitle : title, fnd::Selector("hitSettingsSizeMenu:"), fnd::String());
                if (shortTitle.length() > 1)
                    item->setRepresentedObject(entry);
                item->setTag(tag);
                item->setTarget(this);
                menu->addItem(item);
                // Both titles are kept per tag: the first for the closed pop-up, the second for
                // the open menu, swapped by menuDidClose() and menuWillOpen().
                _sizeTitles.push_back({ tag, { item->title(), title } });
            }
        _settingsPhotoSizeMenu->setMenu(menu);
        menu->setDelegate(this);
    }
    return true;
}

void KVWSkyvaultSettings::_loadLocalSettings()
{
    // Brings the controls in line with the stored options. The _localInteger() and _localBool()
    // calls also write missing defaults, so after this the album carries explicit values for them.
    const int64_t size = _localInteger(SkyvaultSettingPhotoSizeKey, 4);
    if (_settingsPhotoSizeMenu)
        _settingsPhotoSizeMenu->selectItemWithTag(long(size));
    // Captions are a number, not a flag: 0 is off and 1 or more is on, the exact value being the
    // tag chosen in the captions menu.
    const int64_t captions = _localInteger(SkyvaultSettingShowCaptionsKey, 1);
    if (_settingsShowCaptionsCheckbox)
        _settingsShowCaptionsCheckbox->setState(captions >= 1 ? 1 : 0);
    if (_settingsShowCaptionsMenu)
        _settingsShowCaptionsMenu->selectItemWithTag(long(captions));
    if (_settingsTitleCaptionMenu) {
        _settingsTitleCaptionMenu->setEnabled(captions >= 1);
        _settingsTitleCaptionMenu->selectItemWithTag(long(_localInteger(SkyvaultSettingCaptionKey, 0)));
    }
    const bool download = _localBool(SkyvaultSettingShowDownloadLinkKey, false);
    _settingsShowDownloadLinkCheckbox->setState(download);
    // A photo size matters only with the download link, so its menu follows that checkbox.
    if (_settingsPhotoSizeMenu)
        _settingsPhotoSizeMenu->setEnabled(download);
    if (download)
        _updateRequestedPhotoSizes();
    _settingsAllowContributionsCheckbox->setState(_localBool(SkyvaultSettingAllowContributionsKey, false));
    const bool mobile = _localBool(SkyvaultSettingAllowMobileKey, false);
    _settingsAllowMobileCheckbox->setState(mobile);
    // The stored e-mail choice is read even when mobile access is off, but the box is ticked only
    // if both are on. Stored values of false and true show an unticked, disabled box.
    const bool email = _localBool(SkyvaultSettingShowEmailKey, false);
    _settingsShowEmailCheckbox->setEnabled(mobile);
    _settingsShowEmailCheckbox->setState(mobile && email);
    const fnd::String address = localSettingForKey(fnd::String(SkyvaultSettingMobileEmailKey)).asString();
    if (_settingsEmailAddress) {
        _settingsEmailAddress->setStringValue(address);
        _settingsEmailAddress->setEnabled(!address.isEmpty());
    }
    // The checkbox means "hide" while the setting means "show", so the value is inverted here and
    // again in hitSettingsShowAlbum(). A stored true gives an unticked box.
    _settingsShowAlbumCheckbox->setState(!_localBool(SkyvaultSettingShowAlbumKey, true));
    showSettings(_localBool(SkyvaultSettingShowSettingsKey, false));

    // The protection user: the album's, else the user default (used, not stored), else everyone.
    fnd::Value stored = localSettingForKey(fnd::String(SkyvaultSettingProtectionUsernameKey));
    // An empty string counts as stored and means everyone. It is different from a missing entry,
    // for which the user default is consulted.
    if (stored.isString()) {
        _protectionUsername = stored.stringValue();
    } else {
        fnd::Value preferred = fnd::UserDefaults::standard().objectForKey(fnd::String(SkyvaultSettingProtectionUsernameKey));
        _protectionUsername = preferred.asString();
        if (!preferred.isString())
            _storeLocal(SkyvaultSettingProtectionUsernameKey, fnd::Value(fnd::String()));
    }
    // With a list from an earlier opening the pop-up is usable immediately; a fresh answer
    // rebuilds it later.
    if (KVWSecondaryUsers::retrieved())
        _setupGroupsMenuMainThread();

    // The album's address opens in the browser once the album has one.
    if (_settingsAlbumURL)
        _settingsAlbumURL->setHidden(urlString().isEmpty());
    // Filled only while empty, so text left in the field by an earlier opening is not overwritten.
    if (_settingsAlbumName && _settingsAlbumName->stringValue().isEmpty())
        _settingsAlbumName->setStringValue(settingForKey(fnd::String(KVWPublishSetNameKey)).asString());
    if (_settingsAlbumDescription && _settingsAlbumDescription->stringValue().isEmpty())
        _settingsAlbumDescription->setStringValue(settingForKey(fnd::String(KVWPublishSetCommentsKey)).asString());
}

// Requested sizes.

void KVWSkyvaultSettings::_updateRequestedPhotoSizes()
{
    fnd::Value tagValue = localSettingForKey(fnd::String(SkyvaultSettingPhotoSizeKey));
    // Without a stored number the tag becomes 3, which matches none of the cases below and so
    // requests the web image alone.
    const int64_t tag = tagValue.isNumber() ? tagValue.integerValue() : 3;
    fnd::Value link = localSettingForKey(fnd::String(SkyvaultSettingShowDownloadLinkKey));
    uint32_t sizes = kKVWSizeWebImage;
    // The web image is always requested; the larger sizes are added only while the download link
    // is on. Tag 5 with the link on gives web image, large scaled and original; the same tag with
    // the link off gives just the web image.
    if ((link.isBool() || link.isNumber()) && link.boolValue()) {
        if (tag == 4)
            sizes = kKVWSizeWebImage | kKVWSizeLargeScaled;
        else if (tag == 5)
            sizes = kKVWSizeWebImage | kKVWSizeLargeScaled | kKVWSizeOriginal;
        else if (tag == 1)
            sizes = kKVWSizeWebImage | kKVWSizeLargeFull;
    }
    updateSetting(fnd::Value(int64_t(sizes)), fnd::String(KVWPublishSetRequestedSizesKey));
}

// Actions.

namespace {
long tagOf(fnd::Object* sender)
{
    // The pop-up is tested before the general control, so that the chosen entry's tag is returned
    // and not the tag of the pop-up itself. An empty selection or an unknown sender gives -1.
    if (auto* popUp = dynamic_cast<appkit::PopUpButton*>(sender))
        return popUp->selectedItem() ? popUp->selectedItem()->tag() : -1;
    if (auto* item = dynamic_cast<appkit::MenuItem*>(sender))
        return item->tag();
    if (auto* control = dynamic_cast<appkit::Control*>(sender))
        return control->tag();
    return -1;
}
bool isOn(fnd::Object* sender)
{
    auto* button = dynamic_cast<appkit::Button*>(sender);
    // State 1 alone counts as on; a mixed state, or a sender that is not a button, is off.
    return button && button->state() == 1;
}
} // namespace

void KVWSkyvaultSettings::hitSettingsSizeMenu(fnd::Object* sender)
{
    const long tag = tagOf(sender);
    _storeLocal(SkyvaultSettingPhotoSizeKey, fnd::Value(int64_t(tag)));
    // Puts the short titles back and refreshes the visible title after the choice, whether or not
    // the menu's own closing has been reported yet.
    menuDidClose(*_settingsPhotoSizeMenu->menu());
    _updateRequestedPhotoSizes();
}

void KVWSkyvaultSettings::menuWillOpen(appkit::Menu& menu)
{
    // The open menu shows the full titles. Items are looked up by tag, as the tag does not change
    // when the title does.
    for (const auto& [tag, titles] : _sizeTitles)
        if (auto* item = menu.itemWithTag(tag))
            item->setTitle(titles.second);
}

void KVWSkyvaultSettings::menuDidClose(appkit::Menu& menu)
{
    for (const auto& [tag, titles] : _sizeTitles)
        if (auto* item = menu.itemWithTag(tag))
            item->setTitle(titles.first);
    // The pop-up displays a title of its own, which has to be refreshed after the items have been
    // renamed.
    if (_settingsPhotoSizeMenu)
        _settingsPhotoSizeMenu->synchronizeTitleAndSelectedItem();
}

void KVWSkyvaultSettings::hitSettingsShowDownloadLink(fnd::Object* sender)
{
    const bool on = isOn(sender);
    _storeLocal(SkyvaultSettingShowDownloadLinkKey, fnd::Value(on));
    if (_settingsPhotoSizeMenu)
        _settingsPhotoSizeMenu->setEnabled(on);
    // Comes after the flag is stored, because the sizes are worked out from the stored settings
    // and not from the control.
    _updateRequestedPhotoSizes();
}

void KVWSkyvaultSettings::hitSettingsShowCaptions(fnd::Object* sender)
{
    const bool on = isOn(sender);
    _storeLocal(SkyvaultSettingShowCaptionsKey, fnd::Value(int64_t(on ? 1 : 0)));
    if (_settingsShowCaptionsMenu)
        _settingsShowCaptionsMenu->setEnabled(on);
    if (_settingsTitleCaptionMenu)
        _settingsTitleCaptionMenu->setEnabled(on);
}

void KVWSkyvaultSettings::hitSettingsShowCaptionsMenu(fnd::Object* sender)
{
    _storeLocal(SkyvaultSettingShowCaptionsKey, fnd::Value(int64_t(tagOf(sender))));
}

void KVWSkyvaultSettings::hitSettingsTitleCaptionMenu(fnd::Object* sender)
{
    _storeLocal(SkyvaultSettingCaptionKey, fnd::Value(int64_t(tagOf(sender))));
}

void KVWSkyvaultSettings::hitSettingsShowAlbum(fnd::Object* sender)
{
    // The ticked box hides the album, hence the inversion. The prompt is redrawn because its
    // sentence about visibility reads this box.
    _storeLocal(SkyvaultSettingShowAlbumKey, fnd::Value(!isOn(sender)));
    _updateSettingsPrompt();
}

void KVWSkyvaultSettings::hitSettingsAllowContributions(fnd::Object* sender)
{
    _storeLocal(SkyvaultSettingAllowContributionsKey, fnd::Value(isOn(sender)));
}

void KVWSkyvaultSettings::hitSettingsAllowMobile(fnd::Object* sender)
{
    const bool on = isOn(sender);
    _settingsShowEmailCheckbox->setEnabled(on);
    // Without mobile access there is no address to show, so the dependent choice is unticked and
    // its key removed; it reads as false when the panel loads again.
    if (!on) {
        _settingsShowEmailCheckbox->setState(0);
        _storeLocal(SkyvaultSettingShowEmailKey, fnd::Value());
    }
    _storeLocal(SkyvaultSettingAllowMobileKey, fnd::Value(on));
}

void KVWSkyvaultSettings::hitSettingsShowEmail(fnd::Object* sender) { _storeLocal(SkyvaultSettingShowEmailKey, fnd::Value(isOn(sender))); }

void KVWSkyvaultSettings::hitSettingsOpenUrl(fnd::Object*)
{
    const fnd::String url = urlString();
    if (url.isEmpty())
        return;
    // Only a web address of the service opens in the browser.
    if (auto parsed = fnd::URL::URLWithString(url); parsed && parsed->scheme() && *parsed->scheme() == fnd::String("https"))
        appkit::Workspace::sharedWorkspace().openURL(*parsed);
}

void KVWSkyvaultSettings::hitSettingsShowSettings(fnd::Object*) { showSettings(!isShowingSettings()); }

void KVWSkyvaultSettings::controlTextDidChange(appkit::Control& control)
{
    // The text comes from the running editor, so the OK button follows each change and not just
    // the finished edit.
    if (&control == _settingsAlbumName.get())
        _settingsOKButton->setEnabled(!textOf(*_settingsAlbumName).isEmpty());
}

void KVWSkyvaultSettings::hitSettingsOK(fnd::Object* sender)
{
    // An embedding host owns the window and finishes it itself. Otherwise the sheet is ended with
    // 1 for OK, and the result arrives in _settingsDidEnd(). Cancel works alike with 0.
    if (_embedded)
        _embedded->ok(sender);
    else
        appkit::Application::sharedApplication().endSheet(*_settingsPanel, 1);
}

void KVWSkyvaultSettings::hitSettingsCancel(fnd::Object* sender)
{
    if (_embedded)
        _embedded->cancel(sender);
    else
        appkit::Application::sharedApplication().endSheet(*_settingsPanel, 0);
}

void KVWSkyvaultSettings::endWithReturnCode(int64_t code)
{
    // Without a sheet there is no completion handler to wait for, so the ending is run directly
    // and the delegate still gets its message.
    if (_sheetShowing)
        appkit::Application::sharedApplication().endSheet(*_settingsPanel, long(code));
    else
        _settingsDidEnd(long(code));
}

// The groups pop-up.

long KVWSkyvaultSettings::_selectedGroupsTag() const
{
    auto* item = _settingsGroupsMenu ? _settingsGroupsMenu->selectedItem() : nullptr;
    // With no selection the answer is "everyone", which matches the empty protection user.
    return item ? item->tag() : kGroupsEveryoneTag;
}

fnd::String KVWSkyvaultSettings::protectionUsername() const
{
    const long tag = _selectedGroupsTag();
    if (tag == kGroupsEditTag || tag == kGroupsEveryoneTag)
        return fnd::String();
    if (tag == kGroupsOwnerTag)
        return _serviceUsername;
    auto users = KVWSecondaryUsers::list();
    // Turns a user's tag back into a list index. With a placeholder tag of 10 the users have tags
    // 11, 12, 13, so tag 12 gives 12 - 10 - 1 = 1, the second user. The menu has to be built from
    // the same list, or the tag would name another user.
    const long index = tag - _savedGroupsDynamicMenuItemTag - 1;
    // A tag outside the list, for example after the list has become shorter, gives the empty name
    // instead of reading past the end.
    if (!users || index < 0 || size_t(index) >= users->count())
        return fnd::String();
    auto record = users->objectAtIndex(size_t(index)).asDictionary();
    return record ? record->objectForKey(fnd::String(KVWUSERNAME)).asString() : fnd::String();
}

fnd::String KVWSkyvaultSettings::protectionPassword() const
{
    // The password stays with the account's keychain record; the settings never carry it.
    return fnd::String();
}

void KVWSkyvaultSettings::hitSettingsGroupsMenu(fnd::Object* sender)
{
    // A sender without a usable tag is replaced by the current selection of the pop-up.
    const long tag = tagOf(sender) >= 0 ? tagOf(sender) : _selectedGroupsTag();
    if (tag == kGroupsEditTag) {
        // Back to the choice made before, so the pop-up never rests on "edit".
        _settingsGroupsMenu->selectItemWithTag(_previousGroupsTag);
        if (_embedded) {
            _embedded->other(sender);
            fnd::Ref<fnd::Object> w = _embedded->window();
            // The host hides its own panel through other() first; the groups window then opens on
            // the host's window with the arguments remembered at opening.
            beginGroupsInWindow(dynamic_cast<appkit::Window*>(w.get()), _modalDelegate, _didEndSelector, _contextInfo, _embedded, false);
        } else {
            // The code -1 tells _settingsDidEnd() to open the groups window rather than report an
            // ending. The groups window must wait for that, as the sheet still occupies the parent
            // window here.
            appkit::Application::sharedApplication().endSheet(*_settingsPanel, -1);
        }
        return;
    }
    // An album for the owner alone cannot be announced publicly, so hiding is ticked, locked and
    // stored.
    if (tag == kGroupsOwnerTag) {
        _settingsShowAlbumCheckbox->setState(1);
        _settingsShowAlbumCheckbox->setEnabled(false);
        _storeLocal(SkyvaultSettingShowAlbumKey, fnd::Value(false));
    } else if (_previousGroupsTag == kGroupsOwnerTag) {
        _settingsShowAlbumCheckbox->setState(0);
        _settingsShowAlbumCheckbox->setEnabled(true);
        _storeLocal(SkyvaultSettingShowAlbumKey, fnd::Value(true));
    }
    // Updated only after the comparison above, which needs the former entry.
    _previousGroupsTag = tag;
    const fnd::String name = protectionUsername();
    auto local = _localSettings(true);
    // Written directly and not through updateLocalSetting(), which would rebuild the pop-up in the
    // middle of handling a choice in it.
    local->setObject(fnd::Value(name), fnd::String(SkyvaultSettingProtectionUsernameKey));
    _protectionUsername = name;
    _updateSettingsPrompt();
}

void KVWSkyvaultSettings::_setupGroupsMenuMainThread()
{
    // The spinner stops before the early returns, so it does not keep turning when the pop-up
    // cannot be rebuilt.
    if (_settingsGroupsSpinner)
        _settingsGroupsSpinner->stopAnimation();
    if (!_settingsGroupsMenu || !_savedGroupsMenu || !_savedGroupsDynamicMenuItemTag)
        return;
    // Each rebuild starts from a copy of the saved menu, whose placeholder marks the place where
    // the users go.
    auto menu = fnd::dynamicRefCast<appkit::Menu>(_savedGroupsMenu->copy());
    auto users = KVWSecondaryUsers::list();
    const long dynamicIndex = menu->indexOfItemWithTag(_savedGroupsDynamicMenuItemTag);
    if (dynamicIndex < 0)
        return;
    long selectTag = kGroupsEveryoneTag;
    // An empty protection user means everyone, the signed-in user's name means the owner; other
    // names are looked for among the users below.
    if (_protectionUsername.isEmpty())
        selectTag = kGroupsEveryoneTag;
    else if (_protectionUsername == _serviceUsername)
        selectTag = kGroupsOwnerTag;
    if (users && users->count()) {
        for (size_t i = 0; i < users->count(); ++i) {
            auto record = users->objectAtIndex(i).asDictionary();
            const fnd::String name = record ? record->objectForKey(fnd::String(KVWUSERNAME)).asString() : fnd::String();
            auto item = appkit::MenuItem::create(name, fnd::Selector("hitSettingsGroupsMenu:"), fnd::String());
            // The users are inserted in front of the placeholder, pushing it down. With a
            // placeholder of tag 10 at index 3, two users get tags 11 and 12 at indexes 3 and 4,
            // and the placeholder moves to 5. protectionUsername() relies on this numbering.
            item->setTag(_savedGroupsDynamicMenuItemTag + 1 + long(i));
            item->setTarget(this);
            menu->insertItem(item, dynamicIndex + long(i));
            // The first matching name wins, since the tag is no longer "everyone" afterwards; an
            // owner already recognised is not replaced either.
            if (selectTag == kGroupsEveryoneTag && !_protectionUsername.isEmpty() && name == _protectionUsername)
                selectTag = item->tag();
        }
    } else if (auto* separator = menu->itemWithTag(_savedGroupsDynamicSeparatorTag)) {
        menu->removeItem(*separator);
    }
    // The placeholder goes in both cases and is found by tag, because its index has moved with the
    // insertions.
    if (auto* dynamicItem = menu->itemWithTag(_savedGroupsDynamicMenuItemTag))
        menu->removeItem(*dynamicItem);
    // The fixed entries are copies, so they are connected to this controller again. User entries
    // got their target when they were created.
    for (const auto& item : menu->itemArray())
        if (item->tag() <= kGroupsOwnerTag && !item->isSeparatorItem()) {
            item->setTarget(this);
            item->setAction(fnd::Selector("hitSettingsGroupsMenu:"));
        }
    _settingsGroupsMenu->setMenu(menu);
    _settingsGroupsMenu->setEnabled(true);
    _settingsGroupsMenu->selectItemWithTag(selectTag);
    // Restores the rule that an owner-only album is hidden, also for settings that were stored
    // with another value.
    if (selectTag == kGroupsOwnerTag) {
        _settingsShowAlbumCheckbox->setState(1);
        _storeLocal(SkyvaultSettingShowAlbumKey, fnd::Value(false));
    }
    _settingsShowAlbumCheckbox->setEnabled(selectTag != kGroupsOwnerTag);
    if (selectTag == kGroupsEveryoneTag && !_protectionUsername.isEmpty()) {
        // A user no longer among the secondary users: the album is open to everyone again.
        _protectionUsername = fnd::String();
        _localSettings(true)->setObject(fnd::Value(fnd::String()), fnd::String(SkyvaultSettingProtectionUsernameKey));
    }
    // Records the starting entry, so that a later "edit" returns to it and a move away from the
    // owner entry is noticed.
    _previousGroupsTag = selectTag;
    _updateSettingsPrompt();
}

void KVWSkyvaultSettings::_retrievedUsers(fnd::Ref<fnd::Array> records, fnd::Ref<fnd::Error> error, bool forGroupsWindow)
{
    // The records are copied and tagged first, then everything that touches the interface or the
    // shared list is moved to the main thread. Entries that are not dictionaries are dropped.
    fnd::Ref<fnd::Array> list;
    if (!error) {
        list = fnd::Array::createMutable();
        if (records)
            for (const fnd::Value& value : *records) {
                auto record = value.asDictionary();
                if (!record)
                    continue;
                auto copy = fnd::Dictionary::createMutable();
                copy->setObject(fnd::Value(record->objectForKey(fnd::String(KVWUSERNAME)).asString()), fnd::String(KVWUSERNAME));
                copy->setObject(fnd::Value(record->objectForKey(fnd::String(KVWPASSWORD)).asString()), fnd::String(KVWPASSWORD));
                // The identifier is generated anew at each retrieval, so it tells rows apart
                // within one list but does not identify a user across two retrievals.
                copy->setObject(fnd::Value(_manager->generateUUID()), fnd::String(KVWUUID));
                list->addObject(fnd::Value(copy));
            }
    }
    // Keeps the controller alive until the block has run on the main thread.
    fnd::Ref<KVWSkyvaultSettings> self = fnd::Ref<KVWSkyvaultSettings>::retain(this);
    fnd::performOnMainThread([self, list, error, forGroupsWindow] {
        if (error) {
            auto info = fnd::Dictionary::createMutable();
            info->setObject(fnd::Value(self->_localizedString("There was a problem connecting to Nimbrel")),
                fnd::String(fnd::NSLocalizedDescriptionKey));
            // The general sentence becomes the headline and the service's own description the
            // explanation beneath it.
            info->setObject(fnd::Value(error->localizedDescription()), fnd::String(fnd::NSLocalizedFailureReasonErrorKey));
            self->_showPubSubError(*fnd::Error::create(error->domain(), error->code(), info));
        } else {
            self->_usersRetrievedMainThread(list);
        }
        // Runs after the shared list has been replaced, so that the tags in the pop-up index the
        // new order. It also runs after an error, which ends the spinner.
        if (self->_nibLoaded)
            self->_setupGroupsMenuMainThread();
        // The groups window gets the sorted shared list and not the unsorted copy made above.
        if (forGroupsWindow && !error)
            self->_usersRetrievedForGroupsWindowMainThread(KVWSecondaryUsers::list());
    }, true);
}

void KVWSkyvaultSettings::_usersRetrievedMainThread(const fnd::Ref<fnd::Array>& records)
{
    auto sorted = fnd::Array::createMutable();
    if (records)
        sorted->addObjectsFromArray(*records);
    sorted->sortUsingComparator([](const fnd::Value& a, const fnd::Value& b) {
        // Both sides must be dictionaries; _retrievedUsers() ensures that by building each record
        // itself.
        return (a.asDictionary()->objectForKey(fnd::String(KVWUSERNAME))).asString()
            .compare((b.asDictionary()->objectForKey(fnd::String(KVWUSERNAME))).asString());
    });
    // A new sorted array replaces the former one. Since the tags in the pop-up are positions in
    // this list, a rebuild of the pop-up has to follow.
    KVWSecondaryUsers::setList(sorted);
}

// The prompt and the advanced part.

void KVWSkyvaultSettings::_updateSettingsPrompt()
{
    if (!_nibLoaded)
        return;
    // The typed name comes first, and the stored one fills in while the field is empty, so the
    // title does not lose its name during editing.
    const fnd::String name = _settingsAlbumName && !textOf(*_settingsAlbumName).isEmpty()
        ? textOf(*_settingsAlbumName)
        : settingForKey(fnd::String(KVWPublishSetNameKey)).asString();
    if (_settingsTitle)
        _settingsTitle->setStringValue(kvwFormat(_savedTitle, { name }));
    const long tag = _selectedGroupsTag();
    const bool hidden = _settingsShowAlbumCheckbox && _settingsShowAlbumCheckbox->state() == 1;
    std::string_view sentence;
    // For everyone, the album is called public unless the advanced part is open with hiding
    // ticked. For the owner it is never called visible. For a chosen user the hide box alone
    // decides: unticked gives the visible sentence, ticked the other.
    if (tag == kGroupsEveryoneTag && !(isShowingSettings() && hidden))
        sentence = "PublishTitleIsPubliclyVisible";
    else if (tag == kGroupsOwnerTag)
        sentence = "PublishSecureTitleIsNotPubliclyVisible";
    else
        sentence = hidden ? "PublishSecureTitleIsNotPubliclyVisible" : "PublishSecureTitleIsPubliclyVisible";
    if (_settingsMessage)
        _settingsMessage->setStringValue(kvwFormat(_savedMessage, { _displayUsername, _localizedString(sentence) }));
    // The two texts take the height they need; the panel follows, its top kept.
    if (_settingsPanel)
        kvwlayout::fitPrompt(*_settingsPanel, _settingsTitle.get(), _settingsMessage.get());
}

void KVWSkyvaultSettings::_resizePanelKeepingTop(double delta)
{
    if (!_settingsPanel)
        return;
    fnd::Rect frame = _settingsPanel->frame();
    // The origin is the lower left corner, so the panel grows downwards. With y 300, height 200
    // and delta 120 the frame becomes y 180, height 320, and the top stays at 500. A negative
    // delta shrinks it the same way.
    frame.origin.y -= delta;
    frame.size.height += delta;
    // The controls above the advanced part keep their place: they are pinned to the top.
    _settingsPanel->setFrame(frame, true, true);
}

void KVWSkyvaultSettings::showSettings(bool show)
{
    // Three states: 0 before the first call, 1 shown, 2 hidden. The separate 0 lets the first call
    // through whatever it asks for, while later calls without a change do nothing.
    const int wanted = show ? 1 : 2;
    if (_showingAdvanced == wanted)
        return;
    const int before = _showingAdvanced;
    _storeLocal(SkyvaultSettingShowSettingsKey, fnd::Value(show));
    _showingAdvanced = wanted;
    if (_settingsAdvancedButton)
        _settingsAdvancedButton->setTitle(_localizedString(show ? "PublishHideSettingsButtonLabel" : "PublishShowSettingsButtonLabel"));
    if (_settingsSettingsView) {
        const double height = _settingsSettingsView->frame().size.height;
        if (!show) {
            // Hidden before the panel shrinks, so the advanced controls are not seen squeezed into
            // the smaller frame.
            _settingsSettingsView->setHidden(true);
            if (height > 1.1920929e-7)
                _resizePanelKeepingTop(-height);
        } else if (before != 0) {
            // The prompt is fitted first, as it may change the panel's height itself; the advanced
            // part's height is then added, and the part appears once there is room for it.
            _updateSettingsPrompt();
            _resizePanelKeepingTop(height);
            _settingsSettingsView->setHidden(false);
        } else {
            // On the first showing nothing is added, because the panel as loaded already includes
            // the space of the advanced part.
            _settingsSettingsView->setHidden(false);
        }
    }
    // An embedding host is told last, when the state and the size are final.
    if (_embedded)
        _embedded->updateSettingsViewState();
}

// Ending and errors.

void KVWSkyvaultSettings::_settingsDidEnd(long returnCode)
{
    _sheetShowing = false;
    // The panel leaves the screen before anything else happens, so the groups window or the
    // delegate's own window can take its place.
    if (_settingsPanel)
        _settingsPanel->orderOut(nullptr);
    // Choosing "edit" is not an ending: the groups window takes over with the same delegate, and
    // the delegate is not called here.
    if (returnCode == -1) {
        beginGroupsInWindow(_window, _modalDelegate, _didEndSelector, _contextInfo, _embedded, false);
        return;
    }
    // The delegate receives the panel, the return code and the context given at opening, in that
    // order.
    if (_modalDelegate && _didEndSelector)
        _modalDelegate->perform(_didEndSelector,
            std::vector<fnd::Value> { fnd::Value(_settingsPanel), fnd::Value(int64_t(returnCode)), _contextInfo });
}

void KVWSkyvaultSettings::_showPubSubError(const fnd::Error& error)
{
    bool disconnected = false;
    // The connection is queried only if the manager can run diagnostics, since the second button
    // would otherwise lead nowhere.
    if (_manager && _manager->canDoNetDiagnostics())
        disconnected = _manager->isNetworkDisconnected();
    const bool account = error.code() == -1013 || error.code() == 110;
    auto alert = appkit::Alert::create();
    alert->setAlertStyle(appkit::NSInformationalAlertStyle);
    // Service texts are shown as they are, never used as a format.
    alert->setMessageText(error.localizedDescription());
    alert->setInformativeText(error.localizedFailureReason());
    alert->addButtonWithTitle(_localizedString("OK"));
    // The alert has at most two buttons, and an account problem takes precedence over a lost
    // connection. If neither applies, OK stands alone.
    if (account)
        alert->addButtonWithTitle(_localizedString("AlbumPublishWrongPasswordButton"));
    else if (disconnected)
        alert->addButtonWithTitle(_localizedString("AlbumPublishNoInternetErrorButton"));
    // The log gets the domain and code only; the service's texts stay in the alert.
    fnd::logText("KVWSkyvaultSettings: shows an error of " + std::string(error.domain().utf8()) + ", code " + std::to_string(error.code()));
    const long answer = alert->runModal();
    // The first button just closes the alert. The second repeats the choice made when it was
    // added: account settings for an account problem, otherwise diagnostics.
    if (answer != appkit::NSAlertSecondButtonReturn)
        return;
    if (account) {
        _services->openAccountSettings();
    } else if (_manager) {
        _manager->showNetDiagnostics();
    }
}
