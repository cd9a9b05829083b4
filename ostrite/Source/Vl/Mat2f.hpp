#pragma once
// Mat2f: a plain record of two rows of two floats (row-major), copied by
// value. Vectors multiply from the right as column vectors.
// Threads: a plain value.

#include "ostrite/Source/Vl/Vec2f.hpp"

#include <iosfwd>

class Mat2f {
public:
    Mat2f() = default;
    Mat2f(float a, float b, float c, float d)
        : row_ { Vec2f(a, b), Vec2f(c, d) }
    {
    }

    Vec2f& operator[](int i) { return row_[i]; }
    const Vec2f& operator[](int i) const { return row_[i]; }
    float* Data() { return row_[0].Data(); }
    const float* Data() const { return row_[0].Data(); }
    static constexpr int Rows() { return 2; }
    static constexpr int Cols() { return 2; }

    bool operator==(const Mat2f& m) const { return row_[0] == m[0] && row_[1] == m[1]; }
    bool operator!=(const Mat2f& m) const { return !(*this == m); }
    /// True division of each element.
    Mat2f& operator/=(float k);

    Mat2f& MakeZero() { return MakeBlock(0.0f); }
    Mat2f& MakeBlock(float k = 1.0f);
    Mat2f& MakeDiag(float k = 1.0f);
    /// Rotation by t radians: [cos t, -sin t; sin t, cos t].
    Mat2f& MakeRot(double t);
    /// [s.x, 0; 0, s.y].
    Mat2f& MakeScale(const Vec2f& s);

private:
    Vec2f row_[2];
};

inline Vec2f operator*(const Mat2f& m, const Vec2f& v)
{
    return Vec2f(m[0][0] * v[0] + m[0][1] * v[1], m[1][0] * v[0] + m[1][1] * v[1]);
}

float det(const Mat2f& m);
/// The inverse; the zero matrix when the determinant is 0.
Mat2f inv(const Mat2f& m);
Mat2f oprod(const Vec2f& a, const Vec2f& b);

std::ostream& operator<<(std::ostream& s, const Mat2f& m);
/// Reads "[[a b][c d]]"; a failed read leaves the matrix unchanged.
std::istream& operator>>(std::istream& s, Mat2f& m);
