/*
 * Run-time sized float matrices that either own one gapless array or refer to the elements of a
 * fixed-size matrix. Assignment passes through two templates that resize an owned target but write
 * through a reference. Products work a row at a time, wrapping each row as a Vecf reference so
 * that the vector operators do the sums. The inverse runs its elimination on a private copy, and
 * reading from a stream checks the whole input before the target is touched.
 */
#include "ostrite/Source/Vl/Matf.hpp"

#include "ostrite/Source/Vl/Array.hpp"
#include "ostrite/Source/Vl/Mat2f.hpp"
#include "ostrite/Source/Vl/Mat3f.hpp"
#include "ostrite/Source/Vl/Mat4f.hpp"
#include "ostrite/Source/Vl/SubMatf.hpp"
#include "ostrite/Source/Vl/Vecf.hpp"
#include "ostrite/Source/Vl/VlAssert.hpp"
#include "ostrite/Source/Vl/detail/FixedText.hpp"

#include <cmath>
#include <cstdarg>
#include <iostream>
#include <new>
#include <utility>

namespace {

// Multiplying as size_t keeps large shapes out of int overflow: 70000 x 70000 is 4900000000 where
// size_t has 64 bits. Dimensions must not be negative, since -1 would count as 4294967295.
size_t elementCount(int rows, int cols) { return size_t(uint32_t(rows)) * size_t(uint32_t(cols)); }

// A reference to row i of m, for the vector operations.
Vecf rowRef(const Matf& m, int i) { return Vecf::Reference(const_cast<float*>(m[i]), m.Cols()); }

} // namespace

Matf::Matf(int rows, int cols) { Own_(rows, cols); }

// Leaving storage_ null while data_ is set is what makes IsRef() true. The const is cast away, so
// writing to this matrix changes the fixed one. Construction refers, whereas assignment from a
// fixed matrix copies.
Matf::Matf(const Mat2f& m)
    : data_(const_cast<float*>(m.Data()))
    , rows_(2)
    , cols_(2)
{
}

Matf::Matf(const Mat3f& m)
    : data_(const_cast<float*>(m.Data()))
    , rows_(3)
    , cols_(3)
{
}

Matf::Matf(const Mat4f& m)
    : data_(const_cast<float*>(m.Data()))
    , rows_(4)
    , cols_(4)
{
}

Matf::Matf(const Matf& m)
    : Matf(m.Rows(), m.Cols())
{
    // Both sides are stored without gaps, so one flat loop copies them whatever the shape.
    size_t n = elementCount(Rows(), Cols());
    for (size_t k = 0; k < n; k++)
        data_[k] = m.data_[k];
}

Matf::Matf(const SubMatf& m)
    : Matf(m.Rows(), m.Cols())
{
    *this = m;
}

// The source's data_ must be cleared together with its storage_: a pointer left behind would
// differ from the null storage_ and make the source pass for a reference. It ends as an owned 0 x
// 0 matrix.
Matf::Matf(Matf&& m) noexcept
    : storage_(std::move(m.storage_))
    , data_(std::exchange(m.data_, nullptr))
    , rows_(std::exchange(m.rows_, 0))
    , cols_(std::exchange(m.cols_, 0))
{
}

Matf::Matf(int rows, int cols, Block k)
    : Matf(rows, cols)
{
    MakeBlock(float(unsigned(k)));
}

Matf::Matf(int rows, int cols, ZeroOrOne k)
    : Matf(rows, cols)
{
    MakeDiag(float(unsigned(k)));
}

// The count and type of the further arguments cannot be checked. Each is fetched as a double, so a
// caller writes 2.0 and not 2; an int there is undefined behaviour. A 2 x 2 matrix takes x0 and
// three more.
Matf::Matf(int rows, int cols, double x0, ...)
    : Matf(rows, cols)
{
    size_t n = elementCount(rows, cols);
    va_list args;
    va_start(args, x0);
    // An empty shape has no element to receive x0.
    if (n > 0)
        data_[0] = float(x0);
    for (size_t k = 1; k < n; k++)
        data_[k] = float(va_arg(args, double));
    va_end(args);
}

Matf::~Matf() = default;

void Matf::Own_(int rows, int cols)
{
    // The new array is allocated before reset releases the old one, so a failed allocation leaves
    // the matrix as it was. Elements of a fixed matrix are not held by storage_ and so are not
    // freed here.
    storage_.reset(new float[elementCount(rows, cols)]);
    data_ = storage_.get();
    rows_ = rows;
    cols_ = cols;
}

void Matf::SetSize(int rows, int cols)
{
    // A reference is reported even when the requested shape equals the present one, so callers
    // test IsRef() first where that matters.
    if (IsRef()) {
        _Assert(false, "(Mat::SetSize) Trying to resize a matrix reference", "Source/Vl/Mat", 184);
        // Going on: the referenced storage is left alone; the matrix owns new storage.
        Own_(rows, cols);
    } else if (elementCount(rows, cols) > elementCount(Rows(), Cols())) {
        // The comparison uses the current shape, not the size once allocated: 4 x 4 cut to 2 x 2
        // allocates again for 3 x 3. Without growth the values stay in storage order, so going
        // from 3 x 4 to 2 x 5 moves element [1][0] from index 4 to index 5.
        Own_(rows, cols);
    }
    rows_ = rows;
    cols_ = cols;
}

void Matf::SetSize(const Matf& m) { SetSize(m.Rows(), m.Cols()); }

template <class M> void Matf::AssignOver_(const M& m)
{
    // A reference keeps its shape and the copy lands in the referenced elements; the source must
    // then have at least the target's rows and columns.
    if (!IsRef())
        SetSize(m.Rows(), m.Cols());
    for (int i = 0; i < Rows(); i++)
        for (int j = 0; j < Cols(); j++)
            (*this)[i][j] = m[i][j];
}

Matf& Matf::operator=(const Matf& m)
{
    if (this != &m)
        AssignOver_(m);
    return *this;
}

Matf& Matf::operator=(const SubMatf& m)
{
    AssignOver_(m);
    return *this;
}

template <class M> void Matf::AssignFixed_(const M& m)
{
    // The loops below run over the fixed shape, so a reference as target must be at least that
    // large.
    if (!IsRef())
        SetSize(M::Rows(), M::Cols());
    for (int i = 0; i < M::Rows(); i++)
        for (int j = 0; j < M::Cols(); j++)
            (*this)[i][j] = m[i][j];
}

Matf& Matf::operator=(const Mat2f& m)
{
    AssignFixed_(m);
    return *this;
}

Matf& Matf::operator=(const Mat3f& m)
{
    AssignFixed_(m);
    return *this;
}

Matf& Matf::operator=(const Mat4f& m)
{
    AssignFixed_(m);
    return *this;
}

Matf& Matf::operator+=(const Matf& m)
{
    for (int i = 0; i < Rows(); i++)
        for (int j = 0; j < Cols(); j++)
            (*this)[i][j] += m[i][j];
    return *this;
}

Matf& Matf::operator-=(const Matf& m)
{
    for (int i = 0; i < Rows(); i++)
        for (int j = 0; j < Cols(); j++)
            (*this)[i][j] -= m[i][j];
    return *this;
}

Matf& Matf::operator*=(float k)
{
    size_t n = elementCount(Rows(), Cols());
    for (size_t e = 0; e < n; e++)
        data_[e] *= k;
    return *this;
}

Matf& Matf::operator/=(float k)
{
    size_t n = elementCount(Rows(), Cols());
    for (size_t e = 0; e < n; e++)
        data_[e] /= k;
    return *this;
}

Matf& Matf::operator*=(const Matf& m)
{
    // Rows are overwritten one by one, and later rows would be multiplied by already changed ones;
    // the copy keeps the right operand constant.
    if (&m == this) {
        Matf copy(m);
        return *this *= copy;
    }
    for (int i = 0; i < Rows(); i++) {
        Vecf r = rowRef(*this, i);
        // The product is a new vector, so the old row is read to its end before the assignment
        // writes through r into this matrix.
        r = r * m;
    }
    return *this;
}

Matf& Matf::MakeZero() { return MakeBlock(0.0f); }

Matf& Matf::MakeBlock(float k)
{
    size_t n = elementCount(Rows(), Cols());
    for (size_t e = 0; e < n; e++)
        data_[e] = k;
    return *this;
}

Matf& Matf::MakeDiag(float k)
{
    for (int i = 0; i < Rows(); i++)
        for (int j = 0; j < Cols(); j++)
            (*this)[i][j] = i == j ? k : 0.0f;
    return *this;
}

// The comparison is made in double. A NaN is not below the threshold and stays.
Matf& Matf::Clamp(double threshold)
{
    size_t n = elementCount(Rows(), Cols());
    for (size_t e = 0; e < n; e++)
        if (std::fabs(double(data_[e])) < threshold)
            data_[e] = 0.0f;
    return *this;
}

Matf operator+(const Matf& a, const Matf& b)
{
    Matf r(a);
    return r += b;
}

Matf operator-(const Matf& a, const Matf& b)
{
    Matf r(a);
    return r -= b;
}

Matf operator-(const Matf& a)
{
    Matf r(a.Rows(), a.Cols());
    for (int i = 0; i < a.Rows(); i++)
        for (int j = 0; j < a.Cols(); j++)
            r[i][j] = -a[i][j];
    return r;
}

Matf operator*(const Matf& a, float k)
{
    Matf r(a);
    return r *= k;
}

Matf operator*(float k, const Matf& a) { return a * k; }

Matf operator/(const Matf& a, float k)
{
    Matf r(a);
    return r /= k;
}

Matf operator*(const Matf& a, const Matf& b)
{
    Matf r(a.Rows(), b.Cols());
    for (int i = 0; i < a.Rows(); i++) {
        Vecf ri = rowRef(r, i);
        // Assigning to the reference ri stores the row in r. It is row i of a times b, so b needs
        // as many rows as a has columns.
        ri = rowRef(a, i) * b;
    }
    return r;
}

Vecf operator*(const Matf& m, const Vecf& v)
{
    Vecf r(m.Rows());
    for (int i = 0; i < m.Rows(); i++) {
        float sum = 0.0f;
        for (int j = 0; j < v.Elts(); j++)
            sum += v[j] * m[i][j];
        r[i] = sum;
    }
    return r;
}

Vecf operator*(const Vecf& v, const Matf& m)
{
    // The zero start is required because the loops accumulate. Going row by row through m reads
    // its storage in order.
    Vecf r(m.Cols(), kVlZero);
    for (int i = 0; i < m.Rows(); i++)
        for (int j = 0; j < m.Cols(); j++)
            r[j] += v[i] * m[i][j];
    return r;
}

// Only a's shape drives the loops, so b must have at least that shape. A NaN element makes a
// matrix unequal even to itself.
bool operator==(const Matf& a, const Matf& b)
{
    for (int i = 0; i < a.Rows(); i++)
        for (int j = 0; j < a.Cols(); j++)
            if (!(a[i][j] == b[i][j]))
                return false;
    return true;
}

bool operator!=(const Matf& a, const Matf& b) { return !(a == b); }

Matf trans(const Matf& m)
{
    Matf r(m.Cols(), m.Rows());
    for (int i = 0; i < m.Rows(); i++)
        for (int j = 0; j < m.Cols(); j++)
            r[j][i] = m[i][j];
    return r;
}

float trace(const Matf& m)
{
    float sum = 0.0f;
    for (int i = 0; i < m.Rows(); i++)
        sum += m[i][i];
    return sum;
}

Matf oprod(const Vecf& a, const Vecf& b)
{
    Matf r(a.Elts(), b.Elts());
    for (int i = 0; i < a.Elts(); i++)
        for (int j = 0; j < b.Elts(); j++)
            r[i][j] = a[i] * b[j];
    return r;
}

Matf clamped(const Matf& m, double threshold)
{
    Matf r(m);
    return r.Clamp(threshold);
}

Matf clamped(const Matf& m) { return clamped(m, 1e-7); }

std::ostream& operator<<(std::ostream& s, const Matf& m)
{
    return vl::detail::WriteRows(s, m.Rows(), [&](int i) { s << rowRef(m, i); });
}

std::istream& operator>>(std::istream& s, Matf& m)
{
    Array<Array<float>> rows;
    s >> rows;
    if (s.fail())
        return s;
    // The first row fixes the width, and longer rows lose their surplus: rows of 2 and 3 values
    // give a 2 x 2 matrix.
    int cols = rows.NumItems() > 0 ? rows[0].NumItems() : 0;
    for (int i = 0; i < rows.NumItems(); i++) {
        if (rows[i].NumItems() < cols) {
            // clear replaces the whole stream state, so an end-of-file mark left by the read is
            // dropped and failbit alone remains.
            s.clear(std::ios::failbit);
            std::cerr << "Expected number while reading matrix\n";
            return s;
        }
    }
    m.SetSize(rows.NumItems(), cols);
    for (int i = 0; i < m.Rows(); i++)
        for (int j = 0; j < m.Cols(); j++)
            m[i][j] = rows[i][j];
    return s;
}

// The row operations that turn a into the identity turn b from the identity into the inverse. For
// rows (0, 2) and (4, 0) the rows are exchanged, the pivots are 4 and 2, the determinant is -8 and
// the inverse has rows (0, 0.25) and (0.5, 0). A 0 x 0 matrix gives determinant 1.
Matf inv(const Matf& m, float* determinant, float tolerance)
{
    int n = m.Rows();
    Matf a(m);
    Matf b(n, n, kVlOne);
    float det = 1.0f;

    for (int i = 0; i < n; i++) {
        // Partial pivoting: the largest magnitude wins, the lowest row among equals.
        double best = -1.0;
        int pivot = i;
        for (int j = i; j < n; j++) {
            double magnitude = std::fabs(double(a[j][i]));
            if (magnitude > best) {
                best = magnitude;
                pivot = j;
            }
        }
        // A column of NaN leaves best at -1 and so ends here too, for a tolerance of 0 or more.
        if (!(best > double(tolerance))) {
            // Singular within the tolerance: no inverse, determinant 0.
            if (determinant)
                *determinant = 0.0f;
            return b.MakeZero();
        }
        if (pivot != i) {
            // Columns left of i are not read again in a, so the exchange may skip them; b can be
            // filled anywhere and needs the full row.
            for (int k = i; k < n; k++)
                std::swap(a[i][k], a[pivot][k]);
            for (int k = 0; k < n; k++)
                std::swap(b[i][k], b[pivot][k]);
            det = -det;
        }
        float p = a[i][i];
        // The pivot itself is not rewritten to 1, nor are the elements below it cleared: later
        // steps do not read them and take them as 1 and 0. That is why k starts at i + 1.
        for (int k = i + 1; k < n; k++)
            a[i][k] /= p;
        for (int k = 0; k < n; k++)
            b[i][k] /= p;
        for (int j = i + 1; j < n; j++) {
            float f = a[j][i];
            for (int k = i + 1; k < n; k++)
                a[j][k] -= f * a[i][k];
            for (int k = 0; k < n; k++)
                b[j][k] -= f * b[i][k];
        }
        det *= p;
    }

    // Working upward from the last row means row i of b is final when it is subtracted from the
    // rows above. Only b changes, since the factors in a stay valid through this phase.
    for (int i = n - 1; i >= 1; i--) {
        for (int j = 0; j < i; j++) {
            float f = a[j][i];
            for (int k = 0; k < n; k++)
                b[j][k] -= f * b[i][k];
        }
    }

    if (determinant)
        *determinant = det;
    return b;
}
