#pragma once
// Vec4f: a plain record of four floats (x, y, z, w), copied by value.
// Threads: a plain value.

#include "ostrite/Source/Vl/Vec3f.hpp"

#include <cmath>
#include <iosfwd>

class Vec4f {
public:
    Vec4f() = default;
    Vec4f(float x, float y, float z, float w)
        : elt_ { x, y, z, w }
    {
    }

    float& operator[](int i) { return elt_[i]; }
    float operator[](int i) const { return elt_[i]; }
    float* Data() { return elt_; }
    const float* Data() const { return elt_; }
    static constexpr int Elts() { return 4; }

    Vec4f& operator+=(const Vec4f& a)
    {
        for (int i = 0; i < 4; i++)
            elt_[i] += a[i];
        return *this;
    }
    Vec4f& operator-=(const Vec4f& a)
    {
        for (int i = 0; i < 4; i++)
            elt_[i] -= a[i];
        return *this;
    }
    Vec4f& operator*=(float k)
    {
        for (float& e : elt_)
            e *= k;
        return *this;
    }
    /// True division of each component (not a product with the reciprocal).
    Vec4f& operator/=(float k);
    Vec4f operator/(float k) const;

    /// Component-wise float comparison; any NaN makes `==` false.
    bool operator==(const Vec4f& a) const;
    bool operator!=(const Vec4f& a) const { return !(*this == a); }

    /// All components 0 except component i, which becomes k. An index outside
    /// 0 to 3 is reported through `_Assert` and leaves the vector unchanged.
    Vec4f& MakeUnit(int i, float k = 1.0f);

private:
    float elt_[4] = {};
};

inline Vec4f operator+(const Vec4f& a, const Vec4f& b)
{
    return Vec4f(a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]);
}
inline Vec4f operator-(const Vec4f& a, const Vec4f& b)
{
    return Vec4f(a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]);
}
inline Vec4f operator-(const Vec4f& a) { return Vec4f(-a[0], -a[1], -a[2], -a[3]); }
inline Vec4f operator*(const Vec4f& a, float k)
{
    return Vec4f(a[0] * k, a[1] * k, a[2] * k, a[3] * k);
}
inline Vec4f operator*(float k, const Vec4f& a) { return a * k; }
inline float dot(const Vec4f& a, const Vec4f& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}
inline float sqrlen(const Vec4f& a) { return dot(a, a); }
inline float len(const Vec4f& a) { return std::sqrt(sqrlen(a)); }
inline Vec4f norm(const Vec4f& a) { return a / len(a); }

/// Four-dimensional cross product: r[i] = (-1)^i times the determinant of the
/// rows a, b, c with column i removed, so dot(d, r) is the determinant of the
/// 4 x 4 matrix with rows d, a, b, c.
Vec4f cross(const Vec4f& a, const Vec4f& b, const Vec4f& c);
/// (x / w, y / w, z / w), with no test for w = 0.
Vec3f proj(const Vec4f& v);

std::ostream& operator<<(std::ostream& s, const Vec4f& v);
/// Reads "[x y z w]"; on failure the stream is failed, a message goes to the
/// standard error stream and the vector is unchanged.
std::istream& operator>>(std::istream& s, Vec4f& v);
