// Secrets out of URL texts and error user information.
#include "net/Redaction.hpp"

#include "fnd/Dictionary.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace net {

namespace {

constexpr std::string_view kMask = "\u2026";

bool isSensitiveKey(std::string_view key)
{
    static constexpr std::array<std::string_view, 11> keys = { "session_key", "sig", "api_sig", "api_key", "auth_token",
        "frob", "token", "password", "secret", "access_token", "pin" };
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return std::find(keys.begin(), keys.end(), lower) != keys.end();
}

std::string redactQuery(std::string_view query)
{
    std::string out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view pair = query.substr(start, end - start);
        size_t eq = pair.find('=');
        if (eq != std::string_view::npos && isSensitiveKey(pair.substr(0, eq))) {
            out.append(pair.substr(0, eq + 1));
            out.append(kMask);
        } else {
            out.append(pair);
        }
        if (end == query.size())
            break;
        out += '&';
        start = end + 1;
    }
    return out;
}

} // namespace

fnd::String redactedURLString(const fnd::String& url)
{
    std::string_view text = url.utf8();
    std::string out;
    // "scheme://user:password@host": the password goes.
    size_t scheme = text.find("://");
    size_t authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string_view::npos)
        authorityEnd = text.size();
    std::string_view authority = text.substr(authorityStart, authorityEnd - authorityStart);
    size_t at = scheme == std::string_view::npos ? std::string_view::npos : authority.rfind('@');
    out.append(text.substr(0, authorityStart));
    if (at != std::string_view::npos) {
        std::string_view userInfo = authority.substr(0, at);
        size_t colon = userInfo.find(':');
        if (colon != std::string_view::npos) {
            out.append(userInfo.substr(0, colon + 1));
            out.append(kMask);
        } else {
            out.append(userInfo);
        }
        out.append(authority.substr(at));
    } else {
        out.append(authority);
    }
    std::string_view rest = text.substr(authorityEnd);
    size_t question = rest.find('?');
    if (question == std::string_view::npos) {
        out.append(rest);
        return fnd::String(std::move(out));
    }
    size_t hash = rest.find('#', question);
    out.append(rest.substr(0, question + 1));
    out.append(redactQuery(rest.substr(question + 1, (hash == std::string_view::npos ? rest.size() : hash) - question - 1)));
    if (hash != std::string_view::npos)
        out.append(rest.substr(hash));
    return fnd::String(std::move(out));
}

fnd::Ref<fnd::Error> redactedError(const fnd::Ref<fnd::Error>& error)
{
    if (!error)
        return nullptr;
    auto info = fnd::Dictionary::createMutable();
    for (const auto& [key, value] : *error->userInfo()) {
        fnd::Value replaced = value;
        if (auto underlying = value.as<fnd::Error>())
            replaced = fnd::Value(redactedError(underlying));
        else if (value.isString() && value.stringValue().contains("://"))
            replaced = fnd::Value(redactedURLString(value.stringValue()));
        else if (value.isObject() && !value.isString() && key.isString()
            && (key.stringValue() == fnd::NSURLErrorKey || key.stringValue() == "NSErrorFailingURLKey"))
            replaced = fnd::Value(redactedURLString(value.object()->description()));
        info->setObject(replaced, key);
    }
    return fnd::Error::create(error->domain(), error->code(), info);
}

} // namespace net
