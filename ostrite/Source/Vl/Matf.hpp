#pragma once
// Matf: a float matrix whose shape is chosen at run time, stored by rows
// without gaps (element [i][j] at i * columns + j).
//
// Ownership: a matrix owns its elements (one array allocation, held in a
// std::unique_ptr), or is a reference to the elements of a fixed-size matrix
// (a matrix whose elements are not its own storage, as for `Vecf`); a
// reference never frees its storage and lives no longer than it. Resizing a
// reference is reported through `_Assert`; when the caller goes on the
// matrix takes storage of its own and the referenced one is left untouched.
// Shapes of operands are expected to agree (operations run over the first
// operand's or the target's shape).
// Threads: confined; no locks.

#include "ostrite/Source/Vl/VlDefs.hpp"

#include <cstdint>
#include <iosfwd>
#include <memory>

class Mat2f;
class Mat3f;
class Mat4f;
class SubMatf;
class Vecf;

class Matf {
public:
    /// Owned and empty (0 x 0).
    Matf() = default;
    /// Owned, rows x cols elements of undefined value.
    Matf(int rows, int cols);
    /// References to the fixed matrix's elements; nothing is copied.
    Matf(const Mat2f& m);
    Matf(const Mat3f& m);
    Matf(const Mat4f& m);
    /// New owned copies, also of a reference.
    Matf(const Matf& m);
    Matf(const SubMatf& m);
    /// Takes over the source's storage, or its reference.
    Matf(Matf&& m) noexcept;
    /// Owned, every element the tag's value.
    Matf(int rows, int cols, Block k);
    /// Owned, the diagonal the tag's value and 0.0 elsewhere (the tag 1 gives the identity).
    Matf(int rows, int cols, ZeroOrOne k);
    /// Owned: x0 and then rows x cols - 1 further doubles, row by row.
    Matf(int rows, int cols, double x0, ...);
    ~Matf();

    /// Resizes. An owned matrix keeps its storage (and its values, in storage
    /// order) unless it needs more elements, in which case the values are undefined.
    void SetSize(int rows, int cols);
    void SetSize(const Matf& m);

    Matf& operator=(const Matf& m);
    Matf& operator=(const SubMatf& m);
    Matf& operator=(const Mat2f& m);
    Matf& operator=(const Mat3f& m);
    Matf& operator=(const Mat4f& m);

    Matf& operator+=(const Matf& m);
    Matf& operator-=(const Matf& m);
    Matf& operator*=(float k);
    Matf& operator/=(float k);
    /// Each row becomes that row times m (m square with this matrix's column count).
    Matf& operator*=(const Matf& m);

    Matf& MakeZero();
    Matf& MakeBlock(float k = 1.0f);
    Matf& MakeDiag(float k = 1.0f);
    /// Elements whose magnitude is strictly below the threshold become 0.0.
    Matf& Clamp(double threshold);
    Matf& Clamp() { return Clamp(1e-7); }

    int Rows() const { return rows_; }
    int Cols() const { return cols_; }
    bool IsRef() const { return data_ != storage_.get(); }
    float* operator[](int i) { return data_ + long(i) * cols_; }
    const float* operator[](int i) const { return data_ + long(i) * cols_; }
    float* Data() { return data_; }
    const float* Data() const { return data_; }

private:
    /// Owned storage of rows x cols floats of undefined value, made the elements.
    void Own_(int rows, int cols);
    /// An owned target takes the source's shape; then the target's shape is copied.
    template <class M> void AssignOver_(const M& m);
    /// An owned target takes the fixed shape; then the fixed shape is copied.
    template <class M> void AssignFixed_(const M& m);

    std::unique_ptr<float[]> storage_;  ///< the elements when owned; null for a reference
    float* data_ = nullptr;             ///< element [0][0]
    int32_t rows_ = 0;
    int32_t cols_ = 0;
};

Matf operator+(const Matf& a, const Matf& b);
Matf operator-(const Matf& a, const Matf& b);
Matf operator-(const Matf& a);
Matf operator*(const Matf& a, float k);
Matf operator*(float k, const Matf& a);
Matf operator/(const Matf& a, float k);
Matf operator*(const Matf& a, const Matf& b);
/// Matrix times column vector, over the vector's length.
Vecf operator*(const Matf& m, const Vecf& v);
/// Row vector times matrix.
Vecf operator*(const Vecf& v, const Matf& m);
bool operator==(const Matf& a, const Matf& b);
bool operator!=(const Matf& a, const Matf& b);
Matf trans(const Matf& m);
float trace(const Matf& m);
Matf oprod(const Vecf& a, const Vecf& b);
/// Inverse of a square matrix by Gauss-Jordan elimination with partial
/// pivoting. A column whose largest candidate pivot has a magnitude at or
/// below `tolerance` makes the matrix singular: the result is then the zero
/// matrix and the determinant 0. `determinant`, when not null, receives the
/// determinant (the product of the pivots with the sign of the exchanges).
Matf inv(const Matf& m, float* determinant = nullptr, float tolerance = 0.0f);
Matf clamped(const Matf& m, double threshold);
Matf clamped(const Matf& m);

/// "[" rows, each "[...]" and a line end, the last row followed by "]" and the line end.
std::ostream& operator<<(std::ostream& s, const Matf& m);
/// Reads an array of rows; the column count is the first row's. A row with
/// fewer values, or any failed read, leaves the matrix unchanged and the stream failed.
std::istream& operator>>(std::istream& s, Matf& m);
