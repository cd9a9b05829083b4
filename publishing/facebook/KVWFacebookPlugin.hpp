#pragma once
// KVWFacebookPlugin: the Facebook publishing plug-in's principal class, the
// one class the FacebookUploader bundle registers. Its operations come in the
// order the service needs them:
//   - the REST client (FacebookRESTClient.cpp): one signed call to the
//     service's REST endpoint per operation, answered by an XML document;
//   - the download engine (the social base's): a synchronous image
//     download on the calling thread;
//   - login and session (FacebookSession.cpp): the token, the login page,
//     the session exchange, the keychain records, validateCredentials.
// Settings (global settings of the plug-in, FacebookSettings.hpp): the REST
// and web hosts, and whether people may be looked up by e-mail.
// Safety: every endpoint is https with verified TLS (plain http only for a
// loopback host); query values are percent-escaped (the signature covers
// the raw values); REST calls and downloads never answer an authentication
// challenge, so no session secret leaves in one; the API key and secret,
// the session secret, the signature and tokens never reach a log line or an
// error (errors go through the base's redacting setError).
// Errors: every REST call sets its own outcome (no earlier error survives
// it); a failure answers null or false with its error on the plug-in.
// Threads: confined, as every plug-in (the host calls from one thread at a
// time); every call blocks that thread. abortOperation() may come from
// another thread: the plug-in reads only its atomic abort flag, which ends a
// call in flight (the base's flag is set too, for the host to read after).

#include "publishing/base/KVWPublishServiceSocialBase.hpp"
#include "publishing/facebook/FacebookSettings.hpp"

#include "fnd/Bundle.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "xml/Element.hpp"

namespace net {
class MultipartBody;
}
namespace web {
class WebView;
}

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

/// A stored session "key|secret|expiry" (expiry: seconds since 1970, 0 = never).
struct FacebookSessionRecord {
    fnd::String sessionKey;
    fnd::String secret;
    double expiry = 0;
    /// Null for fewer than three pieces, an empty piece or an expiry that is not a number.
    static std::optional<FacebookSessionRecord> parse(const fnd::String& text);
    bool isExpired(double nowSince1970) const;
};

class KVWFacebookSettings;

/// The base class as this plug-in carries it (its own linked copy). The
/// social base between them (the REST client, download, settings) has no
/// class record: the class registers as a subclass of this one.
using KVWPublishServiceFacebookBase = KVWPublishServiceSkyvaultBase;

class KVWFacebookPlugin final : public KVWPublishServiceSocialBase {
    FND_CLASS(KVWFacebookPlugin, KVWPublishServiceFacebookBase)
    KVWFacebookPlugin();
    ~KVWFacebookPlugin() override;

    // Identity.
    fnd::String serviceKey() const override { return "KVWPublishServiceFacebook"; }
    /// 0, 1, 2: the bundle's images sl-icon-small_facebook, sl-icon_facebook, tools_org-publish_fb; else null.
    fnd::Ref<fnd::Object> sizedIcon(int64_t size) const override;
    // Texts from the bundle's strings table (English when the table lacks them).
    fnd::String serviceName() const override { return localized("SERVICE_NAME", "Facebook"); }
    fnd::String containerLabel() const override { return localized("PUBLISH_FOLDER_FACEBOOK", "Facebook"); }
    fnd::String sectionLabel() const override { return localized("SECTION_FACEBOOK", "FACEBOOK"); }
    fnd::String albumLabel() const override { return localized("ALBUM_LABEL", "Facebook Album"); }
    fnd::String toolbarLabel(bool published) const override;
    fnd::String toolbarTooltip(bool published) const override;
    fnd::String menuItemLabel(bool published) const override { return toolbarLabel(published); }
    fnd::String menuItemTooltip(bool published) const override { return toolbarTooltip(published); }
    bool serviceRequiresAuthorizationKey() const override { return true; }
    fnd::String WDMBServiceName() const override { return "Facebook"; }
    uint64_t maximumPhotoCount() const override { return 200; }
    /// The service key of earlier versions, a reverse-DNS name of the service's domain.
    fnd::String oldServiceKey() const override { return "com.facebook.publishing"; }
    /// The "FacebookSettingProtection" entries differ (one absent and the other present, or unequal).
    bool protectionSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const override;

    // Abort, global settings (FacebookSettings.hpp names the keys) and the
    // download engine: the social base's.
    const FacebookSettings& facebookSettings() const noexcept { return settings_; }

    // --- REST client -------------------------------------------------------
    /// "1.0".
    static fnd::String apiVersion() { return "1.0"; }
    /// The multipart boundary of every POST, unless the content contains it.
    static constexpr std::string_view kMultipartBoundary = "GdSdDiEgRfGfUtGaHaCbFp";
    /// One signed call ("key=value" arguments, any order). The reply's root
    /// element, or null with the plug-in's error set to this call's failure
    /// (null when the reply was simply empty of text).
    fnd::Ref<xml::Element> _callFacebookAPIMethod(const fnd::String& method, const std::vector<fnd::String>& params, bool post);
    /// md5 hex of the signature base followed by the secret (the application
    /// secret when `secret` is nullopt).
    fnd::String getSignature(const std::vector<fnd::String>& params, const std::optional<fnd::String>& secret) const;
    /// A URL query (forURL) or the signature base.
    static fnd::String getParamString(const std::vector<fnd::String>& params, bool forURL);
    /// The multipart parts of the arguments (fields sorted, the "data" file
    /// last), closed by the final delimiter.
    static void addParams(const std::vector<fnd::String>& params, net::MultipartBody& body);

    // --- Settings sheets (settings/KVWFacebookSettings) -------------------------
    /// A controller per request, the previous one released.
    void beginSettingsInWindow(fnd::Object* window, const fnd::Ref<fnd::Dictionary>& settings, fnd::Object* modalDelegate,
        fnd::Selector didEndSelector, const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin) override;
    KVWPluginSettingsProtocol* settingsController() override;
    fnd::Ref<fnd::Dictionary> settings() override;
    /// Where the settings controllers find their nib and texts (tests of the linked class; null: the class's bundle).
    void setSettingsBundle(fnd::Ref<fnd::Bundle> bundle) { settingsBundle_ = std::move(bundle); }

    // --- Login and session ---------------------------------------------------
    /// A token from facebook.auth.createToken, or empty.
    fnd::String getToken();
    /// The login page URL (empty when no token can be had).
    fnd::String getLoginURL(bool popup, bool skipCookie);
    /// Loads the login page into the web view's main frame.
    void loginUsingWebView(web::WebView& webView, bool forceLogin);
    /// "session_key", "secret", "expires" as returned; empty when the
    /// exchange failed; null when no token could be had.
    fnd::Ref<fnd::Dictionary> getSession();
    /// The entries of a facebook.auth.getSession reply that are present.
    static fnd::Ref<fnd::Dictionary> sessionFromReply(const xml::Element& reply);
    fnd::String accountNameForCurrentSession();
    fnd::String displayNameForCurrentSession();
    bool hasExtendedPermissions();
    void askForExtendedPermissions(web::WebView& webView);
    /// "https://" + name + "@" + keychain host prefix + REST host + "/restserver.php?"
    /// (a record name, not a connection); empty for an empty name.
    fnd::String keychainURLForUsername(const fnd::String& name);
    /// Restores the account's stored session; an expired or malformed record is removed.
    bool validateCredentials() override;
    /// Saves a complete session of getSession() for its account: the account
    /// session record and the default account record are removed and saved anew.
    bool storeSession(const fnd::Dictionary& session);
    /// The album's Facebook account ("FacebookSettingUsername").
    fnd::String serviceUsernameForSettings(const fnd::Dictionary& settings) const override;
    const fnd::String& token() const noexcept { return _token; }

    // --- Albums and photos -----------------------------------------------------
    void createDistantAlbumWithUUID(const fnd::String& uuid) override;
    void updateDistantAlbumProperties() override;
    void updateLocalAlbumProperties() override;
    fnd::Ref<fnd::Error> processPendingOperations(bool process) override;
    bool hasPendingOperations(bool pending) override;
    bool deleteDistantAlbum(KVWPhotoDBProtocol& album) override;
    bool readDistantAlbumIntoDB(KVWPhotoDBProtocol& distant, KVWPhotoDBProtocol& local) override;
    fnd::Ref<fnd::Dictionary> photoPropertiesFromXML(xml::Element& element, const fnd::String& downloadedAtURL) override;
    fnd::Value prepareDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t size) override;
    bool updateDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t size, const fnd::Value& context) override;
    void updateDistantPropertiesFromLocalPhoto(KVWHostPhoto& photo) override;
    void updateLocalPropertiesFromDistantPhoto(KVWHostPhoto& photo) override;
    bool deleteDistantPhoto(KVWHostPhoto& photo, uint32_t size) override;
    bool _uploadPhoto(KVWHostPhoto& photo, const fnd::String& path);
    void _updateVersionsForLocalPhoto(KVWHostPhoto& photo);
    bool updatesPhotoOrder() const noexcept { return _updatePhotoOrder; }

    // --- People tags -------------------------------------------------------------
    /// The tag position of a person in whole percent (centre of its rectangle, or its corner).
    static bool _coordinatesFromPerson(const fnd::Dictionary& person, unsigned long* x, unsigned long* y);
    /// "x|y"; writes "x", "y" and "matchKey" into `tag` when given.
    static fnd::String _matchKeyForPerson(const fnd::Dictionary& person, fnd::Dictionary* tag);
    /// A tag record of a person (local form: subject/text; request form: tag_uid/tag_text); null
    /// for a person with neither ID nor name. E-mail look-up only when the setting allows it.
    fnd::Ref<fnd::Dictionary> _tagForPerson(fnd::Dictionary& person, bool localForm, bool lookupEmail);
    static fnd::Ref<fnd::Dictionary> _tagDictionaryFromXMLElement(const xml::Element& element);
    /// Person records of the photo element's "photo_tag" children; the tag records with a
    /// subject or text are added to `tags`.
    static fnd::Ref<fnd::Array> peopleFromTags(const xml::Element& photo, std::vector<fnd::Ref<fnd::Dictionary>>& tags);
    fnd::String _lookupFBIDForEmail(const fnd::String& email);
    static std::multiset<std::string> _countedSetFromPeopleArray(const std::vector<fnd::Ref<fnd::Dictionary>>& records,
        bool localNotRemote);
    bool _matchPhoto(KVWHostPhoto& photo, const fnd::String& caption, const std::vector<fnd::Ref<fnd::Dictionary>>& tags);
    bool _matchPreviousPhoto(KVWHostPhoto& photo, const fnd::String& caption, const std::vector<fnd::Ref<fnd::Dictionary>>& tags);
    void _savePreviousPhoto(KVWHostPhoto& photo, const std::optional<fnd::String>& caption,
        const std::optional<std::vector<fnd::Ref<fnd::Dictionary>>>& tags);
    std::vector<fnd::Ref<xml::Element>> _readTagsForPIDs(const fnd::String& pids);
    static fnd::Ref<fnd::Array> _cleanTags(const std::vector<fnd::Ref<fnd::Dictionary>>& records, bool forDelete);
    void _deleteTags(const std::vector<fnd::Ref<fnd::Dictionary>>& people, const fnd::String& pid);
    /// The photo's previous-values cache (made when `create` and missing).
    fnd::Ref<fnd::Dictionary> photoCache(KVWHostPhoto& photo, bool create);

protected:
    // The social base's hooks.
    const char* logName() const override { return "Facebook"; }
    bool applyGlobalSetting(std::string_view key, const fnd::Value& value) override { return settings_.apply(key, value); }
    void resetGlobalSettings() override { settings_ = FacebookSettings(); }
    fnd::String restEndpoint() const override;
    bool checkCallCredentials(const fnd::String& method, const fnd::String& endpoint) override;
    std::vector<fnd::String> signedArguments(const fnd::String& method, const std::vector<fnd::String>& params) override;
    fnd::String queryURL(const fnd::String& endpoint, const std::vector<fnd::String>& args) const override;
    void setMultipartBody(net::URLRequest& request, const std::vector<fnd::String>& args) const override;
    fnd::Ref<xml::Element> readReply(const fnd::String& method, const fnd::Data* reply, const fnd::String& endpoint) override;

private:
    fnd::Value visibilitySetting(KVWPhotoDBProtocol& album) const;
    void addAlbumArguments(std::vector<fnd::String>& args, bool update);
    void savePreviousAlbum(const std::optional<fnd::String>& title, const std::optional<fnd::String>& description,
        const std::optional<fnd::String>& visible, const std::optional<fnd::String>& order);
    int64_t albumVersion(const fnd::Dictionary& distant);
    void publishPeople(KVWHostPhoto& photo);
    /// Adds or moves tags (editTag/addTag) and confirms them by reading the photo's tags back.
    std::vector<fnd::Ref<fnd::Dictionary>> sendTags(const char* method, const std::vector<fnd::Ref<fnd::Dictionary>>& records,
        const fnd::String& pid, std::map<std::string, fnd::Ref<fnd::Dictionary>>& matches);

    bool _updatePhotoOrder = false;
    fnd::String _token;
    FacebookSettings settings_;
    fnd::Ref<KVWFacebookSettings> settingsController_;
    fnd::Ref<fnd::Bundle> settingsBundle_;
};
