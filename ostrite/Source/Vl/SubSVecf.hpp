#pragma once
// SubSVecf: a view of some elements of sparse storage. With row step 0 the
// view lies in one sparse vector: element k is index start + k * span of
// data. With row step r != 0 (a column or diagonal of a sparse matrix)
// element k is index start + k * span of the vector data[k * r].
// Ownership: never owns; lives no longer than the vectors it views.
// Threads: confined; no locks.

class SparseVecf;

class SubSVecf {
public:
    /// count elements from index start of data; a linear span s other than 1
    /// is split with the dimension d of data into row step s / d and span s mod d.
    SubSVecf(int start, int count, SparseVecf* data, int linearSpan);
    /// All five fields as given.
    SubSVecf(int count, int start, int span, int rowStep, SparseVecf* data)
        : count_(count)
        , start_(start)
        , span_(span)
        , rowStep_(rowStep)
        , data_(data)
    {
    }
    SubSVecf(const SubSVecf& v) = default;

    /// The viewed elements become those of s (element k of the view from
    /// element k of s, for k below the view's count).
    SubSVecf& operator=(const SparseVecf& s);
    SubSVecf& operator=(const SubSVecf& v);
    /// t becomes a vector of the view's count holding the viewed elements.
    void Store(SparseVecf& t) const;

    int Elts() const { return count_; }
    int Start() const { return start_; }
    int Span() const { return span_; }
    int RowStep() const { return rowStep_; }
    SparseVecf* Data() const { return data_; }

private:
    int count_;
    int start_;
    int span_;
    int rowStep_;
    SparseVecf* data_;
};
