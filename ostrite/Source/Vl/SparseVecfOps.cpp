// Arithmetic of sparse vectors: every two-operand operation is one merge
// over the two ordered pair lists, which the end markers close.

#include "ostrite/Source/Vl/SparseVecf.hpp"
#include "ostrite/Source/Vl/SubSVecf.hpp"
#include "ostrite/Source/Vl/Vecf.hpp"
#include "ostrite/Source/Vl/detail/SparseAccess.hpp"

#include <cmath>

using vl::detail::SparseAccess;

namespace {

constexpr int32_t kEnd = SparseVecf::kEndIndex;

// Walks a and b together; onlyA, onlyB and both receive the pairs stored by
// one operand or by both. The result r (dimension dim) is closed at the end.
template <class OnlyA, class OnlyB, class Both>
SparseVecf merge(
    const SparseVecf& a, const SparseVecf& b, int dim, OnlyA onlyA, OnlyB onlyB, Both both)
{
    // Both lists ascend and close with kEnd, which is above any stored index, so a list already at
    // its marker waits while the other drains. The result is separate from the operands, so a and
    // b may be the same vector.
    SparseVecf r(dim);
    SparseAccess::Begin(r);
    int pa = 0, pb = 0;
    for (;;) {
        const SparsePairf& x = a[pa];
        const SparsePairf& y = b[pb];
        if (x.index < y.index) {
            onlyA(r, x);
            pa++;
        } else if (y.index < x.index) {
            onlyB(r, y);
            pb++;
        } else {
            // Equal indexes mean a shared element or both markers. The test has to come before the
            // call, or the markers would be combined as an element and the walk would run past the
            // lists.
            if (x.index == kEnd)
                break;
            both(r, x, y);
            pa++;
            pb++;
        }
    }
    SparseAccess::End(r);
    return r;
}

void copyPair(SparseVecf& r, const SparsePairf& p) { SparseAccess::Append(r, p.index, p.value); }

// An index missing from one operand stands for 0, so a product needs no pair there; quotients drop
// it too, whichever side lacks it.
void skipPair(SparseVecf&, const SparsePairf&) { }

// Each stored value through f, kept when above the fuzz (or always, when unchecked).
template <class F> SparseVecf mapValues(const SparseVecf& a, F f, bool checked)
{
    // Scaling can bring a value within the fuzz, so those callers ask for the check; negation
    // keeps the magnitude and does without it.
    float fuzz = SparseVecf::fuzz.load();
    SparseVecf r(a.Dim());
    SparseAccess::Begin(r);
    for (int k = 0; k < a.NumElts(); k++) {
        if (checked)
            SparseAccess::AppendChecked(r, a[k].index, f(a[k].value), fuzz);
        else
            SparseAccess::Append(r, a[k].index, f(a[k].value));
    }
    SparseAccess::End(r);
    return r;
}

} // namespace

// b is read at each index that a stores, so it must have an element there; the dimensions are not
// compared.
float dot(const SparseVecf& a, const Vecf& b)
{
    float sum = 0.0f;
    for (int k = 0; k < a.NumElts(); k++)
        sum += a[k].value * b[a[k].index];
    return sum;
}

float dot(const SparseVecf& a, const SparseVecf& b)
{
    float sum = 0.0f;
    // The iterator only moves forward, which is enough because b's indexes ascend. For a = 1:2 4:3
    // and b = 4:5 6:1 it finds 4, adds 15, and then rests on the end marker for 6.
    SVIterf j(a);
    for (int k = 0; k < b.NumElts(); k++) {
        j.OrdFindBinary(b[k].index);
        if (j.Exists(b[k].index))
            sum += j.Value() * b[k].value;
    }
    return sum;
}

float sqrlen(const SparseVecf& v)
{
    float sum = 0.0f;
    for (int k = 0; k < v.NumElts(); k++)
        sum += v[k].value * v[k].value;
    return sum;
}

float len(const SparseVecf& v) { return std::sqrt(sqrlen(v)); }

// A vector with no stored elements has length 0, but then there is no value to divide either, so
// the result is the zero vector.
SparseVecf norm(const SparseVecf& v) { return v / len(v); }

bool operator==(const SparseVecf& a, const SparseVecf& b)
{
    // Equal counts make each k valid in both lists. Values are compared exactly, without the fuzz,
    // and a NaN makes the vectors unequal.
    if (a.NumItems() != b.NumItems())
        return false;
    for (int k = 0; k < a.NumItems(); k++)
        if (a[k].index != b[k].index || !(a[k].value == b[k].value))
            return false;
    return true;
}

bool operator!=(const SparseVecf& a, const SparseVecf& b) { return !(a == b); }

SparseVecf operator+(const SparseVecf& a, const SparseVecf& b)
{
    float fuzz = SparseVecf::fuzz.load();
    return merge(a, b, a.Dim(), copyPair, copyPair,
        [fuzz](SparseVecf& r, const SparsePairf& x, const SparsePairf& y) {
            SparseAccess::AppendChecked(r, x.index, x.value + y.value, fuzz);
        });
}

SparseVecf operator-(const SparseVecf& a, const SparseVecf& b)
{
    float fuzz = SparseVecf::fuzz.load();
    // Pairs found only in b are negated. 1:5 3:2 minus 3:2 4:1 gives 1:5 4:-1, as the difference 0
    // at index 3 fails the fuzz test and is not stored.
    return merge(
        a, b, a.Dim(), copyPair,
        [](SparseVecf& r, const SparsePairf& y) { SparseAccess::Append(r, y.index, -y.value); },
        [fuzz](SparseVecf& r, const SparsePairf& x, const SparsePairf& y) {
            SparseAccess::AppendChecked(r, x.index, x.value - y.value, fuzz);
        });
}

SparseVecf operator-(const SparseVecf& a)
{
    return mapValues(
        a, [](float x) { return -x; }, false);
}

SparseVecf operator*(const SparseVecf& a, const SparseVecf& b)
{
    float fuzz = SparseVecf::fuzz.load();
    return merge(a, b, a.Dim(), skipPair, skipPair,
        [fuzz](SparseVecf& r, const SparsePairf& x, const SparsePairf& y) {
            SparseAccess::AppendChecked(r, x.index, x.value * y.value, fuzz);
        });
}

SparseVecf operator/(const SparseVecf& a, const SparseVecf& b)
{
    float fuzz = SparseVecf::fuzz.load();
    return merge(a, b, a.Dim(), skipPair, skipPair,
        [fuzz](SparseVecf& r, const SparsePairf& x, const SparsePairf& y) {
            SparseAccess::AppendChecked(r, x.index, x.value / y.value, fuzz);
        });
}

SparseVecf operator*(const SparseVecf& a, float k)
{
    return mapValues(
        a, [k](float x) { return k * x; }, true);
}

SparseVecf operator*(float k, const SparseVecf& a) { return a * k; }

SparseVecf operator/(const SparseVecf& a, float k)
{
    // One division and then a multiplication per element, so x / x can miss 1 by rounding; inv
    // therefore writes its pivot as 1.0 after dividing the row.
    float reciprocal = 1.0f / k;
    return mapValues(
        a, [reciprocal](float x) { return reciprocal * x; }, true);
}

SparseVecf& SparseVecf::operator+=(const SparseVecf& v)
{
    // The sum is complete before the swap, so v may be this same vector. The other compound
    // operators here work the same way.
    SparseVecf r = *this + v;
    TakeOver_(r);
    return *this;
}

SparseVecf& SparseVecf::operator-=(const SparseVecf& v)
{
    SparseVecf r = *this - v;
    TakeOver_(r);
    return *this;
}

SparseVecf& SparseVecf::operator*=(const SparseVecf& v)
{
    SparseVecf r = *this * v;
    TakeOver_(r);
    return *this;
}

SparseVecf& SparseVecf::operator/=(const SparseVecf& v)
{
    SparseVecf r = *this / v;
    TakeOver_(r);
    return *this;
}

SparseVecf& SparseVecf::operator*=(float k)
{
    SparseVecf r = *this * k;
    TakeOver_(r);
    return *this;
}

SparseVecf& SparseVecf::operator/=(float k)
{
    SparseVecf r = *this / k;
    TakeOver_(r);
    return *this;
}

SubSVecf sub(const SparseVecf& v, int start, int count)
{
    // The view refers to v itself and takes a non-const pointer, hence the cast; v must outlive
    // it.
    return SubSVecf(count, start, 1, 0, const_cast<SparseVecf*>(&v));
}
