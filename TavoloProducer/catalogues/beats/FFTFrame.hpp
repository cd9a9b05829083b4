#pragma once
// FFTFrame: one real FFT of a fixed power-of-two size over vdsp, with the
// power spectrum, the inverse transform and window tables. The stored
// spectrum is the discrete Fourier transform divided by n (FixSpectrum).
// Ownership: owns its set-up and spectrum arrays.
// Threads: confined: one thread at a time.

#include "vdsp/vDSP.hpp"

#include <cstdint>
#include <vector>

namespace tavolo::beats {

class FFTFrame final {
public:
    FFTFrame() = default;
    explicit FFTFrame(uint32_t n);
    ~FFTFrame();
    FFTFrame(const FFTFrame&) = delete;
    FFTFrame& operator=(const FFTFrame&) = delete;

    /// Sizes the frame for n samples (a power of two, 2 … 2^24); false and an
    /// empty frame otherwise.
    bool Initialize(uint32_t n);

    /// Forward transform of the n samples of x, then FixSpectrum.
    virtual void FFT(const float* x);
    /// real[k] = |X_k|², imaginary 0, for k < n / 2.
    virtual void GetMagnitudeInPlace();
    /// Divides the first n / 2 values by 2n and clears imaginary[0].
    virtual void FixSpectrum();
    /// Inverse transform of the stored spectrum into the n samples of y (no rescaling).
    void InverseFFT(float* y);

    /// Fills `count` window values of `type` (0 Hann, 1 Hamming, 3 Blackman,
    /// 5 sine, any other a Gaussian) and returns their sum.
    static float CreateWindow(float* w, uint32_t count, int type, float unused);
    /// x[i] ×= w[i] for i < count.
    static void ApplyWindow(float* x, const float* w, uint32_t count);

    uint32_t size() const noexcept { return size_; }
    const float* real() const noexcept { return real_.data(); }
    const float* imaginary() const noexcept { return imaginary_.data(); }

private:
    uint32_t halfSize_ = 0;
    uint32_t size_ = 0;
    uint32_t log2Size_ = 0;
    vdsp::FFTSetup setup_ = nullptr;
    std::vector<float> real_;
    std::vector<float> imaginary_;
};

/// The smallest k with 2^k ≥ n (0 for n ≤ 1).
uint32_t log2Ceiling(uint64_t n) noexcept;

} // namespace tavolo::beats
