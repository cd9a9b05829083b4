// The REST client: argument text, signature, one signed call, the photo
// upload and replace requests, and the reading of replies.
#include "publishing/flickr/KVWFlickrPlugin.hpp"

#include "publishhost/KVWStringAdditions.hpp"
#include "publishhost/KVWXMLElementAdditions.hpp"

#include "fnd/Log.hpp"
#include "net/MultipartBody.hpp"
#include "net/Redaction.hpp"
#include "net/URLError.hpp"
#include "xml/Document.hpp"

#include <cstdlib>
#include <fstream>

namespace {

// Builds and signs Flickr requests, and turns replies into an XML root or a recorded error.
// Ordinary calls enter through callRESTMethod, with the endpoint, credential check, signed
// arguments, request form and reply reading each in a method of its own here. sendPhoto carries
// out the same stages itself, because it adds a file to the body and expects a photo id back. Both
// paths share three fields: _param1 is sent as the API key, _param2 is the signing secret and
// _username is sent as the token. Failures are left in setError.
constexpr std::string_view kCheckTokenMethod = "flickr.auth.checkToken";
constexpr std::string_view kRemoveLocationMethod = "flickr.photos.geo.removeLocation";
// The service's answer to removing a location a photo does not have.
constexpr int64_t kNoLocationCode = 2;

fnd::String escaped(std::string_view text) { return KVWStringAdditions::addingPercentEscapes(fnd::String(text)); }

// The code attribute as a long integer (saturating; 0 for text that is no number).
int64_t codeValue(const fnd::String& text)
{
    // strtoll needs a terminated string, which a view does not promise, hence the copy.
    std::string digits(text.utf8());
    return std::strtoll(digits.c_str(), nullptr, 10);
}

} // namespace

// Arguments are "key=value" texts. For a URL each goes through escaped(); for signing, the
// separating equals sign is cut out and nothing is escaped, so "title=a=b" split at 5 becomes
// "titlea=b".
fnd::String KVWFlickrPlugin::getParamString(const std::vector<fnd::String>& params, bool forURL)
{
    // The signature base joins each key to its value.
    return joinArguments(
        params, forURL, [](const std::string& param, bool url) -> std::string { return url ? std::string(escaped(param).utf8()) : param; },
        [](const std::string& param, size_t equals) -> std::string { return param.substr(0, equals) + param.substr(equals + 1); });
}

// The secret goes in front of the joined arguments: secret S with the single argument api_key=K
// hashes "Sapi_keyK". Arguments must be passed unescaped, as the digest covers the plain values.
fnd::String KVWFlickrPlugin::getSignature(const std::vector<fnd::String>& params, const fnd::String& secret)
{
    return KVWStringAdditions::md5Digest(secret + getParamString(params, false));
}

// Splits at the first equals sign, so "title=a=b" becomes the field title with the value "a=b". An
// argument without an equals sign is left out of the body.
void KVWFlickrPlugin::addParams(const std::vector<fnd::String>& params, net::MultipartBody& body)
{
    for (const std::string& param : sortedArguments(params)) {
        size_t equals = param.find('=');
        if (equals != std::string::npos)
            body.addField(std::string_view(param).substr(0, equals), std::string_view(param).substr(equals + 1));
    }
}

// The word passed in lands in the message as it stands: "token" gives "no token to sign the
// request with".
fnd::Ref<fnd::Error> KVWFlickrPlugin::missingValueError(const fnd::String& where, const char* what) const
{
    return net::makeURLError(net::NSURLErrorUserAuthenticationRequired, net::redactedURLString(where),
        fnd::String("no ") + what + " to sign the request with");
}

// A reply without an err element or a code gives the unknown URL error. Otherwise the code is kept
// in the Flickr domain, and the text comes from the localized table first and the service's msg
// second.
fnd::Ref<fnd::Error> KVWFlickrPlugin::errorFromReply(const xml::Element* root) const
{
    auto unknown = [] { return fnd::Error::create(fnd::String(fnd::NSURLErrorDomain), net::NSURLErrorUnknown); };
    fnd::Ref<xml::Element> err = root ? KVWXMLElementAdditions::elementForName(*root, "err") : nullptr;
    std::optional<fnd::String> codeText = err ? err->attributeForName("code") : std::nullopt;
    if (!codeText)
        return unknown();
    const int64_t code = codeValue(*codeText);
    // Code 98 looks up "Error_98", and "Error_Description_98" for the reason. The second argument
    // is a single space, so a result of one byte or less is treated as no entry.
    fnd::String description = localized(("Error_" + codeText->str()).c_str(), " ");
    if (description.utf8().size() <= 1) {
        std::optional<fnd::String> message = err->attributeForName("msg");
        description = message ? *message : fnd::String();
        // With neither a localized text nor a msg, the error carries just its domain and code.
        if (!message)
            return fnd::Error::create(fnd::String(kFlickrErrorDomain), code);
    }
    auto info = fnd::Dictionary::createMutable();
    info->setObject(description, fnd::String(fnd::NSLocalizedDescriptionKey));
    fnd::String reason = localized(("Error_Description_" + codeText->str()).c_str(), " ");
    if (reason.utf8().size() > 1)
        info->setObject(reason, fnd::String(fnd::NSLocalizedFailureReasonErrorKey));
    return fnd::Error::create(fnd::String(kFlickrErrorDomain), code, info);
}

// Checks in turn that the reply has bytes, is UTF-8 and parses as XML. Each failure fills *error,
// so the pointer must not be null. The stat attribute is not examined; that is left to the caller.
fnd::Ref<xml::Element> KVWFlickrPlugin::parseReply(const fnd::Data* reply, const fnd::String& where,
    fnd::Ref<fnd::Error>* error) const
{
    if (!reply || reply->length() == 0) {
        *error = net::makeURLError(net::NSURLErrorUnknown, net::redactedURLString(where), "the service sent an empty reply");
        return nullptr;
    }
    std::optional<fnd::String> text = fnd::String::fromBytes(reply->bytes(), reply->length(), fnd::StringEncoding::UTF8);
    if (!text) {
        *error = net::makeURLError(net::NSURLErrorCannotDecodeContentData, net::redactedURLString(where),
            "the reply is not UTF-8 text");
        return nullptr;
    }
    fnd::Ref<fnd::Error> parseError;
    auto document = xml::Document::create(text->utf8(), xml::kParseDropBlankText, &parseError);
    fnd::Ref<xml::Element> root = document ? document->rootElement() : nullptr;
    if (!root) {
        auto info = fnd::Dictionary::createMutable();
        info->setObject(fnd::String("the reply is not an XML document"), fnd::String(fnd::NSLocalizedDescriptionKey));
        info->setObject(fnd::String(net::redactedURLString(where)), fnd::String(net::NSErrorFailingURLStringKey));
        if (parseError)
            info->setObject(parseError, fnd::String(fnd::NSUnderlyingErrorKey));
        *error = fnd::Error::create(fnd::String(fnd::NSURLErrorDomain), net::NSURLErrorUnknown, info);
        return nullptr;
    }
    return root;
}

fnd::Ref<xml::Element> KVWFlickrPlugin::_callFlickrAPIMethod(const fnd::String& method, const std::vector<fnd::String>& params,
    bool post)
{
    return callRESTMethod(method, params, post);
}

fnd::String KVWFlickrPlugin::restEndpoint() const { return settings_.restEndpoint(); }

// checkToken is the one method allowed without a stored token. signedArguments leaves auth_token
// out for it too, so the token to be checked has to come in the caller's params.
bool KVWFlickrPlugin::checkCallCredentials(const fnd::String& method, const fnd::String& endpoint)
{
    if (_param1.isEmpty() || _param2.isEmpty()) {
        setError(missingValueError(endpoint, "API key"));
        return false;
    }
    if (method != kCheckTokenMethod && _username.isEmpty()) {
        setError(missingValueError(endpoint, "token"));
        return false;
    }
    return true;
}

std::vector<fnd::String> KVWFlickrPlugin::signedArguments(const fnd::String& method, const std::vector<fnd::String>& params)
{
    std::vector<fnd::String> args = { fnd::String("method=") + method, fnd::String("api_key=") + _param1 };
    if (method != kCheckTokenMethod)
        args.push_back(fnd::String("auth_token=") + _username);
    args.insert(args.end(), params.begin(), params.end());
    // Must stay last: the signature covers the arguments gathered so far, and one added or changed
    // afterwards would not match it.
    args.push_back(fnd::String("api_sig=") + getSignature(args, _param2));
    return args;
}

fnd::String KVWFlickrPlugin::queryURL(const fnd::String& endpoint, const std::vector<fnd::String>& args) const
{
    return endpoint + getParamString(args, true);
}

// Fields go into the body as plain values, the same form in which getSignature hashed them.
void KVWFlickrPlugin::setMultipartBody(net::URLRequest& request, const std::vector<fnd::String>& args) const
{
    net::MultipartBody body { std::string(kMultipartBoundary) };
    addParams(args, body);
    body.applyTo(request);
}

fnd::Ref<xml::Element> KVWFlickrPlugin::readReply(const fnd::String& method, const fnd::Data* reply, const fnd::String& endpoint)
{
    fnd::Ref<fnd::Error> error;
    fnd::Ref<xml::Element> root = parseReply(reply, endpoint, &error);
    // A reply without a stat attribute fails this test as well and is treated as an error.
    if (root && root->attributeForName("stat") == std::optional<fnd::String>("ok"))
        return root;
    if (root) {
        error = errorFromReply(root.get());
        // A photo that has no location is already in the wanted state, so this answer counts as
        // success. updateDistantPropertiesFromLocalPhoto relies on it, asking for removal whenever
        // a photo has no valid position. The domain is compared too, since a code has meaning only
        // within its domain.
        if (method == kRemoveLocationMethod && error->domain() == kFlickrErrorDomain && error->code() == kNoLocationCode)
            return root;
    }
    // The error is set by now on either path, by parseReply when there is no root and by
    // errorFromReply when there is one.
    fnd::log("Flickr: %@ failed: %@ %lld", method, error->domain(), static_cast<long long>(error->code()));
    setError(error);
    return nullptr;
}

// Returns the photo's id, or an empty string once fail has logged and stored the error. An empty
// photoID means a new upload; otherwise that photo is replaced and fields is ignored.
fnd::String KVWFlickrPlugin::sendPhoto(const fnd::String& path, const fnd::String& fileName,
    const std::vector<fnd::String>& fields, const fnd::String& photoID)
{
    // Drops an error left by an earlier call, so that one found afterwards belongs to this send.
    setError(nullptr);
    const bool replacing = !photoID.isEmpty();
    const fnd::String endpoint = replacing ? settings_.replaceEndpoint() : settings_.uploadEndpoint();
    auto fail = [&](const fnd::Ref<fnd::Error>& error) {
        fnd::log("Flickr: the %s failed: %@ %lld", replacing ? "replacement" : "upload", error->domain(),
            static_cast<long long>(error->code()));
        setError(error);
        return fnd::String();
    };
    if (_param1.isEmpty() || _param2.isEmpty())
        return fail(missingValueError(endpoint, "API key"));
    if (_username.isEmpty())
        return fail(missingValueError(endpoint, "token"));
    // An unreadable file fails here, before a byte is sent.
    if (!std::ifstream(path.str(), std::ios::binary).good()) {
        auto info = fnd::Dictionary::createMutable();
        info->setObject(fnd::String("the photo file cannot be read"), fnd::String(fnd::NSLocalizedDescriptionKey));
        info->setObject(path, fnd::String(fnd::NSFilePathErrorKey));
        return fail(fnd::Error::create(fnd::String(fnd::NSURLErrorDomain), net::NSURLErrorFileDoesNotExist, info));
    }

    // No method argument is needed, as the upload and replace endpoints each stand for one
    // operation.
    std::vector<fnd::String> args = { fnd::String("api_key=") + _param1, fnd::String("auth_token=") + _username };
    if (replacing)
        args.push_back(fnd::String("photo_id=") + photoID);
    else
        args.insert(args.end(), fields.begin(), fields.end());
    // The signature covers the text arguments only; the photo joins the body later, outside the
    // signed list.
    args.push_back(fnd::String("api_sig=") + getSignature(args, _param2));

    auto request = net::URLRequest::create(fnd::URL::URLWithString(endpoint));
    if (!request->URL())
        return fail(net::makeURLError(net::NSURLErrorBadURL, net::redactedURLString(endpoint), "bad upload endpoint"));
    request->setHTTPMethod("POST");
    net::MultipartBody body { std::string(kMultipartBoundary) };
    addParams(args, body);
    // The file is streamed from disk as the last part, after every field.
    body.addPart({ "Content-Disposition: form-data; name=\"photo\"; filename=" + net::MultipartBody::quotedName(fileName.utf8()),
                     "Content-Type: image/jpg" },
        net::BodyPart::fileRange(path));
    body.applyTo(*request);

    fnd::Ref<fnd::Data> reply;
    fnd::Ref<fnd::Error> error;
    if (!sendRequest(*request, endpoint, "the upload was aborted", nullptr, &reply, &error))
        return fail(error);
    fnd::Ref<xml::Element> root = parseReply(reply.get(), endpoint, &error);
    if (!root)
        return fail(error);
    fnd::Ref<xml::Element> photo = KVWXMLElementAdditions::elementForName(*root, "photoid");
    fnd::String id = photo ? photo->stringValue() : fnd::String();
    // An id counts as success whatever stat says. Without one, an "ok" reply has no service error
    // to read and becomes a bad server response; another reply is handed to errorFromReply.
    if (id.isEmpty())
        return fail(root->attributeForName("stat") == std::optional<fnd::String>("ok")
                ? net::makeURLError(net::NSURLErrorBadServerResponse, net::redactedURLString(endpoint),
                      "the service answered no photo id")
                : errorFromReply(root.get()));
    return id;
}
