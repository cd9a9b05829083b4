// HTTP authentication: challenge parsing (several schemes, quoted commas,
// any parameter order), the Digest answer with and without qop, and the
// Basic value built once.

#include "pressmark/http/ISHTTPAuthenticationContainer.hpp"

#include <gtest/gtest.h>

using namespace fnd;

namespace {
// The expected response hashes below were computed with this nonce, so changing it breaks them
// all.
constexpr const char* kAuthTestNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
} // namespace

TEST(ISHTTPAuthentication, RFC2617DigestFunctions)
{
    HASHHEX ha1, response;
    DigestCalcHA1("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life", "", "", ha1);
    EXPECT_STREQ(ha1, "939e7578ed9e3c518a452acee763bce9");
    // An empty qop selects the older, shorter form, so the nonce count and client nonce play no
    // part in the hash.
    DigestCalcResponse(ha1, kAuthTestNonce, "", "", "", "GET", "/dir/index.html", nullptr, response);
    EXPECT_STREQ(response, "670fd8c2df070c60b045671b8b24ff02"); // MD5(HA1:nonce:HA2)
    // With qop the hash covers HA1:nonce:00000001:0a4f113b:auth:HA2, where HA2 is
    // MD5("GET:/dir/index.html"). The null entity hash matters only for auth-int.
    DigestCalcResponse(ha1, kAuthTestNonce, "00000001", "0a4f113b", "auth", "GET", "/dir/index.html", nullptr, response);
    EXPECT_STREQ(response, "6629fae49393a05397450978507c4ef1"); // RFC 2617's own example
}

TEST(ISHTTPAuthentication, DigestThenBasicOffersBothAndAnswersDigest)
{
    Ref<ISHTTPAuthenticationContainer> auth = ISHTTPAuthenticationContainer::initWithUsername("Mufasa", "Circle Of Life");
    EXPECT_FALSE(auth->httpAuthorizationHeaderValueForURL("http://h/a", "GET")); // nothing before a challenge
    // One header carries two challenges, and commas separate both the parameters and the schemes,
    // so the parser has to notice that "Basic" starts a new challenge. The nonce also comes before
    // the realm here.
    ASSERT_TRUE(auth->handleAuthenticationChallengeResponseWithAuthenticationHeaderValue(
        String("Digest nonce=\"") + kAuthTestNonce + "\", realm=\"testrealm@host.com\", Basic realm=\"x\""));
    EXPECT_TRUE(auth->supportsDigestAuthentication());
    EXPECT_TRUE(auth->supportsBasicAuthentication());
    EXPECT_TRUE(auth->canBuildAuthorizationHeader());
    // Digest wins when both schemes are on offer. For this http URL only the path is hashed and
    // sent, and without qop the uri value goes out unquoted, unlike in the qop answer of the next
    // test.
    EXPECT_EQ(auth->httpAuthorizationHeaderValueForURL("http://www.example.com/dir/index.html", "GET").value(),
        String("Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"") + kAuthTestNonce
            + "\", uri=/dir/index.html, response=\"670fd8c2df070c60b045671b8b24ff02\", algorithm=MD5");
    // An https URL is the digest URI whole.
    String secure = auth->httpAuthorizationHeaderValueForURL("https://h/dir/index.html", "GET").value();
    EXPECT_NE(secure.utf8().find("uri=https://h/dir/index.html,"), std::string_view::npos);
}

TEST(ISHTTPAuthentication, QopAuthAnswersWithNonceCountClientNonceAndOpaque)
{
    Ref<ISHTTPAuthenticationContainer> auth = ISHTTPAuthenticationContainer::initWithUsername("Mufasa", "Circle Of Life");
    // The server offers "auth,auth-int", and the answer has to pick auth from the list.
    ASSERT_TRUE(auth->handleAuthenticationChallengeResponseWithAuthenticationHeaderValue(
        String("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"") + kAuthTestNonce
        + "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""));
    // The client nonce is normally random. Fixing it makes the response equal the known hash for
    // nonce count 00000001.
    auth->setClientNonceForTesting("0a4f113b");
    EXPECT_EQ(auth->httpAuthorizationHeaderValueForURL("http://www.nowhere.org/dir/index.html", "GET").value(),
        String("Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"") + kAuthTestNonce
            + "\", uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
              "response=\"6629fae49393a05397450978507c4ef1\", algorithm=MD5, opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    // A second request under the same challenge must raise the nonce count, so the container keeps
    // state between calls and the order of calls matters.
    String second = auth->httpAuthorizationHeaderValueForURL("http://www.nowhere.org/dir/index.html", "GET").value();
    EXPECT_NE(second.utf8().find("nc=00000002"), std::string_view::npos);

    // Random client nonces differ between requests.
    Ref<ISHTTPAuthenticationContainer> fresh = ISHTTPAuthenticationContainer::initWithUsername("u", "p");
    fresh->handleAuthenticationChallengeResponseWithAuthenticationHeaderValue("Digest realm=\"r\", nonce=\"n\", qop=auth");
    EXPECT_NE(fresh->httpAuthorizationHeaderValueForURL("http://h/", "PUT"),
        fresh->httpAuthorizationHeaderValueForURL("http://h/", "PUT"));
}

TEST(ISHTTPAuthentication, ChallengeEdgeCases)
{
    // Each row feeds one header to a new container. A Digest challenge without a nonce, with an
    // algorithm other than MD5 or with auth-int alone leaves no session key, so it counts as not
    // ready.
    struct Case {
        const char* label;
        const char* header;
        bool digestReady;
        bool basic;
        // Null means that the realm is not checked for this row. In the "basic first" row the
        // expected value is "r", the Digest realm, not the "x" of Basic.
        const char* realm;
    } cases[] = {
        { "comma inside quotes", "Digest realm=\"a, b\", nonce=\"n\"", true, false, "a, b" },
        { "escaped quote", "Digest realm=\"say \\\"hi\\\"\", nonce=\"n\"", true, false, "say \"hi\"" },
        { "no nonce", "Digest realm=\"r\"", false, false, nullptr },
        { "other algorithm", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", false, false, nullptr },
        { "auth-int only", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", false, false, nullptr },
        { "basic first", "Basic realm=\"x\", Digest realm=\"r\", nonce=\"n\"", true, true, "r" },
        { "unknown scheme", "Negotiate abc==", false, false, nullptr },
        { "garbage", "\",,=\"", false, false, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ref<ISHTTPAuthenticationContainer> auth = ISHTTPAuthenticationContainer::initWithUsername("u", "p");
        // The result is ignored because the table mixes headers that can be answered with headers
        // that cannot.
        auth->handleAuthenticationChallengeResponseWithAuthenticationHeaderValue(c.header);
        EXPECT_EQ(bool(auth->digestSessionKey()), c.digestReady);
        EXPECT_EQ(auth->supportsBasicAuthentication(), c.basic);
        if (c.realm) {
            EXPECT_EQ(auth->digestRealm().value(), c.realm);
        }
    }
}

TEST(ISHTTPAuthentication, BasicValueIsBuiltOnceAndKept)
{
    Ref<ISHTTPAuthenticationContainer> auth = ISHTTPAuthenticationContainer::initWithUsername("Aladdin", "open sesame");
    ASSERT_TRUE(auth->handleAuthenticationChallengeResponseWithAuthenticationHeaderValue("Basic realm=\"WallyWorld\""));
    EXPECT_FALSE(auth->supportsDigestAuthentication());
    // The value is "Basic " followed by the base64 form of "Aladdin:open sesame". URL and method
    // do not enter into it.
    EXPECT_EQ(auth->httpAuthorizationHeaderValueForURL("https://h/a", "PUT").value(), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // The realm is not part of a Basic value, so a later challenge naming another realm must leave
    // the header as it was.
    auth->handleAuthenticationChallengeResponseWithAuthenticationHeaderValue("Basic realm=\"Other\"");
    EXPECT_EQ(auth->httpAuthorizationHeaderValueForURL("https://h/b", "PUT").value(), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // This container has an empty user name and has seen no challenge.
    EXPECT_FALSE(ISHTTPAuthenticationContainer::initWithUsername("", "p")->canBuildAuthorizationHeader());
}
