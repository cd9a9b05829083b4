/*
 * Arithmetic, builders and text form for 3 x 3 float matrices. The compound operators and the Make
 * builders change the target in place and return it, so calls can be chained. Sums and scalings
 * copy an operand and apply the compound form, while products fill a fresh result row by row. The
 * inverse is put together from adj, trans and one dot product.
 */
#include "ostrite/Source/Vl/Mat3f.hpp"

#include "ostrite/Source/Vl/detail/FixedText.hpp"

#include <cmath>

Mat3f& Mat3f::operator+=(const Mat3f& m)
{
    for (int i = 0; i < 3; i++)
        row_[i] += m[i];
    return *this;
}

Mat3f& Mat3f::operator-=(const Mat3f& m)
{
    for (int i = 0; i < 3; i++)
        row_[i] -= m[i];
    return *this;
}

Mat3f& Mat3f::operator*=(float k)
{
    for (Vec3f& r : row_)
        r *= k;
    return *this;
}

Mat3f& Mat3f::operator/=(float k)
{
    for (Vec3f& r : row_)
        r /= k;
    return *this;
}

// The product is finished in a temporary before it is assigned, so m may be the target itself.
Mat3f& Mat3f::operator*=(const Mat3f& m)
{
    *this = *this * m;
    return *this;
}

Mat3f& Mat3f::MakeDiag(float k)
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            row_[i][j] = i == j ? k : 0.0f;
    return *this;
}

Mat3f& Mat3f::MakeBlock(float k)
{
    for (Vec3f& r : row_)
        r = Vec3f(k, k, k);
    return *this;
}

// A quarter turn about z, q = (0, 0, 0.7071, 0.7071), has z2 * z = z2 * w = 1, so the rows become
// (0, -1, 0), (1, 0, 0), (0, 0, 1) and x is carried to y. The formula holds for unit length only;
// another length also scales and distorts.
Mat3f& Mat3f::MakeRot(const Vec4f& q)
{
    float x2 = 2.0f * q[0], y2 = 2.0f * q[1], z2 = 2.0f * q[2];
    float x = q[0], y = q[1], z = q[2], w = q[3];
    row_[0] = Vec3f(1.0f - y2 * y - z2 * z, x2 * y - z2 * w, y2 * w + x2 * z);
    row_[1] = Vec3f(x2 * y + z2 * w, 1.0f - x2 * x - z2 * z, y2 * z - x2 * w);
    row_[2] = Vec3f(x2 * z - y2 * w, y2 * z + x2 * w, 1.0f - x2 * x - y2 * y);
    return *this;
}

Mat3f& Mat3f::MakeRot(const Vec3f& a, double t)
{
    // A quaternion carries half the angle: the axis times sin(t / 2), with cos(t / 2) as w.
    float s = float(std::sin(t / 2.0));
    float c = float(std::cos(t / 2.0));
    return MakeRot(Vec4f(a[0] * s, a[1] * s, a[2] * s, c));
}

Mat3f& Mat3f::MakeScale(const Vec3f& s)
{
    MakeZero();
    for (int i = 0; i < 3; i++)
        row_[i][i] = s[i];
    return *this;
}

Mat3f& Mat3f::MakeHTrans(const Vec2f& t)
{
    MakeDiag(1.0f);
    row_[0][2] = t[0];
    row_[1][2] = t[1];
    return *this;
}

Mat3f& Mat3f::MakeHScale(const Vec2f& s)
{
    MakeDiag(1.0f);
    row_[0][0] = s[0];
    row_[1][1] = s[1];
    return *this;
}

// With t a quarter turn, c = 0 and s = 1, so (1, 0, 1) goes to (0, 1, 1): counter-clockwise when y
// points up.
Mat3f& Mat3f::MakeHRot(double t)
{
    MakeDiag(1.0f);
    float s = float(std::sin(t));
    float c = float(std::cos(t));
    row_[0][0] = c;
    row_[0][1] = -s;
    row_[1][0] = s;
    row_[1][1] = c;
    return *this;
}

Mat3f operator+(const Mat3f& a, const Mat3f& b)
{
    Mat3f r = a;
    return r += b;
}

Mat3f operator-(const Mat3f& a, const Mat3f& b)
{
    Mat3f r = a;
    return r -= b;
}

Mat3f operator-(const Mat3f& a)
{
    Mat3f r;
    for (int i = 0; i < 3; i++)
        r[i] = -a[i];
    return r;
}

Mat3f operator*(const Mat3f& a, float k)
{
    Mat3f r = a;
    return r *= k;
}

Mat3f operator*(float k, const Mat3f& a) { return a * k; }

Mat3f operator/(const Mat3f& a, float k)
{
    Mat3f r = a;
    return r /= k;
}

Mat3f operator*(const Mat3f& a, const Mat3f& b)
{
    Mat3f r;
    for (int i = 0; i < 3; i++)
        r[i] = a[i] * b;
    return r;
}

Vec3f operator*(const Mat3f& m, const Vec3f& v)
{
    return Vec3f(dot(m[0], v), dot(m[1], v), dot(m[2], v));
}

Vec3f operator*(const Vec3f& v, const Mat3f& m)
{
    Vec3f r;
    for (int j = 0; j < 3; j++)
        r[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j];
    return r;
}

Mat3f trans(const Mat3f& m)
{
    Mat3f r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r[i][j] = m[j][i];
    return r;
}

// Expansion along row 0; the middle cofactor has its sign folded into the order of its two
// products.
float det(const Mat3f& m)
{
    return (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * m[0][0]
        + (m[1][2] * m[2][0] - m[2][2] * m[1][0]) * m[0][1]
        + (m[2][1] * m[1][0] - m[1][1] * m[2][0]) * m[0][2];
}

// The cyclic order of the rows gives each cofactor its sign without a negation; swapping the
// operands of one cross product would negate that row.
Mat3f adj(const Mat3f& m)
{
    Mat3f r;
    r[0] = cross(m[1], m[2]);
    r[1] = cross(m[2], m[0]);
    r[2] = cross(m[0], m[1]);
    return r;
}

Mat3f inv(const Mat3f& m)
{
    Mat3f c = adj(m);
    // Row 0 of the cofactors dotted with row 0 of m is the determinant, so det need not be called.
    // For the diagonal 2, 4, 5 the cofactors are 20, 10, 8 and d = 40, which gives 0.5, 0.25, 0.2.
    float d = dot(c[0], m[0]);
    // Only an exact 0 counts as singular; a tiny determinant still divides and gives very large
    // elements.
    if (d == 0.0f)
        return Mat3f().MakeZero();
    return trans(c) / d;
}

float trace(const Mat3f& m) { return m[0][0] + m[1][1] + m[2][2]; }

Mat3f oprod(const Vec3f& a, const Vec3f& b)
{
    Mat3f r;
    for (int i = 0; i < 3; i++)
        r[i] = b * a[i];
    return r;
}

std::ostream& operator<<(std::ostream& s, const Mat3f& m)
{
    return vl::detail::WriteFixedMat<Mat3f, 3>(s, m);
}

std::istream& operator>>(std::istream& s, Mat3f& m)
{
    return vl::detail::ReadFixedMat<Mat3f, 3>(s, m);
}
