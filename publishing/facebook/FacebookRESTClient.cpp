// The REST client: building, signing, sending and reading one service call.
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishhost/KVWStringAdditions.hpp"

#include "fnd/Date.hpp"
#include "fnd/Log.hpp"
#include "net/MultipartBody.hpp"
#include "net/Redaction.hpp"
#include "net/URLConnection.hpp"
#include "net/URLError.hpp"
#include "xml/Document.hpp"

#include <algorithm>
#include <mutex>

namespace {

bool isSessionMethod(const fnd::String& method)
{
    return method == "facebook.auth.getSession" || method == "facebook.auth.createToken";
}

std::vector<std::string> sortedTexts(const std::vector<fnd::String>& params)
{
    std::vector<std::string> sorted;
    sorted.reserve(params.size());
    for (const auto& param : params)
        sorted.emplace_back(param.utf8());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// call_id: seconds since 2001 as the host's double text, strictly growing in
// this process even when the clock stands still or steps back.
fnd::String nextCallID()
{
    static std::mutex lock;
    static double last = 0;
    std::lock_guard<std::mutex> guard(lock);
    double now = fnd::Date::now().timeIntervalSinceReferenceDate();
    last = now > last ? now : last + 0.001;
    return KVWStringAdditions::stringWithDouble(last);
}

} // namespace

fnd::String KVWFacebookPlugin::getParamString(const std::vector<fnd::String>& params, bool forURL)
{
    std::string text;
    for (const std::string& param : sortedTexts(params)) {
        size_t equals = param.find('=');
        if (equals == std::string::npos) {
            text += param;
        } else if (forURL) {
            // Keys and values escaped outside RFC 3986's unreserved set, so a
            // value with & = + / ? stays one value.
            text += KVWStringAdditions::addingPercentEscapes(fnd::String(param.substr(0, equals))).utf8();
            text += '=';
            text += KVWStringAdditions::addingPercentEscapes(fnd::String(param.substr(equals + 1))).utf8();
        } else {
            std::string_view key(param.data(), equals);
            if (key == "data" || key == "filename")
                continue;
            text += param;
        }
        if (forURL)
            text += '&';
    }
    if (forURL && text.size() > 1)
        text.pop_back();
    return fnd::String(text);
}

fnd::String KVWFacebookPlugin::getSignature(const std::vector<fnd::String>& params, const std::optional<fnd::String>& secret) const
{
    return KVWStringAdditions::md5Digest(getParamString(params, false) + secret.value_or(_param2));
}

void KVWFacebookPlugin::addParams(const std::vector<fnd::String>& params, net::MultipartBody& body)
{
    std::optional<std::string> dataPath, fileName;
    for (const std::string& param : sortedTexts(params)) {
        size_t equals = param.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = param.substr(0, equals);
        std::string value = param.substr(equals + 1);
        if (key == "data")
            dataPath = value;
        else if (key == "filename")
            fileName = value;
        else
            body.addField(key, value);
    }
    if (dataPath)
        body.addPart({ std::string("Content-Disposition: form-data; filename=") + net::MultipartBody::quotedName(fileName.value_or(*dataPath)),
                         "Content-Type: image/jpg" },
            net::BodyPart::fileRange(fnd::String(*dataPath)));
}

fnd::Ref<xml::Element> KVWFacebookPlugin::_callFacebookAPIMethod(const fnd::String& method,
    const std::vector<fnd::String>& params, bool post)
{
    // Every call sets its own outcome: no earlier error survives it.
    setError(nullptr);
    const bool sessionMethod = isSessionMethod(method);
    if (!sessionMethod && _username.isEmpty()) {
        auto error = net::makeURLError(net::NSURLErrorUserAuthenticationRequired, net::redactedURLString(_baseURL),
            "no session");
        fnd::String text = _manager ? _manager->errorDisplayStringForError(*error, _baseURL) : fnd::String("no session");
        setError(fnd::Error::create(error->domain(), error->code(),
            fnd::Dictionary::create({ { fnd::String(fnd::NSLocalizedDescriptionKey), text } })));
        return nullptr;
    }

    std::vector<fnd::String> args = { fnd::String("method=") + method, fnd::String("api_key=") + _param1, fnd::String("v=") + apiVersion() };
    if (!sessionMethod)
        args.push_back(fnd::String("session_key=") + _username);
    args.push_back(fnd::String("call_id=") + nextCallID());
    args.insert(args.end(), params.begin(), params.end());
    args.push_back(fnd::String("sig=") + getSignature(args, sessionMethod ? std::nullopt : std::optional<fnd::String>(_password)));

    const fnd::String endpoint = settings_.restEndpoint();
    fnd::Ref<net::URLRequest> request;
    if (!post) {
        request = net::URLRequest::create(fnd::URL::URLWithString(endpoint + fnd::String("?") + getParamString(args, true)));
    } else {
        request = net::URLRequest::create(fnd::URL::URLWithString(endpoint));
        request->setHTTPMethod("POST");
        net::MultipartBody body { std::string(kMultipartBoundary) };
        addParams(args, body);
        request->setHTTPBodyParts(body.build());
        request->setValueForHTTPHeaderField(body.contentType(), "Content-type");
        request->setValueForHTTPHeaderField("1.0", "MIME-version");
    }
    if (!request->URL()) {
        setError(net::makeURLError(net::NSURLErrorBadURL, net::redactedURLString(endpoint), "bad REST endpoint"));
        return nullptr;
    }
    if (_manager)
        request->setValueForHTTPHeaderField(_manager->defaultUserAgent(), "User-Agent");

    fnd::Ref<net::URLResponse> response;
    fnd::Ref<fnd::Error> transportError;
    fnd::Ref<fnd::Data> reply = net::URLConnection::sendSynchronousRequest(*request, &response, &transportError,
        &_abortFlag, net::SynchronousChallengePolicy::Cancel);
    if (_abortFlag.load()) {
        setError(net::makeURLError(net::NSURLErrorCancelled, net::redactedURLString(endpoint), "the call was aborted"));
        return nullptr;
    }
    if (transportError) {
        fnd::log("Facebook: %@ failed: %@", method, net::redactedError(transportError)->description());
        setError(transportError);
        return nullptr;
    }
    if (!reply || reply->length() == 0) {
        setError(net::makeURLError(net::NSURLErrorUnknown, net::redactedURLString(endpoint), "the service sent an empty reply"));
        return nullptr;
    }
    fnd::Ref<fnd::Error> parseError;
    auto document = xml::Document::create(*reply, xml::kParseDropBlankText, &parseError);
    fnd::Ref<xml::Element> root = document ? document->rootElement() : nullptr;
    if (!root) {
        setError(parseError ? parseError
                            : net::makeURLError(net::NSURLErrorCannotDecodeContentData, net::redactedURLString(endpoint),
                                  "the reply has no document"));
        return nullptr;
    }
    return root;
}
