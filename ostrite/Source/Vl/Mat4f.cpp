/*
 * Arithmetic, homogeneous builders and text form for 4 x 4 float matrices. In-place members do the
 * work and return the target, and the free sums and scalings apply them to a copy. Rotations are
 * computed by Mat3f and placed in the upper-left block of an identity. The determinant, cofactors
 * and inverse are built on the three-operand cross product of rows.
 */
#include "ostrite/Source/Vl/Mat4f.hpp"

#include "ostrite/Source/Vl/Mat3f.hpp"
#include "ostrite/Source/Vl/detail/FixedText.hpp"

#include <utility>

bool Mat4f::operator==(const Mat4f& m) const
{
    for (int i = 0; i < 4; i++)
        if (row_[i] != m[i])
            return false;
    return true;
}

Mat4f& Mat4f::operator+=(const Mat4f& m)
{
    for (int i = 0; i < 4; i++)
        row_[i] += m[i];
    return *this;
}

Mat4f& Mat4f::operator-=(const Mat4f& m)
{
    for (int i = 0; i < 4; i++)
        row_[i] -= m[i];
    return *this;
}

Mat4f& Mat4f::operator*=(float k)
{
    for (Vec4f& r : row_)
        r *= k;
    return *this;
}

Mat4f& Mat4f::operator/=(float k)
{
    for (Vec4f& r : row_)
        r /= k;
    return *this;
}

// The right side is complete before the assignment starts, so squaring with m as the target works.
Mat4f& Mat4f::operator*=(const Mat4f& m)
{
    *this = *this * m;
    return *this;
}

Mat4f& Mat4f::MakeDiag(float k)
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            row_[i][j] = i == j ? k : 0.0f;
    return *this;
}

Mat4f& Mat4f::MakeBlock(float k)
{
    for (Vec4f& r : row_)
        r = Vec4f(k, k, k, k);
    return *this;
}

namespace {

// The identity has to come first: it sets the last row and column to those of (0, 0, 0, 1), and
// the block copy then replaces only the 3 x 3 part. In the other order the rotation would be wiped
// out.
void setRotation(Mat4f& m, const Mat3f& r)
{
    m.MakeDiag(1.0f);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            m[i][j] = r[i][j];
}

} // namespace

Mat4f& Mat4f::MakeHRot(const Vec4f& q)
{
    setRotation(*this, Mat3f().MakeRot(q));
    return *this;
}

Mat4f& Mat4f::MakeHRot(const Vec3f& a, double t)
{
    setRotation(*this, Mat3f().MakeRot(a, t));
    return *this;
}

Mat4f& Mat4f::MakeHTrans(const Vec3f& t)
{
    MakeDiag(1.0f);
    for (int i = 0; i < 3; i++)
        row_[i][3] = t[i];
    return *this;
}

Mat4f& Mat4f::MakeHScale(const Vec3f& s)
{
    MakeDiag(1.0f);
    for (int i = 0; i < 3; i++)
        row_[i][i] = s[i];
    return *this;
}

// While the last row is (0, 0, 0, 1) this equals multiplying by a translation from the left: the
// shift comes after the existing transform and is not rotated by it. An element [0][3] of 5 with
// t[0] = 2 becomes 7.
Mat4f& Mat4f::AddShift(const Vec3f& t)
{
    for (int i = 0; i < 3; i++)
        row_[i][3] += t[i];
    return *this;
}

Mat4f& Mat4f::Transpose()
{
    // Starting j at i + 1 visits each mirrored pair once; a full range would exchange each pair
    // twice and restore the original.
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++)
            std::swap(row_[i][j], row_[j][i]);
    return *this;
}

Mat4f operator+(const Mat4f& a, const Mat4f& b)
{
    Mat4f r = a;
    return r += b;
}

Mat4f operator-(const Mat4f& a, const Mat4f& b)
{
    Mat4f r = a;
    return r -= b;
}

Mat4f operator-(const Mat4f& a)
{
    Mat4f r;
    for (int i = 0; i < 4; i++)
        r[i] = -a[i];
    return r;
}

Mat4f operator*(const Mat4f& a, float k)
{
    Mat4f r = a;
    return r *= k;
}

Mat4f operator*(float k, const Mat4f& a) { return a * k; }

Mat4f operator/(const Mat4f& a, float k)
{
    Mat4f r = a;
    return r /= k;
}

Mat4f operator*(const Mat4f& a, const Mat4f& b)
{
    Mat4f r;
    for (int i = 0; i < 4; i++)
        r[i] = a[i] * b;
    return r;
}

Vec4f operator*(const Mat4f& m, const Vec4f& v)
{
    return Vec4f(dot(m[0], v), dot(m[1], v), dot(m[2], v), dot(m[3], v));
}

Vec4f operator*(const Vec4f& v, const Mat4f& m)
{
    Vec4f r;
    for (int j = 0; j < 4; j++)
        r[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j] + v[3] * m[3][j];
    return r;
}

// Each result element needs the whole old v, so the product is built apart and then assigned.
Vec4f& operator*=(Vec4f& v, const Mat4f& m)
{
    v = v * m;
    return v;
}

Mat4f trans(const Mat4f& m)
{
    Mat4f r = m;
    return r.Transpose();
}

float det(const Mat4f& m) { return dot(m[0], cross(m[1], m[2], m[3])); }

// With four rows, leaving one out does not give a cyclic order, so the signs alternate and rows 1
// and 3 are negated. Each row dotted with the same row of m then gives the determinant.
Mat4f adj(const Mat4f& m)
{
    Mat4f r;
    r[0] = cross(m[1], m[2], m[3]);
    r[1] = -cross(m[0], m[2], m[3]);
    r[2] = cross(m[0], m[1], m[3]);
    r[3] = -cross(m[0], m[1], m[2]);
    return r;
}

Mat4f inv(const Mat4f& m)
{
    Mat4f c = adj(m);
    // The determinant comes from cofactors already at hand. For the diagonal 1, 2, 4, 5 they are
    // 40, 20, 10, 8 and d = 40, so the inverse has 1, 0.5, 0.25, 0.2.
    float d = dot(c[0], m[0]);
    // The test is for exactly 0, so callers that care about nearly singular input must judge it
    // themselves.
    if (d == 0.0f)
        return Mat4f().MakeZero();
    return trans(c) / d;
}

float trace(const Mat4f& m) { return m[0][0] + m[1][1] + m[2][2] + m[3][3]; }

// Element [i][j] is a[i] * b[j], so each row is a multiple of b.
Mat4f oprod(const Vec4f& a, const Vec4f& b)
{
    Mat4f r;
    for (int i = 0; i < 4; i++)
        r[i] = b * a[i];
    return r;
}

std::ostream& operator<<(std::ostream& s, const Mat4f& m)
{
    return vl::detail::WriteFixedMat<Mat4f, 4>(s, m);
}

std::istream& operator>>(std::istream& s, Mat4f& m)
{
    return vl::detail::ReadFixedMat<Mat4f, 4>(s, m);
}
