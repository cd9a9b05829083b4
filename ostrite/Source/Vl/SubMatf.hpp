#pragma once
// SubMatf: a view of a block of a matrix; element [i][j] is data[i * span + j].
// The free functions row, col, diag and sub make views of rows, columns,
// diagonals and blocks of a `Matf` or of another view; nothing is copied.
// Ownership: views never own; they are valid while the viewed storage lives.
// Assignment writes the viewed storage and allocates nothing.
// Threads: confined; no locks.

#include "ostrite/Source/Vl/SubVecf.hpp"

class Matf;

class SubMatf {
public:
    SubMatf(int rows, int cols, int span, float* data)
        : rows_(rows)
        , cols_(cols)
        , span_(span)
        , data_(data)
    {
    }
    SubMatf(const SubMatf& m) = default;

    /// Row i of the view receives its column count of elements from row i of the source.
    SubMatf& operator=(const Matf& m);
    SubMatf& operator=(const SubMatf& m);

    int Rows() const { return rows_; }
    int Cols() const { return cols_; }
    int Span() const { return span_; }
    float* Data() const { return data_; }
    float* operator[](int i) const { return data_ + long(i) * span_; }

private:
    int rows_;
    int cols_;
    int span_;
    float* data_;
};

/// Row i: count = columns, span 1.
SubVecf row(const Matf& m, int i);
SubVecf row(const SubMatf& m, int i);
/// Column j: count = rows, span = the row span.
SubVecf col(const Matf& m, int j);
SubVecf col(const SubMatf& m, int j);
/// Diagonal k (k > 0 above the main diagonal, k < 0 below), span = row span + 1.
SubVecf diag(const Matf& m, int k);
SubVecf diag(const SubMatf& m, int k);
/// The r x q block at the top left.
SubMatf sub(const Matf& m, int r, int q);
SubMatf sub(const SubMatf& m, int r, int q);
/// The r x q block whose element [0][0] is [top][left].
SubMatf sub(const Matf& m, int top, int left, int r, int q);
SubMatf sub(const SubMatf& m, int top, int left, int r, int q);
