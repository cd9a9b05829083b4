#pragma once
// Internal to DecimalNumber: the wide intermediate form of a result (a
// 128-bit digit string with an exponent and a sticky flag) and the step that
// rounds it into the 64-bit mantissa and exponent range.

#include "fnd/DecimalNumber.hpp"

#include <cstdint>

namespace fnd {

__extension__ typedef unsigned __int128 DecimalWideDigits;

/// An exact intermediate: digits × 10^exponent, plus "something in (0, 1)
/// units" when `sticky` (a remainder that was cut off below the digits).
struct DecimalWide {
    DecimalWideDigits digits = 0;
    int32_t exponent = 0;
    bool negative = false;
    bool sticky = false;
};

enum class DecimalFinishStatus { Ok, Overflow };

struct DecimalFinished {
    uint64_t mantissa = 0;
    int exponent = 0;
    bool negative = false;
    DecimalFinishStatus status = DecimalFinishStatus::Ok;
};

/// Rounds `value` in `mode` so that the digits fit 64 bits and the exponent
/// is at least `minExponent` (-128 or a rounding scale's), then normalises
/// (trailing zeros into the exponent while it stays at most 127, digits
/// shifted up while it is above). Overflow when the exponent stays above 127.
DecimalFinished decimalFinish(const DecimalWide& value, RoundingMode mode, int minExponent);

/// 10^n for n in 0..38.
DecimalWideDigits decimalPowerOfTen(int n);

struct DecimalNumberMaker {
    static Ref<DecimalNumber> make(uint64_t mantissa, int exponent, bool negative);
};

} // namespace fnd
