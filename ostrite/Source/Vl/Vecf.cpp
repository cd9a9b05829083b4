/*
 * Implements a float vector that either owns its array or refers to floats held elsewhere. Sized
 * construction and copies allocate through Own, while the fixed-vector constructors and Reference
 * set only the pointer and length and leave storage_ null. Assignment asks IsRef first: an owned
 * target is resized to the source, a reference is written through at its present length.
 * Arithmetic, comparison and dot run over the left operand's length, so the right one must be at
 * least as long.
 */
#include "ostrite/Source/Vl/Vecf.hpp"

#include "ostrite/Source/Vl/Array.hpp"
#include "ostrite/Source/Vl/SubVecf.hpp"
#include "ostrite/Source/Vl/Vec2f.hpp"
#include "ostrite/Source/Vl/Vec3f.hpp"
#include "ostrite/Source/Vl/Vec4f.hpp"

#include <cmath>
#include <cstdarg>
#include <istream>
#include <ostream>
#include <utility>

Vecf::Vecf(int n) { Own(n); }

// Const is dropped, so writes through this vector reach v.
Vecf::Vecf(const Vec2f& v)
    : data_(const_cast<float*>(v.Data()))
    , size_(2)
{
}

Vecf::Vecf(const Vec3f& v)
    : data_(const_cast<float*>(v.Data()))
    , size_(3)
{
}

Vecf::Vecf(const Vec4f& v)
    : data_(const_cast<float*>(v.Data()))
    , size_(4)
{
}

Vecf::Vecf(const Vecf& v)
    : Vecf(v.Elts())
{
    for (int i = 0; i < Elts(); i++)
        data_[i] = v.data_[i];
}

// The source is left with null pointers and length 0, which counts as owned and empty, so it can
// be assigned to again.
Vecf::Vecf(Vecf&& v) noexcept
    : storage_(std::move(v.storage_))
    , data_(std::exchange(v.data_, nullptr))
    , size_(std::exchange(v.size_, 0))
{
}

Vecf::Vecf(const SubVecf& v)
    : Vecf(v.Elts())
{
    for (int i = 0; i < Elts(); i++)
        data_[i] = v[i];
}

Vecf::Vecf(int n, Axis a)
    : Vecf(n)
{
    // MakeUnit does not check the index, so a must be below n.
    MakeUnit(int(a), 1.0f);
}

Vecf::Vecf(int n, ZeroOrOne k)
    : Vecf(n)
{
    MakeBlock(float(unsigned(k)));
}

Vecf::Vecf(int n, double x0, ...)
    : Vecf(n)
{
    va_list args;
    va_start(args, x0);
    if (n > 0)
        data_[0] = float(x0);
    // Arguments after x0 are read as double without conversion, so callers must pass n - 1 real
    // doubles: 1.0, not 1. Only x0 is converted by its declared type.
    for (int i = 1; i < n; i++)
        data_[i] = float(va_arg(args, double));
    va_end(args);
}

Vecf::~Vecf() = default;

Vecf Vecf::Reference(float* data, int n)
{
    // storage_ stays null, so any non-null data makes IsRef true. The return moves or elides v,
    // which keeps the reference; a copy would own its elements.
    Vecf v;
    v.data_ = data;
    v.size_ = n;
    return v;
}

void Vecf::Own(int n)
{
    storage_.reset(new float[n]);
    // data_ must follow storage_ at once, because IsRef compares the two. Earlier owned elements
    // are freed, not carried over.
    data_ = storage_.get();
    size_ = n;
}

void Vecf::SetSize(int n)
{
    // Shrinking keeps the array and its leading elements, but the former capacity is not
    // remembered: after going from 5 to 3, a request for 4 allocates again and the old values are
    // lost.
    if (!IsRef() && Elts() >= n) {
        size_ = n;
        return;
    }
    // Shorter owned storage is replaced; referenced storage is left alone and
    // the vector owns its new storage from now on.
    Own(n);
}

Vecf& Vecf::operator=(const Vecf& v)
{
    if (this == &v)
        return *this;
    // A reference skips the resize, so v must then supply at least as many elements as the
    // reference has.
    if (!IsRef())
        SetSize(v.Elts());
    for (int i = 0; i < Elts(); i++)
        data_[i] = v.data_[i];
    return *this;
}

Vecf& Vecf::operator=(const SubVecf& v)
{
    if (!IsRef())
        SetSize(v.Elts());
    for (int i = 0; i < Elts(); i++)
        data_[i] = v[i];
    return *this;
}

namespace {

template <class V> void assignFixed(Vecf& target, const V& v)
{
    if (!target.IsRef())
        target.SetSize(V::Elts());
    // Runs to the fixed length, not the target's, so a reference must have room for V::Elts()
    // floats.
    for (int i = 0; i < V::Elts(); i++)
        target[i] = v[i];
}

} // namespace

Vecf& Vecf::operator=(const Vec2f& v)
{
    assignFixed(*this, v);
    return *this;
}

Vecf& Vecf::operator=(const Vec3f& v)
{
    assignFixed(*this, v);
    return *this;
}

Vecf& Vecf::operator=(const Vec4f& v)
{
    assignFixed(*this, v);
    return *this;
}

Vecf& Vecf::operator+=(const Vecf& v)
{
    for (int i = 0; i < Elts(); i++)
        data_[i] += v[i];
    return *this;
}

Vecf& Vecf::operator-=(const Vecf& v)
{
    for (int i = 0; i < Elts(); i++)
        data_[i] -= v[i];
    return *this;
}

Vecf& Vecf::operator*=(const Vecf& v)
{
    for (int i = 0; i < Elts(); i++)
        data_[i] *= v[i];
    return *this;
}

Vecf& Vecf::operator/=(const Vecf& v)
{
    for (int i = 0; i < Elts(); i++)
        data_[i] /= v[i];
    return *this;
}

Vecf& Vecf::operator*=(float k)
{
    for (int i = 0; i < Elts(); i++)
        data_[i] *= k;
    return *this;
}

Vecf& Vecf::operator/=(float k)
{
    for (int i = 0; i < Elts(); i++)
        data_[i] /= k;
    return *this;
}

Vecf& Vecf::MakeZero() { return MakeBlock(0.0f); }

Vecf& Vecf::MakeBlock(float k)
{
    for (int i = 0; i < Elts(); i++)
        data_[i] = k;
    return *this;
}

Vecf& Vecf::MakeUnit(int i, float k)
{
    MakeZero();
    data_[i] = k;
    return *this;
}

Vecf& Vecf::Clamp(double threshold)
{
    // Comparing as double keeps the threshold from being rounded to float. A NaN fails the test
    // and stays.
    for (int i = 0; i < Elts(); i++)
        if (std::fabs(double(data_[i])) < threshold)
            data_[i] = 0.0f;
    return *this;
}

// Lengths are not compared, and an empty a gives true. A NaN in a makes the result false.
bool operator==(const Vecf& a, const Vecf& b)
{
    for (int i = 0; i < a.Elts(); i++)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

bool operator!=(const Vecf& a, const Vecf& b) { return !(a == b); }

float dot(const Vecf& a, const Vecf& b)
{
    float sum = 0.0f;
    for (int i = 0; i < a.Elts(); i++)
        sum += a[i] * b[i];
    return sum;
}

namespace {

// f receives the index rather than the value, so the lambdas can reach both operands. The result
// has its own storage, so the operands stay unchanged even when they are references.
template <class F> Vecf elementWise(const Vecf& a, F f)
{
    Vecf r(a.Elts());
    for (int i = 0; i < a.Elts(); i++)
        r[i] = f(i);
    return r;
}

} // namespace

Vecf operator+(const Vecf& a, const Vecf& b)
{
    return elementWise(a, [&](int i) { return a[i] + b[i]; });
}

Vecf operator-(const Vecf& a, const Vecf& b)
{
    return elementWise(a, [&](int i) { return a[i] - b[i]; });
}

Vecf operator*(const Vecf& a, const Vecf& b)
{
    return elementWise(a, [&](int i) { return a[i] * b[i]; });
}

Vecf operator/(const Vecf& a, const Vecf& b)
{
    return elementWise(a, [&](int i) { return a[i] / b[i]; });
}

Vecf operator-(const Vecf& a)
{
    return elementWise(a, [&](int i) { return -a[i]; });
}

Vecf operator*(float k, const Vecf& a)
{
    return elementWise(a, [&](int i) { return a[i] * k; });
}

Vecf operator*(const Vecf& a, float k) { return k * a; }

Vecf operator/(const Vecf& a, float k)
{
    return elementWise(a, [&](int i) { return a[i] / k; });
}

float sqrlen(const Vecf& a) { return dot(a, a); }

float len(const Vecf& a) { return std::sqrt(sqrlen(a)); }

// A zero vector has length 0, so its elements become 0 / 0, which is NaN in IEEE arithmetic.
Vecf norm(const Vecf& a) { return a / len(a); }

Vecf clamped(const Vecf& a, double threshold)
{
    // The copy constructor allocates, so clamping r cannot write through to a, even when a is a
    // reference.
    Vecf r(a);
    r.Clamp(threshold);
    return r;
}

Vecf clamped(const Vecf& a) { return clamped(a, 1e-7); }

std::ostream& operator<<(std::ostream& s, const Vecf& v)
{
    s << '[';
    std::streamsize width = s.width();
    if (v.Elts() > 0) {
        s << double(v[0]);
        for (int i = 1; i < v.Elts(); i++) {
            s << ' ';
            s.width(width);
            s << double(v[i]);
        }
    }
    return s << ']';
}

std::istream& operator>>(std::istream& s, Vecf& v)
{
    // Parsing into a separate array means v is touched only once the whole read has succeeded.
    Array<float> a;
    s >> a;
    if (s.fail())
        return s;
    if (!v.IsRef())
        v.SetSize(a.NumItems());
    // Both bounds matter for a reference: with 4 elements and 2 values read, the last two keep
    // their values; with 6 read, the extra two are dropped.
    for (int i = 0; i < v.Elts() && i < a.NumItems(); i++)
        v[i] = a[i];
    return s;
}
