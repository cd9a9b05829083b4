// The page flip's curl and mesh: the curve values, the flat start, the page
// wholly laid back at the end, and the corner each direction lifts.

#include "TavoloRenderer/Source/effects/transitions/TRQCPageFlip.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Multiplies radians into degrees, so the table below can hold readable angles.
constexpr double kDegrees = 180 / std::numbers::pi;

// Vertices are stored row by row. With 64 columns, as the u / 63 below implies, u 3 in row 2 is
// entry 2 * 64 + 3 = 131. Nothing checks the range, and the reference lasts only as long as the
// vector's storage.
TRQCPageFlip::Vertex& vertexAt(std::vector<TRQCPageFlip::Vertex>& mesh, int u, int v)
{
    return mesh[size_t(v) * TRQCPageFlip::kTRMeshWidth + u];
}

} // namespace

TEST(TRQCPageFlip, TheCurlFollowsItsCurve)
{
    struct Case {
        double t, p, alphaDegrees, r, thetaDegrees, dOverD;
    };
    // Within rounding, the rows follow from p: alpha is 45 (1 - p), theta is 360 p up to 180, r is
    // 0.5 - 0.4 p down to 0.2, and d / D is 0.9 - 2 p. For p = 0.3964 that gives 27.16, 142.7,
    // 0.3414 and 0.1071.
    const Case cases[] = {
        { 0.25, 0.1631, 37.66, 0.4348, 58.7, 0.5739 },
        { 0.5, 0.3964, 27.16, 0.3414, 142.7, 0.1071 },
        { 0.75, 0.6837, 14.23, 0.2265, 180, -0.4673 },
        { 1, 1, 0, 0.2, 180, -1.1 },
    };
    for (const Case& c : cases) {
        const auto curl = TRQCPageFlip::curlFor(c.t, 1, 1, 0.75f);
        EXPECT_NEAR(curl.p, c.p, 1e-4) << c.t;
        EXPECT_NEAR(curl.alpha * kDegrees, c.alphaDegrees, 0.01) << c.t;
        EXPECT_NEAR(curl.r, c.r, 1e-4) << c.t;
        EXPECT_NEAR(curl.theta * kDegrees, c.thetaDegrees, 0.05) << c.t;
        // 1.25 is the diagonal of the half sizes 1 and 0.75.
        EXPECT_NEAR(curl.D, 0.9 * 1.25, 1e-6);
        EXPECT_NEAR(curl.d / curl.D, c.dOverD, 1e-4) << c.t;
    }
    // Directions 2 and above fold the other way; 0 and 2 mirror the mesh.
    struct Direction {
        uint32_t index;
        bool negated, mirrored;
    };
    for (const Direction& d : { Direction { 0, false, true }, Direction { 1, false, false }, Direction { 2, true, true },
             Direction { 3, true, false }, Direction { 7, true, false } }) {
        // Halfway through, alpha is well away from 0. At time 1 it would be 0 and its sign would
        // tell nothing.
        const auto curl = TRQCPageFlip::curlFor(0.5, d.index, 1, 1);
        EXPECT_EQ(curl.alpha < 0, d.negated) << d.index;
        EXPECT_EQ(curl.mirrored, d.mirrored) << d.index;
    }
}

TEST(TRQCPageFlip, AtTheStartThePageLiesFlat)
{
    auto mesh = TRQCPageFlip::flatMesh();
    for (uint32_t direction : { 0u, 1u, 2u, 3u }) {
        // One mesh serves all four directions, so each reshape must leave nothing behind that the
        // next one would pick up.
        TRQCPageFlip::reshape(TRQCPageFlip::curlFor(0, direction, 1, 0.75f), 1, 0.75f, mesh);
        for (int v = 0; v < TRQCPageFlip::kTRMeshHeight; ++v)
            for (int u = 0; u < TRQCPageFlip::kTRMeshWidth; ++u) {
                const auto& m = vertexAt(mesh, u, v);
                ASSERT_FLOAT_EQ(m.z, 0) << direction << ' ' << u << ' ' << v;
                // Columns 0 to 63 spread over -1 to 1: column 21 lies at 42 / 63 - 1, a third left
                // of the middle.
                ASSERT_NEAR(m.x, (2.0f * u / 63 - 1) * 1, 1e-6);
                ASSERT_NEAR(m.y, (2.0f * v / 31 - 1) * 0.75f, 1e-6);
                ASSERT_NEAR(m.s, u / 63.0f, 1e-6); // texture coordinates stay as set up
            }
    }
}

TEST(TRQCPageFlip, AtTheEndThePageLiesBackOutsideTheSprite)
{
    auto mesh = TRQCPageFlip::flatMesh();
    const auto curl = TRQCPageFlip::curlFor(1, 1, 1, 0.75f);
    // The length of page that lies on the curl: 0.2 times pi, about 0.628.
    const float arc = curl.r * curl.theta;
    TRQCPageFlip::reshape(curl, 1, 0.75f, mesh);
    float lowest = 0, highest = -10;
    for (int v = 0; v < TRQCPageFlip::kTRMeshHeight; ++v)
        for (int u = 0; u < TRQCPageFlip::kTRMeshWidth; ++u) {
            const auto& m = vertexAt(mesh, u, v);
            // Distance of the flat vertex from the fold line. Here d is -1.1 * 1.125 = -1.2375, so
            // even the left edge at -1 is 0.2375 past it.
            const float across = (2.0f * u / 63 - 1) - curl.d;
            ASSERT_GT(across, 0); // every vertex is turned
            ASSERT_LT(m.x, -1) << u << ' ' << v;
            if (across >= arc) {
                // Past the half turn the page lies one curl diameter up, 2 * 0.2.
                ASSERT_NEAR(m.z, 0.4, 1e-5);
                lowest = std::min(lowest, m.x), highest = std::max(highest, m.x);
            }
        }
    // Columns are 2 / 63, about 0.032, apart, so the first one past the arc may miss the fold line
    // by that much, hence the wide tolerance.
    EXPECT_NEAR(highest, -1.24, 0.035); // the first column past the arc
    // The right edge is 2.2375 past the fold. Less the arc of 0.628, 1.609 remains, laid back from
    // -1.2375 to about -2.85.
    EXPECT_NEAR(lowest, -2.85, 0.01);
}

TEST(TRQCPageFlip, EachDirectionLiftsItsCorner)
{
    struct Case {
        uint32_t direction;
        int u, v; // the corner lifted first
    };
    const int right = TRQCPageFlip::kTRMeshWidth - 1, top = TRQCPageFlip::kTRMeshHeight - 1;
    // Direction 4 is expected to lift the same corner as 3, so larger numbers behave like the last
    // direction.
    for (const Case& c : { Case { 0, 0, top }, Case { 1, right, top }, Case { 2, 0, 0 }, Case { 3, right, 0 },
             Case { 4, right, 0 } }) {
        auto mesh = TRQCPageFlip::flatMesh();
        // Time 0.1 is early enough that the corner has risen while the opposite one still lies
        // flat.
        TRQCPageFlip::reshape(TRQCPageFlip::curlFor(0.1, c.direction, 1, 1), 1, 1, mesh);
        EXPECT_GT(vertexAt(mesh, c.u, c.v).z, 0.05) << c.direction;
        EXPECT_FLOAT_EQ(vertexAt(mesh, right - c.u, top - c.v).z, 0) << c.direction;
    }
}
