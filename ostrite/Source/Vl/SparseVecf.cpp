/*
 * Builds, edits, searches, prints and reads vectors held as ordered (index, value) pairs closed by
 * an end marker. Bulk builders fill a fresh list, close it and then swap it in, while
 * single-element edits let SVIterf find the position and change the list in place. The dimension
 * is kept apart from the pairs and the swap leaves it alone, so code that changes the length sets
 * it separately. A bulk build loads the fuzz once, so one threshold holds for the whole list.
 */
#include "ostrite/Source/Vl/SparseVecf.hpp"

#include "ostrite/Source/Vl/SubSVecf.hpp"
#include "ostrite/Source/Vl/Vecf.hpp"
#include "ostrite/Source/Vl/VlAssert.hpp"
#include "ostrite/Source/Vl/detail/ArrayReader.hpp"
#include "ostrite/Source/Vl/detail/SparseAccess.hpp"

#include <cmath>
#include <cstdarg>
#include <istream>
#include <ostream>

using vl::detail::SparseAccess;

namespace {

// Builds the pairs of (index, double value) arguments up to a negative index.
void readPairs(SparseVecf& built, int i0, double v0, va_list args)
{
    // A negative index ends the list and has no value behind it: 1, 2.0, 3, 5.0, -1 gives the
    // pairs 1:2 and 3:5, and a negative i0 stores nothing. Values after the first come through the
    // ellipsis and are read as double, so callers must write 2.0 there, not 2.
    float fuzz = SparseVecf::fuzz.load();
    SparseAccess::Begin(built);
    int i = i0;
    double v = v0;
    while (i >= 0) {
        SparseAccess::AppendChecked(built, i, float(v), fuzz);
        i = va_arg(args, int);
        if (i < 0)
            break;
        v = va_arg(args, double);
    }
    SparseAccess::End(built);
}

} // namespace

SparseVecf::SparseVecf() { SparseAccess::End(*this); }

SparseVecf::SparseVecf(int n)
    : dim_(n)
{
    SparseAccess::End(*this);
}

SparseVecf::SparseVecf(const Vecf& v)
    : SparseVecf()
{
    *this = v;
}

SparseVecf::SparseVecf(const SubSVecf& v)
    : SparseVecf()
{
    v.Store(*this);
}

SparseVecf::SparseVecf(int n, Axis a)
    : SparseVecf(n)
{
    MakeUnit(int(a), 1.0f);
}

SparseVecf::SparseVecf(int n, ZeroOrOne k)
    : SparseVecf(n)
{
    MakeBlock(float(unsigned(k)));
}

SparseVecf::SparseVecf(int n, const int* indexes, const float* values)
    : dim_(n)
{
    float fuzz = SparseVecf::fuzz.load();
    for (int k = 0; indexes[k] >= 0; k++)
        SparseAccess::AppendChecked(*this, indexes[k], values[k], fuzz);
    SparseAccess::End(*this);
}

SparseVecf::SparseVecf(int n, int i0, double v0, ...)
    : dim_(n)
{
    va_list args;
    va_start(args, v0);
    readPairs(*this, i0, v0, args);
    va_end(args);
}

void SparseVecf::SetElts(int i0, double v0, ...)
{
    SparseVecf built;
    va_list args;
    va_start(args, v0);
    readPairs(built, i0, v0, args);
    va_end(args);
    TakeOver_(built);
}

SparseVecf& SparseVecf::operator=(const SparseVecf& v)
{
    if (this != &v) {
        Array<SparsePairf>::operator=(v);
        dim_ = v.dim_;
    }
    return *this;
}

SparseVecf& SparseVecf::operator=(const Vecf& v)
{
    float fuzz = SparseVecf::fuzz.load();
    SparseVecf built;
    SparseAccess::Begin(built);
    for (int i = 0; i < v.Elts(); i++)
        SparseAccess::AppendChecked(built, i, v[i], fuzz);
    SparseAccess::End(built);
    TakeOver_(built);
    // The swap moved only the pairs, so the length is set here; it counts the elements the fuzz
    // left out as well.
    dim_ = v.Elts();
    return *this;
}

SparseVecf& SparseVecf::operator=(const SubSVecf& v)
{
    v.Store(*this);
    return *this;
}

void SparseVecf::SetSize(int n)
{
    dim_ = n;
    MakeZero();
}

SparseVecf& SparseVecf::MakeZero()
{
    // With storage at hand the marker goes into the first slot and the capacity is kept. Without
    // storage there is no slot to write, so a new empty vector, already closed, is swapped in.
    if (capacity_ > 0) {
        count_ = 1;
        items_[0] = SparsePairf { kEndIndex, 0.0f };
    } else {
        SparseVecf built;
        TakeOver_(built);
    }
    return *this;
}

SparseVecf& SparseVecf::MakeUnit(int i, float k)
{
    SparseVecf built;
    SparseAccess::Begin(built);
    SparseAccess::AppendChecked(built, i, k, fuzz.load());
    SparseAccess::End(built);
    TakeOver_(built);
    return *this;
}

SparseVecf& SparseVecf::MakeBlock(float k)
{
    if (k != 0.0f) {
        _Assert(false, "(SparseVec::MakeBlock) Calling this method is a really dumb idea.",
            "Source/Vl/SparseVec", 168);
        return *this;
    }
    return MakeZero();
}

float SparseVecf::Get(int i) const
{
    SVIterf j(*this);
    j.OrdFindBinary(i);
    return j.Exists(i) ? j.Value() : 0.0f;
}

void SparseVecf::Set(int i, float v)
{
    SVIterf j(*this);
    j.OrdFindBinary(i);
    int pos = j.Pos();
    // With 2 and 7 stored, setting index 5 finds position 1, where Insert opens a slot between
    // them; setting 7 overwrites its pair. A value within the fuzz, or NaN, fails this comparison
    // and removes the element if there is one.
    if (std::fabs(v) > fuzz.load()) {
        if (!j.Exists(i))
            Insert(pos, 1);
        items_[pos] = SparsePairf { i, v };
    } else if (j.Exists(i)) {
        SparseAccess::Remove(*this, pos, 1);
    }
}

void SparseVecf::AddElt(int i, float v)
{
    if (std::fabs(v) > fuzz.load())
        AddNZElt(i, v);
}

void SparseVecf::AddNZElt(int i, float v)
{
    // The end marker's slot takes the pair and a new marker follows it; an
    // index that would break the order is stored in its place instead.
    if (count_ >= 2 && items_[count_ - 2].index >= i) {
        // With 1, 4 and 9 stored, index 2 is inserted at position 1, while index 4 finds its own
        // pair and replaces it, so no index is stored twice.
        SVIterf j(*this);
        j.OrdFindBinary(i);
        if (!j.Exists(i))
            Insert(j.Pos(), 1);
        items_[j.Pos()] = SparsePairf { i, v };
        return;
    }
    if (count_ == 0) {
        SparseAccess::Append(*this, i, v);
    } else {
        items_[count_ - 1] = SparsePairf { i, v };
    }
    SparseAccess::End(*this);
}

SparseVecf SparseVecf::Overlay(const SparseVecf& v) const
{
    // The smaller index is copied first, so a list that has reached its marker waits while the
    // other drains, and the loop ends when both markers meet. Overlaying 4:9 6:1 on 1:2 4:3 gives
    // 1:2 4:9 6:1. Values are copied without a fuzz test.
    SparseVecf built(dim_);
    SparseAccess::Begin(built);
    int pa = 0, pb = 0;
    for (;;) {
        const SparsePairf& a = items_[pa];
        const SparsePairf& b = v[pb];
        if (a.index < b.index) {
            SparseAccess::Append(built, a.index, a.value);
            pa++;
        } else if (b.index < a.index) {
            SparseAccess::Append(built, b.index, b.value);
            pb++;
        } else {
            if (a.index == kEndIndex)
                break;
            SparseAccess::Append(built, b.index, b.value);
            pa++;
            pb++;
        }
    }
    SparseAccess::End(built);
    return built;
}

void SVIterf::OrdFindBinary(int j)
{
    const SparseVecf& v = *vec_;
    int last = v.NumItems() - 1;
    if (last < 0) {
        pos_ = 0;
        return;
    }
    if (j - v[pos_].index > 50) {
        if (j <= v[0].index) {
            pos_ = 0;
            return;
        }
        if (j >= v[last].index) {
            // Past every stored index: stop at the end marker.
            pos_ = last;
            return;
        }
        int low = 0, high = last;
        // The index at low stays below j and the one at high above it, so the answer lies between
        // low + 1 and high. With last = 40 and a target near the end, low goes 0, 20, 30 and the
        // halving stops, as 40 is within 11 of 30; the walk below then starts at 31.
        while (high > low + 11) {
            int middle = (low + high) / 2;
            int index = v[middle].index;
            if (j > index) {
                low = middle;
            } else if (j < index) {
                high = middle;
            } else {
                pos_ = middle;
                return;
            }
        }
        pos_ = low + 1;
    }
    // Stopping at last leaves the position on the end marker when no stored index reaches j, so
    // Exists then answers false.
    while (pos_ < last && j > v[pos_].index)
        pos_++;
}

void SVIterf::OrdFindLinear(int j)
{
    int last = vec_->NumItems() - 1;
    while (pos_ < last && (*vec_)[pos_].index < j)
        pos_++;
}

std::ostream& operator<<(std::ostream& s, const SparsePairf& p)
{
    return s << p.index << ':' << double(p.value);
}

std::ostream& operator<<(std::ostream& s, const SparseVecf& v)
{
    s << '[';
    if (SparseVecf::compactPrint.load()) {
        for (int k = 0; k < v.NumElts(); k++) {
            if (k > 0)
                s << ' ';
            s << v[k];
        }
        return s << ']';
    }
    if (v.Dim() <= 0)
        return s << ']';
    // One iterator serves the whole loop: i only grows, so the pairs are walked once in total.
    SVIterf j(v);
    for (int i = 0; i < v.Dim(); i++) {
        j.OrdFindLinear(i);
        if (j.Exists(i))
            s << double(j.Value());
        else
            s << '0';
        s << (i + 1 < v.Dim() ? " " : "]");
    }
    return s;
}

std::istream& operator>>(std::istream& s, SparseVecf& v)
{
    using vl::detail::SkipSpacePeek;
    SkipSpacePeek(s);
    if (s.peek() != '[') {
        s.clear(std::ios::failbit);
        _Expect(false, "Error: Expected '[' while reading array", "Source/Vl/SparseVec", 626);
        return s;
    }
    s.get();
    SkipSpacePeek(s);
    float fuzz = SparseVecf::fuzz.load();
    SparseVecf built;
    SparseAccess::Begin(built);
    int i = 0;
    // At the end of the input there is no closing bracket to see, so the extraction below fails
    // and ends the loop; v is untouched because the pairs gather in built.
    while (s.peek() != ']') {
        float x = 0.0f;
        s >> x;
        if (s.fail()) {
            _Expect(false, "Couldn't read array component", "Source/Vl/SparseVec", 609);
            return s;
        }
        SparseAccess::AppendChecked(built, i++, x, fuzz);
        SkipSpacePeek(s);
    }
    s.get();
    SparseAccess::End(built);
    SparseAccess::TakeOver(v, built);
    // i counted each element read, zeros included, so [0 2.5 0] gives dimension 3 with one pair at
    // index 1.
    SparseAccess::SetDim(v, i);
    return s;
}

std::istream& operator>>(std::istream& s, Array<SparseVecf>& a)
{
    return vl::detail::ReadArray(s, a);
}
