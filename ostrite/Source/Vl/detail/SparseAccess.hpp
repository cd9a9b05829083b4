#pragma once
// Building and editing the pair list of a sparse vector inside the library.
// A vector under construction has been cleared (no end marker); pairs are
// appended in increasing index order and End() closes it. Only library code
// sees a vector in that state.
// Threads: works on the caller's vectors only.

#include "ostrite/Source/Vl/SparseVecf.hpp"

#include <cmath>

namespace vl::detail {

struct SparseAccess {
    static void Begin(SparseVecf& v) { v.Clear(); }

    static void Append(SparseVecf& v, int i, float x)
    {
        if (v.count_ == v.capacity_)
            v.Grow();
        v.items_[v.count_++] = SparsePairf { i, x };
    }

    /// Appends when |x| exceeds the fuzz f.
    static void AppendChecked(SparseVecf& v, int i, float x, float f)
    {
        if (std::fabs(x) > f)
            Append(v, i, x);
    }

    static void End(SparseVecf& v) { Append(v, SparseVecf::kEndIndex, 0.0f); }

    /// Removes n pairs at position i (the following pairs move down).
    static void Remove(SparseVecf& v, int i, int n)
    {
        for (int k = i; k + n < v.count_; k++)
            v.items_[k] = v.items_[k + n];
        v.count_ -= n;
    }

    static void SetDim(SparseVecf& v, int n) { v.dim_ = n; }
    static void TakeOver(SparseVecf& target, SparseVecf& built) { target.TakeOver_(built); }
};

} // namespace vl::detail
