#pragma once
// vDSP and BLAS calls with the platform's names, types, constants and
// argument order: the real FFT over split-complex data (vDSP_fft_zrip) with
// its set-ups, the conversions between interleaved and split complex
// (vDSP_ctoz, vDSP_ztoc), and the single-precision matrix-vector product
// (cblas_sgemv, column-major without transpose only).
// The FFT's packing and scaling are the platform's: the forward transform of
// n real samples (read as n/2 pairs) gives 2 × the discrete Fourier
// transform, realp[0] = 2 X_0 and imagp[0] = 2 X_{n/2}, realp[k] + i
// imagp[k] = 2 X_k for 0 < k < n/2; the inverse takes that packing back, so
// forward then inverse multiplies the input by 2n. It runs on FFTW's
// single-precision plans (estimated, never timed, no wisdom).
// cblas_sgemv sums in index order in double precision and rounds once, so
// results are the same on every run and thread.
// Ownership: a set-up belongs to its creator (vDSP_destroy_fftsetup); the
// caller's arrays are only read or written.
// Threads: one set-up may serve several threads at once (each uses scratch
// of its own); making and destroying set-ups takes one process-wide lock.

#include <cstddef>

namespace vdsp {

using vDSP_Length = unsigned long;
using vDSP_Stride = long;

struct DSPComplex {
    float real;
    float imag;
};
struct DSPSplitComplex {
    float* realp;
    float* imagp;
};

struct OpaqueFFTSetup;
using FFTSetup = OpaqueFFTSetup*;

using FFTDirection = int;
inline constexpr FFTDirection kFFTDirection_Forward = +1;
inline constexpr FFTDirection kFFTDirection_Inverse = -1;
using FFTRadix = int;
inline constexpr FFTRadix kFFTRadix2 = 0;
inline constexpr FFTRadix kFFTRadix3 = 1;
inline constexpr FFTRadix kFFTRadix5 = 2;

/// A set-up for real transforms of 2^1 … 2^log2n samples; null for another
/// radix than 2 or log2n outside 1 … 24.
FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix);
void vDSP_destroy_fftsetup(FFTSetup setup);

/// Interleaved to split: Z.realp[k × IZ] = C[k × IC / 2].real, imagp the
/// imaginary parts, for k < N (IC counts floats and is even).
void vDSP_ctoz(const DSPComplex* C, vDSP_Stride IC, const DSPSplitComplex* Z, vDSP_Stride IZ, vDSP_Length N);
/// Split to interleaved, the reverse.
void vDSP_ztoc(const DSPSplitComplex* Z, vDSP_Stride IZ, DSPComplex* C, vDSP_Stride IC, vDSP_Length N);

/// In-place real FFT of 2^log2N samples held as 2^(log2N-1) split pairs
/// (elements IC apart); a log2N above the set-up's, or 0, does nothing.
void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length log2N, FFTDirection direction);

enum CBLAS_ORDER { CblasRowMajor = 101, CblasColMajor = 102 };
enum CBLAS_TRANSPOSE { CblasNoTrans = 111, CblasTrans = 112, CblasConjTrans = 113 };

/// Y = alpha × A X + beta × Y for the M × N column-major matrix A (leading
/// dimension lda ≥ M), without transpose; beta 0 does not read Y. Other
/// orders and transposes, and bad sizes, are refused with a log line and
/// leave Y as it is.
void cblas_sgemv(CBLAS_ORDER order, CBLAS_TRANSPOSE transA, int M, int N, float alpha, const float* A, int lda,
    const float* X, int incX, float beta, float* Y, int incY);

} // namespace vdsp
