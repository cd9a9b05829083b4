// The order server's multipart form bodies (see PSMultipartForm.hpp).

#include "pressmark/coordinator/PSMultipartForm.hpp"
#include "pressmark/coordinator/PSOrderCoordinator.hpp"

#include "fnd/Log.hpp"

#include <atomic>
#include <cerrno>
#include <openssl/rand.h>
#include <sys/random.h>

using namespace fnd;

namespace {
// Builds a multipart form body in two steps: boundaryForForm chooses a separator that occurs in no
// value, and body writes the parts with it. Both get their bytes from valueBytes, so the search
// covers exactly what is written, provided the form does not change in between. Random bytes come
// from two replaceable sources held in atomics, the second asked when the first reports failure.
// An empty boundary means that both failed and no body should be built.
bool openSSLRandom(unsigned char* bytes, size_t count) { return RAND_bytes(bytes, int(count)) == 1; }

// The kernel's generator, when OpenSSL's fails.
bool kernelRandom(unsigned char* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        // getrandom may deliver less than asked: if 10 of 16 bytes arrive, the next round asks for
        // 6 at offset 10. A call interrupted by a signal is repeated.
        const ssize_t n = ::getrandom(bytes + done, count - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::atomic<bool (*)(unsigned char*, size_t)> gPrimaryRandom { &openSSLRandom };
std::atomic<bool (*)(unsigned char*, size_t)> gFallbackRandom { &kernelRandom };
} // namespace

void PSMultipartForm::setRandomSourcesForTesting(bool (*primary)(unsigned char*, size_t), bool (*fallback)(unsigned char*, size_t))
{
    gPrimaryRandom = primary ? primary : &openSSLRandom;
    gFallbackRandom = fallback ? fallback : &kernelRandom;
}

std::string PSMultipartForm::valueBytes(const Value& value)
{
    if (Ref<Data> data = value.asData())
        return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
    if (value.isString())
        return value.asString().str();
    // Booleans are tested before numbers, so true is sent as 1 whatever its number text would be.
    if (value.isBool())
        return value.boolValue() ? "1" : "0";
    if (value.isNumber())
        return value.stringValue().str();
    return value.description().str();
}

String PSMultipartForm::boundaryForForm(const Dictionary& form)
{
    // The values are converted once, so each candidate boundary is searched for in the same bytes
    // without building them again.
    std::vector<std::string> values;
    for (const auto& entry : form)
        values.push_back(valueBytes(entry.value));
    auto unused = [&](const std::string& boundary) {
        for (const auto& value : values)
            if (value.find(boundary) != std::string::npos)
                return false;
        return true;
    };
    std::string boundary(PSDefaultFormBoundary);
    // Random boundaries until one is in no value. When no generator gives
    // bytes, no boundary is made up from uninitialised or fixed bytes: the
    // form gets none, and the request is refused.
    while (!unused(boundary)) {
        unsigned char random[16] {};
        if (!gPrimaryRandom.load()(random, sizeof random) && !gFallbackRandom.load()(random, sizeof random)) {
            fnd::log("Order form: no random bytes for a multipart boundary; the request is not sent");
            return String();
        }
        static const char* const digits = "0123456789abcdef";
        boundary = "------------";
        // Each byte gives two hex digits, high half first, so 0xA7 adds "a7" and the 16 bytes add
        // 32 digits.
        for (unsigned char byte : random) {
            boundary += digits[byte >> 4];
            boundary += digits[byte & 15];
        }
    }
    return String(boundary);
}

std::string PSMultipartForm::escapedName(std::string_view name)
{
    std::string out;
    for (char c : name) {
        // An unescaped quote would end the name early and a line break would end the header line.
        // A name such as a"b is written as a%22b.
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

Ref<Data> PSMultipartForm::body(const Dictionary& form, const String& boundary)
{
    std::string bytes;
    std::string delimiter = "--" + boundary.str();
    for (const auto& entry : form) {
        bytes += delimiter + "\r\n";
        bytes += "Content-Disposition: form-data; name=\"" + escapedName(entry.key.stringValue().utf8()) + "\"\r\n\r\n";
        bytes += valueBytes(entry.value);
        bytes += "\r\n";
    }
    // The closing delimiter has two more dashes. An empty form yields this line alone.
    bytes += delimiter + "--\r\n";
    return Data::create(bytes.data(), bytes.size());
}
