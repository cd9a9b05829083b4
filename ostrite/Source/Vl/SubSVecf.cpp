/*
 * Reads and writes a run of elements held in sparse storage, either inside one sparse vector or
 * stepping across several. The constructor splits a linear span into a step between vectors and a
 * step between indices. Assignment and Store then take one of two paths: element by element for a
 * strided view, or directly on the stored index-value pairs for a contiguous one.
 */
#include "ostrite/Source/Vl/SubSVecf.hpp"

#include "ostrite/Source/Vl/SparseVecf.hpp"
#include "ostrite/Source/Vl/detail/SparseAccess.hpp"

using vl::detail::SparseAccess;

SubSVecf::SubSVecf(int start, int count, SparseVecf* data, int linearSpan)
    : count_(count)
    , start_(start)
    , span_(1)
    , rowStep_(0)
    , data_(data)
{
    int d = data->Dim();
    // With d = 5, a linear span of 5 (a column) gives row step 1 and span 0, while 6 (a diagonal)
    // gives row step 1 and span 1. The test on d avoids dividing by zero.
    if (linearSpan != 1 && d > 0) {
        rowStep_ = linearSpan / d;
        span_ = linearSpan % d;
    } else if (linearSpan != 1) {
        span_ = linearSpan;
    }
}

SubSVecf& SubSVecf::operator=(const SparseVecf& s)
{
    if (rowStep_ != 0 || span_ != 1) {
        // One element at a time: every viewed position takes s's value, so
        // positions that s does not store are cleared.
        SparseVecf source(s);
        SVIterf j(source);
        for (int k = 0; k < count_; k++) {
            j.OrdFindLinear(k);
            float v = j.Exists(k) ? j.Value() : 0.0f;
            data_[long(k) * rowStep_].Set(start_ + k * span_, v);
        }
        return *this;
    }

    // Within one row: the pairs in [start, start + count) are replaced by
    // those of s, moved up by start.
    SparseVecf source(s);
    SparseVecf& t = *data_;
    SVIterf j(t);
    j.OrdFindBinary(start_);
    int first = j.Pos();
    j.OrdFindBinary(start_ + count_);
    int end = j.Pos();
    // n counts the pairs of s that fall inside the view. Stopping at the first index not below
    // count_ relies on ascending order.
    int n = 0;
    while (n < source.NumElts() && source[n].index < count_)
        n++;
    // Makes room for exactly n pairs before they are overwritten: with 2 pairs in the range, n = 3
    // inserts one slot and n = 1 removes one pair.
    if (n > end - first)
        t.Insert(first, n - (end - first));
    else if (n < end - first)
        SparseAccess::Remove(t, first, (end - first) - n);
    for (int k = 0; k < n; k++)
        t[first + k] = SparsePairf { source[k].index + start_, source[k].value };
    return *this;
}

SubSVecf& SubSVecf::operator=(const SubSVecf& v)
{
    // The temporary lets v be read completely before anything is written, which matters when both
    // views share a vector.
    SparseVecf temp;
    v.Store(temp);
    return *this = temp;
}

void SubSVecf::Store(SparseVecf& t) const
{
    SparseVecf built(count_);
    SparseAccess::Begin(built);
    if (rowStep_ != 0 || span_ != 1) {
        float fuzz = SparseVecf::fuzz.load();
        for (int k = 0; k < count_; k++) {
            float v = data_[long(k) * rowStep_].Get(start_ + k * span_);
            SparseAccess::AppendChecked(built, k, v, fuzz);
        }
    } else {
        const SparseVecf& s = *data_;
        SVIterf j(s);
        j.OrdFindBinary(start_);
        // p has no bound of its own: the loop relies on a stored pair with an index of at least
        // start_ + count_ to end it.
        for (int p = j.Pos(); s[p].index < start_ + count_; p++)
            SparseAccess::Append(built, s[p].index - start_, s[p].value);
    }
    SparseAccess::End(built);
    // t is touched only after all reading is done, so it may be the viewed vector itself.
    SparseAccess::TakeOver(t, built);
    SparseAccess::SetDim(t, count_);
}
