#pragma once
// Mat3f: a plain record of three rows of three floats (row-major), copied by
// value. Vectors multiply from the right as column vectors; the homogeneous
// builders (MakeH...) act on (x, y, 1) with the translation in the last column.
// Threads: a plain value.

#include "ostrite/Source/Vl/Vec2f.hpp"
#include "ostrite/Source/Vl/Vec3f.hpp"
#include "ostrite/Source/Vl/Vec4f.hpp"

#include <iosfwd>

class Mat3f {
public:
    Mat3f() = default;
    /// Nine elements, row by row.
    Mat3f(float a00, float a01, float a02, float a10, float a11, float a12, float a20, float a21,
        float a22)
        : row_ { Vec3f(a00, a01, a02), Vec3f(a10, a11, a12), Vec3f(a20, a21, a22) }
    {
    }

    Vec3f& operator[](int i) { return row_[i]; }
    const Vec3f& operator[](int i) const { return row_[i]; }
    float* Data() { return row_[0].Data(); }
    const float* Data() const { return row_[0].Data(); }
    static constexpr int Rows() { return 3; }
    static constexpr int Cols() { return 3; }

    bool operator==(const Mat3f& m) const
    {
        return row_[0] == m[0] && row_[1] == m[1] && row_[2] == m[2];
    }
    bool operator!=(const Mat3f& m) const { return !(*this == m); }
    Mat3f& operator+=(const Mat3f& m);
    Mat3f& operator-=(const Mat3f& m);
    Mat3f& operator*=(float k);
    /// True division of each element.
    Mat3f& operator/=(float k);
    /// The target becomes target x m.
    Mat3f& operator*=(const Mat3f& m);

    Mat3f& MakeZero() { return MakeBlock(0.0f); }
    Mat3f& MakeDiag(float k = 1.0f);
    Mat3f& MakeBlock(float k = 1.0f);
    /// Rotation by the unit quaternion q = (x, y, z, w) (not normalised here).
    Mat3f& MakeRot(const Vec4f& q);
    /// Rotation by t radians about the unit axis a (not normalised here).
    Mat3f& MakeRot(const Vec3f& a, double t);
    /// Zero with s on the diagonal.
    Mat3f& MakeScale(const Vec3f& s);
    /// Identity with [0][2], [1][2] = t.
    Mat3f& MakeHTrans(const Vec2f& t);
    /// Identity with [0][0], [1][1] = s.
    Mat3f& MakeHScale(const Vec2f& s);
    /// Identity with the upper-left 2 x 2 block a rotation by t radians.
    Mat3f& MakeHRot(double t);

private:
    Vec3f row_[3];
};

Mat3f operator+(const Mat3f& a, const Mat3f& b);
Mat3f operator-(const Mat3f& a, const Mat3f& b);
Mat3f operator-(const Mat3f& a);
Mat3f operator*(const Mat3f& a, float k);
Mat3f operator*(float k, const Mat3f& a);
Mat3f operator/(const Mat3f& a, float k);
Mat3f operator*(const Mat3f& a, const Mat3f& b);
/// Matrix times column vector.
Vec3f operator*(const Mat3f& m, const Vec3f& v);
/// Row vector times matrix.
Vec3f operator*(const Vec3f& v, const Mat3f& m);

Mat3f trans(const Mat3f& m);
float det(const Mat3f& m);
/// Cofactors, not transposed: rows r1 x r2, r2 x r0, r0 x r1.
Mat3f adj(const Mat3f& m);
/// The inverse; the zero matrix when the determinant is 0.
Mat3f inv(const Mat3f& m);
float trace(const Mat3f& m);
Mat3f oprod(const Vec3f& a, const Vec3f& b);

std::ostream& operator<<(std::ostream& s, const Mat3f& m);
/// Reads "[[...][...][...]]"; a failed read leaves the matrix unchanged.
std::istream& operator>>(std::istream& s, Mat3f& m);
