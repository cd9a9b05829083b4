#pragma once
// Vec3f: a plain record of three floats (x, y, z), copied by value.
// Threads: a plain value.

#include <cmath>
#include <iosfwd>

class Vec3f {
public:
    Vec3f() = default;
    Vec3f(float x, float y, float z)
        : elt_ { x, y, z }
    {
    }

    float& operator[](int i) { return elt_[i]; }
    float operator[](int i) const { return elt_[i]; }
    float* Data() { return elt_; }
    const float* Data() const { return elt_; }
    static constexpr int Elts() { return 3; }

    Vec3f& operator+=(const Vec3f& a)
    {
        for (int i = 0; i < 3; i++)
            elt_[i] += a[i];
        return *this;
    }
    Vec3f& operator-=(const Vec3f& a)
    {
        for (int i = 0; i < 3; i++)
            elt_[i] -= a[i];
        return *this;
    }
    Vec3f& operator*=(float k)
    {
        for (float& e : elt_)
            e *= k;
        return *this;
    }
    /// True division of each component (not a product with the reciprocal).
    Vec3f& operator/=(float k);
    Vec3f operator/(float k) const;

    bool operator==(const Vec3f& a) const
    {
        return elt_[0] == a[0] && elt_[1] == a[1] && elt_[2] == a[2];
    }
    bool operator!=(const Vec3f& a) const { return !(*this == a); }

private:
    float elt_[3] = {};
};

inline Vec3f operator+(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a[0] + b[0], a[1] + b[1], a[2] + b[2]);
}
inline Vec3f operator-(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}
inline Vec3f operator-(const Vec3f& a) { return Vec3f(-a[0], -a[1], -a[2]); }
inline Vec3f operator*(const Vec3f& a, float k) { return Vec3f(a[0] * k, a[1] * k, a[2] * k); }
inline Vec3f operator*(float k, const Vec3f& a) { return a * k; }
inline float dot(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float sqrlen(const Vec3f& a) { return dot(a, a); }
inline float len(const Vec3f& a) { return std::sqrt(sqrlen(a)); }
inline Vec3f norm(const Vec3f& a) { return a / len(a); }
/// The three-dimensional cross product a × b.
inline Vec3f cross(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}

std::ostream& operator<<(std::ostream& s, const Vec3f& v);
/// Reads "[x y z]"; on failure the stream is failed, a message goes to the
/// standard error stream and the vector is unchanged.
std::istream& operator>>(std::istream& s, Vec3f& v);
