#pragma once
// Mat4f: a plain record of four rows of four floats (row-major), copied by
// value. Vectors multiply from the right as column vectors; the homogeneous
// builders (MakeH...) act on (x, y, z, 1) with the translation in the last column.
// Threads: a plain value.

#include "ostrite/Source/Vl/Vec3f.hpp"
#include "ostrite/Source/Vl/Vec4f.hpp"

#include <iosfwd>

class Mat4f {
public:
    Mat4f() = default;
    /// Sixteen elements, row by row.
    Mat4f(float a00, float a01, float a02, float a03, float a10, float a11, float a12, float a13,
        float a20, float a21, float a22, float a23, float a30, float a31, float a32, float a33)
        : row_ { Vec4f(a00, a01, a02, a03), Vec4f(a10, a11, a12, a13), Vec4f(a20, a21, a22, a23),
            Vec4f(a30, a31, a32, a33) }
    {
    }

    Vec4f& operator[](int i) { return row_[i]; }
    const Vec4f& operator[](int i) const { return row_[i]; }
    float* Data() { return row_[0].Data(); }
    const float* Data() const { return row_[0].Data(); }
    static constexpr int Rows() { return 4; }
    static constexpr int Cols() { return 4; }

    bool operator==(const Mat4f& m) const;
    bool operator!=(const Mat4f& m) const { return !(*this == m); }
    Mat4f& operator+=(const Mat4f& m);
    Mat4f& operator-=(const Mat4f& m);
    Mat4f& operator*=(float k);
    /// True division of each element.
    Mat4f& operator/=(float k);
    /// The target becomes target x m.
    Mat4f& operator*=(const Mat4f& m);

    Mat4f& MakeZero() { return MakeBlock(0.0f); }
    Mat4f& MakeDiag(float k = 1.0f);
    Mat4f& MakeBlock(float k = 1.0f);
    /// Identity with the upper-left 3 x 3 block the rotation of the unit quaternion q.
    Mat4f& MakeHRot(const Vec4f& q);
    /// Identity with the upper-left 3 x 3 block a rotation by t radians about the unit axis a.
    Mat4f& MakeHRot(const Vec3f& a, double t);
    /// Identity with [0][3], [1][3], [2][3] = t.
    Mat4f& MakeHTrans(const Vec3f& t);
    /// Identity with s at [0][0], [1][1], [2][2].
    Mat4f& MakeHScale(const Vec3f& s);
    /// Adds t to [0][3], [1][3], [2][3].
    Mat4f& AddShift(const Vec3f& t);
    /// Transposes in place (each element exchanged with its mirror).
    Mat4f& Transpose();

private:
    Vec4f row_[4];
};

Mat4f operator+(const Mat4f& a, const Mat4f& b);
Mat4f operator-(const Mat4f& a, const Mat4f& b);
Mat4f operator-(const Mat4f& a);
Mat4f operator*(const Mat4f& a, float k);
Mat4f operator*(float k, const Mat4f& a);
Mat4f operator/(const Mat4f& a, float k);
Mat4f operator*(const Mat4f& a, const Mat4f& b);
/// Matrix times column vector: r[i] = sum over j of m[i][j] v[j].
Vec4f operator*(const Mat4f& m, const Vec4f& v);
/// Row vector times matrix: r[j] = sum over i of v[i] m[i][j].
Vec4f operator*(const Vec4f& v, const Mat4f& m);
/// v becomes v x m.
Vec4f& operator*=(Vec4f& v, const Mat4f& m);

Mat4f trans(const Mat4f& m);
/// Row 0 dotted with the four-dimensional cross product of rows 1, 2, 3.
float det(const Mat4f& m);
/// Cofactors, not transposed.
Mat4f adj(const Mat4f& m);
/// The inverse; the zero matrix when the determinant is 0.
Mat4f inv(const Mat4f& m);
float trace(const Mat4f& m);
Mat4f oprod(const Vec4f& a, const Vec4f& b);

std::ostream& operator<<(std::ostream& s, const Mat4f& m);
/// Reads "[[...][...][...][...]]"; a failed read leaves the matrix unchanged.
std::istream& operator>>(std::istream& s, Mat4f& m);
