#pragma once
// SparseMatf: a sparse float matrix, an array of sparse row vectors whose
// dimension is the column count. Arithmetic works row by row with the
// sparse vector operations; the fuzz and the end marker hold for every row.
// Ownership: the matrix owns its rows (one array allocation, held in a
// std::unique_ptr). Views (col, diag) and blocks (SubSMatf, sub) point into
// the rows and live no longer than the matrix.
// Shapes of operands are expected to agree; only assigning to a matrix
// without rows adopts the source's shape.
// Threads: confined; no locks.

#include "ostrite/Source/Vl/SparseVecf.hpp"
#include "ostrite/Source/Vl/SubSVecf.hpp"
#include "ostrite/Source/Vl/VlDefs.hpp"

#include <iosfwd>
#include <memory>

class Matf;
class SubSMatf;
class Vecf;

class SparseMatf {
public:
    /// No rows, 0 x 0.
    SparseMatf() = default;
    /// rows x cols, every element 0.
    SparseMatf(int rows, int cols);
    /// rows x cols, MakeBlock of the tag's value on every row (a non-zero tag
    /// is reported through `_Assert` once per row; those rows stay empty).
    SparseMatf(int rows, int cols, Block k);
    /// Row i holds the tag's value at index i: the tag 1 gives the identity.
    SparseMatf(int rows, int cols, ZeroOrOne k);
    SparseMatf(const SparseMatf& m);
    /// The elements of m whose magnitude exceeds the fuzz.
    SparseMatf(const Matf& m);
    SparseMatf(const SubSMatf& m);
    ~SparseMatf();

    SparseMatf& operator=(const SparseMatf& m);
    SparseMatf& operator=(const Matf& m);
    SparseMatf& operator=(const SubSMatf& m);

    /// New shape; every element dropped.
    void SetSize(int rows, int cols);
    SparseMatf& MakeZero();
    SparseMatf& MakeDiag(float k = 1.0f);
    SparseMatf& MakeBlock(float k = 1.0f);

    SparseMatf& operator+=(const SparseMatf& m);
    SparseMatf& operator-=(const SparseMatf& m);
    SparseMatf& operator*=(const SparseMatf& m);
    SparseMatf& operator*=(float k);
    SparseMatf& operator/=(float k);

    int Rows() const { return rows_; }
    int Cols() const { return cols_; }
    SparseVecf& operator[](int i) { return row_[i]; }
    const SparseVecf& operator[](int i) const { return row_[i]; }
    SparseVecf* RowData() const { return row_.get(); }

private:
    std::unique_ptr<SparseVecf[]> row_;
    int32_t rows_ = 0;
    int32_t cols_ = 0;
};

/// A block of a sparse matrix: rows x cols elements whose column 0 is index
/// colStart of each row, starting at the vector firstRow.
/// Ownership: never owns; lives no longer than the matrix.
class SubSMatf {
public:
    SubSMatf(int rows, int cols, int colStart, SparseVecf* firstRow)
        : rows_(rows)
        , cols_(cols)
        , colStart_(colStart)
        , firstRow_(firstRow)
    {
    }
    SubSMatf(const SubSMatf& m) = default;

    SubSMatf& operator=(const SparseMatf& m);
    SubSMatf& operator=(const SubSMatf& m);
    SubSMatf& operator=(const Matf& m);

    /// Row i of the block as a one-row view.
    SubSVecf Row(int i) const { return SubSVecf(cols_, colStart_, 1, 0, firstRow_ + i); }
    int Rows() const { return rows_; }
    int Cols() const { return cols_; }
    int ColStart() const { return colStart_; }
    SparseVecf* FirstRow() const { return firstRow_; }

private:
    int rows_;
    int cols_;
    int colStart_;
    SparseVecf* firstRow_;
};

SparseVecf operator*(const SparseMatf& m, const SparseVecf& v);
Vecf operator*(const SparseMatf& m, const Vecf& v);
SparseVecf operator*(const SparseVecf& v, const SparseMatf& m);
Vecf operator*(const Vecf& v, const SparseMatf& m);
Vecf& operator*=(Vecf& v, const SparseMatf& m);

SparseMatf operator+(const SparseMatf& a, const SparseMatf& b);
SparseMatf operator-(const SparseMatf& a, const SparseMatf& b);
SparseMatf operator-(const SparseMatf& a);
SparseMatf operator*(const SparseMatf& a, float k);
SparseMatf operator/(const SparseMatf& a, float k);
SparseMatf operator*(const SparseMatf& a, const SparseMatf& b);
bool operator==(const SparseMatf& a, const SparseMatf& b);
bool operator!=(const SparseMatf& a, const SparseMatf& b);

/// Column j over all rows.
SubSVecf col(const SparseMatf& m, int j);
/// Diagonal k (k > 0 above the main diagonal, k < 0 below).
SubSVecf diag(const SparseMatf& m, int k);
SubSMatf sub(const SparseMatf& m, int r, int q);
SubSMatf sub(const SparseMatf& m, int top, int left, int r, int q);

SparseMatf trans(const SparseMatf& m);
float trace(const SparseMatf& m);
/// Outer product of two sparse vectors.
SparseMatf oprod(const SparseVecf& a, const SparseVecf& b);
/// Outer product of two dense vectors, as a sparse matrix.
SparseMatf oprods(const Vecf& a, const Vecf& b);
/// Inverse by Gauss-Jordan elimination on the row lists. A column with no
/// pivot candidate, or whose best one has a magnitude at or below
/// `tolerance`, makes the matrix singular: the result is then the zero
/// matrix and the determinant 0.
SparseMatf inv(const SparseMatf& m, float* determinant = nullptr, float tolerance = 0.0f);

/// "[" rows, each a sparse vector and a line end, the last followed by "]" and the line end.
std::ostream& operator<<(std::ostream& s, const SparseMatf& m);
/// Reads an array of sparse vectors; a failed read leaves the matrix unchanged.
std::istream& operator>>(std::istream& s, SparseMatf& m);
