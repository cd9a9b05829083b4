#pragma once
// URLRequest (NSURLRequest / NSMutableURLRequest): what a connection loads:
// a URL, a method, header fields, a body (bytes in memory or a file streamed
// from disk, with a 64-bit length, or a list of parts of both kinds), a time-out and a cache policy. No HTTP
// cache is kept, so every policy loads from the origin; the value is carried
// for the callers that pass it.
// Ownership: a request owns its fields; connections copy the request they
// are given, so a caller may change its request afterwards.
// Threads: confined to its owner; a copy may travel to another thread.

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/URL.hpp"
#include "net/BodyPart.hpp"

#include <memory>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fnd {
class Dictionary;
}

namespace net {

class DigestReuse;

/// NSURLRequestCachePolicy (the platform's values).
enum class URLRequestCachePolicy : int {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReturnCacheDataElseLoad = 2,
    ReturnCacheDataDontLoad = 3,
};

/// Header fields in the order set; names compare without regard to case.
class HeaderFields {
public:
    /// The value of `name`, nil when absent.
    std::optional<fnd::String> value(std::string_view name) const;
    /// Replaces every field of `name` (an empty value removes it).
    void set(std::string_view name, const fnd::String& value);
    /// Adds one more field of `name` (Set-Cookie may repeat).
    void add(std::string_view name, const fnd::String& value);
    void remove(std::string_view name);
    const std::vector<std::pair<fnd::String, fnd::String>>& fields() const noexcept { return fields_; }
    /// The fields as a dictionary (repeated names joined with ", ").
    fnd::Ref<fnd::Dictionary> dictionary() const;

private:
    std::vector<std::pair<fnd::String, fnd::String>> fields_;
};

class URLRequest final : public fnd::Object {
    FND_CLASS(URLRequest, fnd::Object)
    /// requestWithURL:cachePolicy:timeoutInterval: (GET, 60 s by default).
    static fnd::Ref<URLRequest> create(fnd::Ref<fnd::URL> url,
        URLRequestCachePolicy policy = URLRequestCachePolicy::UseProtocolCachePolicy, double timeout = 60.0);

    const fnd::Ref<fnd::URL>& URL() const noexcept { return url_; }
    void setURL(fnd::Ref<fnd::URL> url) { url_ = std::move(url); }
    /// "GET" unless set.
    const fnd::String& HTTPMethod() const noexcept { return method_; }
    void setHTTPMethod(const fnd::String& method) { method_ = method; }
    URLRequestCachePolicy cachePolicy() const noexcept { return policy_; }
    void setCachePolicy(URLRequestCachePolicy policy) { policy_ = policy; }
    /// Seconds without progress after which the load fails with -1001.
    double timeoutInterval() const noexcept { return timeout_; }
    void setTimeoutInterval(double seconds) { timeout_ = seconds; }

    HeaderFields& headers() noexcept { return headers_; }
    const HeaderFields& headers() const noexcept { return headers_; }
    std::optional<fnd::String> valueForHTTPHeaderField(std::string_view name) const { return headers_.value(name); }
    void setValueForHTTPHeaderField(const fnd::String& value, std::string_view name) { headers_.set(name, value); }

    /// The body in memory (null when none); replaces a body file.
    const fnd::Ref<fnd::Data>& HTTPBody() const noexcept { return body_; }
    void setHTTPBody(fnd::Ref<fnd::Data> body);
    /// A body streamed from a file at load time (its length read then); replaces a body in memory.
    const fnd::String& HTTPBodyFile() const noexcept { return bodyFile_; }
    void setHTTPBodyFile(const fnd::String& path);
    /// A body made of parts sent one after another (files streamed, opened and
    /// measured when the load starts); replaces the other body forms, which
    /// in turn replace it.
    const std::vector<BodyPart>& HTTPBodyParts() const noexcept { return bodyParts_; }
    void setHTTPBodyParts(std::vector<BodyPart> parts);

    /// Whether cookies of the shared store go out and Set-Cookie is stored (YES).
    bool HTTPShouldHandleCookies() const noexcept { return handleCookies_; }
    void setHTTPShouldHandleCookies(bool handle) { handleCookies_ = handle; }

    /// A proxy dictionary for this request (the keys of systemProxySettings);
    /// null: the system settings.
    const fnd::Ref<fnd::Dictionary>& proxySettings() const noexcept { return proxy_; }
    void setProxySettings(fnd::Ref<fnd::Dictionary> proxy) { proxy_ = std::move(proxy); }
    /// The client's Digest record: the request answers its origin's last
    /// challenge before being asked, and records what it answers.
    const std::shared_ptr<DigestReuse>& digestReuse() const noexcept { return digestReuse_; }
    void setDigestReuse(std::shared_ptr<DigestReuse> reuse) { digestReuse_ = std::move(reuse); }

    /// Secrets and redirects. A redirect to another origin (scheme, host and
    /// port) never carries the request's secret header fields (Authorization,
    /// Proxy-Authorization and Cookie always, and every field marked below)
    /// and never sends its body again: a redirect that would (307, 308, or a
    /// method that keeps its body) fails with -1021 instead. A redirect within
    /// the origin keeps everything, and so does one to an origin allowed here.
    void markHTTPHeaderFieldSecret(std::string_view name);
    bool isSecretHTTPHeaderField(std::string_view name) const;
    /// Lets redirects to the origin of `url` carry the body and the secrets.
    void allowRedirectsWithSecretsToOrigin(const fnd::URL& url);
    bool allowsRedirectsWithSecretsTo(const fnd::URL& url) const;
    /// Whether the request has a body in any of its forms.
    bool hasHTTPBody() const noexcept { return body_ || !bodyFile_.isEmpty() || !bodyParts_.empty(); }

    /// A request with the same fields.
    fnd::Ref<fnd::Object> copy() const override;
    fnd::Ref<URLRequest> clone() const;
    fnd::String description() const override;

private:
    URLRequest() = default;
    fnd::Ref<fnd::URL> url_;
    fnd::String method_ { "GET" };
    URLRequestCachePolicy policy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
    double timeout_ = 60.0;
    HeaderFields headers_;
    fnd::Ref<fnd::Data> body_;
    fnd::String bodyFile_;
    std::vector<BodyPart> bodyParts_;
    bool handleCookies_ = true;
    fnd::Ref<fnd::Dictionary> proxy_;
    std::shared_ptr<DigestReuse> digestReuse_;
    std::vector<std::string> secretHeaders_; // lower case
    std::vector<std::string> redirectOrigins_; // originOf()
};

/// The origin of a URL as "scheme://host:port", scheme and host in lower
/// case, the port written out (80 for http, 443 for https when the URL has none).
std::string originOf(const fnd::URL& url);

} // namespace net
