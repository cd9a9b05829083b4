#pragma once
// SparseVecf: a float vector that stores only the elements whose magnitude
// exceeds the class-wide fuzz, as (index, value) pairs sorted by strictly
// increasing index and always closed by the end marker (index kEndIndex,
// value 0.0), which the pair count includes. SVIterf searches the pairs.
//
// Every operation that rebuilds a vector builds the new pair list first and
// then takes it over, so a vector handed to or returned by any operation is
// always valid (sorted, closed by its end marker).
// Ownership: the pair storage is the vector's own (see Array).
// Threads: confined. `fuzz` and `compactPrint` are process-wide; they are
// atomics read at every use, but a change while another thread works with
// sparse values gives that work mixed results, so change them only when no
// other thread does.

#include "ostrite/Source/Vl/Array.hpp"
#include "ostrite/Source/Vl/VlDefs.hpp"

#include <atomic>
#include <cstdint>
#include <iosfwd>

class SparseMatf;
class SubSVecf;
class Vecf;

namespace vl::detail {
struct SparseAccess;
}

/// One stored element.
struct SparsePairf {
    int32_t index = 0;
    float value = 0.0f;
};

class SparseVecf : public Array<SparsePairf> {
public:
    /// The end marker's index, greater than any index a vector may hold.
    static constexpr int32_t kEndIndex = 1 << 30;

    /// Smallest magnitude stored by the fuzz-tested operations (initially 1e-10).
    static inline std::atomic<float> fuzz { 1e-10f };
    /// Whether the writer uses the compact "[index:value ...]" form.
    static inline std::atomic<bool> compactPrint { false };
    static void SetFuzz(float f) { fuzz.store(f); }
    static void SetCompactPrint(bool compact) { compactPrint.store(compact); }

    /// Dimension 0, end marker only.
    SparseVecf();
    /// The zero vector of dimension n.
    explicit SparseVecf(int n);
    /// Same dimension and pairs; capacity the source's (its count when 0).
    SparseVecf(const SparseVecf& v) = default;
    /// The elements of v whose magnitude exceeds the fuzz.
    SparseVecf(const Vecf& v);
    /// The viewed elements, as SubSVecf::Store gives them.
    SparseVecf(const SubSVecf& v);
    /// Dimension n, 1.0 at index a.
    SparseVecf(int n, Axis a);
    /// Dimension n filled by MakeBlock with the tag's value (the tag 1 is
    /// reported through `_Assert`; going on leaves the zero vector).
    SparseVecf(int n, ZeroOrOne k);
    /// Pairs from two parallel arrays, up to the first negative index, each through AddElt.
    SparseVecf(int n, const int* indexes, const float* values);
    /// Dimension n; (int index, double value) argument pairs until a negative
    /// index (no value follows it), each through AddElt.
    SparseVecf(int n, int i0, double v0, ...);
    ~SparseVecf() override = default;

    SparseVecf& operator=(const SparseVecf& v);
    SparseVecf& operator=(const Vecf& v);
    SparseVecf& operator=(const SubSVecf& v);
    /// Replaces the pairs as the variadic constructor reads them; the dimension stays.
    void SetElts(int i0, double v0, ...);

    /// New dimension; every element dropped.
    void SetSize(int n);
    SparseVecf& MakeZero();
    /// The zero vector with k at index i (nothing stored when k is within the fuzz).
    SparseVecf& MakeUnit(int i, float k = 1.0f);
    /// 0.0 gives MakeZero; any other value is reported through `_Assert` and
    /// leaves the vector unchanged.
    SparseVecf& MakeBlock(float k = 1.0f);

    /// The value stored at index i, or 0.0.
    float Get(int i) const;
    /// Stores v at index i; a value within the fuzz removes the element.
    void Set(int i, float v);
    /// Appends (i, v) behind the stored elements when |v| exceeds the fuzz.
    /// An index not above the last stored one is stored in its place instead.
    void AddElt(int i, float v);
    /// As AddElt, without the fuzz test.
    void AddNZElt(int i, float v);
    /// The union of both pair lists in this vector's dimension; where both
    /// store an index, the argument's pair is taken.
    SparseVecf Overlay(const SparseVecf& v) const;

    SparseVecf& operator+=(const SparseVecf& v);
    SparseVecf& operator-=(const SparseVecf& v);
    SparseVecf& operator*=(const SparseVecf& v);
    SparseVecf& operator/=(const SparseVecf& v);
    SparseVecf& operator*=(float k);
    SparseVecf& operator/=(float k);
    /// Vector times matrix.
    SparseVecf& operator*=(const SparseMatf& m);

    /// The length of the vector this stands for.
    int Dim() const { return dim_; }
    /// Stored elements, the end marker not counted.
    int NumElts() const { return count_ > 0 ? count_ - 1 : 0; }

private:
    friend struct vl::detail::SparseAccess;

    /// Takes over the pairs of v (the dimension stays).
    void TakeOver_(SparseVecf& v) { Swap(v); }

    int32_t dim_ = 0;
};

/// A search position in a sparse vector's pairs; moves forward only.
/// Ownership: points at a vector that must outlive it.
class SVIterf {
public:
    explicit SVIterf(const SparseVecf& v)
        : pos_(0)
        , vec_(&v)
    {
    }

    /// Moves to the first pair whose index is at least j: a short hop (at
    /// most 50 index units) walks, a long one bisects first.
    void OrdFindBinary(int j);
    /// Walks to the first pair whose index is at least j.
    void OrdFindLinear(int j);

    int Pos() const { return pos_; }
    int Index() const { return (*vec_)[pos_].index; }
    float Value() const { return (*vec_)[pos_].value; }
    /// Whether the current pair stores index j.
    bool Exists(int j) const { return Index() == j; }

private:
    int32_t pos_;
    const SparseVecf* vec_;
};

float dot(const SparseVecf& a, const Vecf& b);
float dot(const SparseVecf& a, const SparseVecf& b);
float sqrlen(const SparseVecf& v);
float len(const SparseVecf& v);
SparseVecf norm(const SparseVecf& v);
/// Same pair count and every pair equal, end marker included (dimensions not compared).
bool operator==(const SparseVecf& a, const SparseVecf& b);
bool operator!=(const SparseVecf& a, const SparseVecf& b);
SparseVecf operator+(const SparseVecf& a, const SparseVecf& b);
SparseVecf operator-(const SparseVecf& a, const SparseVecf& b);
SparseVecf operator-(const SparseVecf& a);
/// Element-wise product; only indexes stored by both operands.
SparseVecf operator*(const SparseVecf& a, const SparseVecf& b);
/// Element-wise quotient; only indexes stored by both operands.
SparseVecf operator/(const SparseVecf& a, const SparseVecf& b);
SparseVecf operator*(const SparseVecf& a, float k);
SparseVecf operator*(float k, const SparseVecf& a);
SparseVecf operator/(const SparseVecf& a, float k);
/// The view of count elements from index start.
SubSVecf sub(const SparseVecf& v, int start, int count);

std::ostream& operator<<(std::ostream& s, const SparsePairf& p);
/// Full form "[0 2.5 0 0]", or with compactPrint "[1:2.5]".
std::ostream& operator<<(std::ostream& s, const SparseVecf& v);
/// Reads the full form; a failed read leaves the vector unchanged and the stream failed.
std::istream& operator>>(std::istream& s, SparseVecf& v);
/// Array of sparse vectors, each read by the sparse vector reader.
std::istream& operator>>(std::istream& s, Array<SparseVecf>& a);
