// UUID: libuuid random values and the upper-case 8-4-4-4-12 text form.

#include "fnd/UUID.hpp"

#include <cstring>
#include <uuid/uuid.h>

namespace fnd {

// Moves values between a 16-byte array and libuuid, which generates, parses and prints them in a
// local uuid_t that is copied across with memcpy.
UUID UUID::create()
{
    uuid_t raw;
    uuid_generate_random(raw);
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), raw, 16);
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    // uuid_parse needs a terminated string, which a string_view does not promise, so the 36
    // characters are copied and closed with a zero.
    char buffer[37];
    std::memcpy(buffer, text.data(), 36);
    buffer[36] = 0;
    uuid_t raw;
    if (uuid_parse(buffer, raw) != 0)
        return std::nullopt;
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), raw, 16);
    return UUID(bytes);
}

String UUID::string() const
{
    uuid_t raw;
    std::memcpy(raw, bytes_.data(), 16);
    char buffer[37];
    uuid_unparse_upper(raw, buffer);
    return String(std::string_view(buffer, 36));
}

bool UUID::isNull() const noexcept
{
    for (uint8_t b : bytes_)
        if (b)
            return false;
    return true;
}

} // namespace fnd
