#pragma once
// Text form of the fixed-size vectors and matrices, written once over the
// size, and the row writer of the matrices of run-time size. A vector is "["
// components separated by single spaces "]"; a matrix is "[" rows, each row a
// vector followed by a line end, the last row by "]" and the line end. The
// readers store into the target only after a complete read, so a failed read
// leaves it unchanged.
// Threads: works on the caller's stream and object only.

#include "ostrite/Source/Vl/detail/ArrayReader.hpp"

#include <iostream>

namespace vl::detail {

/// The recorded width is consumed by "[" and set again before every later
/// component, so later components are padded and the first is not.
template <class V, int N> std::ostream& WriteFixedVec(std::ostream& s, const V& v)
{
    std::streamsize width = s.width();
    s << '[' << double(v[0]);
    for (int i = 1; i < N; i++) {
        s << ' ';
        s.width(width);
        s << double(v[i]);
    }
    return s << ']';
}

template <class V, int N> std::istream& ReadFixedVec(std::istream& s, V& v)
{
    char c = 0;
    if (!NextNonSpace(s, c) || c != '[') {
        s.clear(std::ios::failbit);
        std::cerr << "Error: Expected '[' while reading vector\n";
        return s;
    }
    float t[N];
    for (int i = 0; i < N; i++)
        s >> t[i];
    if (s.fail()) {
        std::cerr << "Error: Expected number while reading vector\n";
        return s;
    }
    if (!NextNonSpace(s, c) || c != ']') {
        s.clear(std::ios::failbit);
        std::cerr << "Error: Expected ']' while reading vector\n";
        return s;
    }
    for (int i = 0; i < N; i++)
        v[i] = t[i];
    return s;
}

/// The recorded width is set again before every row but the first.
template <class M, int N> std::ostream& WriteFixedMat(std::ostream& s, const M& m)
{
    std::streamsize width = s.width();
    s << '[';
    for (int i = 0; i < N; i++) {
        if (i > 0)
            s.width(width);
        s << m[i];
        s << (i + 1 < N ? "\n" : "]\n");
    }
    return s;
}

/// Matrices of run-time size (Matf, SparseMatf): writeRow(i) writes row i;
/// the recorded width is set again before every row, the first included, and
/// a matrix without rows is "[]" and a line end.
template <class WriteRow> std::ostream& WriteRows(std::ostream& s, int rows, WriteRow writeRow)
{
    std::streamsize width = s.width();
    s << '[';
    if (rows == 0)
        return s << "]\n";
    for (int i = 0; i < rows; i++) {
        s.width(width);
        writeRow(i);
        s << (i + 1 < rows ? "\n" : "]\n");
    }
    return s;
}

template <class M, int N> std::istream& ReadFixedMat(std::istream& s, M& m)
{
    char c = 0;
    if (!NextNonSpace(s, c) || c != '[') {
        s.clear(std::ios::failbit);
        std::cerr << "Expected '[' while reading matrix\n";
        return s;
    }
    M t = m;
    for (int i = 0; i < N && !s.fail(); i++)
        s >> t[i];
    if (s.fail()) {
        std::cerr << "Expected number while reading matrix\n";
        return s;
    }
    if (!NextNonSpace(s, c) || c != ']') {
        s.clear(std::ios::failbit);
        std::cerr << "Expected ']' while reading matrix\n";
        return s;
    }
    m = t;
    return s;
}

} // namespace vl::detail
