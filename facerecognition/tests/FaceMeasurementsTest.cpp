// Face measurements: the blur against a plain reference, sharpness bounds,
// exposure values, histograms and direction angles.
#include "TestImages.hpp"
#include "facekit/FakeKit.hpp"
#include "facerecognition/FaceMeasurements.hpp"
#include "facerecognition/FaceRecognitionManager.hpp"

#include <gtest/gtest.h>
#include <cmath>
#include <random>

namespace {

// Nine taps r apart, weights 1 2 1 / 2 4 2 / 1 2 1, edges repeated, (sum + 8) >> 4.
std::vector<uint8_t> referenceBlur(const std::vector<uint8_t>& src, int w, int h, int radius)
{
    // Limits the distance to half the shorter side: radius 64 on 40 × 30 becomes 15, and on 1 × 1
    // it becomes 0, where all nine taps read the same pixel and the value comes back unchanged.
    int r = std::min(radius, std::min(w, h) / 2);
    std::vector<uint8_t> out(src.size());
    // Used once across and once down; the products add up to (1 + 2 + 1)² = 16, which the shift by
    // 4 divides out.
    const int weights[3] = { 1, 2, 1 };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    // Taps beyond an edge read the edge pixel, so the weights still total 16
                    // there. At x = 0 with r = 4 the left tap reads column 0.
                    int sx = std::clamp(x + i * r, 0, w - 1), sy = std::clamp(y + j * r, 0, h - 1);
                    sum += weights[i + 1] * weights[j + 1] * src[size_t(sy * w + sx)];
                }
            // Adding 8 rounds to the nearest value. The largest sum, 16 × 255 + 8 = 4088, shifts
            // down to 255, so the byte cannot overflow.
            out[size_t(y * w + x)] = uint8_t((sum + 8) >> 4);
        }
    return out;
}

// std::mt19937 yields the same sequence for a seed on every platform, so a failure can be
// repeated. Each byte keeps the low 8 bits of one draw.
std::vector<uint8_t> noise(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(random());
    return v;
}

} // namespace

TEST(FaceMeasurements, BlurMatchesThePlainReference)
{
    // The cases include radii that must be cut: 64 to 15 on 40 × 30, 32 to 20 on 40 × 40, 2 to 1
    // on 7 × 3, and 1 to 0 on a single pixel.
    const struct {
        int w, h, radius;
    } cases[] = { { 40, 30, 1 }, { 40, 30, 4 }, { 40, 30, 64 }, { 40, 40, 32 }, { 7, 3, 2 }, { 1, 1, 1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r" << c.radius);
        auto src = noise(size_t(c.w * c.h), unsigned(c.radius));
        std::vector<uint8_t> out(src.size());
        frm::detail::blur(src.data(), out.data(), c.w, c.h, c.w, c.w, c.radius);
        EXPECT_EQ(out, referenceBlur(src, c.w, c.h, c.radius));
    }
    // A 40 × 40 crop never blurs wider than 20.
    auto src = noise(1600, 9);
    // Compares two results of the blur itself, so this limit is checked without relying on the
    // reference.
    std::vector<uint8_t> wide(1600), capped(1600);
    frm::detail::blur(src.data(), wide.data(), 40, 40, 40, 40, 32);
    frm::detail::blur(src.data(), capped.data(), 40, 40, 40, 40, 20);
    EXPECT_EQ(wide, capped);
}

TEST(FaceMeasurements, SharpnessIsZeroForUniformAndAtMostOne)
{
    for (size_t side : { 40, 100, 200, 300 }) {
        SCOPED_TRACE(side);
        // Blurring a flat image gives it back, (16 × 128 + 8) >> 4 = 128, so no detail is left to
        // measure and the score must be exactly 0.
        std::vector<uint8_t> uniform(side * side, 128);
        EXPECT_EQ(frm::detail::calculateSharpnessFromGrayBitmap(uniform.data(), side, side), 0);
        auto random = noise(side * side, unsigned(side));
        double s = frm::detail::calculateSharpnessFromGrayBitmap(random.data(), side, side);
        EXPECT_GT(s, 0);
        EXPECT_LE(s, 1);
    }
    // Fine detail scores higher than a smooth ramp.
    std::vector<uint8_t> ramp(100 * 100), checker(100 * 100);
    for (size_t y = 0; y < 100; ++y)
        for (size_t x = 0; x < 100; ++x) {
            // The ramp ends at 99 × 2 = 198, so it never wraps; a wrap would add a hard edge and
            // raise its score. The checker uses 2 × 2 blocks of 50 and 200.
            ramp[y * 100 + x] = uint8_t(x * 2);
            checker[y * 100 + x] = uint8_t(((x / 2 + y / 2) % 2) ? 200 : 50);
        }
    EXPECT_LT(frm::detail::calculateSharpnessFromGrayBitmap(ramp.data(), 100, 100),
        frm::detail::calculateSharpnessFromGrayBitmap(checker.data(), 100, 100));
    // Null pixels score 0, the same as a flat image, so callers cannot tell the two apart.
    EXPECT_EQ(frm::detail::calculateSharpnessFromGrayBitmap(nullptr, 10, 10), 0);
}

// The value is log2(aperture² / shutter) less log2(ISO / 100): ISO 400 takes off log2(4) = 2.
// Zero, negative, NaN or infinite input gives 0, which is also what aperture 1 at one second and
// ISO 100 would give.
TEST(FaceMeasurements, ExposureValue)
{
    EXPECT_NEAR(frm::detail::calculateExposureValue(4, 1.0 / 125, 100), std::log2(16.0 * 125), 1e-9);
    EXPECT_NEAR(frm::detail::calculateExposureValue(4, 1.0 / 125, 400), std::log2(16.0 * 125) - 2, 1e-9);
    const double bad[][3] = { { 4, 1.0 / 125, 0 }, { 0, 1, 100 }, { 4, -1, 100 }, { NAN, 1, 100 }, { 4, INFINITY, 100 } };
    for (const auto& b : bad)
        EXPECT_EQ(frm::detail::calculateExposureValue(b[0], b[1], b[2]), 0);
}

TEST(FaceMeasurements, HistogramOfWhiteAndOfRedLeavesPixelsAlone)
{
    std::vector<uint8_t> white(16 * 8 * 4, 255);
    const auto before = white;
    auto histogram = frm::detail::calculateNormalizedHistogram64FromARGBBitmap(white.data(), 16, 8);
    ASSERT_TRUE(histogram);
    // Four blocks of 64 doubles at 8 bytes each, in the order luminance, red, green, blue.
    ASSERT_EQ(histogram->length(), 2048u);
    EXPECT_EQ(white, before); // the alpha bytes are never replaced by the luminance
    const double* bins = reinterpret_cast<const double*>(histogram->bytes());
    // Each bin spans 4 levels, so 255 falls in 255 / 4 = 63. The count is divided by the number of
    // pixels, which makes a full bin 1.0.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(bins[64 * c + k], k == 63 ? 1.0 : 0.0) << c << " " << k;

    // Pure red: luminance 0.299 × 255 ≈ 76 (bin 19), red in bin 63, green and blue in bin 0.
    std::vector<uint8_t> red;
    // Bytes are in the order A, R, G, B, so this is opaque red.
    for (int i = 0; i < 10; ++i)
        red.insert(red.end(), { 255, 255, 0, 0 });
    auto redHistogram = frm::detail::calculateNormalizedHistogram64FromARGBBitmap(red.data(), 10, 1);
    ASSERT_TRUE(redHistogram);
    const double* r = reinterpret_cast<const double*>(redHistogram->bytes());
    EXPECT_EQ(r[19], 1.0);
    EXPECT_EQ(r[64 + 63], 1.0);
    EXPECT_EQ(r[128], 1.0);
    EXPECT_EQ(r[192], 1.0);
    // Null pixels or a zero width give a null result, not a histogram of zeros.
    EXPECT_FALSE(frm::detail::calculateNormalizedHistogram64FromARGBBitmap(nullptr, 10, 1));
    EXPECT_FALSE(frm::detail::calculateNormalizedHistogram64FromARGBBitmap(red.data(), 0, 1));
}

TEST(FaceMeasurements, HistogramOfAnImageUsesAScaledCopy)
{
    facekit::setFakeScript({});
    auto manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
    // Left half white, right half black: both are grey tones, so all four blocks must show the
    // same two peaks, in bins 0 and 63.
    auto image = frmtest::rgbImage(1000, 700, [](size_t x, size_t) { return x < 500 ? 0xFFFFFFu : 0x000000u; });
    auto histogram = frm::detail::calculateNormalizedHistogram64FromCGImage(*manager, image.get());
    ASSERT_TRUE(histogram);
    const double* bins = reinterpret_cast<const double*>(histogram->bytes());
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        double sum = 0;
        for (int k = 0; k < 64; ++k)
            sum += bins[64 * c + k];
        EXPECT_NEAR(sum, 1.0, 1e-9);
        // Scaling may blend columns where the halves meet, and blended pixels land in other bins.
        // The halves are therefore compared loosely, while the sum must still be 1.
        EXPECT_NEAR(bins[64 * c], 0.5, 0.01);
        EXPECT_NEAR(bins[64 * c + 63], 0.5, 0.01);
    }
    EXPECT_FALSE(frm::detail::calculateNormalizedHistogram64FromCGImage(*manager, nullptr));
}

// The angle follows the left side of the face with y growing downwards: 0 when the bottom-left
// corner is straight below, positive when it lies to the left, negative to the right. From (50,10)
// to (27,50) it is atan(23/40), about 29.9. Once the corner is above, 90 is added or taken off, up
// to 180 for a straight half turn.
TEST(FaceMeasurements, DirectionAngle)
{
    const struct {
        cg::Point topLeft, bottomLeft;
        double angle;
    } cases[] = {
        { { 10, 10 }, { 10, 50 }, 0 },
        { { 10, 50 }, { 10, 10 }, 180 },
        { { 10, 10 }, { 50, 10 }, -90 },
        { { 50, 10 }, { 10, 10 }, 90 },
        { { 50, 10 }, { 27, 50 }, std::atan(23.0 / 40) * 180 / M_PI },
        { { 50, 70 }, { 47, 53 }, std::atan(17.0 / 3) * 180 / M_PI + 90 },
        { { 40, 70 }, { 43, 53 }, -std::atan(17.0 / 3) * 180 / M_PI - 90 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(frm::detail::faceDirectionAngle(c.topLeft, c.bottomLeft), c.angle, 1e-9)
            << c.topLeft.x << "," << c.topLeft.y << " " << c.bottomLeft.x << "," << c.bottomLeft.y;
}
