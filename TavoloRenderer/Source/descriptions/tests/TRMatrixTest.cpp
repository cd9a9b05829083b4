// Matrix functions and the built-in 3D transition's values.

#include "TavoloRenderer/Source/descriptions/TRMatrix.hpp"
#include "TavoloRenderer/Source/descriptions/TRSimple3DTransition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(TRMatrix, ZeroAnglesGiveTheIdentity)
{
    double m[16], identity[16];
    TRMatrix_Clear(identity);
    std::memset(m, 0x7f, sizeof m);
    TRMatrix_SetRotationFromAnglesYXZDeg(m, 0, 0, 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], identity[i]) << i; // exact: no trigonometric call (-sX may be -0)
    TRMatrix_SetRotationFromAnglesXYZDeg(m, 0, 0, 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], identity[i]) << i;
}

TEST(TRMatrix, QuarterTurnsMapTheAxes)
{
    double m[16], out[3];
    const double z[3] = { 0, 0, 1 }, y[3] = { 0, 1, 0 };
    TRMatrix_SetRotationFromAnglesYXZDeg(m, 90, 0, 0);
    TRMatrix_RotateVector(m, z, out);
    EXPECT_NEAR(out[0], 1, 1e-7);
    EXPECT_NEAR(out[1], 0, 1e-7);
    EXPECT_NEAR(out[2], 0, 1e-7);
    TRMatrix_SetRotationFromAnglesYXZDeg(m, 0, 90, 0);
    TRMatrix_RotateVector(m, y, out);
    EXPECT_NEAR(out[0], 0, 1e-7);
    EXPECT_NEAR(out[1], 0, 1e-7);
    EXPECT_NEAR(out[2], 1, 1e-7);
    // Entries are single-precision values widened.
    EXPECT_EQ(m[5], static_cast<double>(static_cast<float>(m[5])));
}

TEST(TRMatrix, YXZAndXYZDifferInElementNine)
{
    double yxz[16], xyz[16];
    TRMatrix_SetRotationFromAnglesYXZDeg(yxz, 40, 30, 20);
    TRMatrix_SetRotationFromAnglesXYZDeg(xyz, 30, 40, 20);
    float sX = static_cast<float>(std::sin(static_cast<double>(static_cast<float>(30 * M_PI / 180))));
    float cY = static_cast<float>(std::cos(static_cast<double>(static_cast<float>(40 * M_PI / 180))));
    EXPECT_EQ(yxz[9], -sX);
    EXPECT_EQ(xyz[9], -sX * cY);
    EXPECT_NE(yxz[9], xyz[9]);
}

TEST(TRMatrix, TransformAndConcatenate)
{
    double a[16], b[16];
    TRMatrix_SetRotationFromAnglesYXZDeg(a, 10, 20, 30);
    a[12] = 1, a[13] = 2, a[14] = 3;
    TRMatrix_SetRotationFromAnglesXYZDeg(b, -15, 25, 5);
    b[12] = -4, b[13] = 0.5, b[14] = 7;

    double separate[16], inPlace[16];
    TRMatrix_ConcatenateWithMatrix(a, b, separate);
    std::memcpy(inPlace, a, sizeof a);
    TRMatrix_ConcatenateWithMatrix(inPlace, b, inPlace);
    EXPECT_EQ(std::memcmp(separate, inPlace, sizeof separate), 0);
    EXPECT_EQ(separate[3], 0.0);
    EXPECT_EQ(separate[15], 1.0);

    // other · matrix: the product acts as matrix first, then other.
    double v[3] = { 0.25, -2, 5 }, once[3], twice[3], combined[3];
    TRMatrix_TransformVector(a, v, once);
    TRMatrix_TransformVector(b, once, twice);
    TRMatrix_TransformVector(separate, v, combined);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(combined[i], twice[i], 1e-12);
    TRMatrix_TransformVector(a, v, v); // in and out shared
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(v[i], once[i]);
}

struct TR3DValues {
    bool visible;
    double x, y, z, rx, ry, rz, color, alpha;
};

TR3DValues values3D(bool source, double p, unsigned subtype, unsigned d, bool fade = true, float w = 640, float h = 480)
{
    TR3DValues r {};
    Simple3DTransitionValues(source, p, subtype, d, w, h, fade, &r.visible, &r.x, &r.y, &r.z, &r.rx, &r.ry, &r.rz, &r.color, &r.alpha);
    return r;
}

bool atRest(const TR3DValues& r)
{
    return r.x == 0 && r.y == 0 && r.z == 0 && r.rx == 0 && r.ry == 0 && r.rz == 0 && r.color == 1 && r.alpha == 1;
}

TEST(Simple3DTransitionValues, EndsRestForEverySubtype)
{
    for (unsigned subtype = 0; subtype < 13; ++subtype) {
        for (unsigned d = 0; d < 5; ++d) {
            SCOPED_TRACE(testing::Message() << "subtype " << subtype << " direction " << d);
            auto s0 = values3D(true, 0, subtype, d), t0 = values3D(false, 0, subtype, d);
            auto s1 = values3D(true, 1, subtype, d), t1 = values3D(false, 1, subtype, d);
            EXPECT_TRUE(s0.visible && atRest(s0));
            EXPECT_FALSE(t0.visible);
            EXPECT_FALSE(s1.visible);
            EXPECT_TRUE(t1.visible && atRest(t1));
        }
    }
}

TEST(Simple3DTransitionValues, WorkedValues)
{
    auto dipS = values3D(true, 0.5, 1, 0), dipT = values3D(false, 0.5, 1, 0);
    EXPECT_FALSE(dipS.visible);
    EXPECT_FALSE(dipT.visible);
    EXPECT_EQ(dipS.color, 0);
    EXPECT_EQ(dipT.alpha, 0);

    EXPECT_FALSE(values3D(true, 0.5, 4, 1).visible);
    EXPECT_FALSE(values3D(false, 0.5, 4, 1).visible);
    auto flip = values3D(true, 0.25, 4, 1, true, 640, 480);
    EXPECT_NEAR(flip.ry, 28.125, 1e-12);
    EXPECT_NEAR(flip.z, -320 * std::sin(28.125 * M_PI / 180), 1e-9);
    EXPECT_LE(values3D(false, 0.75, 4, 1).z, 0.0);

    // Cube about y: the source hides once its turn passes 1.2 rad.
    for (double p = 0.01; p < 1; p += 0.01) {
        auto source = values3D(true, p, 7, 1);
        EXPECT_EQ(source.visible, std::fabs(source.ry * M_PI / 180) < 1.2) << p;
    }
    EXPECT_FALSE(values3D(true, 0.95, 7, 1).visible);
    EXPECT_FALSE(values3D(false, 0.05, 7, 1).visible);

    auto dissolve = values3D(true, 0.5, 2, 0, false);
    EXPECT_EQ(dissolve.alpha, 1);
    EXPECT_EQ(values3D(false, 0.5, 2, 0).alpha, 0.5);
    auto spin = values3D(true, 0.5, 8, 0);
    EXPECT_DOUBLE_EQ(spin.z, -7.001);
    EXPECT_DOUBLE_EQ(spin.rz, -360);
    EXPECT_DOUBLE_EQ(values3D(false, 0.5, 10, 1).color, 0.3);
    EXPECT_DOUBLE_EQ(values3D(false, 0.5, 3, 1).x, -320);
}

TEST(Simple3DTransitionValues, WhoMovesAndWhoRests)
{
    for (double p : { 0.1, 0.5, 0.9 }) {
        SCOPED_TRACE(p);
        for (unsigned d = 0; d < 4; ++d) {
            EXPECT_TRUE(atRest(values3D(true, p, 5, d)));
            EXPECT_TRUE(atRest(values3D(false, p, 6, d)));
            EXPECT_FALSE(atRest(values3D(false, p, 5, d)));
        }
        for (unsigned subtype : { 3u, 4u, 5u, 6u, 7u, 10u }) {
            auto r = values3D(true, p, subtype, 4);
            EXPECT_TRUE(r.x == 0 && r.y == 0 && r.z == 0 && r.rx == 0 && r.ry == 0) << subtype;
        }
        for (unsigned subtype : { 0u, 9u, 11u, 40u }) {
            EXPECT_TRUE(atRest(values3D(true, p, subtype, 1)));
            EXPECT_TRUE(values3D(true, p, subtype, 1).visible);
            EXPECT_TRUE(values3D(false, p, subtype, 1).visible);
        }
    }
}

} // namespace
