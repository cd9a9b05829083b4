// Challenge parsing and the Basic and Digest answers.

#include "net/DigestReuse.hpp"
#include "net/detail/HTTPAuth.hpp"
#include "net/detail/NetText.hpp"

#include "fnd/URL.hpp"

#include <gtest/gtest.h>

namespace {

using net::detail::AuthChallenge;

// Exercises the way from a challenge header to an Authorization value: header text is parsed into
// challenges, and each is answered with credentials or refused with an empty optional. Fixed
// client nonces make the digest results predictable, so they can be compared with known or
// recomputed hashes. The last test covers the reuse record, which remembers a challenge per origin
// and answers later requests without a new one. One test swaps the process-wide random generator
// and has to put it back before others run.
TEST(Authentication, DigestWithQopAuthMatchesTheWellKnownExample)
{
    auto challenges = net::detail::parseChallenges({ "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                                     "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                                     "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"" });
    ASSERT_EQ(challenges.size(), 1u);
    EXPECT_TRUE(challenges[0].offersQopAuth);
    auto value = net::detail::authorizationValue(challenges[0], "Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b");
    ASSERT_TRUE(value);
    EXPECT_NE(value->find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << *value;
    EXPECT_NE(value->find("qop=auth, nc=00000001, cnonce=\"0a4f113b\""), std::string::npos);
    EXPECT_NE(value->find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);
}

TEST(Authentication, AFailedRandomGeneratorGivesNoDigestAnswer)
{
    // Restores the previous generator when its scope ends, even if an assertion returns early;
    // otherwise later tests in this process would run with a broken one.
    struct Failing {
        net::detail::RandomBytesFunction previous;
        // Follows the RAND_bytes convention, where 1 is success, so returning 0 reports failure
        // and leaves the buffer untouched.
        Failing() : previous(net::detail::setRandomBytesForTesting([](unsigned char*, int) { return 0; })) { }
        ~Failing() { net::detail::setRandomBytesForTesting(previous); }
    };
    // Two ways of needing a client nonce: the first challenge through qop, the second through
    // MD5-sess, which mixes the nonce into the hash even without qop.
    auto challenges = net::detail::parseChallenges({ "Digest realm=\"r\", qop=\"auth\", nonce=\"n\"",
        "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess" });
    ASSERT_EQ(challenges.size(), 2u);
    {
        Failing failing;
        const std::string cnonce = net::detail::randomHex(16);
        EXPECT_EQ(cnonce, "") << "no predictable nonce (zeros) is handed out";
        for (const auto& challenge : challenges)
            EXPECT_FALSE(net::detail::authorizationValue(challenge, "u", "p", "GET", "/x", cnonce));
        net::DigestReuse reuse("u", "p");
        auto url = fnd::URL::URLWithString("https://example.test/x");
        reuse.remember(*url, challenges[0]);
        // The record draws its own client nonce, so a remembered challenge must also go unanswered
        // while the generator fails.
        EXPECT_FALSE(reuse.authorizationFor(*url, "GET", "/x"));
    }
    // With the generator back, both answer with a fresh 32-digit nonce.
    const std::string cnonce = net::detail::randomHex(16);
    // 16 random bytes at two hexadecimal digits each.
    EXPECT_EQ(cnonce.size(), 32u);
    for (const auto& challenge : challenges)
        EXPECT_TRUE(net::detail::authorizationValue(challenge, "u", "p", "GET", "/x", cnonce));
}

TEST(Authentication, DigestWithoutQopAndBasic)
{
    AuthChallenge digest;
    digest.scheme = "digest";
    digest.realm = "r";
    digest.nonce = "n";
    // A client nonce is passed, but without qop it must not enter the hash: the expected response
    // is MD5 over ha1, the server nonce and ha2 alone.
    auto value = net::detail::authorizationValue(digest, "u", "p", "GET", "/x", "c");
    ASSERT_TRUE(value);
    std::string ha1 = net::detail::md5Hex("u:r:p");
    std::string ha2 = net::detail::md5Hex("GET:/x");
    EXPECT_NE(value->find(net::detail::md5Hex(ha1 + ":n:" + ha2)), std::string::npos);
    AuthChallenge basic;
    basic.scheme = "basic";
    // The encoded part is the Base64 form of "alice:secret".
    EXPECT_EQ(net::detail::authorizationValue(basic, "alice", "secret", "GET", "/", ""), "Basic YWxpY2U6c2VjcmV0");
}

TEST(Authentication, BothSchemesInOneHeaderAndMalformedChallenges)
{
    // Commas separate parameters as well as challenges, so the parser has to see that "Basic"
    // starts a new challenge instead of continuing the Digest one.
    auto both = net::detail::parseChallenges({ "Digest realm=\"a\", nonce=\"b\", Basic realm=\"c\"" });
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].scheme, "digest");
    EXPECT_EQ(both[1].scheme, "basic");
    EXPECT_EQ(both[1].realm, "c");

    struct Case {
        const char* label;
        const char* header;
    };
    // None of these headers may yield an answer. Some are malformed, others are well formed but
    // ask for something unsupported; a header that parses to no challenge also meets the
    // expectation.
    const Case cases[] = {
        { "unterminated quote", "Digest realm=\"unterminated, nonce=" },
        { "no nonce", "Digest realm=\"r\"" },
        { "unknown algorithm", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256" },
        { "only auth-int", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"" },
        { "empty", "" },
        { "punctuation", ",,,===\"\"" },
        { "unknown scheme", "Negotiate abcdef==" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& challenge : net::detail::parseChallenges({ c.header })) {
            // Basic is left out because it needs no nonce, algorithm or qop and so could be
            // answered properly.
            if (challenge.scheme != "basic") {
                EXPECT_FALSE(net::detail::authorizationValue(challenge, "u", "p", "GET", "/", "c"));
            }
        }
    }
    // Control characters in a credential never reach a header.
    AuthChallenge basic;
    basic.scheme = "basic";
    // The line break in the user name would end the header and begin another, so the whole answer
    // is refused rather than the characters being stripped.
    EXPECT_FALSE(net::detail::authorizationValue(basic, "a\r\nX-Injected: 1", "p", "GET", "/", ""));
}

} // namespace

// Walks one record through its life: empty, remembered, reused with a rising count, then refused
// for other origins, plain http to a remote host and a challenge without qop.
TEST(Authentication, ADigestRecordAnswersOnlyItsOriginWithGrowingNonceCounts)
{
    net::detail::AuthChallenge challenge;
    challenge.scheme = "digest";
    challenge.realm = "gallery";
    challenge.nonce = "abc";
    challenge.hasQop = challenge.offersQopAuth = true;
    net::DigestReuse reuse("alice", "pw");
    auto url = [](const char* text) { return fnd::URL::URLWithString(text); };
    EXPECT_FALSE(reuse.authorizationFor(*url("https://h.test/a"), "PUT", "/a")); // nothing recorded yet
    reuse.remember(*url("https://h.test/x"), challenge);
    // Written with an upper-case host and an explicit default port, to show that both spellings
    // name the origin remembered above.
    auto first = reuse.authorizationFor(*url("https://H.test:443/a"), "PUT", "/a");
    ASSERT_TRUE(first);
    // Counting resumes at 2, since count 1 belongs to the request that first answered the
    // challenge; the next call gives 3, even for another path and method.
    EXPECT_NE(first->find("nc=00000002"), std::string::npos) << *first;
    EXPECT_NE(reuse.authorizationFor(*url("https://h.test/b"), "GET", "/b")->find("nc=00000003"), std::string::npos);
    // Another origin, and plain http to a remote host, get nothing.
    EXPECT_FALSE(reuse.authorizationFor(*url("https://other.test/a"), "PUT", "/a"));
    // The same host on another port is a different origin.
    EXPECT_FALSE(reuse.authorizationFor(*url("https://h.test:8443/a"), "PUT", "/a"));
    reuse.remember(*url("http://remote.test/x"), challenge);
    EXPECT_FALSE(reuse.authorizationFor(*url("http://remote.test/a"), "PUT", "/a"));
    // Loopback over http may; a challenge without qop is never answered again.
    reuse.remember(*url("http://127.0.0.1:8080/x"), challenge);
    EXPECT_TRUE(reuse.authorizationFor(*url("http://127.0.0.1:8080/a"), "PUT", "/a"));
    challenge.hasQop = challenge.offersQopAuth = false;
    // Same origin as the record that just answered, so this also shows that a newer challenge
    // without qop ends reuse of the older one.
    reuse.remember(*url("http://127.0.0.1:8080/x"), challenge);
    EXPECT_FALSE(reuse.authorizationFor(*url("http://127.0.0.1:8080/a"), "PUT", "/a"));
    EXPECT_TRUE(reuse.isFor("alice", "pw"));
    // Passwords are compared with case, so a changed password cannot pick up the old record.
    EXPECT_FALSE(reuse.isFor("alice", "PW"));
}
