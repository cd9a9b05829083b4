#pragma once
// Vecf: a float vector whose length is chosen at run time.
//
// Ownership: a vector either owns its elements (one array allocation, held in
// a std::unique_ptr) or is a reference to floats that belong to someone else
// (a fixed-size vector, a matrix row, an array): a vector whose elements are
// not its own storage is a reference. A reference never frees, reallocates or
// resizes that storage, and it lives no longer than it. Copying a vector
// (copy constructor) always gives an owned vector; assigning into a reference
// writes through it and keeps its length.
// Operations run over the first operand's (or the target's) length: the
// lengths are expected to agree.
// Threads: confined; no locks.

#include "ostrite/Source/Vl/VlDefs.hpp"

#include <cstdint>
#include <iosfwd>
#include <memory>

class SubVecf;
class Vec2f;
class Vec3f;
class Vec4f;

class Vecf {
public:
    /// Owned and empty.
    Vecf() = default;
    /// Owned, n elements of undefined value.
    explicit Vecf(int n);
    /// References to the fixed vector's components; nothing is copied.
    Vecf(const Vec2f& v);
    Vecf(const Vec3f& v);
    Vecf(const Vec4f& v);
    /// A new owned copy, also of a reference.
    Vecf(const Vecf& v);
    /// Takes over the source's storage, or its reference.
    Vecf(Vecf&& v) noexcept;
    /// A new owned copy of the view's elements.
    Vecf(const SubVecf& v);
    /// Owned, all 0.0 except element a, which is 1.0.
    Vecf(int n, Axis a);
    /// Owned, every element the tag's value.
    Vecf(int n, ZeroOrOne k);
    /// Owned: x0 and then n - 1 further double arguments, converted to float.
    Vecf(int n, double x0, ...);
    ~Vecf();

    /// A reference to n floats of foreign storage.
    static Vecf Reference(float* data, int n);

    /// Resizes; see the class comment for what is kept.
    void SetSize(int n);

    Vecf& operator=(const Vecf& v);
    Vecf& operator=(const SubVecf& v);
    Vecf& operator=(const Vec2f& v);
    Vecf& operator=(const Vec3f& v);
    Vecf& operator=(const Vec4f& v);

    Vecf& operator+=(const Vecf& v);
    Vecf& operator-=(const Vecf& v);
    Vecf& operator*=(const Vecf& v);
    Vecf& operator/=(const Vecf& v);
    Vecf& operator*=(float k);
    Vecf& operator/=(float k);

    Vecf& MakeZero();
    Vecf& MakeBlock(float k = 1.0f);
    /// Every element 0.0, then element i set to k.
    Vecf& MakeUnit(int i, float k = 1.0f);
    /// Elements whose magnitude is strictly below the threshold become 0.0.
    Vecf& Clamp(double threshold);
    Vecf& Clamp() { return Clamp(1e-7); }

    int Elts() const { return size_; }
    bool IsRef() const { return data_ != storage_.get(); }
    float& operator[](int i) { return data_[i]; }
    float operator[](int i) const { return data_[i]; }
    float* Data() { return data_; }
    const float* Data() const { return data_; }

private:
    /// Owned storage of n floats of undefined value, made the elements.
    void Own(int n);

    std::unique_ptr<float[]> storage_;  ///< the elements when owned; null for a reference
    float* data_ = nullptr;             ///< the first element
    int32_t size_ = 0;                  ///< the length
};

bool operator==(const Vecf& a, const Vecf& b);
bool operator!=(const Vecf& a, const Vecf& b);
float dot(const Vecf& a, const Vecf& b);
Vecf operator+(const Vecf& a, const Vecf& b);
Vecf operator-(const Vecf& a, const Vecf& b);
Vecf operator*(const Vecf& a, const Vecf& b);
Vecf operator/(const Vecf& a, const Vecf& b);
Vecf operator-(const Vecf& a);
Vecf operator*(float k, const Vecf& a);
Vecf operator*(const Vecf& a, float k);
Vecf operator/(const Vecf& a, float k);
float sqrlen(const Vecf& a);
float len(const Vecf& a);
Vecf norm(const Vecf& a);
Vecf clamped(const Vecf& a, double threshold);
Vecf clamped(const Vecf& a);

/// "[" elements separated by single spaces "]"; "[]" when empty.
std::ostream& operator<<(std::ostream& s, const Vecf& v);
/// Reads an array of floats and assigns it: an owned vector takes the count
/// read, a reference keeps its length (and receives at most the count read).
/// A failed read leaves the vector unchanged.
std::istream& operator>>(std::istream& s, Vecf& v);
