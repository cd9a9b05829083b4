// The real FFT of vDSP over FFTW's single-precision r2c and c2r plans, and
// the split-complex conversions.

#include "vdsp/vDSP.hpp"

#include <fftw3.h>

#include <array>
#include <atomic>
#include <mutex>

namespace vdsp {
namespace {

// Transforms have at most 2^24 samples. The plan table has one slot per exponent from 0 to this
// limit, so an exponent must be checked before it is used as an index.
constexpr vDSP_Length kMaxLog2 = 24;

// FFTW's planner is not thread-safe: every plan is made and destroyed under it.
std::mutex& plannerLock()
{
    // A function-local static is initialised once even when several threads arrive together.
    static std::mutex lock;
    return lock;
}

// Per-thread scratch (FFTW-aligned, as the plans' own arrays were), grown
// to the largest transform the thread has run.
struct Scratch {
    float* real = nullptr;
    fftwf_complex* spectrum = nullptr;
    size_t size = 0;
    ~Scratch()
    {
        fftwf_free(real);
        fftwf_free(spectrum);
    }
    // Makes room for n real samples and their n / 2 + 1 spectrum bins. Growing discards the old
    // contents, so call it before filling the arrays.
    bool reserve(size_t n)
    {
        if (n <= size)
            return true;
        fftwf_free(real);
        fftwf_free(spectrum);
        real = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
        spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
        // If either allocation fails, the size becomes 0 and the next call tries again; whichever
        // pointer succeeded is freed then or when the thread ends.
        size = real && spectrum ? n : 0;
        return size != 0;
    }
};

Scratch& threadScratch()
{
    // Each thread has its own arrays, so transforms can run at once without a lock even on a
    // shared setup.
    thread_local Scratch scratch;
    return scratch;
}

// Split-complex input carries the even samples in re and the odd ones in im; this restores their
// order. The output must not overlap either input.
void interleave(const float* __restrict re, const float* __restrict im, float* __restrict out, size_t half)
{
    for (size_t k = 0; k < half; ++k) {
        out[2 * k] = re[k];
        out[2 * k + 1] = im[k];
    }
}

void deinterleave(const float* __restrict in, float* __restrict re, float* __restrict im, size_t half)
{
    for (size_t k = 0; k < half; ++k) {
        re[k] = in[2 * k];
        im[k] = in[2 * k + 1];
    }
}

// The forward packing: 2 × each value (the Nyquist term is set apart).
void deinterleaveTwice(const float* __restrict in, float* __restrict re, float* __restrict im, size_t half)
{
    for (size_t k = 0; k < half; ++k) {
        re[k] = 2.0f * in[2 * k];
        im[k] = 2.0f * in[2 * k + 1];
    }
}

} // namespace

struct OpaqueFFTSetup {
    vDSP_Length maxLog2 = 0;
    struct Plans {
        // Set once planning has been tried, even if it failed, so a failed size is not planned
        // again and keeps returning null.
        std::atomic<bool> made { false };
        fftwf_plan forward = nullptr;
        fftwf_plan inverse = nullptr;
    };
    std::array<Plans, kMaxLog2 + 1> plans;

    // The plans of size 2^log2, made on first use.
    Plans* plansFor(vDSP_Length log2)
    {
        Plans& p = plans[log2];
        // The acquire load pairs with the release store below: a thread that sees true also sees
        // the finished plan pointers and can skip the lock.
        if (p.made.load(std::memory_order_acquire))
            return p.forward && p.inverse ? &p : nullptr;
        std::lock_guard guard(plannerLock());
        // Checked again because another thread may have made the plans while this one waited.
        // Relaxed order is enough, as the mutex already orders the two.
        if (!p.made.load(std::memory_order_relaxed)) {
            const int n = 1 << log2;
            float* real = static_cast<float*>(fftwf_malloc(sizeof(float) * size_t(n)));
            auto* spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * size_t(n / 2 + 1)));
            if (real && spectrum) {
                p.forward = fftwf_plan_dft_r2c_1d(n, real, spectrum, FFTW_ESTIMATE);
                p.inverse = fftwf_plan_dft_c2r_1d(n, spectrum, real, FFTW_ESTIMATE);
            }
            // These arrays serve only for planning. Execution passes the thread's scratch instead,
            // which FFTW permits for arrays of the same alignment.
            fftwf_free(real);
            fftwf_free(spectrum);
            p.made.store(true, std::memory_order_release);
        }
        return p.forward && p.inverse ? &p : nullptr;
    }
};

FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix)
{
    if (radix != kFFTRadix2 || log2n < 1 || log2n > kMaxLog2)
        return nullptr;
    auto* setup = new OpaqueFFTSetup();
    setup->maxLog2 = log2n;
    // The largest size is planned now so that failure shows up at creation; smaller ones wait for
    // their first transform. plansFor has released the planner lock by the time it returns, so the
    // destroy call can take it.
    if (!setup->plansFor(log2n)) {
        vDSP_destroy_fftsetup(setup);
        return nullptr;
    }
    return setup;
}

// Accepts null. No thread may still be using the setup, since its plans are destroyed here.
void vDSP_destroy_fftsetup(FFTSetup setup)
{
    if (!setup)
        return;
    {
        std::lock_guard guard(plannerLock());
        for (auto& p : setup->plans) {
            if (p.forward)
                fftwf_destroy_plan(p.forward);
            if (p.inverse)
                fftwf_destroy_plan(p.inverse);
        }
    }
    delete setup;
}

void vDSP_ctoz(const DSPComplex* C, vDSP_Stride IC, const DSPSplitComplex* Z, vDSP_Stride IZ, vDSP_Length N)
{
    // IC counts floats, not complex values, so it is halved: IC = 2 steps through adjacent pairs.
    // IZ counts elements of the split arrays.
    const vDSP_Stride step = IC / 2;
    for (vDSP_Length k = 0; k < N; ++k) {
        Z->realp[vDSP_Stride(k) * IZ] = C[vDSP_Stride(k) * step].real;
        Z->imagp[vDSP_Stride(k) * IZ] = C[vDSP_Stride(k) * step].imag;
    }
}

void vDSP_ztoc(const DSPSplitComplex* Z, vDSP_Stride IZ, DSPComplex* C, vDSP_Stride IC, vDSP_Length N)
{
    const vDSP_Stride step = IC / 2;
    for (vDSP_Length k = 0; k < N; ++k) {
        C[vDSP_Stride(k) * step].real = Z->realp[vDSP_Stride(k) * IZ];
        C[vDSP_Stride(k) * step].imag = Z->imagp[vDSP_Stride(k) * IZ];
    }
}

// Transforms in place through the thread's scratch. Neither direction is normalised and the
// forward one doubles, so a round trip multiplies by 2n: four samples of 1 give realp[0] = 8, and
// the inverse returns four 8s.
void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length log2N, FFTDirection direction)
{
    if (!setup || !C || log2N < 1 || log2N > setup->maxLog2)
        return;
    OpaqueFFTSetup::Plans* plans = setup->plansFor(log2N);
    Scratch& scratch = threadScratch();
    const size_t n = size_t(1) << log2N;
    const size_t half = n / 2;
    if (!plans || !scratch.reserve(n))
        return;
    float* realp = C->realp;
    float* imagp = C->imagp;
    float* x = scratch.real;
    fftwf_complex* X = scratch.spectrum;
    // The contiguous case (every caller's) in loops the compiler vectorises.
    float* spectrum = &X[0][0];
    if (direction == kFFTDirection_Forward) {
        if (IC == 1)
            interleave(realp, imagp, x, half);
        else
            for (size_t k = 0; k < half; ++k) {
                x[2 * k] = realp[vDSP_Stride(k) * IC];
                x[2 * k + 1] = imagp[vDSP_Stride(k) * IC];
            }
        fftwf_execute_dft_r2c(plans->forward, x, X);
        const float nyquist = X[half][0];
        if (IC == 1) {
            deinterleaveTwice(spectrum, realp, imagp, half);
        } else {
            for (size_t k = 1; k < half; ++k) {
                realp[vDSP_Stride(k) * IC] = 2.0f * X[k][0];
                imagp[vDSP_Stride(k) * IC] = 2.0f * X[k][1];
            }
            realp[0] = 2.0f * X[0][0];
        }
        // The first and last bins of a real signal's spectrum have no imaginary part, so the
        // Nyquist value takes the free slot imagp[0]. This must follow the unpacking, which writes
        // bin 0's zero imaginary part there when IC is 1.
        imagp[0] = 2.0f * nyquist;
    } else {
        if (IC == 1)
            interleave(realp, imagp, spectrum, half);
        else
            for (size_t k = 1; k < half; ++k) {
                X[k][0] = realp[vDSP_Stride(k) * IC];
                X[k][1] = imagp[vDSP_Stride(k) * IC];
            }
        X[0][0] = realp[0];
        // The contiguous interleave has just put the packed Nyquist value here. It belongs in bin
        // half, so it is cleared from bin 0 and stored there below.
        X[0][1] = 0.0f;
        X[half][0] = imagp[0];
        X[half][1] = 0.0f;
        fftwf_execute_dft_c2r(plans->inverse, X, x);
        if (IC == 1)
            deinterleave(x, realp, imagp, half);
        else
            for (size_t k = 0; k < half; ++k) {
                realp[vDSP_Stride(k) * IC] = x[2 * k];
                imagp[vDSP_Stride(k) * IC] = x[2 * k + 1];
            }
    }
}

} // namespace vdsp
