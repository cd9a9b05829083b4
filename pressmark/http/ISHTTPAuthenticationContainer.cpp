// HTTP Basic and Digest authentication (see ISHTTPAuthenticationContainer.hpp).

#include "pressmark/http/ISHTTPAuthenticationContainer.hpp"

#include "pressmark/additions/ISStringExtensions.hpp"

#include "fnd/ClassInfo.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace fnd;

// Answers HTTP Basic and Digest challenges. A challenge text is split into schemes with their
// parameters, and what a later answer needs is kept: the schemes offered and, for Digest, the
// realm, nonce, opaque value, qop and the precomputed HA1. Building a header prefers Digest when
// realm, nonce and HA1 are all present, and otherwise uses Basic if it was offered. A challenge
// must therefore be handled before a header is asked for, and each new one replaces the Digest
// state of the last.
FND_DEFINE_CLASS(ISHTTPAuthenticationContainer)

namespace {

struct AuthChallenge {
    std::string scheme; // lower case
    std::vector<std::pair<std::string, std::string>> params; // names lower case
    // Returns the first match, so the earlier value of a repeated parameter counts. The pointer
    // leads into params and holds only while the challenge lives unchanged; name must be lower
    // case, as the stored names are.
    const std::string* param(std::string_view name) const
    {
        for (const auto& [key, value] : params)
            if (key == name)
                return &value;
        return nullptr;
    }
};

bool authIsTokenChar(char c)
{
    // The cast matters: isalnum is undefined for negative values, which a plain char above 0x7F
    // can have.
    return std::isalnum((unsigned char)c) || std::strchr("!#$%&'*+-.^_`|~", c);
}

void authSkipSpace(std::string_view text, size_t& i)
{
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
}

// Leaves i at the first character outside the token. An empty result means i has not moved, and
// the parser uses that to tell that no token starts here.
std::string authToken(std::string_view text, size_t& i)
{
    size_t start = i;
    while (i < text.size() && authIsTokenChar(text[i]))
        ++i;
    return std::string(text.substr(start, i - start));
}

std::string authLower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower((unsigned char)c));
    return text;
}

// RFC 7235 challenges: scheme followed by token68 or comma-separated params.
std::vector<AuthChallenge> parseAuthChallenges(std::string_view text)
{
    std::vector<AuthChallenge> challenges;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ',' || text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::string scheme = authToken(text, i);
        // Stepping over one character guarantees progress on stray input such as a lone quote;
        // without it the outer loop would never end.
        if (scheme.empty()) {
            ++i; // not a token: skip the character
            continue;
        }
        AuthChallenge challenge { authLower(scheme), {} };
        for (;;) {
            // Only the character after a name tells a parameter from the scheme of a new
            // challenge, so the position before it is kept. In Digest realm="x", Basic realm="y"
            // the name Basic is followed by r instead of "=", so i returns to mark and the outer
            // loop reads Basic as a scheme.
            size_t mark = i;
            authSkipSpace(text, i);
            std::string name = authToken(text, i);
            size_t afterName = i;
            authSkipSpace(text, i);
            if (name.empty() || i >= text.size() || text[i] != '=') {
                // Token68 (possibly with "=" padding) or the next challenge.
                if (!name.empty() && challenge.params.empty() && (afterName >= text.size() || text[afterName] != ' ')) {
                    while (i < text.size() && text[i] == '=')
                        ++i;
                    challenge.params.emplace_back("", name);
                    continue;
                }
                i = mark;
                break;
            }
            ++i; // "="
            authSkipSpace(text, i);
            std::string value;
            if (i < text.size() && text[i] == '"') {
                ++i;
                while (i < text.size() && text[i] != '"') {
                    // The backslash is dropped and the next character taken as it is, so a quote
                    // after it does not end the value. A backslash that ends the whole text has
                    // nothing to escape and is kept.
                    if (text[i] == '\\' && i + 1 < text.size())
                        ++i;
                    value += text[i++];
                }
                if (i < text.size())
                    ++i; // closing quote
            } else {
                value = authToken(text, i);
            }
            challenge.params.emplace_back(authLower(name), value);
            authSkipSpace(text, i);
            if (i < text.size() && text[i] == ',')
                ++i;
            else
                break;
        }
        challenges.push_back(std::move(challenge));
    }
    return challenges;
}

void md5Hex(const std::string& text, HASHHEX out)
{
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    CvtHex(digest, out);
}

std::string authQuoted(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (c == '\r' || c == '\n')
            continue; // never let a value break the header line
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

void CvtHex(const unsigned char bin[16], HASHHEX hex)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // The high four bits come first: 0x4c gives 4, then c. Byte i fills places 2i and 2i + 1,
        // so 16 bytes end at place 31 and the zero takes place 32.
        hex[2 * i] = digits[bin[i] >> 4];
        hex[2 * i + 1] = digits[bin[i] & 0xF];
    }
    hex[32] = '\0';
}

void DigestCalcHA1(const char*, const char* userName, const char* realm, const char* password, const char*,
    const char*, HASHHEX sessionKey)
{
    md5Hex(std::string(userName) + ":" + realm + ":" + password, sessionKey);
}

void DigestCalcResponse(const HASHHEX ha1, const char* nonce, const char* nonceCount, const char* cNonce,
    const char* qop, const char* method, const char* digestUri, const HASHHEX, HASHHEX response)
{
    HASHHEX ha2;
    md5Hex(std::string(method) + ":" + digestUri, ha2);
    std::string text = std::string(ha1) + ":" + nonce + ":";
    if (qop && *qop)
        text += std::string(nonceCount) + ":" + cNonce + ":" + qop + ":";
    text += ha2;
    md5Hex(text, response);
}

Ref<ISHTTPAuthenticationContainer> ISHTTPAuthenticationContainer::initWithUsername(const String& username,
    const String& password)
{
    return Ref<ISHTTPAuthenticationContainer>::adopt(new ISHTTPAuthenticationContainer(username, password));
}

bool ISHTTPAuthenticationContainer::handleAuthenticationChallengeResponseWithAuthenticationHeaderValue(
    const String& headerValue)
{
    parseAuthenticationHeader(headerValue);
    return supportsDigest_ || supportsBasic_;
}

void ISHTTPAuthenticationContainer::parseAuthenticationHeader(const String& headerValue)
{
    // Clearing first keeps a nonce or key of an earlier challenge from being mixed with the new
    // one. The Basic text may stay, since it depends only on the user name and password, which do
    // not change.
    supportsDigest_ = supportsBasic_ = false;
    digestRealm_.reset();
    digestNonce_.reset();
    digestSessionKey_.reset();
    digestOpaque_.reset();
    digestQop_ = String();
    for (const AuthChallenge& challenge : parseAuthChallenges(headerValue.utf8())) {
        if (challenge.scheme == "basic") {
            supportsBasic_ = true;
            continue;
        }
        if (challenge.scheme != "digest" || supportsDigest_)
            continue;
        // Set before the checks below, so it says only that Digest was offered. When a check
        // fails, realm, nonce and session key stay empty, and header building falls back to Basic
        // if that was offered too.
        supportsDigest_ = true;
        const std::string* realm = challenge.param("realm");
        const std::string* nonce = challenge.param("nonce");
        const std::string* algorithm = challenge.param("algorithm");
        const std::string* qop = challenge.param("qop");
        const std::string* opaque = challenge.param("opaque");
        // Only MD5 is spoken; a challenge for another algorithm stays unusable.
        if (algorithm && authLower(*algorithm) != "md5")
            continue;
        if (qop) {
            bool offersAuth = false;
            // Whole options are compared, so "auth-int" does not pass for "auth". For "auth-int,
            // auth" the first comma is at 8, the second option starts at 9, and trimming its space
            // gives the match.
            for (size_t start = 0; start <= qop->size();) {
                size_t end = qop->find(',', start);
                std::string option = qop->substr(start, end == std::string::npos ? std::string::npos : end - start);
                String trimmed = ISNSStringExtensions::stringByRemovingLeadingAndTrailingWhitespace(String(option));
                offersAuth = offersAuth || trimmed == "auth";
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
            if (!offersAuth)
                continue; // auth-int alone: not spoken
            digestQop_ = "auth";
        }
        if (!realm || !nonce || realm->empty() || nonce->empty())
            continue;
        HASHHEX sessionKey;
        DigestCalcHA1("MD5", username_.utf8().data(), realm->c_str(), password_.utf8().data(), "", "", sessionKey);
        digestRealm_ = String(*realm);
        digestNonce_ = String(*nonce);
        digestSessionKey_ = String(sessionKey);
        if (opaque)
            digestOpaque_ = String(*opaque);
        // The count belongs to the nonce just stored, so the next answer with qop carries
        // nc=00000001.
        nonceCount_ = 0;
    }
}

bool ISHTTPAuthenticationContainer::canBuildAuthorizationHeader() const
{
    // This is the same Digest test the header builder makes; offering Digest is not enough without
    // its three values.
    bool digestReady = supportsDigest_ && digestRealm_ && digestNonce_ && digestSessionKey_;
    return (digestReady || supportsBasic_) && !username_.isEmpty() && !password_.isEmpty();
}

std::optional<String> ISHTTPAuthenticationContainer::httpAuthorizationHeaderValueForURL(const String& url,
    const String& method)
{
    if (supportsDigest_ && digestRealm_ && digestNonce_ && digestSessionKey_) {
        std::string uri(url.utf8());
        if (uri.rfind("http://", 0) == 0) {
            size_t slash = uri.find('/', 7);
            if (slash != std::string::npos)
                uri = uri.substr(slash);
        }
        std::string methodText = ISNSStringExtensions::lossyASCIICString(method);
        std::string nonce(digestNonce_->utf8());
        std::string key(digestSessionKey_->utf8());
        HASHHEX response;
        std::string value = "Digest username=" + authQuoted(username_.utf8()) + ", realm="
            + authQuoted(digestRealm_->utf8()) + ", nonce=" + authQuoted(nonce);
        if (digestQop_.isEmpty()) {
            DigestCalcResponse(key.c_str(), nonce.c_str(), "", "", "", methodText.c_str(), uri.c_str(), nullptr, response);
            value += ", uri=" + uri + ", response=\"" + response + "\", algorithm=MD5";
        } else {
            char nc[9];
            // Eight hexadecimal digits and the terminating zero fill the nine characters. Raising
            // the count before printing makes the first value 1.
            std::snprintf(nc, sizeof nc, "%08x", ++nonceCount_);
            std::string cnonce;
            if (fixedCnonce_) {
                cnonce = fixedCnonce_->utf8();
            } else {
                unsigned char random[16];
                if (RAND_bytes(random, sizeof random) != 1)
                    return std::nullopt; // no unpredictable client nonce: no Digest answer
                HASHHEX hex;
                CvtHex(random, hex);
                cnonce = hex;
            }
            // The nc, cnonce and uri hashed here must be the ones written into the header below,
            // because the server recomputes the response from the header's values.
            DigestCalcResponse(key.c_str(), nonce.c_str(), nc, cnonce.c_str(), "auth", methodText.c_str(), uri.c_str(),
                nullptr, response);
            value += ", uri=" + authQuoted(uri) + ", qop=auth, nc=" + nc + ", cnonce=" + authQuoted(cnonce)
                + ", response=\"" + response + "\", algorithm=MD5";
        }
        if (digestOpaque_)
            value += ", opaque=" + authQuoted(digestOpaque_->utf8());
        return String(value);
    }
    if (supportsBasic_) {
        // Encoded once and then reused, as it depends on neither the URL, the method nor the
        // challenge.
        if (!basicAuthorizationString_)
            basicAuthorizationString_
                = String("Basic ") + ISNSStringExtensions::stringByEncodingAsBase64(username_ + ":" + password_);
        return basicAuthorizationString_;
    }
    return std::nullopt;
}
