// Requests and their header fields.

#include "net/URLRequest.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "net/detail/NetText.hpp"

#include <algorithm>

// Holds what one load needs: URL, method, header fields, body, and the rules for sending secrets
// across a redirect. Header fields stay an ordered list that may repeat a name, compared without
// regard to case, and are merged only when a dictionary is asked for. The body has three forms,
// memory, file or parts, and setting one clears the other two. Secret header names and permitted
// redirect origins are normalised as they are stored, so later checks are plain string
// comparisons.
FND_DEFINE_CLASS_NAMED(net::URLRequest, "NSURLRequest", nullptr)

namespace net {

std::optional<fnd::String> HeaderFields::value(std::string_view name) const
{
    for (const auto& [key, value] : fields_)
        if (detail::equalsIgnoringCase(key.utf8(), name))
            return value;
    return std::nullopt;
}

void HeaderFields::set(std::string_view name, const fnd::String& value)
{
    // Clearing first also drops duplicates left by add, under whatever case they were written. An
    // empty value then stores nothing, so setting a field to the empty string deletes it.
    remove(name);
    if (!value.isEmpty())
        fields_.emplace_back(fnd::String(name), value);
}

void HeaderFields::add(std::string_view name, const fnd::String& value)
{
    fields_.emplace_back(fnd::String(name), value);
}

void HeaderFields::remove(std::string_view name)
{
    std::erase_if(fields_, [&](const auto& field) { return detail::equalsIgnoringCase(field.first.utf8(), name); });
}

fnd::Ref<fnd::Dictionary> HeaderFields::dictionary() const
{
    auto result = fnd::Dictionary::createMutable();
    // A list instead of a map keeps the first-seen order and spelling while names are matched
    // without case. For example, "Accept: a" followed by "accept: b" gives the single entry
    // "Accept" with "a, b".
    std::vector<std::pair<fnd::String, std::string>> joined;
    for (const auto& field : fields_) {
        const fnd::String& key = field.first;
        auto it = std::find_if(joined.begin(), joined.end(),
            [&](const auto& entry) { return detail::equalsIgnoringCase(entry.first.utf8(), key.utf8()); });
        if (it == joined.end())
            joined.emplace_back(key, std::string(field.second.utf8()));
        else
            it->second.append(", ").append(field.second.utf8());
    }
    for (const auto& [key, value] : joined)
        result->setObject(fnd::Value(fnd::String(value)), fnd::Value(key));
    return result;
}

fnd::Ref<URLRequest> URLRequest::create(fnd::Ref<fnd::URL> url, URLRequestCachePolicy policy, double timeout)
{
    auto request = fnd::Ref<URLRequest>::adopt(new URLRequest);
    request->url_ = std::move(url);
    request->policy_ = policy;
    request->timeout_ = timeout;
    return request;
}

void URLRequest::setHTTPBody(fnd::Ref<fnd::Data> body)
{
    // Stores the result of copy() rather than the caller's object. A null body is allowed and,
    // with the two resets below, leaves the request with no body at all.
    body_ = body ? fnd::dynamicRefCast<fnd::Data>(body->copy()) : nullptr;
    bodyFile_ = fnd::String();
    bodyParts_.clear();
}

void URLRequest::setHTTPBodyFile(const fnd::String& path)
{
    bodyFile_ = path;
    body_ = nullptr;
    bodyParts_.clear();
}

void URLRequest::setHTTPBodyParts(std::vector<BodyPart> parts)
{
    bodyParts_ = std::move(parts);
    body_ = nullptr;
    bodyFile_ = fnd::String();
}

BodyPart BodyPart::bytes(std::string_view text)
{
    return BodyPart { fnd::Data::create(text.data(), text.size()), {}, 0, std::nullopt };
}

BodyPart BodyPart::bytes(const fnd::Data& data)
{
    return BodyPart { fnd::Data::create(data.bytes(), data.length()), {}, 0, std::nullopt };
}

BodyPart BodyPart::fileRange(const fnd::String& path, uint64_t offset, std::optional<uint64_t> length)
{
    // Records the range without touching the file, so a missing or too short file is not noticed
    // here but when the body is opened for a load attempt.
    return BodyPart { nullptr, path, offset, length };
}

fnd::Ref<URLRequest> URLRequest::clone() const
{
    // Each field is carried over by hand: a new member must be added here too, or copies silently
    // fall back to its default. The setters replace body_ rather than change the data behind it,
    // so setting a body on one request leaves the other's alone.
    auto request = fnd::Ref<URLRequest>::adopt(new URLRequest);
    request->url_ = url_;
    request->method_ = method_;
    request->policy_ = policy_;
    request->timeout_ = timeout_;
    request->headers_ = headers_;
    request->body_ = body_;
    request->bodyFile_ = bodyFile_;
    request->bodyParts_ = bodyParts_;
    request->handleCookies_ = handleCookies_;
    request->proxy_ = proxy_;
    request->digestReuse_ = digestReuse_;
    request->secretHeaders_ = secretHeaders_;
    request->redirectOrigins_ = redirectOrigins_;
    return request;
}

std::string originOf(const fnd::URL& url)
{
    std::string scheme = url.scheme() ? detail::lowercased(url.scheme()->utf8()) : std::string();
    std::string host = url.host() ? detail::lowercased(url.host()->utf8()) : std::string();
    int port = url.port() ? int(*url.port()) : scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
    return scheme + "://" + host + ":" + std::to_string(port);
}

void URLRequest::markHTTPHeaderFieldSecret(std::string_view name)
{
    // Stored in lower case because isSecretHTTPHeaderField lowercases its argument and then looks
    // for an exact match.
    std::string lower = detail::lowercased(name);
    if (std::find(secretHeaders_.begin(), secretHeaders_.end(), lower) == secretHeaders_.end())
        secretHeaders_.push_back(std::move(lower));
}

bool URLRequest::isSecretHTTPHeaderField(std::string_view name) const
{
    // These three names count as secret on every request, whether or not they were marked.
    for (std::string_view always : { "authorization", "proxy-authorization", "cookie" })
        if (detail::equalsIgnoringCase(name, always))
            return true;
    std::string lower = detail::lowercased(name);
    return std::find(secretHeaders_.begin(), secretHeaders_.end(), lower) != secretHeaders_.end();
}

void URLRequest::allowRedirectsWithSecretsToOrigin(const fnd::URL& url)
{
    std::string origin = originOf(url);
    if (std::find(redirectOrigins_.begin(), redirectOrigins_.end(), origin) == redirectOrigins_.end())
        redirectOrigins_.push_back(std::move(origin));
}

bool URLRequest::allowsRedirectsWithSecretsTo(const fnd::URL& url) const
{
    return std::find(redirectOrigins_.begin(), redirectOrigins_.end(), originOf(url)) != redirectOrigins_.end();
}

fnd::Ref<fnd::Object> URLRequest::copy() const
{
    return clone();
}

fnd::String URLRequest::description() const
{
    // Prints the method and URL but no header values, so marked secret fields do not reach a log
    // through this text.
    return fnd::String::format("<NSURLRequest %@ %@>", method_, url_ ? url_->absoluteString() : fnd::String("(null)"));
}

} // namespace net
