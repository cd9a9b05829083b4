/*
 * Sparse float matrices kept as an array of sparse row vectors, with nearly every operation handed
 * on to the rows. Products combine rows of the right operand, so the work follows the stored
 * elements. The col, diag and sub functions return views built on the row array, and assigning to
 * a sub view writes into the matrix behind it. Code that appends elements directly brackets the
 * appends with SparseAccess::Begin and End.
 */
#include "ostrite/Source/Vl/SparseMatf.hpp"

#include "ostrite/Source/Vl/Matf.hpp"
#include "ostrite/Source/Vl/Vecf.hpp"
#include "ostrite/Source/Vl/detail/FixedText.hpp"
#include "ostrite/Source/Vl/detail/SparseAccess.hpp"

#include <algorithm>
#include <cmath>
#include <istream>
#include <memory>
#include <ostream>
#include <utility>

using vl::detail::SparseAccess;

namespace {

// Wraps the dense row without copying it. The const is cast away only to build the reference;
// callers here just read from it.
Vecf denseRow(const Matf& m, int i) { return Vecf::Reference(const_cast<float*>(m[i]), m.Cols()); }

} // namespace

SparseMatf::SparseMatf(int rows, int cols) { SetSize(rows, cols); }

SparseMatf::SparseMatf(int rows, int cols, Block k)
{
    SetSize(rows, cols);
    MakeBlock(float(unsigned(k)));
}

SparseMatf::SparseMatf(int rows, int cols, ZeroOrOne k)
{
    SetSize(rows, cols);
    MakeDiag(float(unsigned(k)));
}

SparseMatf::SparseMatf(const SparseMatf& m)
{
    SetSize(m.rows_, m.cols_);
    for (int i = 0; i < rows_; i++)
        row_[i] = m.row_[i];
}

SparseMatf::SparseMatf(const Matf& m) { *this = m; }

SparseMatf::SparseMatf(const SubSMatf& m)
{
    SetSize(m.Rows(), m.Cols());
    for (int i = 0; i < rows_; i++)
        m.Row(i).Store(row_[i]);
}

SparseMatf::~SparseMatf() = default;

// Old elements are not carried over, not even when the shape is unchanged. The old row array is
// released, so views and RowData() pointers taken earlier must not be used afterwards.
void SparseMatf::SetSize(int rows, int cols)
{
    // The new rows are built completely before the old ones are given up, so a failed allocation
    // leaves the matrix intact.
    std::unique_ptr<SparseVecf[]> fresh(new SparseVecf[size_t(std::max(rows, 0))]);
    for (int i = 0; i < rows; i++)
        fresh[i].SetSize(cols);
    row_ = std::move(fresh);
    rows_ = rows;
    cols_ = cols;
}

SparseMatf& SparseMatf::operator=(const SparseMatf& m)
{
    if (this == &m)
        return *this;
    // Only a target without rows takes the source's shape. Otherwise the target's row count drives
    // the copy and the source needs at least that many rows; call SetSize(0, 0) first to force the
    // shape over.
    if (rows_ == 0)
        SetSize(m.rows_, m.cols_);
    for (int i = 0; i < rows_; i++)
        row_[i] = m.row_[i];
    return *this;
}

SparseMatf& SparseMatf::operator=(const Matf& m)
{
    // Unlike assignment from a sparse matrix, this resizes whatever the target's shape was.
    SetSize(m.Rows(), m.Cols());
    for (int i = 0; i < rows_; i++)
        row_[i] = denseRow(m, i);
    return *this;
}

SparseMatf& SparseMatf::operator=(const SubSMatf& m)
{
    // Built apart first: the block may lie in this matrix.
    SparseMatf built(m);
    // The old rows move into `built` and are released on return, when the block is no longer read.
    // Other views of them end there as well.
    std::swap(row_, built.row_);
    std::swap(rows_, built.rows_);
    std::swap(cols_, built.cols_);
    return *this;
}

SparseMatf& SparseMatf::MakeZero()
{
    for (int i = 0; i < rows_; i++)
        row_[i].MakeZero();
    return *this;
}

SparseMatf& SparseMatf::MakeDiag(float k)
{
    // Rows below the last column have no diagonal element.
    for (int i = 0; i < rows_; i++) {
        if (i < cols_)
            row_[i].MakeUnit(i, k);
        else
            row_[i].MakeZero();
    }
    return *this;
}

SparseMatf& SparseMatf::MakeBlock(float k)
{
    for (int i = 0; i < rows_; i++)
        row_[i].MakeBlock(k);
    return *this;
}

SparseMatf& SparseMatf::operator+=(const SparseMatf& m)
{
    for (int i = 0; i < rows_; i++)
        row_[i] += m.row_[i];
    return *this;
}

SparseMatf& SparseMatf::operator-=(const SparseMatf& m)
{
    for (int i = 0; i < rows_; i++)
        row_[i] -= m.row_[i];
    return *this;
}

SparseMatf& SparseMatf::operator*=(const SparseMatf& m)
{
    // Row i of the product may need any row of m, including ones already replaced, so multiplying
    // by itself works from a copy.
    if (&m == this) {
        SparseMatf copy(m);
        return *this *= copy;
    }
    for (int i = 0; i < rows_; i++)
        row_[i] *= m;
    return *this;
}

SparseMatf& SparseMatf::operator*=(float k)
{
    for (int i = 0; i < rows_; i++)
        row_[i] *= k;
    return *this;
}

SparseMatf& SparseMatf::operator/=(float k)
{
    for (int i = 0; i < rows_; i++)
        row_[i] /= k;
    return *this;
}

// The elements are copied into the viewed matrix and the view keeps pointing where it did. With
// different row counts the smaller one applies: 2 source rows assigned to a view of 5 leave the
// last 3 untouched.
SubSMatf& SubSMatf::operator=(const SparseMatf& m)
{
    for (int i = 0; i < std::min(rows_, m.Rows()); i++)
        Row(i) = m[i];
    return *this;
}

SubSMatf& SubSMatf::operator=(const SubSMatf& m)
{
    for (int i = 0; i < std::min(rows_, m.rows_); i++)
        Row(i) = m.Row(i);
    return *this;
}

SubSMatf& SubSMatf::operator=(const Matf& m)
{
    for (int i = 0; i < std::min(rows_, m.Rows()); i++)
        Row(i) = SparseVecf(denseRow(m, i));
    return *this;
}

SparseVecf operator*(const SparseMatf& m, const SparseVecf& v)
{
    // One load for the whole product gives each element the same threshold, even if fuzz is
    // changed meanwhile.
    float fuzz = SparseVecf::fuzz.load();
    SparseVecf r(m.Rows());
    SparseAccess::Begin(r);
    // The row number serves as the element index, so elements are appended in rising order.
    for (int i = 0; i < m.Rows(); i++)
        SparseAccess::AppendChecked(r, i, dot(m[i], v), fuzz);
    SparseAccess::End(r);
    return r;
}

Vecf operator*(const SparseMatf& m, const Vecf& v)
{
    Vecf r(m.Rows());
    for (int i = 0; i < m.Rows(); i++)
        r[i] = dot(m[i], v);
    return r;
}

// The result is a sum of rows of m weighted by v. With 2 at index 1 and 3 at index 4 it is 2 x row
// 1 + 3 x row 4. Each index stored in v must be a row of m.
SparseVecf operator*(const SparseVecf& v, const SparseMatf& m)
{
    SparseVecf r(m.Cols());
    for (int k = 0; k < v.NumElts(); k++)
        r += m[v[k].index] * v[k].value;
    return r;
}

Vecf operator*(const Vecf& v, const SparseMatf& m)
{
    Vecf r(m.Cols(), kVlZero);
    for (int i = 0; i < m.Rows(); i++) {
        // A row with weight 0 adds nothing and is skipped. The test is also false for NaN, so a
        // NaN in v does not reach the result.
        if (!(std::fabs(v[i]) > 0.0f))
            continue;
        const SparseVecf& row = m[i];
        for (int k = 0; k < row.NumElts(); k++)
            r[row[k].index] += v[i] * row[k].value;
    }
    return r;
}

Vecf& operator*=(Vecf& v, const SparseMatf& m)
{
    v = v * m;
    return v;
}

SparseVecf& SparseVecf::operator*=(const SparseMatf& m)
{
    // The product reads this vector throughout, so it is built apart and handed over only when
    // complete.
    SparseVecf r = *this * m;
    TakeOver_(r);
    return *this;
}

namespace {

// Calls f once for each row of a, in rising order. The width is a separate argument because a
// product takes b's: 2 x 3 times 3 x 5 gives 2 x 5.
template <class F> SparseMatf rowWise(const SparseMatf& a, int cols, F f)
{
    SparseMatf r(a.Rows(), cols);
    for (int i = 0; i < a.Rows(); i++)
        r[i] = f(i);
    return r;
}

} // namespace

SparseMatf operator+(const SparseMatf& a, const SparseMatf& b)
{
    return rowWise(a, a.Cols(), [&](int i) { return a[i] + b[i]; });
}

SparseMatf operator-(const SparseMatf& a, const SparseMatf& b)
{
    return rowWise(a, a.Cols(), [&](int i) { return a[i] - b[i]; });
}

SparseMatf operator-(const SparseMatf& a)
{
    return rowWise(a, a.Cols(), [&](int i) { return -a[i]; });
}

SparseMatf operator*(const SparseMatf& a, float k)
{
    return rowWise(a, a.Cols(), [&](int i) { return a[i] * k; });
}

SparseMatf operator/(const SparseMatf& a, float k)
{
    return rowWise(a, a.Cols(), [&](int i) { return a[i] / k; });
}

SparseMatf operator*(const SparseMatf& a, const SparseMatf& b)
{
    return rowWise(a, b.Cols(), [&](int i) { return a[i] * b; });
}

// Rows are compared over a's count, so b must have at least as many.
bool operator==(const SparseMatf& a, const SparseMatf& b)
{
    for (int i = 0; i < a.Rows(); i++)
        if (a[i] != b[i])
            return false;
    return true;
}

bool operator!=(const SparseMatf& a, const SparseMatf& b) { return !(a == b); }

// The 0, where diag passes 1, keeps the column at j from row to row. The result views m's rows and
// must not outlive them.
SubSVecf col(const SparseMatf& m, int j) { return SubSVecf(m.Rows(), j, 0, 1, m.RowData()); }

SubSVecf diag(const SparseMatf& m, int k)
{
    // On or above the main diagonal the view starts in row 0 at column k. For a 4 x 6 matrix, k =
    // 3 gives min(3, 4) = 3 elements.
    if (k >= 0)
        return SubSVecf(std::min(m.Cols() - k, m.Rows()), k, 1, 1, m.RowData());
    // Here k is negative, so subtracting it moves the row pointer down: k = -1 starts at row 1,
    // column 0, and a 4 x 6 matrix gives min(3, 6) = 3 elements.
    return SubSVecf(std::min(m.Rows() + k, m.Cols()), 0, 1, 1, m.RowData() - k);
}

SubSMatf sub(const SparseMatf& m, int r, int q) { return SubSMatf(r, q, 0, m.RowData()); }

// The top offset goes into the row pointer and the left one into the view. Nothing is checked
// here, so the caller keeps the block inside m.
SubSMatf sub(const SparseMatf& m, int top, int left, int r, int q)
{
    return SubSMatf(r, q, left, m.RowData() + top);
}

SparseMatf trans(const SparseMatf& m)
{
    SparseMatf r(m.Cols(), m.Rows());
    // Appends jump between the rows of r, so all of them are opened before the first element and
    // closed after the last.
    for (int j = 0; j < r.Rows(); j++)
        SparseAccess::Begin(r[j]);
    for (int i = 0; i < m.Rows(); i++) {
        const SparseVecf& row = m[i];
        // Element (2, 5) goes to row 5 with index 2. Because i only grows, each row of r receives
        // its indices in rising order without a sort.
        for (int k = 0; k < row.NumElts(); k++)
            SparseAccess::Append(r[row[k].index], i, row[k].value);
    }
    for (int j = 0; j < r.Rows(); j++)
        SparseAccess::End(r[j]);
    return r;
}

// Looks up element i in each row, so m should have no more rows than columns.
float trace(const SparseMatf& m)
{
    float sum = 0.0f;
    for (int i = 0; i < m.Rows(); i++)
        sum += m[i].Get(i);
    return sum;
}

SparseMatf oprod(const SparseVecf& a, const SparseVecf& b)
{
    SparseMatf r(a.Dim(), b.Dim());
    // Only rows named by a stored element of a are filled: a 3 at index 2 makes row 2 equal to 3 x
    // b, and the others stay as the constructor left them.
    for (int k = 0; k < a.NumElts(); k++) {
        SparseVecf& row = r[a[k].index];
        row = b;
        row *= a[k].value;
    }
    return r;
}

SparseMatf oprods(const Vecf& a, const Vecf& b)
{
    float fuzz = SparseVecf::fuzz.load();
    SparseMatf r(a.Elts(), b.Elts());
    // b is converted to sparse form once and then copied and scaled for each row that is kept.
    SparseVecf sb(b);
    for (int i = 0; i < a.Elts(); i++) {
        // A row whose factor is no larger than fuzz in magnitude is left empty; a NaN factor fails
        // the test and also gives an empty row.
        if (std::fabs(a[i]) > fuzz) {
            r[i] = sb;
            r[i] *= a[i];
        } else {
            r[i].MakeZero();
        }
    }
    return r;
}

std::ostream& operator<<(std::ostream& s, const SparseMatf& m)
{
    return vl::detail::WriteRows(s, m.Rows(), [&](int i) { s << m[i]; });
}

std::istream& operator>>(std::istream& s, SparseMatf& m)
{
    Array<SparseVecf> rows;
    s >> rows;
    if (s.fail())
        return s;
    // The first row's dimension sets the column count, and empty input gives 0 x 0. Until this
    // matrix is filled, m is untouched.
    SparseMatf built(rows.NumItems(), rows.NumItems() > 0 ? rows[0].Dim() : 0);
    for (int i = 0; i < built.Rows(); i++)
        built[i] = rows[i];
    // Dropping the rows first makes the assignment below take over the shape just read; with rows
    // present it would keep the old row count.
    m.SetSize(0, 0);
    m = built;
    return s;
}
