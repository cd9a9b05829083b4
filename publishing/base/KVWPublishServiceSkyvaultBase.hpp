#pragma once
// KVWPublishServiceSkyvaultBase: the base class of every publishing plug-in.
// It holds the state a plug-in needs (manager, credentials, album location,
// the two album databases, the error), answers every publish-protocol
// operation with a neutral default, unscrambles the service's API key and
// secret that the host hands over, and builds album paths, photo names and
// photo URLs. Each plug-in module links its own copy (a static library with
// hidden symbols); the class is not registered by name, only the plug-ins'
// principal classes are.
// Addresses: the album's web address always uses https ("wpp:" and "http:"
// become "https:"), except http to a loopback host (tests).
// Errors: setError keeps the error with secrets redacted from its URL texts.
// Secrets: the unscrambled key and secret (_param1, _param2) are kept in
// memory only and never logged.
// Ownership: retains the manager, the albums and the error; the parent
// operation is not retained (the host keeps it alive).
// Threads: confined; the host calls a plug-in from one thread at a time.

#include "publishhost/KVWPublishServiceProtocol.hpp"

#include "fnd/Data.hpp"

#include <optional>

class KVWPublishServiceSkyvaultBase : public KVWPublishServiceProtocol {
    FND_CLASS(KVWPublishServiceSkyvaultBase, KVWPublishServiceProtocol)
    ~KVWPublishServiceSkyvaultBase() override;

    // Instance operations of the protocol: neutral defaults.
    void listContentsOfPublishedAlbum(const fnd::String&, fnd::Object*, fnd::Selector, const fnd::Value&) override { }
    void listPublishedAlbumsToTarget(fnd::Object*, fnd::Selector, const fnd::Value&) override { }
    void cleanupOperation() override { _shouldAbort = false; }
    void abortOperation() override { _shouldAbort = true; }
    void concludeOperation() override { }
    fnd::Ref<fnd::Error> processPendingOperations(bool) override { return nullptr; }
    bool hasPendingOperations(bool) override { return false; }
    void updatePublishPermissions() override { }
    bool setUpContributionAddress(int64_t) override { return true; }
    void updateLocalAlbumProperties() override { }
    void updateDistantAlbumProperties() override { }
    fnd::Ref<fnd::Data> getDistantPhoto(KVWHostPhoto&, uint32_t) override { return nullptr; }
    void updateExistingSizes(uint32_t, KVWHostPhoto&) override { }
    bool updateDistantImageFromLocalPhoto(KVWHostPhoto&, uint32_t, const fnd::Value&) override { return true; }
    fnd::Value prepareDistantImageFromLocalPhoto(KVWHostPhoto&, uint32_t) override { return {}; }
    void updateLocalPropertiesFromDistantPhoto(KVWHostPhoto&) override { }
    void updateDistantPropertiesFromLocalPhoto(KVWHostPhoto&) override { }
    bool deleteDistantPhoto(KVWHostPhoto&, uint32_t) override { return true; }
    void createDistantPhotoFromLocalPhoto(KVWHostPhoto&) override { }
    fnd::Ref<fnd::Dictionary> photoPropertiesFromXML(xml::Element&, const fnd::String&) override { return nullptr; }
    void matchLocalPhoto(KVWHostPhoto&, KVWHostPhoto&) override { }
    bool deleteDistantAlbum(KVWPhotoDBProtocol&) override { return true; }
    void createDistantAlbumWithUUID(const fnd::String&) override { }
    bool readDistantAlbumIntoDB(KVWPhotoDBProtocol&, KVWPhotoDBProtocol&) override { return false; }
    bool initSession() override { return true; }
    fnd::String originalPathForPhoto(KVWHostPhoto& photo) override;
    fnd::String thumbnailPathForPhoto(KVWHostPhoto& photo) override;
    fnd::String imagePathForPhoto(KVWHostPhoto& photo) override;
    fnd::String rootPathForPhoto(KVWHostPhoto& photo) override;
    fnd::String originalNameForPhoto(KVWHostPhoto& photo) override { return rootNameForPhoto(photo); }
    fnd::String thumbnailNameForPhoto(KVWHostPhoto& photo) override { return rootNameForPhoto(photo); }
    fnd::String imageNameForPhoto(KVWHostPhoto& photo) override { return rootNameForPhoto(photo); }
    fnd::String rootNameForPhoto(KVWHostPhoto& photo) override;
    void setAuthenticationDomain(const fnd::String& domain) override { _authenticationDomain = domain; }
    fnd::String authenticationDomain() override { return _authenticationDomain; }
    void setSubscribeURL(const fnd::String& url) override { _subscribeURL = url; }
    fnd::String subscribeURL() override { return _subscribeURL; }
    void setDataFileName(const fnd::String& name) override { _dataFileName = name; }
    fnd::String dataFileName() override;
    void setDirectoryName(const fnd::String& name) override { _directoryName = name; }
    fnd::String directoryName() override { return _directoryName; }
    void setPath(const fnd::String& path) override { _path = path; }
    fnd::String path() override { return _path; }
    void setBaseURL(const fnd::String& url) override { _baseURL = url; }
    fnd::String baseURL() override { return _baseURL; }
    void setError(const fnd::Ref<fnd::Error>& error) override;
    fnd::Ref<fnd::Error> error() override { return _error; }
    void setDisplayName(const fnd::String& name) override { _displayName = name; }
    fnd::String displayName() override { return _displayName; }
    void setServiceUsername(const fnd::String& name) override { _serviceUsername = name; }
    fnd::String serviceUsername() override { return _serviceUsername; }
    void setDefaultUsername(const fnd::String& name) override;
    std::optional<fnd::String> defaultUsername() override;
    fnd::String password() override { return _password; }
    fnd::String username() override { return _username; }
    void setUsername(const fnd::String& username, const fnd::String& password) override;
    bool validateCredentials() override { return true; }
    void setGlobalSetting(const fnd::Value&, const fnd::String&) override { }
    fnd::Value globalSettingForKey(const fnd::String&) override { return {}; }
    void setGlobalSettings(const fnd::Ref<fnd::Dictionary>&) override { }
    fnd::Ref<fnd::Dictionary> globalSettings() override { return nullptr; }
    fnd::Ref<fnd::Dictionary> initializeGlobalSettings() override { return nullptr; }
    fnd::Ref<fnd::Dictionary> settings() override { return nullptr; }
    void beginSettingsInWindow(fnd::Object*, const fnd::Ref<fnd::Dictionary>&, fnd::Object*, fnd::Selector, const fnd::Value&,
        KVWEmbeddedSettingsProtocol*, bool) override { }
    KVWPluginSettingsProtocol* settingsController() override { return nullptr; }
    KVWHostOperation* parentOperation() override { return _parentOperation; }
    void setParentOperation(KVWHostOperation* operation) override { _parentOperation = operation; }
    KVWPluginManagerProtocol* manager() override { return _manager.get(); }
    bool initWithManager(KVWPluginManagerProtocol& manager) override;

    // Class operations: neutral defaults.
    fnd::String serviceUsernameForSettings(const fnd::Dictionary&) const override { return {}; }
    fnd::String oldServiceKey() const override { return {}; }
    fnd::Ref<fnd::Dictionary> propertiesForLocation(const fnd::String& location, const fnd::String& username) const override;
    fnd::String WDMBServiceName() const override { return {}; }
    uint64_t maximumPhotoCount() const override { return 500; }
    bool permissionsAppliedPerPhotoNotPerAlbum() const override { return false; }
    bool supportsUserOrderNatively() const override { return false; }
    bool supportsVideoClips() const override { return false; }
    bool supportsAuthenticatedGETs() const override { return false; }
    bool supportsSourceGUID() const override { return false; }
    bool supportsDistantMetadataUpdates() const override { return true; }
    bool supportsDistantPhotoUpdates() const override { return false; }
    bool photoSizeSettingsDiffer(const fnd::Dictionary&, const fnd::Dictionary&) const override { return false; }
    bool protectionSettingsDiffer(const fnd::Dictionary&, const fnd::Dictionary&) const override { return false; }
    bool infoSettingsDiffer(const fnd::Dictionary&, const fnd::Dictionary&) const override { return false; }
    bool allowsContributions(const fnd::Dictionary&) const override { return false; }
    fnd::String contributionEmailAddress(const fnd::Dictionary&) const override { return {}; }
    int64_t photoSizeSetting(const fnd::Dictionary&) const override { return 2; }
    int64_t showCaptionsSetting(const fnd::Dictionary&) const override { return 4; }
    void setProtectionUsername(const fnd::String&, fnd::Dictionary&) const override { }
    fnd::String protectionUsername(const fnd::Dictionary&) const override { return {}; }
    fnd::Ref<fnd::Object> sizedIcon(int64_t) const override { return nullptr; }
    fnd::String menuItemTooltip(bool) const override { return {}; }
    fnd::String menuItemLabel(bool) const override { return {}; }
    fnd::String toolbarTooltip(bool) const override { return {}; }
    fnd::String toolbarLabel(bool) const override { return {}; }
    fnd::String albumLabel() const override { return {}; }
    fnd::String sectionLabel() const override { return {}; }
    fnd::String containerLabel() const override { return {}; }
    bool serviceRequiresAuthorizationKey() const override { return false; }
    int64_t servicePriority() const override { return 0; }
    fnd::String shortServiceName() const override { return serviceName(); }
    fnd::String serviceName() const override { return {}; }
    fnd::String serviceKey() const override { return {}; }

    // Other operations of the base class.
    /// "http://" + serviceKey + "@" + the manager's keychain FQDN (a record name).
    fnd::String keychainURLForDefaultUsername();
    /// Undoes the host's scrambling, keyed by this object's class name.
    fnd::String stringWithClass(const fnd::String& scrambled) const;
    /// Unscrambles the authorization entry; false: the plug-in does not load.
    virtual bool postInitialize();
    fnd::String albumPath();
    fnd::String pathForItemNamed(const fnd::String& name);
    /// _urlBase + name as plain text; empty when there is no base.
    fnd::String urlForItemNamed(const fnd::String& name);
    /// The album's web address with one final "/", or empty.
    fnd::String _urlBase();

    KVWPhotoDBProtocol* localAlbum() const { return _localAlbum.get(); }
    void setLocalAlbum(KVWPhotoDBProtocol* album) { _localAlbum = fnd::Ref<KVWPhotoDBProtocol>::retain(album); }
    KVWPhotoDBProtocol* distantAlbum() const { return _distantAlbum.get(); }
    void setDistantAlbum(KVWPhotoDBProtocol* album) { _distantAlbum = fnd::Ref<KVWPhotoDBProtocol>::retain(album); }
    bool shouldAbort() const { return _shouldAbort; }

protected:
    KVWPublishServiceSkyvaultBase();

    fnd::Ref<KVWPluginManagerProtocol> _manager;
    KVWHostOperation* _parentOperation = nullptr; // not owned
    fnd::String _param1; // API key, unscrambled
    fnd::String _param2; // shared secret, unscrambled
    fnd::String _serviceUsername;
    fnd::String _displayName;
    fnd::String _username;
    fnd::String _password;
    fnd::String _baseURL;
    fnd::String _path;
    fnd::String _directoryName;
    fnd::String _dataFileName; // empty: never set ("index.rss")
    fnd::String _subscribeURL;
    fnd::String _authenticationDomain;
    fnd::Ref<KVWPhotoDBProtocol> _localAlbum;
    fnd::Ref<KVWPhotoDBProtocol> _distantAlbum;
    fnd::Ref<fnd::Error> _error;
    bool _shouldAbort = false;
};

/// Whether `host` is a loopback address or name (net::isLoopbackHost).
bool KVWIsLoopbackHost(std::string_view host);
