/*
 * Turns blocks of real samples into a scaled half spectrum and back, working in place on one pair
 * of split arrays. Initialize must succeed before a transform does anything. FFT fills the arrays,
 * GetMagnitudeInPlace overwrites them with power, and InverseFFT uses up whatever they then hold.
 */
#include "TavoloProducer/catalogues/beats/FFTFrame.hpp"

#include <cmath>
#include <numbers>

namespace tavolo::beats {

uint32_t log2Ceiling(uint64_t n) noexcept
{
    uint32_t k = 0;
    // For 1000 the loop stops at 10, since 512 < 1000 <= 1024. The bound on k keeps the 64-bit
    // shift defined for huge n.
    while ((uint64_t(1) << k) < n && k < 63)
        ++k;
    return k;
}

// The result of Initialize is dropped here, so a refused size shows only as size() == 0.
FFTFrame::FFTFrame(uint32_t n) { Initialize(n); }

FFTFrame::~FFTFrame()
{
    if (setup_)
        vdsp::vDSP_destroy_fftsetup(setup_);
}

bool FFTFrame::Initialize(uint32_t n)
{
    if (setup_)
        vdsp::vDSP_destroy_fftsetup(setup_);
    setup_ = nullptr;
    size_ = halfSize_ = log2Size_ = 0;
    real_.clear();
    imaginary_.clear();
    const uint32_t log2n = log2Ceiling(n);
    // Rounding up and comparing detects other sizes: 1000 gives 2^10 = 1024, which differs, so it
    // is refused.
    if (n < 2 || (uint64_t(1) << log2n) != n || log2n > 24)
        return false;
    setup_ = vdsp::vDSP_create_fftsetup(log2n, vdsp::kFFTRadix2);
    if (!setup_)
        return false;
    size_ = n;
    halfSize_ = n / 2;
    log2Size_ = log2n;
    real_.assign(n, 0.0f);
    imaginary_.assign(n, 0.0f);
    return true;
}

void FFTFrame::FFT(const float* x)
{
    if (!setup_)
        return;
    const vdsp::DSPSplitComplex split { real_.data(), imaginary_.data() };
    vdsp::vDSP_ctoz(reinterpret_cast<const vdsp::DSPComplex*>(x), 2, &split, 1, halfSize_);
    vdsp::vDSP_fft_zrip(setup_, &split, 1, log2Size_, vdsp::kFFTDirection_Forward);
    FixSpectrum();
}

void FFTFrame::FixSpectrum()
{
    if (!setup_)
        return;
    // vDSP's forward real transform yields twice the mathematical one, hence 2n rather than n.
    const float scale = 1.0f / float(2 * size_);
    for (uint32_t k = 0; k < halfSize_; ++k) {
        real_[k] *= scale;
        imaginary_[k] *= scale;
    }
    // The packed format keeps the Nyquist value in this slot, so clearing it drops that bin from
    // the power and the inverse.
    imaginary_[0] = 0.0f;
}

void FFTFrame::GetMagnitudeInPlace()
{
    for (uint32_t k = 0; k < halfSize_; ++k) {
        const float a = std::fabs(real_[k]);
        const float b = std::fabs(imaginary_[k]);
        real_[k] = a * a + b * b;
        imaginary_[k] = 0.0f;
    }
}

void FFTFrame::InverseFFT(float* y)
{
    if (!setup_)
        return;
    const vdsp::DSPSplitComplex split { real_.data(), imaginary_.data() };
    vdsp::vDSP_fft_zrip(setup_, &split, 1, log2Size_, vdsp::kFFTDirection_Inverse);
    vdsp::vDSP_ztoc(&split, 1, reinterpret_cast<vdsp::DSPComplex*>(y), 2, halfSize_);
}

float FFTFrame::CreateWindow(float* w, uint32_t count, int type, float)
{
    constexpr double pi = std::numbers::pi;
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        // Dividing by count, not count - 1, makes the window periodic: a Hann of 4 is 0, 0.5, 1,
        // 0.5 with sum 2.
        const double x = double(i) / double(count);
        double v;
        switch (type) {
        case 0:
            v = (1.0 - std::cos(2 * pi * x)) * 0.5;
            break;
        case 1:
            v = 0.54 - 0.46 * std::cos(2 * pi * x);
            break;
        case 3:
            v = 0.42 - 0.5 * std::cos(2 * pi * x) + 0.08 * std::cos(4 * pi * x);
            break;
        case 5:
            v = std::sin(pi * x);
            break;
        default: {
            const double half = double(count / 2);
            // The edge lies 4.2 deviations from the centre; a count of 1 has half 0 and gets the
            // value 1.
            const double c = half > 0 ? (double(i) - half) * 4.2 / half : 0.0;
            v = std::exp(-0.5 * c * c);
            break;
        }
        }
        w[i] = float(v);
        sum += w[i];
    }
    return sum;
}

void FFTFrame::ApplyWindow(float* x, const float* w, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        x[i] *= w[i];
}

} // namespace tavolo::beats
