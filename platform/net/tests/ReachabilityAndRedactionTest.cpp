// Reachability flags and the redaction of secrets from URL texts and errors.
#include "net/Reachability.hpp"
#include "net/Redaction.hpp"

#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

namespace {

// Checks the flags given for a host name and the replacement of secret values by an ellipsis in
// URL texts and in errors. The reachability case swaps in a probe that is shared by the whole
// process, so it has to put the built-in one back before it ends. The redaction cases compare
// complete strings, which also shows that everything around a secret stays as it was.
TEST(Reachability, LoopbackInvalidAndProbe)
{
    EXPECT_EQ(net::reachabilityFlagsForHost("127.0.0.1"), net::kReachabilityReachable);
    EXPECT_EQ(net::reachabilityFlagsForHost("host.invalid"), 0u);
    EXPECT_EQ(net::reachabilityFlagsForHost(""), 0u);
    net::setReachabilityProbeForTesting([](const fnd::String& host) { return host == "a" ? 8u : 0u; });
    EXPECT_EQ(net::reachabilityFlagsForHost("a"), 8u);
    EXPECT_EQ(net::reachabilityFlagsForHost("127.0.0.1"), 0u);
    // Null brings the built-in check back.
    net::setReachabilityProbeForTesting(nullptr);
    EXPECT_EQ(net::reachabilityFlagsForHost("127.0.0.1"), net::kReachabilityReachable);
}

TEST(Redaction, SensitiveValuesGo)
{
    struct Case { const char* in; const char* out; };
    // Parameter names match as a whole and in any letter case: API_SIG and Token lose their
    // values, signature and sigx keep theirs. A user name stays when its password goes.
    const Case cases[] = {
        { "https://h/restserver.php?method=x&session_key=SK1&sig=abc&v=1.0",
            "https://h/restserver.php?method=x&session_key=\u2026&sig=\u2026&v=1.0" },
        { "https://h/?API_SIG=1&Token=2&frob=3&auth_token=4&password=5&secret=6&pin=7#frag",
            "https://h/?API_SIG=\u2026&Token=\u2026&frob=\u2026&auth_token=\u2026&password=\u2026&secret=\u2026&pin=\u2026#frag" },
        { "https://alice:hunter2@h/p?q=1", "https://alice:\u2026@h/p?q=1" },
        { "https://alice@h/p", "https://alice@h/p" },
        { "https://h/p?signature=x&sigx=y&=z&&", "https://h/p?signature=x&sigx=y&=z&&" },
        { "not a url", "not a url" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(net::redactedURLString(c.in), c.out);
    }
}

TEST(Redaction, ErrorsLoseTheirSecrets)
{
    // Placed inside the outer error below, so redaction has to reach underlying errors too.
    auto inner = fnd::Error::create("NSURLErrorDomain", -1001,
        fnd::Dictionary::create({ { "NSErrorFailingURLStringKey", "https://h/?token=T0K" } }));
    auto outer = fnd::Error::create("NSURLErrorDomain", -1001,
        fnd::Dictionary::create({ { "NSErrorFailingURLStringKey", "https://h/?sig=S1G&x=1" }, { "NSUnderlyingError", inner },
            { "other", 5 } }));
    auto redacted = net::redactedError(outer);
    EXPECT_EQ(redacted->code(), -1001);
    EXPECT_FALSE(redacted->description().contains("S1G"));
    EXPECT_FALSE(redacted->description().contains("T0K"));
    EXPECT_TRUE(redacted->description().contains("x=1"));
    EXPECT_EQ(redacted->userInfo()->objectForKey("other").integerValue(), 5);
    EXPECT_FALSE(net::redactedError(nullptr));
}

} // namespace
