/*
 * Makes strided views over dense float storage and copies elements through them. The Matf
 * overloads wrap the matrix with whole and forward to the SubMatf ones, so the index arithmetic
 * stands in one place. No index or size is checked: the caller must keep the requested part inside
 * the source.
 */
#include "ostrite/Source/Vl/SubMatf.hpp"

#include "ostrite/Source/Vl/Matf.hpp"

#include <algorithm>

SubMatf& SubMatf::operator=(const Matf& m)
{
    for (int i = 0; i < rows_; i++)
        for (int j = 0; j < cols_; j++)
            (*this)[i][j] = m[i][j];
    return *this;
}

// Written out because a defaulted assignment would repoint the view instead of copying the
// elements.
SubMatf& SubMatf::operator=(const SubMatf& m)
{
    for (int i = 0; i < rows_; i++)
        for (int j = 0; j < cols_; j++)
            (*this)[i][j] = m[i][j];
    return *this;
}

namespace {

SubMatf whole(const Matf& m)
{
    // Const is dropped, so writing through a view changes even a matrix passed as const.
    return SubMatf(m.Rows(), m.Cols(), m.Cols(), const_cast<float*>(m.Data()));
}

} // namespace

SubVecf row(const SubMatf& m, int i) { return SubVecf(m.Cols(), 1, m[i]); }

SubVecf row(const Matf& m, int i) { return row(whole(m), i); }

SubVecf col(const SubMatf& m, int j) { return SubVecf(m.Rows(), m.Span(), m.Data() + j); }

SubVecf col(const Matf& m, int j) { return col(whole(m), j); }

SubVecf diag(const SubMatf& m, int k)
{
    // Span + 1 steps one row down and one column right. For 3 x 4 with span 4, k = 1 gives min(3,
    // 3) = 3 elements at offsets 1, 6, 11, and k = -1 gives min(2, 4) = 2 at offsets 4, 9.
    int span = m.Span() + 1;
    if (k >= 0)
        return SubVecf(std::min(m.Rows(), m.Cols() - k), span, m.Data() + k);
    return SubVecf(std::min(m.Rows() + k, m.Cols()), span, m[-k]);
}

SubVecf diag(const Matf& m, int k) { return diag(whole(m), k); }

SubMatf sub(const SubMatf& m, int r, int q) { return SubMatf(r, q, m.Span(), m.Data()); }

SubMatf sub(const Matf& m, int r, int q) { return sub(whole(m), r, q); }

SubMatf sub(const SubMatf& m, int top, int left, int r, int q)
{
    return SubMatf(r, q, m.Span(), m[top] + left);
}

SubMatf sub(const Matf& m, int top, int left, int r, int q)
{
    return sub(whole(m), top, left, r, q);
}
