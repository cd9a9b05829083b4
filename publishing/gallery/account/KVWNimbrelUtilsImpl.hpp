#pragma once
// KVWNimbrelUtilsImpl: the gallery plug-in's shared utilities object: the
// service account (name and password from the defaults and the keychain, a
// validated member account and a storage session made from them, the
// reachability check, reactions to account changes, the account prompt), the
// downloaded service configuration and announcement template with their
// caches in the user defaults, and the service's hosts, paths, URLs and image
// qualities.
// Safety: every connection is https with verified TLS; a configured "http"
// scheme is kept only for loopback hosts. The template is read over https,
// or from a file only when the configuration itself came from a file. The
// password is held in memory only and never logged.
// Ownership: retains the manager; the shared object lives for the process.
// Threads: thread-safe. A recursive lock guards the account fields, the
// shared account and the session; no lock is held across a download, a
// validation or a callback. Account loading and the defaults caches run on
// the main thread (callers on other threads wait for it without the lock).

#include "publishhost/KVWPluginManagerProtocol.hpp"
#include "svkit/BrennetSession.hpp"
#include "svkit/MemberAccount.hpp"

#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/UserDefaults.hpp"
#include "keychain/Keychain.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

/// Error domain and codes of the utilities.
inline constexpr std::string_view KVWNimbrelErrorDomain = "Nimbrel";
inline constexpr int64_t KVWNimbrelErrorAccount = 110;
inline constexpr int64_t KVWNimbrelErrorUnreachable = 120;
inline constexpr int64_t KVWNimbrelErrorServerStatus = 130;
inline constexpr int64_t KVWNimbrelErrorNotADictionary = 140;
inline constexpr std::string_view KVWNimbrelConfigurationChangedNotification = "KVWNimbrelConfigurationChangedNotification";

/// The settings the Parts leave to us, with the service's values by default.
struct KVWNimbrelSettings {
    fnd::Ref<fnd::UserDefaults> defaults; // null: the standard defaults
    fnd::Ref<keychain::Keychain> keychain; // null: the default keychain
    fnd::String configurationURL = "https://config.nimbrel.lumetra.net/configurations/interrezirazuvav/vellapps/publishConfiguration08.plist";
    fnd::String defaultTemplateURL = "https://www.nimbrel.lumetra.net/email/Production/en/announce/announce_email.html";
    fnd::String webHost = "www.nimbrel.lumetra.net";
    fnd::String galleryHost = "gallery.nimbrel.lumetra.net";
    fnd::String publishHost = "publish.nimbrel.lumetra.net";
    fnd::String fennaryHost = "feed.nimbrel.lumetra.net";
    /// The distributed notification the account settings post when they change.
    fnd::String accountChangedNotificationName = "org.lumetra.NimbrelAccountChanged";
    /// Application identifier for the service (the main bundle's "CFBundleSignature" when empty).
    fnd::String applicationSignature;
    /// The application folder (the main bundle's "CFBundleName" when empty).
    fnd::String applicationFolder;
    /// The current localization identifier ("fr_CA"); the current locale's when empty.
    fnd::String localization;
    /// Shows the account prompt in place of the process's presenter (tests).
    std::function<void()> upsellPresenter;
    /// Told of each password read from the keychain, with its account name (tests count the reads).
    std::function<void(const fnd::String& account)> keychainReadObserver;
};

class KVWNimbrelUtilsImpl final : public fnd::Object {
    FND_CLASS(KVWNimbrelUtilsImpl, fnd::Object)
    /// The shared object, made on the first call with the standard settings.
    static KVWNimbrelUtilsImpl* sharedNimbrelUtilsWithManager(KVWPluginManagerProtocol& manager);
    static KVWNimbrelUtilsImpl* sharedNimbrelUtils();
    /// An object of its own (tests, or a host with other settings).
    static fnd::Ref<KVWNimbrelUtilsImpl> create(KVWPluginManagerProtocol& manager, KVWNimbrelSettings settings);
    ~KVWNimbrelUtilsImpl() override;

    // Account.
    void getNimbrelLogin(fnd::String* name, fnd::String* password);
    bool isNimbrelConfigured();
    fnd::Ref<sv::MemberAccount> sharedCredentials();
    fnd::Ref<sv::BrennetSession> sharedTruthSession();
    bool canTalkToNimbrel(fnd::Ref<fnd::Error>* outError);
    void reset();
    void schedule();
    void displayUpsellWindow();
    /// True when the shared object's account is configured; otherwise shows
    /// the account prompt and answers false (false too without a shared object).
    static bool displayNimbrelNotConfiguredAlert();
    /// The same for this object.
    bool displayNotConfiguredAlert();
    /// The application identifier for the service (the main bundle's "CFBundleSignature" by default).
    const fnd::String& applicationSignature() const { return settings_.applicationSignature; }
    static void clearUpsellSuppress();
    /// How many times the account prompt was shown in this process.
    static uint64_t upsellShowCount();
    /// What shows the account prompt window ("Nimbrel-upsell", the settings
    /// library's): installed once by the plug-in; null removes it.
    using UpsellPresenter = std::function<void(KVWNimbrelUtilsImpl& utils)>;
    static void setUpsellPresenter(UpsellPresenter presenter);
    /// openNimbrelPrefPane: where the user sets the account up. The system's
    /// account pane ("/System/Library/PreferencePanes/Nimbrel.prefPane") does
    /// not exist here: the opener installed (a host's account settings, or
    /// the settings library's notice that tells the user where to set it up)
    /// is asked; false, and a log line, when none is installed or it declines.
    static bool openNimbrelPrefPane();
    using AccountSettingsOpener = std::function<bool()>;
    /// Installs `opener` and answers the previous one (null: none).
    static AccountSettingsOpener setAccountSettingsOpener(AccountSettingsOpener opener);
    bool nimbrelDebugging();
    bool nimbrelDebugTiming();

    // Configuration and template.
    fnd::Ref<fnd::Dictionary> nimbrelConfigurationDictionary(fnd::Ref<fnd::Error>* outError);
    fnd::String nimbrelAnnounceDictionary(fnd::Ref<fnd::Error>* outError);
    fnd::String _nimbrelAnnounceDictionaryURL();

    // Hosts, paths and URLs.
    fnd::String downloadHostName();
    fnd::String galleryHostName();
    fnd::String uploadHostName();
    fnd::String fennaryHostName();
    fnd::String galleryPath();
    fnd::String galleryFolder();
    fnd::String uploadFolder();
    fnd::String downloadFolder() { return {}; }
    fnd::String fennaryFolder() { return {}; }
    fnd::String fennaryPath() { return "/Web/Sites/Pixora"; }
    fnd::String temporaryPublishPath() { return "/Web/.Temporary Web Resources"; }
    fnd::String galleryDownloadScheme();
    fnd::String galleryDownloadPathWithUsername(const fnd::String& name);
    fnd::String galleryDownloadPath();
    fnd::String galleryUploadPathWithUsername(const fnd::String& name);
    fnd::String galleryUploadPathWithUsername();
    fnd::String galleryUploadPath() { return galleryPath(); }
    fnd::String applicationUploadPath();
    fnd::String applicationUploadPathWithUsername();
    fnd::String applicationDownloadPath();
    fnd::String applicationFennaryPath();
    void setApplicationFolder(const fnd::String& folder);
    fnd::String applicationUploadHost();
    fnd::String applicationUploadHostWithUsername();
    fnd::String applicationUploadURL();
    fnd::String applicationUploadURLWithUsername();
    fnd::String applicationDownloadURL();
    fnd::String applicationFennaryHost();
    fnd::String applicationFennaryURL();
    fnd::String authenticatedGalleryDownloadURL();
    fnd::String galleryDownloadHost();
    fnd::String galleryUploadHost();
    fnd::String galleryUploadHostWithUsername();
    fnd::String galleryUploadURL();
    fnd::String galleryDownloadURL();
    fnd::String galleryDownloadURLWithUsername(const fnd::String& name);
    fnd::String fennaryURLForAlbumNamed(const fnd::String& album, const fnd::String& name);
    fnd::String downloadURLForAlbumNamed(const fnd::String& album);
    fnd::String uploadURLForAlbumNamed(const fnd::String& album);
    fnd::String galleryDownloadURLForPath(const fnd::String& path, const fnd::String& accountUsername,
        const fnd::String& credentialUsername, const std::optional<fnd::String>& query);

    // Image qualities and scrub sprites.
    float bestQuality();
    float imageQuality();
    float thumbnailQuality();
    float posterFrameQuality();
    float scrubSpriteQuality();
    int64_t scrubSpriteFrameCount();
    int64_t scrubSpriteFrameWidth();
    bool scrubSpriteEnabled();

private:
    KVWNimbrelUtilsImpl(KVWPluginManagerProtocol& manager, KVWNimbrelSettings settings);
    fnd::UserDefaults& defaults() const;
    void _getNimbrelInfos();
    void loadOnMainThread();
    void _nimbrelConfigHasChanged();
    void _changeNimbrelInfosInMainThread();
    fnd::Ref<sv::MemberAccount> validatedAccount(const fnd::String& name, const fnd::String& password);
    std::optional<std::string> keychainPassword(const fnd::String& member);
    fnd::String accountName();

    // Configuration, "class level" with the defaults caches.
    fnd::Ref<fnd::Dictionary> configurationFromCacheOrServer(fnd::Ref<fnd::Error>* outError);
    fnd::Ref<fnd::Dictionary> fetchConfiguration(const fnd::String& url, std::optional<fnd::Date> since, bool haveCached,
        fnd::Ref<fnd::Error>* outError, bool* notModified);
    fnd::String templateFromCacheOrServer();
    std::optional<fnd::String> fetchTemplate(const fnd::String& url, std::optional<fnd::Date> since);
    fnd::Value configurationValue(std::string_view key);
    fnd::String hostURL(std::string_view schemeKey, const fnd::String& host, std::string_view portKey, const fnd::String& path);
    float quality(std::string_view overrideKey, std::string_view level, std::string_view key, float fallback);
    void onMainThreadAndWait(const std::function<void()>& work);

    fnd::Ref<KVWPluginManagerProtocol> _manager;
    KVWNimbrelSettings settings_;
    std::recursive_mutex _lock;
    std::optional<fnd::String> _nimbrelLogin;
    std::optional<fnd::String> _nimbrelPassword;
    fnd::Ref<fnd::Dictionary> _configDict;
    std::optional<fnd::String> _announceDict;
    fnd::String _updownApplicationFolder;
    bool _scheduled = false;
    fnd::Ref<sv::BrennetSession> _truthSession;
    fnd::Ref<sv::MemberAccount> _sharedCredentials;
    std::atomic<bool> configFromFile_ { false };
};

using KVWNimbrelUtilsProtocol = KVWNimbrelUtilsImpl;
