#pragma once
// KVWFlickrPlugin: the Flickr publishing plug-in's principal class, the one
// class the FlickrUploader bundle registers. Its operations come in the
// order the service needs them:
//   - the REST client (FlickrRESTClient.cpp): argument text, signature, one
//     signed GET or multipart POST per call, the photo upload and replace
//     requests, and the reading of the service's <rsp stat> replies;
//   - the download engine (the social base's): a synchronous image download;
//   - login and token (FlickrSession.cpp): the frob, the authorization page,
//     the token exchange and check, the keychain record names,
//     validateCredentials.
// Settings: the endpoints' hosts (FlickrSettings.hpp).
// Safety: every endpoint is https with verified TLS (plain http only for a
// loopback host); keys and values of a query are escaped outside RFC 3986's
// unreserved set (the signature covers the raw values), so no value can add
// an argument; calls and downloads never answer an authentication challenge;
// the API key and secret, the frob, the token and the signature never reach
// a log line or an error (errors go through the base's redacting setError).
// Errors: every call sets its own outcome, so no earlier error survives it.
// Threads: confined, as every plug-in (the host calls from one thread at a
// time); every call blocks that thread. abortOperation() may come from
// another thread: it sets an atomic flag that ends the call in flight.

#include "publishing/base/KVWPublishServiceSocialBase.hpp"
#include "publishing/flickr/FlickrSettings.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Data.hpp"
#include "fnd/URL.hpp"
#include "fnd/Dictionary.hpp"
#include "xml/Element.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {
class MultipartBody;
}
namespace web {
class WebView;
}

/// The base class as this plug-in carries it (its own linked copy). The
/// social base between them (the REST client, download, settings) has no
/// class record: the class registers as a subclass of this one.
using KVWPublishServiceFlickrBase = KVWPublishServiceSkyvaultBase;

/// The domain of errors built from the service's error replies.
inline constexpr std::string_view kFlickrErrorDomain = "com.flickr.services";

class KVWFlickrSettings;

class KVWFlickrPlugin final : public KVWPublishServiceSocialBase {
    FND_CLASS(KVWFlickrPlugin, KVWPublishServiceFlickrBase)
    KVWFlickrPlugin();
    ~KVWFlickrPlugin() override;

    // Identity.
    fnd::String serviceKey() const override { return "KVWPublishServiceFlickr"; }
    /// 0, 1, 2: the bundle's images sl-icon-small_flickr, sl-icon_flickr, tools_org-publish_flickr; else null.
    fnd::Ref<fnd::Object> sizedIcon(int64_t size) const override;
    fnd::String serviceName() const override { return localized("SERVICE_NAME", "Flickr"); }
    fnd::String containerLabel() const override { return localized("PUBLISH_FOLDER_FLICKR", "Flickr"); }
    fnd::String sectionLabel() const override { return localized("SECTION_FLICKR", "FLICKR"); }
    fnd::String albumLabel() const override { return localized("ALBUM_LABEL", "Flickr Set"); }
    bool serviceRequiresAuthorizationKey() const override { return true; }
    fnd::String WDMBServiceName() const override { return "Flickr"; }

    // Abort, global settings (FlickrSettings.hpp names the keys) and the
    // download engine: the social base's.
    const FlickrSettings& flickrSettings() const noexcept { return settings_; }

    // --- REST client -------------------------------------------------------
    /// "1.0" (no request carries it).
    static fnd::String apiVersion() { return "1.0"; }
    /// The multipart boundary of every POST, calls and uploads alike.
    static constexpr std::string_view kMultipartBoundary = "GdSdDiEgRfGfUtGaHaCbFp";
    /// One signed call ("key=value" arguments, any order; none for nil). The
    /// reply's root element when its stat is "ok", or null with this call's
    /// error set on the plug-in.
    fnd::Ref<xml::Element> _callFlickrAPIMethod(const fnd::String& method, const std::vector<fnd::String>& params, bool post);
    /// The signature base (forURL off) or a URL query (forURL on) of the
    /// arguments, sorted by their whole text.
    static fnd::String getParamString(const std::vector<fnd::String>& params, bool forURL);
    /// md5 hex of the secret followed by the signature base.
    static fnd::String getSignature(const std::vector<fnd::String>& params, const fnd::String& secret);
    /// One multipart field part per "key=value" argument, sorted.
    static void addParams(const std::vector<fnd::String>& params, net::MultipartBody& body);
    /// Sends a signed upload (photoID empty) or replacement of the file at
    /// `path`, named `fileName` in the body. The new photo's id, or empty with
    /// the plug-in's error set: an unreadable file fails before sending, and
    /// an empty, undecodable or id-less reply is a failure.
    fnd::String sendPhoto(const fnd::String& path, const fnd::String& fileName, const std::vector<fnd::String>& fields,
        const fnd::String& photoID);
    /// The reply as an XML root, or null with `error` set (empty, not UTF-8, not XML).
    fnd::Ref<xml::Element> parseReply(const fnd::Data* reply, const fnd::String& where, fnd::Ref<fnd::Error>* error) const;
    /// The error of a reply that is not stat "ok" (the service's domain and code).
    fnd::Ref<fnd::Error> errorFromReply(const xml::Element* root) const;

    // --- Settings sheets (settings/KVWFlickrSettings) ---------------------------
    /// A controller per request, the previous one released.
    void beginSettingsInWindow(fnd::Object* window, const fnd::Ref<fnd::Dictionary>& settings, fnd::Object* modalDelegate,
        fnd::Selector didEndSelector, const fnd::Value& contextInfo, KVWEmbeddedSettingsProtocol* embedded, bool forceLogin) override;
    KVWPluginSettingsProtocol* settingsController() override;
    fnd::Ref<fnd::Dictionary> settings() override;
    /// Where the settings controllers find their nib and texts (tests of the linked class; null: the class's bundle).
    void setSettingsBundle(fnd::Ref<fnd::Bundle> bundle) { settingsBundle_ = std::move(bundle); }

    // --- Login and token -----------------------------------------------------
    /// A frob from flickr.auth.getFrob, or empty with the error set.
    fnd::String getFrob();
    /// The authorization page URL (empty when no frob can be had).
    fnd::String getLoginURL();
    /// Loads the authorization page into the web view, or hands it to the
    /// opener (the platform's workspace unless one is set) without one.
    void loginUsingWebView(web::WebView* webView, bool forceLogin);
    using URLOpener = std::function<bool(const fnd::URL&)>;
    /// Replaces the opener of the authorization page (an empty one restores the workspace).
    void setURLOpener(URLOpener opener) { opener_ = std::move(opener); }
    /// "token" when the exchange gave one; empty when it failed; null when no frob could be had.
    fnd::Ref<fnd::Dictionary> getSession();
    /// "nsid", "username", "fullname" as the service knows the token
    /// (empty when it is not valid); refreshes canCreate and isPro.
    fnd::Ref<fnd::Dictionary> loginInfoForToken(const fnd::String& token);
    bool canCreate() const noexcept { return _canCreate; }
    bool isPro() const noexcept { return _isPro; }
    /// "http://" + escaped id + "@" + keychain host prefix + web host +
    /// "/services/auth/1" (a record name, not a connection); empty for an empty id.
    fnd::String keychainURLForUsername(const fnd::String& userID);
    /// Restores the account's stored token and checks it with the service.
    bool validateCredentials() override;
    /// Saves the current token for the account `userID` and makes it the default account.
    bool storeToken(const fnd::String& userID);
    /// The album's Flickr account ("FlickrSettingUsername").
    fnd::String serviceUsernameForSettings(const fnd::Dictionary& settings) const override;
    const fnd::String& frob() const noexcept { return _frob; }
    const fnd::String& token() const noexcept { return _username; }

    // --- Photo sets and photos (FlickrSets.cpp, FlickrPhotos.cpp) -------------
    // Every set edit, photo addition, ordering and deletion checks its reply:
    // a failure answers NO (or leaves the flags and records as they were)
    // with the service's error on the plug-in.
    void createDistantAlbumWithUUID(const fnd::String& uuid) override;
    void updateDistantAlbumProperties() override;
    void updateLocalAlbumProperties() override;
    fnd::Ref<fnd::Error> processPendingOperations(bool final) override;
    bool hasPendingOperations(bool final) override;
    bool deleteDistantAlbum(KVWPhotoDBProtocol& album) override;
    bool readDistantAlbumIntoDB(KVWPhotoDBProtocol& distant, KVWPhotoDBProtocol& local) override;
    fnd::Ref<fnd::Dictionary> photoPropertiesFromXML(xml::Element& element, const fnd::String& downloadedAtURL) override;
    void createDistantPhotoFromLocalPhoto(KVWHostPhoto&) override { _hasPhotos = true; }
    fnd::Value prepareDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t size) override;
    bool updateDistantImageFromLocalPhoto(KVWHostPhoto& photo, uint32_t size, const fnd::Value& context) override;
    void updateDistantPropertiesFromLocalPhoto(KVWHostPhoto& photo) override;
    bool deleteDistantPhoto(KVWHostPhoto& photo, uint32_t size) override;
    bool permissionsAppliedPerPhotoNotPerAlbum() const override { return true; }
    /// The service key of earlier versions, a reverse-DNS name of the service's domain.
    fnd::String oldServiceKey() const override { return "com.flickr.publishing"; }
    bool protectionSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const override;
    bool photoSizeSettingsDiffer(const fnd::Dictionary& a, const fnd::Dictionary& b) const override;
    fnd::String toolbarLabel(bool published) const override;
    fnd::String toolbarTooltip(bool published) const override;
    fnd::String menuItemLabel(bool published) const override { return toolbarLabel(published); }
    fnd::String menuItemTooltip(bool published) const override { return toolbarTooltip(published); }

    bool _uploadPhoto(KVWHostPhoto& photo, const fnd::String& path);
    void _updateVersionsForLocalPhoto(KVWHostPhoto& photo);
    /// " kw1 \"kw two\"": each non-empty keyword after a space, quoted when it
    /// holds a space; embedded double quotes are dropped (the tag syntax has no escape).
    static fnd::String tagTextForKeywords(const std::vector<fnd::String>& keywords);
    /// "is_public=", "is_friend=", "is_family=" of a visibility setting value.
    static std::vector<fnd::String> visibilityArguments(const fnd::String& setting);
    /// The largest dimension of the about 6.2 megapixel rendition of a photo of `size`.
    static double fullRenditionDimension(fnd::Size size);
    bool requestedAlbumCreate() const noexcept { return _requestedAlbumCreate; }
    bool updatesPhotoOrder() const noexcept { return _updatePhotoOrder; }

protected:
    // The social base's hooks.
    const char* logName() const override { return "Flickr"; }
    bool applyGlobalSetting(std::string_view key, const fnd::Value& value) override { return settings_.apply(key, value); }
    void resetGlobalSettings() override { settings_ = FlickrSettings(); }
    fnd::String restEndpoint() const override;
    bool checkCallCredentials(const fnd::String& method, const fnd::String& endpoint) override;
    std::vector<fnd::String> signedArguments(const fnd::String& method, const std::vector<fnd::String>& params) override;
    fnd::String queryURL(const fnd::String& endpoint, const std::vector<fnd::String>& args) const override;
    void setMultipartBody(net::URLRequest& request, const std::vector<fnd::String>& args) const override;
    fnd::Ref<xml::Element> readReply(const fnd::String& method, const fnd::Data* reply, const fnd::String& endpoint) override;

private:
    /// A signed GET of the login steps: no User-Agent, not through the call entry point.
    fnd::Ref<fnd::Data> sendLoginRequest(const std::vector<fnd::String>& args, fnd::Ref<fnd::Error>* error);
    fnd::Ref<fnd::Error> missingValueError(const fnd::String& where, const char* what) const;

    fnd::String visibilitySetting() const;
    fnd::Ref<fnd::Dictionary> previousValues(bool create) const;
    void _savePreviousAlbum(const std::optional<fnd::String>& title, const std::optional<fnd::String>& description,
        const std::optional<fnd::String>& keyPhotoUID, const std::optional<fnd::String>& order);
    bool _matchPreviousAlbum(const fnd::String& title, const fnd::String& description, const fnd::String& keyPhotoUID,
        const fnd::String& order);
    bool _matchAlbum(const fnd::String& title, const fnd::String& description, const fnd::String& keyPhotoUID,
        const fnd::String& order);
    bool _addPhotoToSet(const fnd::String& photoID, const fnd::String& setID);
    void _createDistantAlbum();

    bool _requestedAlbumCreate = false;
    bool _hasPhotos = false;
    bool _updatePhotoOrder = false;
    fnd::String _frob;
    fnd::Ref<KVWFlickrSettings> settingsController_;
    fnd::Ref<fnd::Bundle> settingsBundle_;
    bool _canCreate = true;
    bool _isPro = false;
    URLOpener opener_;
    FlickrSettings settings_;
};
