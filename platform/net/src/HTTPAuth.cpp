// Challenge parsing, Basic and Digest answers, and the small digests they use.

#include "net/detail/HTTPAuth.hpp"

#include "net/detail/NetText.hpp"

#include "fnd/Log.hpp"

#include <atomic>
#include <cstdio>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace net::detail {

// Reads authentication challenges out of header values and builds the Authorization value that
// answers one of them, by Basic or Digest. parseChallenges() splits each header into schemes with
// their parameters; authorizationValue() takes one of the results, together with a client nonce
// and count from its caller, and returns nullopt when it can make no answer. Digest answers are
// hashed with md5Hex(), and Basic ones are encoded with base64Encode(). The only state kept
// between calls is the replaceable random source, which is atomic.
std::string base64Encode(std::string_view bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The uint8_t casts keep bytes above 127 from being sign-extended over the neighbouring
        // bits.
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One leftover byte gives two characters and "==", two give three and "=": "M" becomes "TQ=="
    // and "Ma" becomes "TWE=".
    if (i < bytes.size()) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

std::string hexOfBytes(const unsigned char* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// One challenge parser step: skips blanks and commas.
void skipSeparators(std::string_view& text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == ','))
        text.remove_prefix(1);
}

bool isTokenChar(char c)
{
    // isalnum() is undefined for negative values, hence the cast for bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Returns an empty token and leaves the text where it is when the first character does not fit, so
// a looping caller must stop on an empty result.
std::string_view takeToken(std::string_view& text)
{
    size_t n = 0;
    while (n < text.size() && isTokenChar(text[n]))
        ++n;
    std::string_view token = text.substr(0, n);
    text.remove_prefix(n);
    return token;
}

// A quoted string (with backslash escapes) or a token; false when malformed.
bool takeParameterValue(std::string_view& text, std::string& value)
{
    value.clear();
    if (!text.empty() && text.front() == '"') {
        text.remove_prefix(1);
        while (!text.empty() && text.front() != '"') {
            // The backslash is dropped and the character after it is taken as it is, so an escaped
            // quote does not end the string.
            if (text.front() == '\\' && text.size() > 1)
                text.remove_prefix(1);
            value += text.front();
            text.remove_prefix(1);
            if (value.size() > 4096)
                return false;
        }
        if (text.empty())
            return false;
        text.remove_prefix(1);
        return true;
    }
    value = std::string(takeToken(text));
    return true;
}

// Commas separate both parameters and challenges, so a name counts as a parameter only if "="
// follows. In Digest realm="a", Basic realm="b" the word Basic is followed by another name, which
// ends the first challenge and starts the second.
void parseOneHeader(std::string_view text, std::vector<AuthChallenge>& out)
{
    constexpr size_t kMaxChallenges = 16;
    constexpr int kMaxParameters = 32;
    skipSeparators(text);
    while (!text.empty() && out.size() < kMaxChallenges) {
        std::string_view scheme = takeToken(text);
        if (scheme.empty())
            return;
        AuthChallenge challenge;
        challenge.scheme = lowercased(scheme);
        int parameters = 0;
        while (true) {
            skipSeparators(text);
            std::string_view save = text;
            std::string_view name = takeToken(text);
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
                text.remove_prefix(1);
            if (name.empty() || text.empty() || text.front() != '=') {
                // Not a parameter: the next challenge's scheme (or token68 data).
                text = save;
                // What follows the name must be a comma, a space or the end of the text. Data such
                // as "ab/cd" fails this, and parsing of the header stops without adding the
                // current challenge.
                if (!name.empty() && !text.empty()) {
                    std::string_view probe = text.substr(name.size());
                    while (!probe.empty() && probe.front() == '=')
                        probe.remove_prefix(1);
                    if (!probe.empty() && probe.front() != ',' && probe.front() != ' ')
                        return;
                }
                break;
            }
            text.remove_prefix(1);
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
                text.remove_prefix(1);
            std::string value;
            // A malformed value or a 33rd parameter ends this header, but the challenge is kept
            // with the parameters read so far.
            if (!takeParameterValue(text, value) || ++parameters > kMaxParameters) {
                out.push_back(std::move(challenge));
                return;
            }
            std::string key = lowercased(name);
            if (key == "realm")
                challenge.realm = value;
            else if (key == "nonce")
                challenge.nonce = value;
            else if (key == "opaque")
                challenge.opaque = value;
            else if (key == "algorithm")
                challenge.algorithm = value;
            else if (key == "qop") {
                // hasQop records that the list was present, even when "auth" is not in it, so that
                // authorizationValue() can refuse a challenge offering only "auth-int". Whole
                // items are compared, so "auth-int" is not taken for "auth".
                challenge.hasQop = true;
                std::string_view list = value;
                while (!list.empty()) {
                    size_t comma = list.find(',');
                    if (equalsIgnoringCase(trimmed(list.substr(0, comma)), "auth"))
                        challenge.offersQopAuth = true;
                    if (comma == std::string_view::npos)
                        break;
                    list.remove_prefix(comma + 1);
                }
            }
        }
        out.push_back(std::move(challenge));
    }
}

// Digest parameter values are quoted strings: quotes and backslashes escaped.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        // Line breaks are left out, as they would end the header line in the middle of the value.
        if (c == '\r' || c == '\n')
            continue;
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string md5Hex(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    return hexOfBytes(digest, length);
}

namespace {
std::atomic<RandomBytesFunction> randomBytesSource { nullptr };
} // namespace

// Returns the previous source so that a test can put it back; null selects RAND_bytes() again.
RandomBytesFunction setRandomBytesForTesting(RandomBytesFunction source)
{
    return randomBytesSource.exchange(source);
}

// Gives two hex digits per byte, so a count of 16 makes 32 characters. An empty string signals
// failure, which authorizationValue() turns into no answer where a client nonce is needed.
std::string randomHex(size_t count)
{
    std::string bytes(count, '\0');
    RandomBytesFunction source = randomBytesSource.load();
    // A replacement source follows the convention of RAND_bytes(), where 1 means success.
    const int done = source ? source(reinterpret_cast<unsigned char*>(bytes.data()), int(count))
                            : RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(count));
    if (done != 1) {
        // Never a predictable nonce: the answer that needs it is not made.
        fnd::logText("HTTP authentication: the random generator failed; no digest answer is sent");
        return std::string();
    }
    return hexOfBytes(reinterpret_cast<const unsigned char*>(bytes.data()), count);
}

std::vector<AuthChallenge> parseChallenges(const std::vector<std::string>& headerValues)
{
    std::vector<AuthChallenge> out;
    // The headers share one output list, so challenges keep their order and the limit of 16 covers
    // all the headers together.
    for (const auto& value : headerValues)
        parseOneHeader(value, out);
    return out;
}

std::optional<std::string> authorizationValue(const AuthChallenge& challenge, std::string_view user,
    std::string_view password, std::string_view method, std::string_view uri, std::string_view cnonce, uint32_t nonceCount)
{
    auto hasControl = [](std::string_view text) {
        return text.find_first_of("\r\n") != std::string_view::npos;
    };
    // quoted() would drop a line break from the user name while the hash still included it, so
    // such credentials are refused at the start.
    if (hasControl(user) || hasControl(password))
        return std::nullopt;
    if (challenge.scheme == "basic") {
        std::string pair = std::string(user) + ":" + std::string(password);
        return "Basic " + base64Encode(pair);
    }
    if (challenge.scheme != "digest" || challenge.realm.empty() || challenge.nonce.empty())
        return std::nullopt;
    bool session = equalsIgnoringCase(challenge.algorithm, "MD5-sess");
    // An absent algorithm is treated as MD5; any name other than the two MD5 forms gets no answer,
    // since only MD5 is computed here.
    if (!challenge.algorithm.empty() && !session && !equalsIgnoringCase(challenge.algorithm, "MD5"))
        return std::nullopt;
    if (challenge.hasQop && !challenge.offersQopAuth)
        return std::nullopt;
    // A client nonce is part of the answer with qop or MD5-sess: without one
    // (the random generator failed) there is no answer.
    if ((challenge.offersQopAuth || session) && cnonce.empty())
        return std::nullopt;
    // Eight hex digits and the terminator: a count of 1 becomes "00000001". The same text goes
    // into the hash and the header, which must agree.
    char count[9];
    std::snprintf(count, sizeof count, "%08x", nonceCount);
    const std::string nc = count;
    std::string ha1 = md5Hex(std::string(user) + ":" + challenge.realm + ":" + std::string(password));
    if (session)
        ha1 = md5Hex(ha1 + ":" + challenge.nonce + ":" + std::string(cnonce));
    std::string ha2 = md5Hex(std::string(method) + ":" + std::string(uri));
    // With qop "auth" the count and client nonce are part of the hash; without it the shorter form
    // covers just the server nonce.
    std::string response = challenge.offersQopAuth
        ? md5Hex(ha1 + ":" + challenge.nonce + ":" + nc + ":" + std::string(cnonce) + ":auth:" + ha2)
        : md5Hex(ha1 + ":" + challenge.nonce + ":" + ha2);
    // The hashes above use the raw values; escaping is applied only to what is written in the
    // header.
    std::string value = "Digest username=" + quoted(user) + ", realm=" + quoted(challenge.realm)
        + ", nonce=" + quoted(challenge.nonce) + ", uri=" + quoted(uri) + ", response=\"" + response + "\"";
    // The algorithm is echoed only if the challenge named one.
    if (!challenge.algorithm.empty())
        value += ", algorithm=" + std::string(session ? "MD5-sess" : "MD5");
    if (!challenge.opaque.empty())
        value += ", opaque=" + quoted(challenge.opaque);
    if (challenge.offersQopAuth)
        value += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce);
    return value;
}

} // namespace net::detail
