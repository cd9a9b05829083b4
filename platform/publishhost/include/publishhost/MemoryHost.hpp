#pragma once
// phost::MemoryHost: the reference host for tests and the example host. It
// answers the manager contract from its settings, keeps keychain records
// through KeychainByURL, and loads plug-ins as the real host does (bundle,
// principal class from the class registry, initWithManager). Albums, photos
// and the operation live in memory (MemoryAlbum, MemoryPhoto, MemoryOperation).
// Publishing keys: never in the source. They are read from the keychain
// (service "Lumetra publishing keys", account = the service key, value = a
// property-list dictionary {"key", "secret"}) and handed to the plug-in
// scrambled with its class name; they are never logged.
// Ownership: the caller keeps each plug-in loaded (Ref); the plug-ins retain
// the host. Threads: confined to the thread that drives the plug-ins,
// except the keychain calls (thread-safe).

#include "publishhost/KVWPublishServiceProtocol.hpp"
#include "publishhost/KeychainByURL.hpp"

#include <map>
#include <vector>

namespace phost {

/// The keychain service that holds the publishing keys.
inline constexpr std::string_view kPublishingKeysService = "Lumetra publishing keys";

class MemoryHost final : public KVWPluginManagerProtocol {
    FND_CLASS(MemoryHost, KVWPluginManagerProtocol)
    struct Settings {
        fnd::String userAgent = "Lumetra/1.0";
        fnd::String authoringClient = "Lumetra";
        fnd::String applicationID = "Lumetra";
        std::optional<fnd::String> keychainHost = fnd::String("lumetra");
        std::optional<fnd::String> keychainFQDN = fnd::String("lumetra.publishhost");
        std::optional<fnd::String> resourcePrefix;
        bool uidsAreCaseInsensitive = false;
        bool networkDisconnected = false;
    };
    static fnd::Ref<MemoryHost> create(Settings settings, fnd::Ref<keychain::Keychain> keychain = nullptr);

    /// Stores a service's publishing keys in the keychain (tests seed throwaway values).
    bool storePublishingKeys(const fnd::String& serviceKey, const fnd::String& key, const fnd::String& secret);
    /// Tells the host which class serves a service key, so that its
    /// authorization entry is scrambled with that class's name.
    void registerPluginClass(const fnd::String& serviceKey, const fnd::String& className);
    /// Loads the bundle, makes its principal class and initialises it with
    /// this manager; null with an error when any step fails.
    fnd::Ref<KVWPublishServiceProtocol> loadPlugin(const fnd::String& bundlePath, fnd::Ref<fnd::Error>* outError = nullptr);
    /// Initialises a plug-in object made elsewhere (tests of a linked class).
    bool initPlugin(KVWPublishServiceProtocol& plugin);

    const KeychainByURL& keychain() const { return keychain_; }

    // KVWPluginManagerProtocol.
    fnd::Ref<fnd::Dictionary> serviceAuthorizationDictionary() override;
    fnd::String defaultUserAgent() override { return settings_.userAgent; }
    fnd::String defaultAuthoringClient() override { return settings_.authoringClient; }
    fnd::String applicationID() override { return settings_.applicationID; }
    std::optional<fnd::String> applicationKeychainHost() override { return settings_.keychainHost; }
    std::optional<fnd::String> applicationKeychainFQDN() override { return settings_.keychainFQDN; }
    std::optional<fnd::String> applicationResourcePrefix() override { return settings_.resourcePrefix; }
    std::optional<fnd::String> loadKeychainInformationForURL(const fnd::String& url) override { return keychain_.load(url); }
    void saveKeychainInformationForURL(const fnd::String& url, const fnd::String& password) override { keychain_.save(url, password); }
    void removeKeychainInformationForURL(const fnd::String& url) override { keychain_.remove(url); }
    bool uidsAreCaseInsensitive() override { return settings_.uidsAreCaseInsensitive; }
    fnd::String errorDisplayStringForError(const fnd::Error& error, const fnd::String& url) override;
    fnd::Ref<fnd::Error> errorFromServiceTransaction(const sv::Transaction& transaction) override;
    fnd::String extensionForImageFormat(uint32_t format) override;
    std::optional<fnd::String> mimeTypeForExtension(const fnd::String& extension) override;
    fnd::Ref<fnd::Array> supportedPhotoSizes() override;
    uint64_t sizeAtPath(const fnd::String& path, bool physical) override;
    bool canDoNetDiagnostics() override { return false; }
    bool isNetworkDisconnected() override { return settings_.networkDisconnected; }
    void showNetDiagnostics() override { }
    fnd::String generateUUID() override;
    fnd::String incrementTrailingCount(const fnd::String& text, const fnd::String& delim, int64_t first) override;
    void tickleInsertionPoint(fnd::Object*) override { }
    fnd::Ref<fnd::Array> albumNamesForProtectionUsername(const fnd::String&, const fnd::String&, const fnd::String&) override;
    void updateProtectionUsername(const fnd::String& username, const fnd::String& oldUsername, const fnd::String&, const fnd::String&) override
    {
        protectionMoves_.push_back({ username, oldUsername });
    }

    /// What updateProtectionUsername was told, (new name, old name) in order.
    const std::vector<std::pair<fnd::String, fnd::String>>& protectionMoves() const { return protectionMoves_; }
    /// The album names albumNamesForProtectionUsername answers for a user name.
    void setProtectedAlbums(const fnd::String& username, std::vector<fnd::String> albums) { protectedAlbums_[std::string(username.utf8())] = std::move(albums); }

private:
    MemoryHost(Settings settings, fnd::Ref<keychain::Keychain> keychain);
    Settings settings_;
    KeychainByURL keychain_;
    std::map<std::string, std::string> pluginClasses_; // service key -> class name
    std::vector<std::pair<fnd::String, fnd::String>> protectionMoves_;
    std::map<std::string, std::vector<fnd::String>> protectedAlbums_;
};

/// A photo in memory: information dictionary and identifiers.
class MemoryPhoto final : public KVWHostPhoto {
    FND_CLASS(MemoryPhoto, KVWHostPhoto)
    static fnd::Ref<MemoryPhoto> create(const fnd::String& uid);
    fnd::Value informationForKey(const fnd::String& key) const override { return information_->objectForKey(key); }
    void setInformation(const fnd::Value& value, const fnd::String& key) override;
    fnd::String UID() const override { return uid_; }
    fnd::String sourceUID() const override { return sourceUID_; }
    fnd::String publicationUID() const override { return publicationUID_; }
    void setPublicationUID(const fnd::String& uid) override { publicationUID_ = uid; }
    int64_t propertiesVersion() const override { return propertiesVersion_; }
    int64_t contentVersion() const override { return contentVersion_; }
    bool isMovie() const override { return isMovie_; }
    double movieDuration() const override { return movieDuration_; }
    fnd::String originalFilePath() const override { return originalFilePath_; }

    fnd::String sourceUID_, publicationUID_, originalFilePath_;
    int64_t propertiesVersion_ = 0, contentVersion_ = 0;
    bool isMovie_ = false;
    double movieDuration_ = 0;
    fnd::Size pixelSize_ {};

private:
    explicit MemoryPhoto(fnd::String uid);
    fnd::String uid_;
    fnd::Ref<fnd::Dictionary> information_;
};

/// An album in memory.
class MemoryAlbum final : public KVWPhotoDBProtocol {
    FND_CLASS(MemoryAlbum, KVWPhotoDBProtocol)
    static fnd::Ref<MemoryAlbum> create();
    fnd::Ref<fnd::Dictionary> photoDBLocalProperties() override { return localProperties_; }
    fnd::Ref<fnd::Dictionary> photoDBExportedProperties() override { return exportedProperties_; }
    fnd::Ref<KVWHostPhoto> photoWithUID(const fnd::String& uid) override;
    fnd::Ref<KVWHostPhoto> photoWithPublicationUID(const fnd::String& uid) override;
    std::vector<fnd::Ref<KVWHostPhoto>> allPhotos() override;
    void setCurrentPhotoBeingUpdated(KVWHostPhoto* photo) override { current_ = photo; }
    /// The original file when it already fits `maxDimensions` (zero: no
    /// limit) in the asked format; else a new file scaled to fit (aspect
    /// kept) and encoded in the format ('JPEG' with `quality`, 'PNGf',
    /// 'TIFF'), removed when the rendition goes. Null without a readable image.
    fnd::Ref<KVWHostRendition> refForPhoto(KVWHostPhoto& photo, uint32_t format, double quality, fnd::Size maxDimensions) override;
    fnd::Size sizeOfPhoto(KVWHostPhoto& photo) override;
    /// A JPEG strip of one frame per photo (frames `maxDimensions.width`
    /// square, each image fitted and centred), quality `qualityValue` (0-1),
    /// in the temporary folder; empty when there are no photos, no readable
    /// image among them, or no frame size.
    fnd::String prepareSpriteForPhotos(const std::vector<fnd::Ref<KVWHostPhoto>>& photos, double qualityValue, fnd::Size maxDimensions) override;
    void save() override { ++saves_; }
    int64_t version() override { return version_; }
    bool loadPhotos(const std::vector<fnd::Ref<xml::Element>>& elements, KVWPublishServiceProtocol& service, const fnd::String& downloadedAtURL) override;
    void setPublishServerSetUID(const fnd::String& uid) override { serverSetUID_ = uid; }
    void setIsLive(bool live) override { isLive_ = live; }
    void markDiffBagChangedToState(int64_t state, KVWHostPhoto& photo) override { diffMarks_.emplace_back(state, photo.UID()); }
    fnd::Ref<KVWPhotoShare> photoShare() override;

    void addPhoto(const fnd::Ref<MemoryPhoto>& photo) { photos_.push_back(photo); }
    KVWHostPhoto* current_ = nullptr;
    fnd::String serverSetUID_;
    bool isLive_ = false;
    int64_t version_ = 1;
    int saves_ = 0;
    /// Each mark asked for: state and the photo's UID.
    std::vector<std::pair<int64_t, fnd::String>> diffMarks_;

private:
    MemoryAlbum();
    fnd::Ref<fnd::Dictionary> localProperties_, exportedProperties_;
    std::vector<fnd::Ref<MemoryPhoto>> photos_;
    fnd::Ref<KVWPhotoShare> share_;
};

/// An operation that records progress notices and its error.
class MemoryOperation final : public KVWHostOperation {
    FND_CLASS(MemoryOperation, KVWHostOperation)
    static fnd::Ref<MemoryOperation> create(int64_t mode = 0);
    int64_t operationMode() const override { return mode_; }
    void sendProgressNotification() override { ++progressNotices_; }
    fnd::Ref<fnd::Error> error() const override { return error_; }
    void setError(const fnd::Ref<fnd::Error>& error) override { error_ = error; }
    int progressNotices_ = 0;

private:
    explicit MemoryOperation(int64_t mode) : mode_(mode) { }
    int64_t mode_;
    fnd::Ref<fnd::Error> error_;
};

} // namespace phost
