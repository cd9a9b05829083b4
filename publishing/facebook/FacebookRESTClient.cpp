// The REST client: building, signing, sending and reading one service call.
#include "publishing/facebook/KVWFacebookPlugin.hpp"

#include "publishhost/KVWStringAdditions.hpp"

#include "fnd/Date.hpp"
#include "fnd/Log.hpp"
#include "net/MultipartBody.hpp"
#include "net/Redaction.hpp"
#include "net/URLError.hpp"
#include "xml/Document.hpp"

#include <mutex>

namespace {

// Prepares the arguments of a service call, signs and encodes them, and turns the reply into an
// XML root. Arguments travel as "key=value" strings: signedArguments puts the fixed ones before
// the caller's and adds the signature last, then queryURL or setMultipartBody gives them their
// transport form. The two methods named here run before a session exists, so checkCallCredentials
// lets them through and they are signed with _param2 instead of the session's secret. Other code
// enters through _callFacebookAPIMethod, which passes straight on to callRESTMethod.
bool isSessionMethod(const fnd::String& method)
{
    return method == "facebook.auth.getSession" || method == "facebook.auth.createToken";
}

// call_id: seconds since 2001 as the host's double text, strictly growing in
// this process even when the clock stands still or steps back.
fnd::String nextCallID()
{
    // Lock and last value are function statics, so the plug-in instances of a process share one
    // sequence and parallel calls get different numbers.
    static std::mutex lock;
    static double last = 0;
    std::lock_guard<std::mutex> guard(lock);
    double now = fnd::Date::now().timeIntervalSinceReferenceDate();
    // With last at 100.0, a clock reading of 100.0 or 90.0 gives 100.001, while 105.0 is taken as
    // it is.
    last = now > last ? now : last + 0.001;
    return KVWStringAdditions::stringWithDouble(last);
}

} // namespace

fnd::String KVWFacebookPlugin::getParamString(const std::vector<fnd::String>& params, bool forURL)
{
    // The signature base leaves out the file's path and name.
    return joinArguments(
        params, forURL, [](const std::string& param, bool) -> std::string { return param; },
        [](const std::string& param, size_t equals) -> std::string {
            // The key is compared whole up to the equals sign, so an argument such as "database=1"
            // stays. The omission applies to the URL form as well as to the signature base.
            std::string_view key(param.data(), equals);
            return key == "data" || key == "filename" ? std::string() : param;
        });
}

// The secret is appended directly to the joined arguments before hashing. _param2 stands in just
// when no secret is passed; an empty one that is passed is used as it is.
fnd::String KVWFacebookPlugin::getSignature(const std::vector<fnd::String>& params, const std::optional<fnd::String>& secret) const
{
    return KVWStringAdditions::md5Digest(getParamString(params, false) + secret.value_or(_param2));
}

// Writes the arguments as form fields in sorted order. The file path and name are held back during
// the loop, so the file part comes after the fields wherever the two sort.
void KVWFacebookPlugin::addParams(const std::vector<fnd::String>& params, net::MultipartBody& body)
{
    std::optional<std::string> dataPath, fileName;
    for (const std::string& param : sortedArguments(params)) {
        // The first equals sign splits the argument, so "caption=a=b" keeps "a=b" as its value. An
        // argument without one has no field form and is skipped.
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
    // A file name without a path adds no part, and a path without a name serves as the name too.
    if (dataPath)
        body.addPart({ std::string("Content-Disposition: form-data; filename=") + net::MultipartBody::quotedName(fileName.value_or(*dataPath)),
                         "Content-Type: image/jpg" },
            net::BodyPart::fileRange(fnd::String(*dataPath)));
}

fnd::Ref<xml::Element> KVWFacebookPlugin::_callFacebookAPIMethod(const fnd::String& method,
    const std::vector<fnd::String>& params, bool post)
{
    return callRESTMethod(method, params, post);
}

fnd::String KVWFacebookPlugin::restEndpoint() const { return settings_.restEndpoint(); }

// A non-empty _username, which holds the session key, is the sign of a session. Without it the
// call is refused and the error set, except for the session methods.
bool KVWFacebookPlugin::checkCallCredentials(const fnd::String& method, const fnd::String&)
{
    if (isSessionMethod(method) || !_username.isEmpty())
        return true;
    auto error = net::makeURLError(net::NSURLErrorUserAuthenticationRequired, net::redactedURLString(_baseURL), "no session");
    fnd::String text = _manager ? _manager->errorDisplayStringForError(*error, _baseURL) : fnd::String("no session");
    // Domain and code are kept while the description is replaced by the manager's wording, or by a
    // plain text when there is no manager.
    setError(fnd::Error::create(error->domain(), error->code(),
        fnd::Dictionary::create({ { fnd::String(fnd::NSLocalizedDescriptionKey), text } })));
    return false;
}

std::vector<fnd::String> KVWFacebookPlugin::signedArguments(const fnd::String& method, const std::vector<fnd::String>& params)
{
    const bool sessionMethod = isSessionMethod(method);
    std::vector<fnd::String> args = { fnd::String("method=") + method, fnd::String("api_key=") + _param1, fnd::String("v=") + apiVersion() };
    // The session methods are what create the session, so they carry no session key.
    if (!sessionMethod)
        args.push_back(fnd::String("session_key=") + _username);
    args.push_back(fnd::String("call_id=") + nextCallID());
    args.insert(args.end(), params.begin(), params.end());
    // The signature covers what is in the list at this point, so it has to come last; an argument
    // appended after it would go out unsigned.
    args.push_back(fnd::String("sig=") + getSignature(args, sessionMethod ? std::nullopt : std::optional<fnd::String>(_password)));
    return args;
}

// getParamString drops the file arguments, so a call that carries a file needs setMultipartBody.
fnd::String KVWFacebookPlugin::queryURL(const fnd::String& endpoint, const std::vector<fnd::String>& args) const
{
    return endpoint + fnd::String("?") + getParamString(args, true);
}

void KVWFacebookPlugin::setMultipartBody(net::URLRequest& request, const std::vector<fnd::String>& args) const
{
    net::MultipartBody body { std::string(kMultipartBoundary) };
    addParams(args, body);
    request.setHTTPBodyParts(body.build());
    // The header comes from the same body object that built the parts, so both name the same
    // boundary.
    request.setValueForHTTPHeaderField(body.contentType(), "Content-type");
}

// Returns the root element, or sets an error and returns null for an empty, unparsable or rootless
// reply. An error document from the service parses normally and is returned like any other, so
// callers have to test for it.
fnd::Ref<xml::Element> KVWFacebookPlugin::readReply(const fnd::String&, const fnd::Data* reply, const fnd::String& endpoint)
{
    if (!reply || reply->length() == 0) {
        setError(net::makeURLError(net::NSURLErrorUnknown, net::redactedURLString(endpoint), "the service sent an empty reply"));
        return nullptr;
    }
    fnd::Ref<fnd::Error> parseError;
    auto document = xml::Document::create(*reply, xml::kParseDropBlankText, &parseError);
    fnd::Ref<xml::Element> root = document ? document->rootElement() : nullptr;
    if (!root) {
        // The parser's own error says more, so the general one is used just when the parser gave
        // none.
        setError(parseError ? parseError
                            : net::makeURLError(net::NSURLErrorCannotDecodeContentData, net::redactedURLString(endpoint),
                                  "the reply has no document"));
        return nullptr;
    }
    return root;
}
