#pragma once
// KVWNimbrelPlugin: the gallery plug-in's principal class, the one class the
// GalleryPublisher bundle registers: the service's identity (key, names,
// labels, icons, capabilities), signing in (`validateCredentials` finds and
// checks the account and keeps its password in the keychain; `initSession`
// builds the credentials and the storage session later operations use),
// and the listings of published albums, of one album's photos and of the
// account's secondary users, answered later to the caller's target.
// Secrets: the password lives in the keychain and in memory only; the
// keychain record's URL escapes the account name, so a name cannot change
// which record is read.
// Ownership: owns its credentials, session and temporary space; the list
// target is not retained.
// Threads: confined: the host drives it from one core-services thread at a
// time; listings answer on that thread (its message loop must run).

#include "publishing/base/KVWPublishServiceSkyvaultBase.hpp"
#include "publishing/gallery/common/KVWNimbrelRandom.hpp"
#include "publishing/gallery/truth/KVWPropertyDictionary.hpp"
#include "publishing/gallery/truth/KVWSkyvaultTruthResult.hpp"
#include "publishing/gallery/truth/KVWTemporarySpaceManager.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "svkit/BrennetSession.hpp"
#include "svkit/MemberAccount.hpp"

#include "fnd/Bundle.hpp"

#include <functional>
#include <mutex>
#include <optional>

class KVWNimbrelUtilsImpl;
class KVWNimbrelSettingsServices;
class KVWSkyvaultSettings;
namespace fnd { class URL; }

class KVWNimbrelPlugin final : public KVWPublishServiceSkyvaultBase, public sv::TransactionDelegate {
    FND_CLASS(KVWNimbrelPlugin, KVWPublishServiceSkyvaultBase)
    KVWNimbrelPlugin();
    ~KVWNimbrelPlugin() override;

    // Identity.
    fnd::String serviceKey() const override { return "KVWPublishServiceSkyvault"; }
    fnd::String WDMBServiceName() const override { return "Skyvault"; }
    int64_t servicePriority() const override { return 1; }
    fnd::String oldServiceKey() const override { return "org.lumetra.publishing.NimbrelGallery"; }
    bool supportsDistantPhotoUpdates() const override { return true; }
    bool supportsSourceGUID() const override { return true; }
    bool supportsAuthenticatedGETs() const override { return true; }
    bool supportsVideoClips() const override { return true; }
    bool supportsUserOrderNatively() const override { return true; }
    fnd::String serviceName() const override { return localized("SERVICE_NAME"); }
    fnd::String shortServiceName() const override { return localized("SHORT_SERVICE_NAME"); }
    fnd::String albumLabel() const override { return localized("ALBUM_LABEL"); }
    fnd::String sectionLabel() const override { return localized("SECTION_SKYVAULT"); }
    fnd::String containerLabel() const override { return localized("PUBLISH_FOLDER_SKYVAULT"); }
    fnd::String toolbarLabel(bool published) const override;
    fnd::String toolbarTooltip(bool published) const override;
    fnd::String menuItemLabel(bool published) const override;
    fnd::String menuItemTooltip(bool published) const override { return toolbarTooltip(published); }
    /// 0 small, 1 normal, 2 the publish tool; loaded once per process; others nothing.
    fnd::Ref<fnd::Object> sizedIcon(int64_t size) const override;
    fnd::Ref<fnd::Dictionary> propertiesForLocation(const fnd::String& location, const fnd::String& username) const override;

    /// The shared utilities object (the one given to setNimbrelUtils, else the process's).
    static KVWNimbrelUtilsImpl* nimbrelUtils();
    /// Another utilities object for every plug-in of the process (tests, or a host with other settings); null restores.
    static void setNimbrelUtils(KVWNimbrelUtilsImpl* utils);

    // Start-up and sign-in.
    bool initWithManager(KVWPluginManagerProtocol& manager) override;
    bool postInitialize() override;
    /// "https://<name>@[<keychain host>.]<publish host>/", the name escaped; empty without a name.
    fnd::String keychainURLForUsername(const fnd::String& name) const;
    bool validateCredentials() override;
    bool initSession() override;
    const fnd::Value& credentials() const { return _credentials; }
    const fnd::Ref<sv::BrennetSession>& session() const { return _session; }

    // Settings: one controller per request, the previous one released.
    void beginSettingsInWindow(fnd::Object* window, const fnd::Ref<fnd::Dictionary>& settings, fnd::Object* modalDelegate,
        fnd::Selector didEndSelector, const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin) override;
    KVWPluginSettingsProtocol* settingsController() override;
    fnd::Ref<fnd::Dictionary> settings() override;
    /// Where the settings controllers find their nib and texts (tests of the linked class; null: the class's bundle).
    void setSettingsBundle(fnd::Ref<fnd::Bundle> bundle) { _settingsBundle = std::move(bundle); }

    // Listings (answers: plug-in, records or nil, error or nil, context).
    void listPublishedAlbumsToTarget(fnd::Object* target, fnd::Selector selector, const fnd::Value& context) override;
    void listContentsOfPublishedAlbum(const fnd::String& album, fnd::Object* target, fnd::Selector selector,
        const fnd::Value& context) override;
    void listSecondaryUsersToTarget(fnd::Object* target, fnd::Selector selector, const fnd::Value& context);
    /// The keychain record of a secondary user's password: "https://<name>@<account host>/secondary/<owner>".
    static fnd::String secondaryUserKeychainURL(const fnd::String& name, const fnd::String& owner);
    /// The album class of this application: "Lumetra" lists its own albums.
    fnd::String albumAssetClass() const;
    void _listAsyncFinish(const fnd::Ref<XTMessage>& reply);
    fnd::Ref<fnd::Array> _processListResult(const fnd::Array& records, const fnd::String& owner, bool contents) const;

    // Album reading and photo information.
    bool readDistantAlbumIntoDB(KVWPhotoDBProtocol& distant, KVWPhotoDBProtocol& local) override;
    fnd::Ref<fnd::Dictionary> photoPropertiesFromXML(xml::Element& element, const fnd::String& downloadedAtURL) override;
    void matchLocalPhoto(KVWHostPhoto& local, KVWHostPhoto& distant) override;
    /// The folder number after "lastCreatedAlbum" (any text): its value + 1
    /// above 99999, else 100001, plus `low4` (0-15); never wraps.
    static uint64_t albumFolderNumber(const fnd::String& lastCreated, uint32_t low4);
    /// Restarts the folder-number generator (tests); it is seeded once per object otherwise.
    void setFolderNumberSeed(uint32_t seed) { _folderRandom.seed(seed); }
    const fnd::Ref<KVWTemporarySpaceManager>& temporarySpaceManager() const { return _temporarySpaceManager; }

    // Album creation, album properties, scrub sprite and settings questions.
    void createDistantAlbumWithUUID(const fnd::String& uuid) override;
    void updateDistantAlbumProperties() override;
    void updateLocalAlbumProperties() override;
    /// Remakes the album's scrub sprite from photo identifiers ("," list); empty removes it.
    void _createSpriteForUIDs(const fnd::String& uids);
    bool photoSizeSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const override;
    bool protectionSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const override;
    bool infoSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const override;
    bool allowsContributions(const fnd::Dictionary& settings) const override;
    fnd::String contributionEmailAddress(const fnd::Dictionary& settings) const override;
    /// The size bits for the host: setting 1 -> 32, 4 -> 16, 5 -> 16 + bit 30, others and none -> 2.
    int64_t photoSizeSetting(const fnd::Dictionary& settings) const override;
    int64_t showCaptionsSetting(const fnd::Dictionary& settings) const override;
    void setProtectionUsername(const fnd::String& name, fnd::Dictionary& settings) const override;
    fnd::String protectionUsername(const fnd::Dictionary& settings) const override;
    fnd::String serviceUsernameForSettings(const fnd::Dictionary& settings) const override;

    // Album access, contribution address and album deletion.
    void updatePublishPermissions() override;
    bool setUpContributionAddress(int64_t mode) override;
    /// Deletes the current album (albumPath) under a lock; the argument is not examined.
    bool deleteDistantAlbum(KVWPhotoDBProtocol& album) override;
    /// The "discoverable" property's value: the properties visitors may see.
    static fnd::String discoverableProperty();

    // Photos: creation, properties, renditions, uploads, downloads, deletion.
    fnd::String thumbnailNameForPhoto(KVWHostPhoto& photo) override;
    fnd::String imageNameForPhoto(KVWHostPhoto& photo) override;
    fnd::String originalNameForPhoto(KVWHostPhoto& photo) override;
    void createDistantPhotoFromLocalPhoto(KVWHostPhoto& photo) override;
    void updateDistantPropertiesFromLocalPhoto(KVWHostPhoto& photo) override;
    /// {4: web rendition, largeRenditionKey(mask): large rendition} as a dictionary value.
    fnd::Value prepareDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t sizeMask) override;
    bool updateDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t sizeMask, const fnd::Value& contextInfo) override;
    void updateExistingSizes(uint32_t sizeMask, KVWHostPhoto& photo) override;
    fnd::Ref<fnd::Data> getDistantPhoto(KVWHostPhoto& photo, uint32_t sizeMask) override;
    bool deleteDistantPhoto(KVWHostPhoto& photo, uint32_t sizeMask) override;
    /// The large rendition's key: 16 when bit 16 is asked, else 32 (stored and looked up alike).
    static constexpr uint32_t largeRenditionKey(uint32_t sizeMask) { return (sizeMask & 16u) ? 16u : 32u; }
    /// floor(long side x sqrt(6,220,800 / area)) of a photo's pixel size; 0 without an area.
    static uint32_t largeImageLongSide(fnd::Size pixels);
    /// The user-properties namespace: "http://<upload host>/properties/".
    static fnd::String userPropertiesNamespace();
    /// "<root>.<ext>?derivative=<name>&source=<file>&type=<type>" under the album's web address.
    fnd::String _previewURLForPhoto(KVWHostPhoto& photo, const fnd::String& file, const char* type);
    static fnd::String _linkProperty(const fnd::String& url);
    /// Whether a download may fetch the URL: https on one of the service's hosts.
    bool isServiceDownloadURL(const fnd::URL& url) const;
    bool _deleteAtPath(const fnd::String& path);
    fnd::Ref<fnd::Data> _getDataAtPath(const fnd::String& path);

    // Pending work, end of an operation and gallery settings.
    bool hasPendingOperations(bool flag) override;
    fnd::Ref<fnd::Error> processPendingOperations(bool flag) override;
    void concludeOperation() override;
    void abortOperation() override;
    void cleanupOperation() override;
    fnd::Ref<fnd::Dictionary> globalSettings() override;
    void setGlobalSettings(const fnd::Ref<fnd::Dictionary>& settings) override;
    void setGlobalSetting(const fnd::Value& value, const fnd::String& key) override;
    fnd::Value globalSettingForKey(const fnd::String& key) override;
    fnd::Ref<fnd::Dictionary> initializeGlobalSettings() override;
    /// Patches at once through the plug-in's session; false with the error recorded.
    bool _patchProperties(KVWPropertyDictionary& properties, const fnd::String& path);
    fnd::Ref<fnd::Dictionary> _convertPropsToSettings(const fnd::Array& records) const;
    void _fillPropertyDictionary(KVWPropertyDictionary& properties, const fnd::Value& setting, const fnd::String& key) const;
    bool requestedAlbumCreate() const { return _requestedAlbumCreate; }
    bool notifyGalleryChanged() const { return _notifyGalleryChanged; }

    /// Posts the gallery-changed notice (name only). The default posts on
    /// the process's notification centre; the inter-process centre replaces it.
    using GalleryChangedPoster = std::function<void(const fnd::String& name)>;
    static void setGalleryChangedPoster(GalleryChangedPoster poster);

    fnd::Ref<KVWSkyvaultTruthResult> truthResult() const;
    void setTruthResult(const fnd::Ref<KVWSkyvaultTruthResult>& result);

    // sv::TransactionDelegate (the secondary-user listing).
    void transactionSuccessful(sv::Transaction& transaction) override;
    void transactionHadError(sv::Transaction& transaction) override;
    void transactionAborted(sv::Transaction&) override { }

private:
    fnd::String localized(const char* key) const;
    void _listPublishedAlbums(const fnd::String& folder, fnd::Object* target, fnd::Selector selector, const fnd::Value& context);
    void updateDisplayNameFromAccountInfo(sv::MemberAccount& account);
    fnd::String galleryUploadURL() const;
    /// A synchronous listing read of `folder` (empty: the gallery) at `depth`.
    fnd::Ref<XTMessage> readSynchronously(const fnd::String& folder, int64_t depth);
    bool prepareGalleryRoot();
    void readAlbumListing(KVWPhotoDBProtocol& distant, bool& read);
    fnd::String _originalFileName(KVWHostPhoto& photo);
    void _setVersionProperties(KVWPropertyDictionary& properties, KVWHostPhoto& photo, bool content);
    void _recordPhotoProperties(const fnd::Ref<KVWPropertyDictionary>& properties, KVWHostPhoto& photo, bool content);
    fnd::String _contentOfPhoto(KVWHostPhoto& photo);
    fnd::Ref<fnd::Error> _uploadRendition(const fnd::String& localPath, const fnd::String& relativePath);
    fnd::Ref<fnd::Data> _downloadURL(const fnd::String& url);
    bool uidsAreCaseInsensitive() const { return _manager && _manager->uidsAreCaseInsensitive(); }
    int64_t operationMode() const { return _parentOperation ? _parentOperation->operationMode() : 0; }

    fnd::Value _credentials; // sv::MemberAccount or sv::SecondaryUser
    fnd::Ref<sv::BrennetSession> _session;
    fnd::Ref<KVWTemporarySpaceManager> _temporarySpaceManager;
    bool _requestedAlbumCreate = false;
    bool _notifyGalleryChanged = false;
    fnd::Object* _listTarget = nullptr; // not retained
    fnd::Selector _listSelector;
    fnd::Value _listContextInfo;
    fnd::Ref<sv::MemberAccount> _listAccount;
    fnd::Ref<sv::Transaction> _listTransaction;
    mutable std::mutex truthResultMutex_;
    fnd::Ref<KVWSkyvaultTruthResult> _truthResult;
    KVWNimbrelRandom _folderRandom;
    fnd::Ref<KVWNimbrelSettingsServices> _settingsServices;
    fnd::Ref<KVWSkyvaultSettings> _settings;
    fnd::Ref<fnd::Bundle> _settingsBundle;
};
