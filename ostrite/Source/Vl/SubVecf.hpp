#pragma once
// SubVecf: a strided view of floats (a vector, a matrix row, column or
// diagonal). Element k is data[k * span].
// Ownership: never owns; lives no longer than the storage it views.
// Assignment writes the viewed storage and allocates nothing.
// Threads: confined; no locks.

class Vecf;

class SubVecf {
public:
    SubVecf(int n, int span, float* data)
        : count_(n)
        , span_(span)
        , data_(data)
    {
    }
    /// A second view of the same storage.
    SubVecf(const SubVecf& v) = default;
    /// The whole vector, span 1.
    SubVecf(const Vecf& v);

    /// Element k receives element k of the source, for k below this view's count.
    SubVecf& operator=(const SubVecf& v);
    SubVecf& operator=(const Vecf& v);

    SubVecf& operator+=(const SubVecf& v);
    SubVecf& operator-=(const SubVecf& v);
    SubVecf& operator*=(const SubVecf& v);
    SubVecf& operator/=(const SubVecf& v);
    SubVecf& operator*=(float k);
    SubVecf& operator/=(float k);

    int Elts() const { return count_; }
    int Span() const { return span_; }
    float* Data() const { return data_; }
    float& operator[](int k) const { return data_[long(k) * span_]; }

private:
    int count_;
    int span_;
    float* data_;
};
