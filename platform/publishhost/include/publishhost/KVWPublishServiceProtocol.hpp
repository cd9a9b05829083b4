/*
 * Declares three abstract interfaces: the publishing service a plug-in offers, its settings
 * controller, and the object around an embedded settings view. The host may ask a new service its
 * class operations at once, but hands over the manager with initWithManager before driving the
 * instance operations. A settings session starts in beginSettingsInWindow, which receives the
 * embedding object and a delegate to notify. Album loading runs both ways, since an album's
 * loadPhotos calls back into the service for each element.
 */
#pragma once
// The publish protocol through which the host drives a publishing plug-in,
// the settings protocol of its settings controller, and the embedding object
// that hosts an embedded settings view. Every operation has a neutral
// default in the plug-ins' base class; the host only calls.
// The protocol's class operations (identity, labels, capabilities) are const
// members here: the host asks them of an instance made from the principal
// class (before or after initWithManager), and they never read its state.
// Ownership: the host owns the plug-in object; the plug-in retains the
// manager and the albums it keeps, never the parent operation.
// Threads: the host calls a plug-in from one thread at a time.

#include "publishhost/KVWHostObjects.hpp"
#include "publishhost/KVWPhotoDBProtocol.hpp"
#include "publishhost/KVWPluginManagerProtocol.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Selector.hpp"

#include <optional>

namespace xml { class Element; }
// A forward declaration is enough, because the service only returns a pointer to the controller.
class KVWPluginSettingsProtocol;

// Reaches the service as the embedded argument of beginSettingsInWindow. Senders and the window
// are typed as plain fnd::Object, which keeps user-interface types out of this header.
class KVWEmbeddedSettingsProtocol : public fnd::Object {
public:
    // Declared here and defined in a source file. The other members are pure, so under the common
    // Itanium C++ ABI this destructor decides which object file holds the class's virtual table.
    ~KVWEmbeddedSettingsProtocol() override;
    virtual void ok(fnd::Object* sender) = 0;
    virtual void cancel(fnd::Object* sender) = 0;
    virtual void other(fnd::Object* sender) = 0;
    virtual void restart(fnd::Object* sender) = 0;
    virtual void updateSettingsViewState() = 0;
    virtual fnd::Ref<fnd::Object> window() = 0;
};

// Every operation is pure virtual, so a new one needs a neutral default in the plug-ins' base
// class or the concrete services stop compiling. Adding or reordering operations also changes the
// virtual table, so host and plug-ins have to be built from the same declaration.
class KVWPublishServiceProtocol : public fnd::Object {
public:
    ~KVWPublishServiceProtocol() override;

    // Instance operations, in the protocol's order.
    virtual void listContentsOfPublishedAlbum(const fnd::String& albumName, fnd::Object* target, fnd::Selector selector, const fnd::Value& contextInfo) = 0;
    // Returns nothing: the album records go to the selector on the target, under the keys of
    // KVWPublishConstants.hpp. The context value travels with the request so that the target can
    // tell its calls apart.
    virtual void listPublishedAlbumsToTarget(fnd::Object* target, fnd::Selector selector, const fnd::Value& contextInfo) = 0;
    virtual void cleanupOperation() = 0;
    virtual void abortOperation() = 0;
    virtual void concludeOperation() = 0;
    // Hands its error back directly, so a caller has to look at the returned reference and not
    // just at error().
    virtual fnd::Ref<fnd::Error> processPendingOperations(bool flag) = 0;
    virtual bool hasPendingOperations(bool flag) = 0;
    virtual void updatePublishPermissions() = 0;
    virtual bool setUpContributionAddress(int64_t mode) = 0;
    virtual void updateLocalAlbumProperties() = 0;
    virtual void updateDistantAlbumProperties() = 0;
    virtual fnd::Ref<fnd::Data> getDistantPhoto(KVWHostPhoto& photo, uint32_t sizeMask) = 0;
    virtual void updateExistingSizes(uint32_t sizeMask, KVWHostPhoto& photo) = 0;
    virtual bool updateDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t sizeMask, const fnd::Value& contextInfo) = 0;
    virtual fnd::Value prepareDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t sizeMask) = 0;
    virtual void updateLocalPropertiesFromDistantPhoto(KVWHostPhoto& photo) = 0;
    virtual void updateDistantPropertiesFromLocalPhoto(KVWHostPhoto& photo) = 0;
    virtual bool deleteDistantPhoto(KVWHostPhoto& photo, uint32_t sizeMask) = 0;
    virtual void createDistantPhotoFromLocalPhoto(KVWHostPhoto& photo) = 0;
    // Called back from the album's loadPhotos, once per element and with the same download URL, so
    // it runs while that load is still in progress.
    virtual fnd::Ref<fnd::Dictionary> photoPropertiesFromXML(xml::Element& element, const fnd::String& downloadedAtURL) = 0;
    // Both parameters have the same type, so swapped arguments still compile; the local photo
    // comes first.
    virtual void matchLocalPhoto(KVWHostPhoto& local, KVWHostPhoto& distant) = 0;
    virtual bool deleteDistantAlbum(KVWPhotoDBProtocol& album) = 0;
    virtual void createDistantAlbumWithUUID(const fnd::String& uuid) = 0;
    // Here the distant album comes first, the reverse of matchLocalPhoto, and the compiler cannot
    // catch a swap.
    virtual bool readDistantAlbumIntoDB(KVWPhotoDBProtocol& distant, KVWPhotoDBProtocol& local) = 0;
    virtual bool initSession() = 0;
    virtual fnd::String originalPathForPhoto(KVWHostPhoto& photo) = 0;
    virtual fnd::String thumbnailPathForPhoto(KVWHostPhoto& photo) = 0;
    virtual fnd::String imagePathForPhoto(KVWHostPhoto& photo) = 0;
    virtual fnd::String rootPathForPhoto(KVWHostPhoto& photo) = 0;
    virtual fnd::String originalNameForPhoto(KVWHostPhoto& photo) = 0;
    virtual fnd::String thumbnailNameForPhoto(KVWHostPhoto& photo) = 0;
    virtual fnd::String imageNameForPhoto(KVWHostPhoto& photo) = 0;
    virtual fnd::String rootNameForPhoto(KVWHostPhoto& photo) = 0;
    virtual void setAuthenticationDomain(const fnd::String& domain) = 0;
    virtual fnd::String authenticationDomain() = 0;
    virtual void setSubscribeURL(const fnd::String& url) = 0;
    virtual fnd::String subscribeURL() = 0;
    /// Empty resets the name: dataFileName() then answers "index.rss".
    virtual void setDataFileName(const fnd::String& name) = 0;
    virtual fnd::String dataFileName() = 0;
    virtual void setDirectoryName(const fnd::String& name) = 0;
    virtual fnd::String directoryName() = 0;
    virtual void setPath(const fnd::String& path) = 0;
    virtual fnd::String path() = 0;
    virtual void setBaseURL(const fnd::String& url) = 0;
    virtual fnd::String baseURL() = 0;
    virtual void setError(const fnd::Ref<fnd::Error>& error) = 0;
    virtual fnd::Ref<fnd::Error> error() = 0;
    virtual void setDisplayName(const fnd::String& name) = 0;
    virtual fnd::String displayName() = 0;
    virtual void setServiceUsername(const fnd::String& name) = 0;
    virtual fnd::String serviceUsername() = 0;
    virtual void setDefaultUsername(const fnd::String& name) = 0;
    // Optional, so having no default name can be told from an empty one. The setter takes a plain
    // string and cannot express the absent case.
    virtual std::optional<fnd::String> defaultUsername() = 0;
    virtual fnd::String password() = 0;
    virtual fnd::String username() = 0;
    // The interface has no setter for the password alone: name and password change together, which
    // keeps one account's name from being paired with another's password.
    virtual void setUsername(const fnd::String& username, const fnd::String& password) = 0;
    virtual bool validateCredentials() = 0;
    // The value comes before the key, as in KVWHostPhoto::setInformation.
    virtual void setGlobalSetting(const fnd::Value& value, const fnd::String& key) = 0;
    virtual fnd::Value globalSettingForKey(const fnd::String& key) = 0;
    virtual void setGlobalSettings(const fnd::Ref<fnd::Dictionary>& settings) = 0;
    virtual fnd::Ref<fnd::Dictionary> globalSettings() = 0;
    virtual fnd::Ref<fnd::Dictionary> initializeGlobalSettings() = 0;
    virtual fnd::Ref<fnd::Dictionary> settings() = 0;
    // Returns no result; the end of the session is reported to the delegate through the selector,
    // with the context value. The embedding object is a plain pointer, so the type allows null.
    virtual void beginSettingsInWindow(fnd::Object* window, const fnd::Ref<fnd::Dictionary>& settings, fnd::Object* modalDelegate,
        fnd::Selector didEndSelector, const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin) = 0;
    virtual KVWPluginSettingsProtocol* settingsController() = 0;
    // Good only while the host keeps the operation alive; a copy held past the end of the work may
    // dangle.
    virtual KVWHostOperation* parentOperation() = 0;
    /// Not retained: the host keeps the operation alive while the plug-in works.
    virtual void setParentOperation(KVWHostOperation* operation) = 0;
    // The manager arrives through initWithManager, so class operations asked before that call
    // cannot rely on it.
    virtual KVWPluginManagerProtocol* manager() = 0;
    /// Keeps the manager and runs postInitialize; false: the plug-in does not load.
    virtual bool initWithManager(KVWPluginManagerProtocol& manager) = 0;

    // Class operations, in the protocol's order.
    virtual fnd::String serviceUsernameForSettings(const fnd::Dictionary& settings) const = 0;
    virtual fnd::String oldServiceKey() const = 0;
    virtual fnd::Ref<fnd::Dictionary> propertiesForLocation(const fnd::String& location, const fnd::String& username) const = 0;
    virtual fnd::String WDMBServiceName() const = 0;
    virtual uint64_t maximumPhotoCount() const = 0;
    virtual bool permissionsAppliedPerPhotoNotPerAlbum() const = 0;
    virtual bool supportsUserOrderNatively() const = 0;
    virtual bool supportsVideoClips() const = 0;
    virtual bool supportsAuthenticatedGETs() const = 0;
    virtual bool supportsSourceGUID() const = 0;
    virtual bool supportsDistantMetadataUpdates() const = 0;
    virtual bool supportsDistantPhotoUpdates() const = 0;
    // This and the next two comparisons split the settings by kind, so the host can tell which
    // kind of change was made instead of only that the dictionaries differ.
    virtual bool photoSizeSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const = 0;
    virtual bool protectionSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const = 0;
    virtual bool infoSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const = 0;
    virtual bool allowsContributions(const fnd::Dictionary& settings) const = 0;
    virtual fnd::String contributionEmailAddress(const fnd::Dictionary& settings) const = 0;
    // A plain integer has no way to say "not set", so an implementation must choose a number for a
    // dictionary without the entry.
    virtual int64_t photoSizeSetting(const fnd::Dictionary& settings) const = 0;
    virtual int64_t showCaptionsSetting(const fnd::Dictionary& settings) const = 0;
    // The one class operation that changes its argument: it writes into the caller's dictionary,
    // and it can still be const because the plug-in itself stays untouched.
    virtual void setProtectionUsername(const fnd::String& name, fnd::Dictionary& settings) const = 0;
    virtual fnd::String protectionUsername(const fnd::Dictionary& settings) const = 0;
    virtual fnd::Ref<fnd::Object> sizedIcon(int64_t size) const = 0;
    // The flag selects between two texts, so the tooltip and label operations that take it are
    // asked again when an album's published state changes.
    virtual fnd::String menuItemTooltip(bool published) const = 0;
    virtual fnd::String menuItemLabel(bool published) const = 0;
    virtual fnd::String toolbarTooltip(bool published) const = 0;
    virtual fnd::String toolbarLabel(bool published) const = 0;
    virtual fnd::String albumLabel() const = 0;
    virtual fnd::String sectionLabel() const = 0;
    virtual fnd::String containerLabel() const = 0;
    virtual bool serviceRequiresAuthorizationKey() const = 0;
    virtual int64_t servicePriority() const = 0;
    virtual fnd::String shortServiceName() const = 0;
    virtual fnd::String serviceName() const = 0;
    // Also the key under which the manager's serviceAuthorizationDictionary() files this service's
    // credentials, so changing it cuts the service off from them.
    virtual fnd::String serviceKey() const = 0;
};

// Works on two levels, local settings and settings, each with its own getter and update call. A
// value written through one level should not be expected from the other's getter.
class KVWPluginSettingsProtocol : public fnd::Object {
public:
    ~KVWPluginSettingsProtocol() override;
    virtual fnd::Value localSettingForKey(const fnd::String& key) = 0;
    virtual void updateLocalSetting(const fnd::Value& value, const fnd::String& key) = 0;
    virtual fnd::Value settingForKey(const fnd::String& key) = 0;
    virtual void updateSetting(const fnd::Value& value, const fnd::String& key) = 0;
    // Replaces the dictionary as a whole, while updateSetting changes a single entry.
    virtual void setSettings(const fnd::Ref<fnd::Dictionary>& settings) = 0;
    virtual fnd::Ref<fnd::Dictionary> settings() = 0;
    virtual void endWithReturnCode(int64_t code) = 0;
    virtual fnd::Ref<fnd::Object> advancedSettingsView() = 0;
    virtual fnd::Ref<fnd::Object> settingsPanel() = 0;
};
