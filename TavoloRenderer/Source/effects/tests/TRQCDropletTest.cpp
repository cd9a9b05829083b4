// The droplet's wave and rings: the ramp and the fade, the still centre, no
// ring radius below 0, finite values at every time.

#include "TavoloRenderer/Source/effects/transitions/TRQCDroplet.hpp"

#include <gtest/gtest.h>

#include <cmath>

TEST(TRQCDroplet, TheWaveRampsInAndTheDiscFadesOut)
{
    const auto start = TRQCDroplet::waveFor(0, 0.95f, 0.8f, 2, 1);
    EXPECT_FLOAT_EQ(start.amplitude, 0);
    EXPECT_FLOAT_EQ(start.alpha, 0.8f);
    EXPECT_FLOAT_EQ(start.rho, 2);
    EXPECT_FLOAT_EQ(start.R, std::sqrt(5.0f));
    EXPECT_FLOAT_EQ(start.m, 1);
    EXPECT_NEAR(TRQCDroplet::waveFor(0.287, 0.95f, 1, 1, 1).amplitude, 0.095f, 2e-4); // the ramp's end
    EXPECT_FLOAT_EQ(TRQCDroplet::waveFor(0.5, 0.95f, 1, 1, 1).amplitude, 0.095f);
    EXPECT_NEAR(TRQCDroplet::waveFor(1, 0.95f, 1, 1, 1).alpha, 0, 1e-6);

    // With no wave the rings are the undisplaced disc, lit evenly.
    TRQCDroplet::Ring ring;
    TRQCDroplet::ringFor(start, 39, ring);
    EXPECT_NEAR(ring.positions[1 * 2], start.R * start.m, 1e-5); // outer vertex at angle 0
    EXPECT_NEAR(ring.texCoords[1 * 2], start.R / start.rho, 1e-5);
    EXPECT_FLOAT_EQ(ring.colours[0], 1);
    EXPECT_FLOAT_EQ(ring.colours[3], 0.8f);
}

TEST(TRQCDroplet, TheCentreStaysAndNoRadiusTurnsNegative)
{
    TRQCDroplet::Ring ring;
    for (float amplitude : { 0.95f, 40.0f, -40.0f })
        for (int step = 0; step <= 40; ++step) {
            const auto wave = TRQCDroplet::waveFor(step / 40.0, amplitude, 1, 1.5f, 1);
            for (int i = 0; i < TRQCDroplet::kRings; ++i) {
                TRQCDroplet::ringFor(wave, i, ring);
                for (int j = 0; j <= TRQCDroplet::kSegments; ++j)
                    for (int side = 0; side < 2; ++side) {
                        const size_t v = size_t(2 * j + side);
                        const double phi = 2 * M_PI * j / TRQCDroplet::kSegments;
                        const float x = ring.positions[2 * v], y = ring.positions[2 * v + 1];
                        ASSERT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(ring.colours[4 * v]));
                        // The radius along the vertex's own angle is never below 0.
                        ASSERT_GE(x * std::cos(phi) + y * std::sin(phi), -1e-5) << amplitude << ' ' << step << ' ' << i;
                        if (i == 0 && side == 0)
                            ASSERT_TRUE(x == 0 && y == 0);
                    }
            }
        }
}
