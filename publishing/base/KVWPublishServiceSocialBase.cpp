// The social plug-ins' shared part: abort, global settings, texts, the image
// download and photo fetch, and the REST client's road of one call.
#include "publishing/base/KVWPublishServiceSocialBase.hpp"

#include "publishing/base/ImageDownload.hpp"
#include "publishhost/KVWHostObjects.hpp"
#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/KVWStringAdditions.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Log.hpp"
#include "fnd/URL.hpp"
#include "net/Redaction.hpp"
#include "net/URLConnection.hpp"
#include "net/URLError.hpp"

#include <algorithm>

namespace {

// The groups are tested bit by bit, so one mask can ask for both: 20 (4 + 16) hits the preview
// group and the full group. Bit 8 is in neither, so a size of 8 or 0 makes getDistantPhoto return
// null without a download.
constexpr uint32_t kPreviewSizes = 1 | 2 | 4;
constexpr uint32_t kFullSizes = 16 | 32;

// An entry that is missing or not a text reads as the empty string, which getDistantPhoto treats
// as a photo without an address.
fnd::String info(const KVWHostPhoto& photo, std::string_view key)
{
    fnd::Value value = photo.informationForKey(fnd::String(key));
    return value.isString() ? value.stringValue() : fnd::String();
}

fnd::String escaped(std::string_view text) { return KVWStringAdditions::addingPercentEscapes(fnd::String(text)); }

} // namespace

KVWPublishServiceSocialBase::~KVWPublishServiceSocialBase() = default;

void KVWPublishServiceSocialBase::abortOperation()
{
    // Running requests and downloads were handed a pointer to this flag, so raising it is what
    // stops them; the base's flag does not reach them.
    _abortFlag.store(true);
    KVWPublishServiceSkyvaultBase::abortOperation();
}

void KVWPublishServiceSocialBase::cleanupOperation()
{
    // The flag stays up until this runs: after an abort, sendRequest reports every call as
    // cancelled, even one that got its reply.
    _abortFlag.store(false);
    KVWPublishServiceSkyvaultBase::cleanupOperation();
}

void KVWPublishServiceSocialBase::setGlobalSetting(const fnd::Value& value, const fnd::String& key)
{
    // The service applies the value before it is stored, so a refusal leaves the previously stored
    // value in place.
    if (!applyGlobalSetting(key.utf8(), value)) {
        fnd::log("%s: the setting %@ was refused", logName(), key);
        return;
    }
    if (!globalSettings_)
        globalSettings_ = fnd::Dictionary::createMutable();
    globalSettings_->setObject(value, key);
}

fnd::Value KVWPublishServiceSocialBase::globalSettingForKey(const fnd::String& key)
{
    return globalSettings_ ? globalSettings_->objectForKey(key) : fnd::Value();
}

void KVWPublishServiceSocialBase::setGlobalSettings(const fnd::Ref<fnd::Dictionary>& settings)
{
    // Defaults come back first, so a key absent from the new dictionary does not keep its old
    // value. Entries are then replayed through setGlobalSetting into a fresh dictionary, which
    // ends up holding just the accepted ones. A null argument stops after the reset, and
    // globalSettings() then answers null.
    resetGlobalSettings();
    globalSettings_ = nullptr;
    if (!settings)
        return;
    for (const auto& entry : *settings)
        if (entry.key.isString())
            setGlobalSetting(entry.value, entry.key.stringValue());
}

fnd::Ref<fnd::Dictionary> KVWPublishServiceSocialBase::globalSettings() { return globalSettings_; }

fnd::String KVWPublishServiceSocialBase::localized(const char* key, const char* fallback) const
{
    fnd::Ref<fnd::Bundle> bundle = fnd::Bundle::bundleForClass(objectClass());
    return bundle ? bundle->localizedStringForKey(key, fallback, {}) : fnd::String(fallback);
}

fnd::Ref<fnd::Data> KVWPublishServiceSocialBase::downloadImage(const fnd::String& urlText)
{
    fnd::Ref<fnd::Error> error;
    fnd::Ref<fnd::Data> data = publishing::downloadImage(urlText, _manager ? _manager->defaultUserAgent() : fnd::String(),
        &_abortFlag, error);
    if (data)
        return data;
    if (_parentOperation)
        _parentOperation->setError(error);
    setError(error);
    // The error is read here without a null check, so publishing::downloadImage must fill it
    // whenever it returns no data.
    fnd::log("%s: download failed: %@", logName(), error->description());
    return nullptr;
}

fnd::Ref<fnd::Data> KVWPublishServiceSocialBase::getDistantPhoto(KVWHostPhoto& photo, uint32_t size)
{
    fnd::Ref<fnd::Data> result;
    auto fetch = [&](std::string_view key) -> bool {
        fnd::String url = info(photo, key);
        if (url.isEmpty() || !fnd::URL::URLWithString(url)) {
            setError(net::makeURLError(net::NSURLErrorBadURL, net::redactedURLString(url), "the photo has no image address"));
            return false;
        }
        // Clears what an earlier fetch left on the parent operation; downloadImage sets a new
        // error there if this one fails.
        if (_parentOperation)
            _parentOperation->setError(nullptr);
        result = downloadImage(url);
        return result != nullptr;
    };
    if ((size & kPreviewSizes) && !fetch(KVWPublishPhotoPreviewURLKey))
        return nullptr;
    if ((size & kFullSizes) && !fetch(KVWPublishPhotoURLKey))
        return nullptr;
    // When both groups were asked for, the second fetch has replaced the preview, so the full
    // image is returned. The preview still had to succeed, since its failure ends the method
    // before the full image is tried.
    return result;
}

std::vector<std::string> KVWPublishServiceSocialBase::sortedArguments(const std::vector<fnd::String>& params)
{
    std::vector<std::string> sorted;
    sorted.reserve(params.size());
    for (const auto& param : params)
        sorted.emplace_back(param.utf8());
    // Compares bytes of the whole "key=value" text, not keys alone: "a1=0" comes before "a=1"
    // because '1' (0x31) is lower than '=' (0x3D). The query and the signature base share this
    // order.
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

fnd::String KVWPublishServiceSocialBase::joinArguments(const std::vector<fnd::String>& params, bool forURL,
    const std::function<std::string(const std::string&, bool)>& bare,
    const std::function<std::string(const std::string&, size_t)>& piece)
{
    std::string text;
    for (const std::string& param : sortedArguments(params)) {
        // Only the first "=" separates key from value, so "t=a=b" has the key "t" and the value
        // "a=b", sent as "t=a%3Db".
        size_t equals = param.find('=');
        if (equals == std::string::npos) {
            text += bare(param, forURL);
        } else if (forURL) {
            // Keys and values escaped outside RFC 3986's unreserved set, so a
            // value holding & = + / ? stays one value.
            text += escaped(std::string_view(param).substr(0, equals)).utf8();
            text += '=';
            text += escaped(std::string_view(param).substr(equals + 1)).utf8();
        } else {
            // The signature form adds no separator of its own; whatever should stand between
            // arguments must come from `piece`. An empty piece leaves its argument out.
            std::string part = piece(param, equals);
            if (part.empty())
                continue;
            text += part;
        }
        if (forURL)
            text += '&';
    }
    // Each argument in the URL form was followed by "&", so "a=1&b=2&" loses its last character
    // here. An empty list gives an empty text with nothing to remove.
    if (forURL && text.size() > 1)
        text.pop_back();
    return fnd::String(text);
}

bool KVWPublishServiceSocialBase::sendRequest(net::URLRequest& request, const fnd::String& endpoint, const char* abortText,
    const fnd::String* loggedMethod, fnd::Ref<fnd::Data>* reply, fnd::Ref<fnd::Error>* error)
{
    fnd::Ref<net::URLResponse> response;
    fnd::Ref<fnd::Error> transportError;
    *reply = net::URLConnection::sendSynchronousRequest(request, &response, &transportError, &_abortFlag,
        net::SynchronousChallengePolicy::Cancel);
    // Tested before the transport error, because an abort can also make the transport fail and the
    // caller should then see the cancellation. A reply that arrived while the flag was raised
    // counts as aborted too.
    if (_abortFlag.load()) {
        *error = net::makeURLError(net::NSURLErrorCancelled, net::redactedURLString(endpoint), abortText);
        return false;
    }
    if (transportError) {
        // Only the log line gets the redacted copy; the caller receives the transport's own error,
        // which callRESTMethod stores through the redacting setError.
        if (loggedMethod)
            fnd::log("%s: %@ failed: %@", logName(), *loggedMethod, net::redactedError(transportError)->description());
        *error = transportError;
        return false;
    }
    return true;
}

fnd::Ref<xml::Element> KVWPublishServiceSocialBase::callRESTMethod(const fnd::String& method, const std::vector<fnd::String>& params,
    bool post)
{
    // Every call sets its own outcome: no earlier error survives it.
    setError(nullptr);
    const fnd::String endpoint = restEndpoint();
    if (!checkCallCredentials(method, endpoint))
        return nullptr;
    // Signed once, before the GET and POST branches, so the arguments that go out are the ones the
    // signature was made for.
    const std::vector<fnd::String> args = signedArguments(method, params);

    fnd::Ref<net::URLRequest> request;
    if (!post) {
        request = net::URLRequest::create(fnd::URL::URLWithString(queryURL(endpoint, args)));
    } else {
        request = net::URLRequest::create(fnd::URL::URLWithString(endpoint));
        request->setHTTPMethod("POST");
        setMultipartBody(*request, args);
        request->setValueForHTTPHeaderField("1.0", "MIME-version");
    }
    // Both branches leave a failed URL parse to this check. The error names the bare endpoint
    // rather than the query address, which keeps the signed arguments out of it.
    if (!request->URL()) {
        setError(net::makeURLError(net::NSURLErrorBadURL, net::redactedURLString(endpoint), "bad REST endpoint"));
        return nullptr;
    }
    if (_manager)
        request->setValueForHTTPHeaderField(_manager->defaultUserAgent(), "User-Agent");
    fnd::Ref<fnd::Data> reply;
    fnd::Ref<fnd::Error> error;
    if (!sendRequest(*request, endpoint, "the call was aborted", &method, &reply, &error)) {
        setError(error);
        return nullptr;
    }
    // The reply is lent for the length of this call and may be null, so readReply has to handle
    // null and must not keep the pointer.
    return readReply(method, reply.get(), endpoint);
}
