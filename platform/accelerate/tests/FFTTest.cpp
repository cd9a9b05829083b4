// vDSP's real FFT against a double-precision DFT for every size from 2^3 to
// 2^18: the packing, the factor 2, the round trip's 2n, the conversions with
// strides, and one set-up shared by four threads.

#include "vdsp/vDSP.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace vdsp;

// Compares the packed real FFT with a direct sum in double precision, then covers strides, refused
// arguments and use from several threads. Seeded noise is split into even and odd samples,
// transformed in place in two half-length arrays, and read back as bins. A set-up is created
// before any transform and destroyed after the last one that uses it; it may serve transforms
// smaller than its own size.
std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = uniform(random);
    return x;
}

// X_k = Σ x_j e^{-2πi jk/n}, in double, the angle reduced exactly.
std::complex<double> dftBin(const std::vector<float>& x, size_t k)
{
    const size_t n = x.size();
    std::complex<double> sum = 0;
    for (size_t j = 0; j < n; ++j) {
        // The exponential repeats every n steps of j · k, so taking the remainder in integers
        // changes nothing mathematically and keeps the angle within one turn, where no precision
        // is lost to large arguments.
        const double angle = -2.0 * M_PI * double((j * k) % n) / double(n);
        sum += double(x[j]) * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    return sum;
}

// The forward transform of `x` in place, as the Parts call it.
void forward(FFTSetup setup, std::vector<float>& x, std::vector<float>& re, std::vector<float>& im, vDSP_Length log2n)
{
    const size_t half = x.size() / 2;
    re.assign(half, 0);
    im.assign(half, 0);
    DSPSplitComplex split { re.data(), im.data() };
    // The samples are read as complex pairs: x[0], x[2], ... go to re and x[1], x[3], ... to im.
    // The stride 2 counts floats, so it means adjacent pairs.
    vDSP_ctoz(reinterpret_cast<const DSPComplex*>(x.data()), 2, &split, 1, half);
    // Only re and im are overwritten; x keeps its samples, which the round-trip check relies on.
    vDSP_fft_zrip(setup, &split, 1, log2n, kFFTDirection_Forward);
}

TEST(FFT, ForwardIsTwiceTheDFTPackedAndTheRoundTripIsTwoN)
{
    for (vDSP_Length log2n = 3; log2n <= 18; ++log2n) {
        SCOPED_TRACE(log2n);
        const size_t n = size_t(1) << log2n, half = n / 2;
        FFTSetup setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
        ASSERT_TRUE(setup);
        std::vector<float> x = noise(n, unsigned(log2n)), re, im;
        forward(setup, x, re, im, log2n);
        // Every bin up to 4096 samples, else 97 bins spread over the range.
        std::vector<size_t> bins;
        // The direct sum costs n steps a bin, so large sizes are sampled: n = 8192 has half = 4096
        // and a step of 42.
        const size_t step = n <= 4096 ? 1 : half / 97;
        for (size_t k = 0; k <= half; k += step)
            bins.push_back(k);
        // The sampling step can miss the last bin, which is packed differently from the others.
        // When the step is 1 it is listed twice, which cannot change a maximum.
        bins.push_back(half);
        double worst = 0, largest = 0;
        for (size_t k : bins) {
            const std::complex<double> X = dftBin(x, k);
            std::complex<double> ours;
            // For real input, bins 0 and n / 2 have no imaginary part, so the packed form keeps
            // bin n / 2 in im[0].
            if (k == 0)
                ours = { re[0], 0 };
            else if (k == half)
                ours = { im[0], 0 };
            else
                ours = { re[k], im[k] };
            worst = std::max(worst, std::abs(ours - 2.0 * X));
            largest = std::max(largest, std::abs(2.0 * X));
        }
        // The error is measured against the largest bin, since a bin near zero would make a ratio
        // of its own meaningless. The bound grows with the number of stages: 3e-5 for 8 samples,
        // 1.8e-4 for 2^18.
        EXPECT_LT(worst / largest, 1e-5 * double(log2n)) << worst / largest;
        // Inverse of the packed spectrum: 2n × the input.
        DSPSplitComplex split { re.data(), im.data() };
        vDSP_fft_zrip(setup, &split, 1, log2n, kFFTDirection_Inverse);
        std::vector<float> y(n);
        vDSP_ztoc(&split, 1, reinterpret_cast<DSPComplex*>(y.data()), 2, half);
        double roundTrip = 0;
        for (size_t i = 0; i < n; ++i)
            roundTrip = std::max(roundTrip, std::fabs(double(y[i]) - 2.0 * double(n) * double(x[i])));
        // For n = 8 the samples come back 16 times as large; dividing by 2n brings the error back
        // to the scale of the input, which lies within ±1.
        EXPECT_LT(roundTrip / (2.0 * double(n)), 1e-5 * double(log2n));
        vDSP_destroy_fftsetup(setup);
    }
}

TEST(FFT, SmallerSizesThanTheSetupsAndBadArguments)
{
    FFTSetup setup = vDSP_create_fftsetup(10, kFFTRadix2);
    ASSERT_TRUE(setup);
    std::vector<float> x = noise(64, 9), re, im;
    forward(setup, x, re, im, 6);
    EXPECT_NEAR(re[0], 2.0 * dftBin(x, 0).real(), 1e-4);
    // Bin 32 is the middle bin of 64 samples, again found in im[0], though the set-up was made for
    // 1024.
    EXPECT_NEAR(im[0], 2.0 * dftBin(x, 32).real(), 1e-4);
    // Past the set-up's size: nothing happens.
    std::vector<float> big = noise(4096, 1), bigRe(2048, 5), bigIm(2048, 5);
    // The arrays are long enough for 2^12 samples and filled with 5, so the untouched value shows
    // that the call was refused.
    DSPSplitComplex split { bigRe.data(), bigIm.data() };
    vDSP_fft_zrip(setup, &split, 1, 12, kFFTDirection_Forward);
    EXPECT_EQ(bigRe[0], 5.0f);
    vDSP_destroy_fftsetup(setup);
    EXPECT_FALSE(vDSP_create_fftsetup(10, kFFTRadix3));
    EXPECT_FALSE(vDSP_create_fftsetup(0, kFFTRadix2));
    EXPECT_FALSE(vDSP_create_fftsetup(40, kFFTRadix2));
    vDSP_destroy_fftsetup(nullptr);
}

TEST(FFT, ConversionsWithStrides)
{
    // Every other complex value of C (IC 4), into every third split slot (IZ 3).
    std::vector<DSPComplex> C(10);
    for (size_t i = 0; i < C.size(); ++i)
        C[i] = { float(i), float(100 + i) };
    std::vector<float> re(15, -1), im(15, -1);
    DSPSplitComplex Z { re.data(), im.data() };
    // Strides on the complex side count floats and on the split side slots: step k reads C[2k] and
    // writes slot 3k, ending with C[8] into slot 12.
    vDSP_ctoz(C.data(), 4, &Z, 3, 5);
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(re[3 * k], float(2 * k));
        EXPECT_EQ(im[3 * k], float(100 + 2 * k));
        // Slots between the strided ones must keep their filler.
        EXPECT_EQ(re[3 * k + 1], -1.0f);
    }
    std::vector<DSPComplex> back(10, DSPComplex { -7, -7 });
    vDSP_ztoc(&Z, 3, back.data(), 4, 5);
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(back[2 * k].real, float(2 * k));
        EXPECT_EQ(back[2 * k].imag, float(100 + 2 * k));
        EXPECT_EQ(back[2 * k + 1].real, -7.0f);
    }
    // A strided transform equals the contiguous one.
    FFTSetup setup = vDSP_create_fftsetup(8, kFFTRadix2);
    std::vector<float> x = noise(256, 4), reA, imA;
    forward(setup, x, reA, imA, 8);
    std::vector<float> reB(128 * 2), imB(128 * 2);
    DSPSplitComplex strided { reB.data(), imB.data() };
    vDSP_ctoz(reinterpret_cast<const DSPComplex*>(x.data()), 2, &strided, 2, 128);
    vDSP_fft_zrip(setup, &strided, 2, 8, kFFTDirection_Forward);
    for (size_t k = 0; k < 128; ++k) {
        // Exact equality is asked for, so the stride may change where values lie but not the
        // arithmetic done on them.
        ASSERT_EQ(reB[2 * k], reA[k]);
        ASSERT_EQ(imB[2 * k], imA[k]);
    }
    vDSP_destroy_fftsetup(setup);
}

TEST(FFT, FourThreadsShareOneSetup)
{
    FFTSetup setup = vDSP_create_fftsetup(12, kFFTRadix2);
    ASSERT_TRUE(setup);
    const std::vector<float> x = noise(4096, 77);
    std::vector<float> copy = x, reference, referenceIm;
    forward(setup, copy, reference, referenceIm, 12);
    std::vector<std::thread> threads;
    std::vector<int> same(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The thread number is captured by value because the loop changes it; everything else
            // is shared by reference and outlives the joins below.
            for (int round = 0; round < 50; ++round) {
                std::vector<float> mine = x, re, im;
                // Sizes below the set-up's are made on first use, by any thread.
                const vDSP_Length small = vDSP_Length(3 + (round + t) % 9);
                std::vector<float> part(x.begin(), x.begin() + (ptrdiff_t(1) << small)), pre, pim;
                // This result is thrown away; the call is there to make the smaller size while
                // other threads are transforming.
                forward(setup, part, pre, pim, small);
                forward(setup, mine, re, im, 12);
                // Each thread counts in its own element of same, so no lock is needed. The
                // comparison is exact: sharing must not alter a single bit.
                if (re == reference && im == referenceIm)
                    ++same[size_t(t)];
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(same[size_t(t)], 50) << t;
    vDSP_destroy_fftsetup(setup);
}

TEST(FFT, SetupsMadeAndDestroyedOnSeveralThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                // Each thread goes round the sizes 2^4 to 2^11 from its own starting point, so
                // creation and destruction of different sizes overlap.
                FFTSetup setup = vDSP_create_fftsetup(vDSP_Length(4 + (i + t) % 8), kFFTRadix2);
                EXPECT_TRUE(setup);
                vDSP_destroy_fftsetup(setup);
            }
        });
    for (auto& thread : threads)
        thread.join();
}

} // namespace
