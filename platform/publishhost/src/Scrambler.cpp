// The printable-range shift keyed by a class name (see Scrambler.hpp).
#include "publishhost/Scrambler.hpp"

namespace kvw {

namespace {

// Shifts each character from 0x20 to 0x7E by an amount taken from the repeating class name,
// wrapping inside that range; the same name undoes it, and other bytes pass through.
constexpr int kFirst = 0x20;
constexpr int kRange = 95; // 0x20-0x7E
constexpr size_t kStart = 0;

std::string shift(std::string_view text, std::string_view key, int direction)
{
    std::string out(text);
    if (key.empty())
        return out;
    for (size_t i = 0; i < out.size(); ++i) {
        int c = static_cast<unsigned char>(out[i]);
        if (c < kFirst || c >= kFirst + kRange)
            continue;
        int k = static_cast<unsigned char>(key[(kStart + i) % key.size()]) % kRange;
        // The added kRange lifts a negative remainder: under key "K", 'a' goes 65 + 75 = 140 to 45
        // ('M'), and back 45 - 75 = -30 to 65.
        int shifted = ((c - kFirst + direction * k) % kRange + kRange) % kRange;
        out[i] = char(kFirst + shifted);
    }
    return out;
}

} // namespace

std::string scramble(std::string_view plain, std::string_view className) { return shift(plain, className, +1); }

std::string unscramble(std::string_view scrambled, std::string_view className) { return shift(scrambled, className, -1); }

} // namespace kvw
