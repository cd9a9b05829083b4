#pragma once
// Vec2f: a plain record of two floats (x, y), copied by value.
// Threads: a plain value.

#include <cmath>
#include <iosfwd>

class Vec2f {
public:
    Vec2f() = default;
    Vec2f(float x, float y)
        : elt_ { x, y }
    {
    }

    float& operator[](int i) { return elt_[i]; }
    float operator[](int i) const { return elt_[i]; }
    float* Data() { return elt_; }
    const float* Data() const { return elt_; }
    static constexpr int Elts() { return 2; }

    Vec2f& operator+=(const Vec2f& a)
    {
        elt_[0] += a[0];
        elt_[1] += a[1];
        return *this;
    }
    Vec2f& operator-=(const Vec2f& a)
    {
        elt_[0] -= a[0];
        elt_[1] -= a[1];
        return *this;
    }
    Vec2f& operator*=(float k)
    {
        elt_[0] *= k;
        elt_[1] *= k;
        return *this;
    }
    /// True division of each component.
    Vec2f& operator/=(float k)
    {
        elt_[0] /= k;
        elt_[1] /= k;
        return *this;
    }
    Vec2f operator/(float k) const { return Vec2f(elt_[0] / k, elt_[1] / k); }

    bool operator==(const Vec2f& a) const { return elt_[0] == a[0] && elt_[1] == a[1]; }
    bool operator!=(const Vec2f& a) const { return !(*this == a); }

private:
    float elt_[2] = {};
};

inline Vec2f operator+(const Vec2f& a, const Vec2f& b) { return Vec2f(a[0] + b[0], a[1] + b[1]); }
inline Vec2f operator-(const Vec2f& a, const Vec2f& b) { return Vec2f(a[0] - b[0], a[1] - b[1]); }
inline Vec2f operator-(const Vec2f& a) { return Vec2f(-a[0], -a[1]); }
inline Vec2f operator*(const Vec2f& a, float k) { return Vec2f(a[0] * k, a[1] * k); }
inline Vec2f operator*(float k, const Vec2f& a) { return a * k; }
inline float dot(const Vec2f& a, const Vec2f& b) { return a[0] * b[0] + a[1] * b[1]; }
inline float sqrlen(const Vec2f& a) { return dot(a, a); }
inline float len(const Vec2f& a) { return std::sqrt(sqrlen(a)); }
inline Vec2f norm(const Vec2f& a) { return a / len(a); }
/// The vector turned a quarter counter-clockwise: (-y, x).
inline Vec2f cross(const Vec2f& a) { return Vec2f(-a[1], a[0]); }

std::ostream& operator<<(std::ostream& s, const Vec2f& v);
/// Reads "[x y]"; on failure the stream is failed, a message goes to the
/// standard error stream and the vector is unchanged.
std::istream& operator>>(std::istream& s, Vec2f& v);
