#pragma once
// UUID: 16 random bytes (libuuid) with the platform's text form, 36
// upper-case hexadecimal characters in groups 8-4-4-4-12.
// Threads: a plain value; share freely.

#include "fnd/String.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace fnd {

class UUID {
public:
    /// The all-zero UUID.
    UUID() noexcept = default;
    explicit UUID(const std::array<uint8_t, 16>& bytes) noexcept : bytes_(bytes) { }
    /// A new random UUID.
    static UUID create();
    /// Parses the 8-4-4-4-12 form (either case); nil when malformed.
    static std::optional<UUID> parse(std::string_view text);

    /// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    String string() const;
    const std::array<uint8_t, 16>& bytes() const noexcept { return bytes_; }
    bool isNull() const noexcept;
    bool operator==(const UUID&) const noexcept = default;

private:
    std::array<uint8_t, 16> bytes_ {};
};

} // namespace fnd
