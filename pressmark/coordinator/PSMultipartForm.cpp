// The order server's multipart form bodies (see PSMultipartForm.hpp).

#include "pressmark/coordinator/PSMultipartForm.hpp"
#include "pressmark/coordinator/PSOrderCoordinator.hpp"

#include <openssl/rand.h>

using namespace fnd;

std::string PSMultipartForm::valueBytes(const Value& value)
{
    if (Ref<Data> data = value.asData())
        return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
    if (value.isString())
        return value.asString().str();
    if (value.isBool())
        return value.boolValue() ? "1" : "0";
    if (value.isNumber())
        return value.stringValue().str();
    return value.description().str();
}

String PSMultipartForm::boundaryForForm(const Dictionary& form)
{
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
    while (!unused(boundary)) {
        unsigned char random[16];
        RAND_bytes(random, sizeof random);
        static const char* const digits = "0123456789abcdef";
        boundary = "------------";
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
    bytes += delimiter + "--\r\n";
    return Data::create(bytes.data(), bytes.size());
}
