// The hue-keeping gamut map's span loop against its per-pixel form, bit for
// bit, on every vector target: alpha 0 and partial, negative channels,
// channels above 1, signed zeros, NaN and infinities, spans with and
// without a tail, the output over the input.

#include "platform/imageio/src/rawfilters/RawGamutSpans.hpp"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The argument order matters. When the comparison is false, as with NaN or two zeros of different
// sign, b is returned: maxOf(NaN, 0) is 0 but maxOf(0, NaN) is NaN. Swapping arguments or using
// std::max would change the expected bits.
float maxOf(float a, float b) { return a > b ? a : b; }
float minOf(float a, float b) { return a < b ? a : b; }

// The kernel's per-pixel form, with the kernel language's unpremultiply and premultiply.
void preserveHue(const float* p, float* o)
{
    // With alpha 0 or −0 these zeros remain, so the output is four zeros whatever the colour
    // channels held.
    float c[4] = { 0, 0, 0, 0 };
    if (p[3] != 0) {
        // Multiplying by the reciprocal can round differently from a direct division, so the two
        // are not interchangeable in a bit-exact reference.
        const float inv = 1.0f / p[3];
        for (int i = 0; i < 3; ++i)
            c[i] = p[i] * inv;
        c[3] = p[3];
    }
    const float lum = (maxOf(c[0], 0.0f) + maxOf(c[1], 0.0f) + maxOf(c[2], 0.0f)) / 3;
    const float m = minOf(c[0], minOf(c[1], c[2]));
    // Chosen so that the lowest channel lands on 0. For 0.5, 0.25, −0.25, lum is 0.25 and scale is
    // 0.25 / 0.5 = 0.5, giving 0.375, 0.25, 0. The divisor is positive because m is below 0 and
    // lum is not.
    const float scale = m < 0 ? lum / (lum - m) : 1.0f;
    // Runs even at scale 1, where subtracting and adding lum may still change the last bits.
    for (int i = 0; i < 3; ++i)
        c[i] = lum + scale * (c[i] - lum);
    const float top = maxOf(c[0], maxOf(c[1], c[2]));
    if (top > 1)
        for (int i = 0; i < 3; ++i)
            c[i] /= top;
    for (int i = 0; i < 3; ++i)
        o[i] = c[i] * c[3];
    o[3] = c[3];
}

// Any NaN matches any other, whatever its sign or payload. Everything else is compared by bytes,
// which tells 0 from −0 where == would not.
bool sameBits(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

TEST(RawGamutSpans, PreserveHueGivesThePerPixelFormsBitsOnEveryTarget)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float special[] = { 0.0f, -0.0f, 0.5f, 1.0f, 2.5f, -0.25f, -3.0f, 1e-7f, nan, inf, -inf };
    std::mt19937 rng(23u);
    std::uniform_real_distribution<float> colour(-0.75f, 1.75f), alpha(0.0f, 1.0f);
    // The odd counts leave a tail for any vector holding an even number of pixels.
    for (size_t count : { size_t(1), size_t(5), size_t(16), size_t(37), size_t(256) }) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<float> in(count * 4);
        for (size_t i = 0; i < count; ++i) {
            for (int k = 0; k < 3; ++k)
                in[i * 4 + k] = rng() % 4 == 0 ? special[rng() % std::size(special)] : colour(rng);
            // Half the pixels are opaque; the rest split evenly between zero, random and special
            // alphas.
            const unsigned kind = rng() % 6;
            in[i * 4 + 3] = kind == 0 ? 0.0f : kind == 1 ? alpha(rng) : kind == 2 ? special[rng() % std::size(special)] : 1.0f;
        }
        std::vector<float> expected(count * 4);
        for (size_t i = 0; i < count; ++i)
            preserveHue(in.data() + i * 4, expected.data() + i * 4);
        for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
            SCOPED_TRACE(hwy::TargetName(target));
            // Restricts dispatch to one target, so it must come before the span calls.
            hwy::SetSupportedTargetsForTest(target);
            // The filler 7 exposes values the span never wrote, and inPlace is copied anew because
            // the call overwrites it.
            std::vector<float> out(count * 4, 7.0f), inPlace = in;
            iio::rawfilters::preserveHueSpan(in.data(), out.data(), count);
            iio::rawfilters::preserveHueSpan(inPlace.data(), inPlace.data(), count);
            for (size_t i = 0; i < count * 4; ++i) {
                EXPECT_TRUE(sameBits(expected[i], out[i])) << "value " << i << ": " << expected[i] << " vs " << out[i];
                EXPECT_TRUE(sameBits(expected[i], inPlace[i])) << "in place, value " << i;
            }
        }
        // Passing 0 lifts the restriction, so later code in this process gets normal target
        // detection again.
        hwy::SetSupportedTargetsForTest(0);
    }
}
