#pragma once
// KVWPublishServiceSocialBase: what the social plug-ins (Facebook, Flickr)
// share between the plug-in base and their principal class: the REST client
// (one signed call to the service's REST endpoint, a GET with the arguments
// in the query or a multipart POST, answered by an XML document), the abort
// flag a call in flight watches, the image download, the photo fetch of
// getDistantPhoto, the global settings kept as given, and the bundle's
// texts. Each service overrides the hooks: which calls need which
// credentials, the signed arguments, the query and multipart forms of the
// arguments, the reading of a reply, and the settings keys it accepts.
// The class has no class record of its own: the plug-ins register as
// subclasses of KVWPublishServiceSkyvaultBase, as before.
// Errors: a call that fails answers null (or empty) with its error set on
// the plug-in through the base's redacting setError; no call throws.
// Safety: a REST call and a download never answer an authentication
// challenge; no key, secret, signature or token reaches a log line.
// Threads: confined, as every plug-in; abortOperation() may come from any
// thread (it sets only the atomic flag and the base's flag).

#include "publishing/base/KVWPublishServiceSkyvaultBase.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "xml/Element.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace net {
class URLRequest;
}

class KVWPublishServiceSocialBase : public KVWPublishServiceSkyvaultBase {
public:
    ~KVWPublishServiceSocialBase() override;

    // Abort: the base's flag, and the one a call in flight watches.
    void abortOperation() override;
    void cleanupOperation() override;

    // Global settings: a value the service's settings accept is kept as given.
    void setGlobalSetting(const fnd::Value& value, const fnd::String& key) override;
    fnd::Value globalSettingForKey(const fnd::String& key) override;
    void setGlobalSettings(const fnd::Ref<fnd::Dictionary>& settings) override;
    fnd::Ref<fnd::Dictionary> globalSettings() override;

    /// The image at `url` (https; 60 s time-out; the host's User-Agent on
    /// every hop; challenges cancelled). Null with the error on the parent
    /// operation and on the plug-in.
    fnd::Ref<fnd::Data> downloadImage(const fnd::String& url);
    /// The preview (sizes 1, 2, 4) and then the full image (16, 32) the size
    /// mask asks for, from the photo's stored addresses; null at the first failure.
    fnd::Ref<fnd::Data> getDistantPhoto(KVWHostPhoto& photo, uint32_t size) override;

    /// The arguments sorted by their whole text.
    static std::vector<std::string> sortedArguments(const std::vector<fnd::String>& params);
    /// The arguments sorted and joined: a URL query (forURL: keys and values
    /// percent-escaped, joined by "&"; `bare` gives an argument without "=")
    /// or the signature base (`piece` gives each argument's text, raw).
    static fnd::String joinArguments(const std::vector<fnd::String>& params, bool forURL,
        const std::function<std::string(const std::string& argument, bool forURL)>& bare,
        const std::function<std::string(const std::string& argument, size_t equals)>& piece);

protected:
    /// Every plug-in sets this name in its log lines ("Facebook", "Flickr").
    virtual const char* logName() const = 0;
    /// The plug-in's bundle text for `key`, or `fallback` without a bundle.
    fnd::String localized(const char* key, const char* fallback) const;

    // --- Hooks of the settings --------------------------------------------
    /// Applies one setting; false refuses it (it is logged and not kept).
    virtual bool applyGlobalSetting(std::string_view key, const fnd::Value& value) = 0;
    /// Back to the service's default settings.
    virtual void resetGlobalSettings() = 0;

    // --- The REST client ----------------------------------------------------
    /// One signed call: the reply's root element, or null with this call's
    /// error set (every call clears the previous error first).
    fnd::Ref<xml::Element> callRESTMethod(const fnd::String& method, const std::vector<fnd::String>& params, bool post);
    /// Sends `request` and waits for the reply. False with `error` set when
    /// the call was aborted (`abortText`) or the transport failed (logged
    /// with `loggedMethod` when given); the reply may be empty.
    bool sendRequest(net::URLRequest& request, const fnd::String& endpoint, const char* abortText, const fnd::String* loggedMethod,
        fnd::Ref<fnd::Data>* reply, fnd::Ref<fnd::Error>* error);

    // Hooks of the REST client.
    /// The endpoint of the calls.
    virtual fnd::String restEndpoint() const = 0;
    /// Whether the plug-in holds what `method` is signed with; false with the error set.
    virtual bool checkCallCredentials(const fnd::String& method, const fnd::String& endpoint) = 0;
    /// The call's arguments with the service's own ones and the signature.
    virtual std::vector<fnd::String> signedArguments(const fnd::String& method, const std::vector<fnd::String>& params) = 0;
    /// The GET address of the signed arguments.
    virtual fnd::String queryURL(const fnd::String& endpoint, const std::vector<fnd::String>& args) const = 0;
    /// The multipart body of a POST of the signed arguments, set on `request`.
    virtual void setMultipartBody(net::URLRequest& request, const std::vector<fnd::String>& args) const = 0;
    /// The root of a reply, or null with the error set on the plug-in.
    virtual fnd::Ref<xml::Element> readReply(const fnd::String& method, const fnd::Data* reply, const fnd::String& endpoint) = 0;

    // The abort flag of the call in flight (set by abortOperation from any thread).
    std::atomic<bool> _abortFlag { false };

private:
    fnd::Ref<fnd::Dictionary> globalSettings_;
};
