// Inverse of a sparse matrix by Gauss-Jordan elimination on the row lists.

#include "ostrite/Source/Vl/SparseMatf.hpp"

#include <cmath>

SparseMatf inv(const SparseMatf& m, float* determinant, float tolerance)
{
    int n = m.Rows();
    SparseMatf a(m);
    SparseMatf b(n, n, kVlOne);
    float det = 1.0f;

    for (int i = 0; i < n; i++) {
        // Candidates are the rows whose first stored element is in column i;
        // the largest magnitude wins, the lowest row among equals.
        double best = -1.0;
        int pivot = -1;
        for (int j = i; j < n; j++) {
            if (a[j][0].index != i)
                continue;
            double magnitude = std::fabs(double(a[j][0].value));
            if (magnitude > best) {
                best = magnitude;
                pivot = j;
            }
        }
        if (pivot < 0 || !(best > double(tolerance))) {
            // Singular within the fuzz or the tolerance: no inverse, determinant 0.
            if (determinant)
                *determinant = 0.0f;
            return b.MakeZero();
        }
        if (pivot != i) {
            a[i].Swap(a[pivot]);
            b[i].Swap(b[pivot]);
            det = -det;
        }
        float p = a[i][0].value;
        det *= p;
        a[i] /= p;
        b[i] /= p;
        // The pivot becomes exactly 1, so that each elimination below cancels
        // its column exactly and the column leaves the lists.
        a[i][0].value = 1.0f;
        for (int j = i + 1; j < n; j++) {
            if (a[j][0].index != i)
                continue;
            float f = a[j][0].value;
            a[j] -= a[i] * f;
            b[j] -= b[i] * f;
        }
    }

    for (int c = 1; c < n; c++) {
        for (int j = 0; j < c; j++) {
            if (a[j].NumItems() < 2 || a[j][1].index != c)
                continue;
            float f = a[j][1].value;
            a[j] -= a[c] * f;
            b[j] -= b[c] * f;
        }
    }

    if (determinant)
        *determinant = det;
    return b;
}
