/*
 * Fills, inverts, combines and streams two-by-two float matrices; the Make functions overwrite all
 * four elements and return the matrix itself, so calls can be chained.
 */
#include "ostrite/Source/Vl/Mat2f.hpp"

#include "ostrite/Source/Vl/detail/FixedText.hpp"

#include <cmath>

Mat2f& Mat2f::operator/=(float k)
{
    row_[0] /= k;
    row_[1] /= k;
    return *this;
}

Mat2f& Mat2f::MakeBlock(float k)
{
    row_[0] = Vec2f(k, k);
    row_[1] = Vec2f(k, k);
    return *this;
}

Mat2f& Mat2f::MakeDiag(float k)
{
    row_[0] = Vec2f(k, 0.0f);
    row_[1] = Vec2f(0.0f, k);
    return *this;
}

Mat2f& Mat2f::MakeRot(double t)
{
    float s = float(std::sin(t));
    float c = float(std::cos(t));
    row_[0] = Vec2f(c, -s);
    row_[1] = Vec2f(s, c);
    return *this;
}

Mat2f& Mat2f::MakeScale(const Vec2f& s)
{
    row_[0] = Vec2f(s[0], 0.0f);
    row_[1] = Vec2f(0.0f, s[1]);
    return *this;
}

float det(const Mat2f& m) { return m[0][0] * m[1][1] - m[1][0] * m[0][1]; }

Mat2f inv(const Mat2f& m)
{
    float d = m[0][0] * m[1][1] + m[0][1] * (-m[1][0]);
    Mat2f r(0.0f, 0.0f, 0.0f, 0.0f);
    if (d == 0.0f)
        return r;
    // Swaps the diagonal, negates the other two elements and divides by the determinant. For [4 2;
    // 1 1], d = 4 * 1 + 2 * (-1) = 2, and [1 -2; -1 4] / 2 gives [0.5 -1; -0.5 2].
    r = Mat2f(m[1][1], -m[0][1], -m[1][0], m[0][0]);
    r /= d;
    return r;
}

Mat2f oprod(const Vec2f& a, const Vec2f& b)
{
    return Mat2f(a[0] * b[0], a[0] * b[1], a[1] * b[0], a[1] * b[1]);
}

std::ostream& operator<<(std::ostream& s, const Mat2f& m)
{
    return vl::detail::WriteFixedMat<Mat2f, 2>(s, m);
}

std::istream& operator>>(std::istream& s, Mat2f& m)
{
    return vl::detail::ReadFixedMat<Mat2f, 2>(s, m);
}
