// The unsharp mask's span loop against its per-pixel form, bit for bit, on
// every vector target: signed zeros, NaN, infinities, channels past alpha
// and below 0, spans with and without a tail, the output over an input.

#include "platform/coreimage/src/filters/builtin/UnsharpSpans.hpp"
#include "platform/coreimage/tests/VectorTargets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The limits widen to include the original value, so a channel already out of range is not pulled
// in. With c = 1.5, b = 0.5, a = 1 and amount 0.5, v is 2 and hi is 1.5, giving 1.5 and not 1.
float sharpenedChannel(float c, float b, float a, float amount)
{
    const float v = c + amount * (c - b);
    // Operand order decides the odd cases. A NaN in c fails both comparisons and becomes both
    // limits, and c = -0 keeps its sign in lo. Swapping operands could change the bits.
    const float lo = 0.0f < c ? 0.0f : c, hi = a > c ? a : c;
    return v < lo ? lo : (v > hi ? hi : v);
}

// Any NaN matches any other, whatever its payload. Everything else is compared by bits, so 0 and
// -0 count as different.
bool sameBits(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

TEST(UnsharpSpans, GiveThePerPixelFormsBitsOnEveryTarget)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float special[] = { 0.0f, -0.0f, 0.25f, 0.5f, 1.0f, 1.5f, -0.5f, 1e-6f, nan, inf, -inf };
    std::mt19937 rng(17u);
    std::uniform_real_distribution<float> any(-0.5f, 1.5f);
    // 16 and 256 divide evenly into vectors of up to 16 pixels; 1, 3 and 37 exercise the tail, 37
    // being 2 * 16 + 5.
    for (size_t count : { size_t(1), size_t(3), size_t(16), size_t(37), size_t(256) }) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<float> c(count * 4), blurred(count * 4);
        for (size_t i = 0; i < count * 4; ++i) {
            // About a third of the values are special ones, alpha included. The fixed seed repeats
            // the same data on each run.
            c[i] = rng() % 3 == 0 ? special[rng() % std::size(special)] : any(rng);
            blurred[i] = rng() % 3 == 0 ? special[rng() % std::size(special)] : any(rng);
        }
        for (float amount : { 0.5f, 2.0f, -1.0f }) {
            std::vector<float> expected(count * 4);
            for (size_t i = 0; i < count; ++i) {
                for (int k = 0; k < 3; ++k)
                    expected[i * 4 + k] = sharpenedChannel(c[i * 4 + k], blurred[i * 4 + k], c[i * 4 + 3], amount);
                expected[i * 4 + 3] = c[i * 4 + 3];
            }
            citest::onEveryTarget([&] {
                // The fill of 7 exposes values never written: finite results here cannot pass 1.5
                // + 2 * 2 = 5.5. The in-place copy is renewed for each target because the call
                // overwrites it.
                std::vector<float> out(count * 4, 7.0f), inPlace = c;
                ci::builtin::unsharpMaskSpan(c.data(), blurred.data(), out.data(), count, amount);
                ci::builtin::unsharpMaskSpan(inPlace.data(), blurred.data(), inPlace.data(), count, amount);
                for (size_t i = 0; i < count * 4; ++i) {
                    ASSERT_TRUE(sameBits(expected[i], out[i])) << "value " << i << ": " << expected[i] << " vs " << out[i];
                    ASSERT_TRUE(sameBits(expected[i], inPlace[i])) << "in place, value " << i;
                }
            });
        }
    }
}
