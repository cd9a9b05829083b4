// cblas_sgemv as our own loop: column-major, no transpose, summed in index
// order in double precision.

#include "vdsp/vDSP.hpp"

#include "fnd/Log.hpp"

namespace vdsp {

// Computes Y = alpha · A · X + beta · Y one row at a time; an unsupported layout or bad arguments
// are logged and leave Y as it was.
void cblas_sgemv(CBLAS_ORDER order, CBLAS_TRANSPOSE transA, int M, int N, float alpha, const float* A, int lda,
    const float* X, int incX, float beta, float* Y, int incY)
{
    if (order != CblasColMajor || transA != CblasNoTrans) {
        fnd::log("cblas_sgemv: only column-major without transpose is supported (order %d, transpose %d)", int(order),
            int(transA));
        return;
    }
    if (M < 0 || N < 0 || lda < (M > 1 ? M : 1) || incX == 0 || incY == 0 || (M > 0 && (!Y || (N > 0 && (!A || !X))))) {
        fnd::log("cblas_sgemv: bad sizes or arrays (M %d, N %d, lda %d, incX %d, incY %d)", M, N, lda, incX, incY);
        return;
    }
    // BLAS walks negative increments from the far end.
    const long xStart = incX > 0 ? 0 : long(N - 1) * -long(incX);
    // With M = 3 and incY = -2 this is 4, so rows 0, 1, 2 use Y[4], Y[2], Y[0].
    const long yStart = incY > 0 ? 0 : long(M - 1) * -long(incY);
    for (int i = 0; i < M; ++i) {
        double sum = 0.0;
        for (int j = 0; j < N; ++j)
            sum += double(A[long(i) + long(j) * lda]) * double(X[xStart + long(j) * incX]);
        float& y = Y[yStart + long(i) * incY];
        const double scaled = double(alpha) * sum;
        // With beta zero the old Y is not read, so NaN or unset contents cannot reach the result.
        y = beta == 0.0f ? float(scaled) : float(scaled + double(beta) * double(y));
    }
}

} // namespace vdsp
