// The kernels' inline exponentials: the four-lane 2^y against exp2f over its
// whole range and at its edges; the power table against double pow over the
// powers the brightness slider makes and outside its table; the per-thread
// cache of tables; and the brightness filter, which reads the table, against
// the platform's own gamma filter on a photo-like picture.

#include "ostrite/filters/colormath/DGFastExp2.hpp"
#include "ostrite/filters/colormath/DGPowerTable.hpp"

#include "ci/FilterRegistry.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/tests/DetailPhotoLikeImages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(FastExp2, WithinFourTenthsOfAMillionthOfExp2fOverTheNormalRange)
{
    double worst = 0;
    for (float y = -126.0f; y < 128.0f; y += 0.000731f) {
        const DGFloat4 v = dgFastExp2(DGFloat4 { y, y + 0.0002f, -y * 0.5f, y * 0.01f });
        const float in[4] = { y, y + 0.0002f, -y * 0.5f, y * 0.01f };
        for (int k = 0; k < 4; ++k)
            if (in[k] < 128.0f)
                worst = std::max(worst, std::fabs(double(v[k]) / double(std::exp2f(in[k])) - 1));
    }
    EXPECT_LT(worst, 4e-7);
}

TEST(FastExp2, EdgesOfTheRange)
{
    const struct {
        float y, expected;
    } cases[] = {
        { 0, 1 }, { 1, 2 }, { -1, 0.5f }, { 10, 1024 }, { -126, std::exp2f(-126) },
        { -126.5f, 0 }, { -1000, 0 }, { -kInf, 0 }, { 128, kInf }, { 1000, kInf }, { kInf, kInf },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_FLOAT_EQ(dgFastExp2(c.y), c.expected);
    }
    EXPECT_NEAR(dgFastExp2(127.9f) / std::exp2f(127.9f), 1.0f, 4e-7f) << "just under the top: finite";
    EXPECT_TRUE(std::isnan(dgFastExp2(std::numeric_limits<float>::quiet_NaN())));
}

TEST(PowerTable, WithinItsStatedBoundOfPowOverTheTableAndExactOutsideIt)
{
    // e^-1 .. e^1: the powers of brightness -1 .. 1; and a few beyond.
    for (float p : { 0.36787944f, 0.5f, 0.81873075f, 1.0f, 1.2214028f, 2.0f, 2.7182817f, 4.0f }) {
        SCOPED_TRACE(p);
        const DGPowerTable table(p);
        const double bound = double(p) * std::fabs(double(p) - 1) / 8 * std::ldexp(1.0, -20) + 3e-7;
        double worst = 0;
        for (float x = 1.6e-5f; x < 16.0f; x *= 1.0000437f) {
            const double exact = std::pow(double(x), double(p));
            worst = std::max(worst, std::fabs(double(table(x)) / exact - 1));
            EXPECT_EQ(table(-x), -table(x));
        }
        EXPECT_LT(worst, bound);
        for (float x : { 0.0f, 1e-30f, 1e-6f, 16.0f, 100.0f, 1e30f, kInf })
            EXPECT_EQ(table(x), std::pow(x, p)) << "outside the table: " << x;
        EXPECT_EQ(table(-100.0f), -std::pow(100.0f, p));
        EXPECT_TRUE(std::isnan(table(std::numeric_limits<float>::quiet_NaN())));
    }
}

TEST(PowerTable, ThreadCacheKeepsRecentPowersAndBuildsNewOnes)
{
    const DGPowerTable& a = DGPowerTable::forThread(0.5f);
    EXPECT_EQ(&DGPowerTable::forThread(0.5f), &a) << "the same power is not built again";
    for (size_t i = 0; i < DGPowerTable::kPerThread * 2; ++i) {
        const float p = 1.0f + float(i) * 0.125f;
        const DGPowerTable& t = DGPowerTable::forThread(p);
        EXPECT_EQ(t.power(), p);
        EXPECT_NEAR(t(0.25f), std::pow(0.25f, p), 1e-6f);
    }
    EXPECT_EQ(DGPowerTable::forThread(0.5f).power(), 0.5f) << "an evicted power is built again";
}

// The brightness step against the platform's gamma filter (the road it
// replaced, powf per channel) on a photo-like picture with a transparent band
//: within 2e-6 (relative error of the table
// plus rounding) and a PSNR above 110 dB.
TEST(PowerTable, BrightnessMatchesThePlatformGammaOnAPhoto)
{
    const int w = 96, h = 64;
    for (bool band : { false, true })
        for (double brightness : { -1.0, -0.2, 0.2, 1.0 }) {
            SCOPED_TRACE(testing::Message() << "band " << band << " brightness " << brightness);
            auto image = dttest::photoLikeImage(w, h, 11, band);
            auto ours = dgtest::make(kDGFilter_BrightnessContrast);
            ours->setDefaults();
            ours->setValue(fnd::Value(image), "inputImage");
            ours->setValue(fnd::Value(brightness), "inputBrightness");
            auto platform = ci::filterWithName("CIGammaAdjust");
            ASSERT_TRUE(platform);
            platform->setDefaults();
            platform->setValue(fnd::Value(image), "inputImage");
            platform->setValue(fnd::Value(std::exp(-brightness)), "inputPower");
            const auto a = dgtest::render(*ours->outputImage(), 0, 0, w, h);
            const auto b = dgtest::render(*platform->outputImage(), 0, 0, w, h);
            const dttest::Difference d = dttest::differenceOf(a, b);
            EXPECT_LT(d.largest, 2e-6f);
            EXPECT_GT(d.psnr, 110);
        }
}

} // namespace
