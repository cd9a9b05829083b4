// The spectral front end: FFT against a naive DFT at every size used, ring
// sizes and frame counting, the mel scale and filters, windows, silence and
// non-finite samples.

#include "BeatsTestSupport.hpp"

#include "TavoloProducer/catalogues/beats/FFTFrame.hpp"
#include "TavoloProducer/catalogues/beats/ZBMelFrequencySpectralProcessor.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using namespace tavolo::beats;
using beats_test::ListOver;

TEST(FFTFrame, MatchesNaiveDftDividedByNAtEverySizeUsed)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1, 1);
    // 1024 for the front end; 1024 … 2^18 for the autocorrelation of a chunk.
    for (uint32_t log2n = 10; log2n <= 18; ++log2n) {
        const uint32_t n = 1u << log2n;
        std::vector<float> x(n);
        for (float& v : x)
            v = uniform(random);
        FFTFrame frame(n);
        ASSERT_EQ(frame.size(), n);
        frame.FFT(x.data());
        // Every bin for 1024, 24 bins spread over the spectrum above.
        const uint32_t step = n == 1024 ? 1 : n / 2 / 24;
        for (uint32_t k = 0; k < n / 2; k += step) {
            const std::complex<double> expected = beats_test::dft(x, k) / double(n);
            EXPECT_NEAR(frame.real()[k], expected.real(), 2e-6 * log2n) << n << " bin " << k;
            EXPECT_NEAR(frame.imaginary()[k], k == 0 ? 0.0 : expected.imag(), 2e-6 * log2n) << n << " bin " << k;
        }
    }
}

TEST(FFTFrame, PowerSpectrumAndInverseGiveTheCircularAutocorrelation)
{
    const uint32_t n = 1024;
    std::vector<float> x(n, 0.0f);
    for (uint32_t i = 0; i < n; i += 100)
        x[i] = 1.0f;
    FFTFrame frame(n);
    frame.FFT(x.data());
    frame.GetMagnitudeInPlace();
    std::vector<float> acf(n);
    frame.InverseFFT(acf.data());
    // Peaks at multiples of the period, above the lags between.
    EXPECT_GT(acf[100], 10 * std::fabs(acf[50]));
    EXPECT_GT(acf[0], acf[100]);
}

TEST(FFTFrame, WindowsFollowTheirFormulasAndOtherTypesAreGaussian)
{
    const uint32_t count = 64;
    std::vector<float> w(count);
    const struct {
        int type;
        double (*formula)(double x);
    } cases[] = {
        { 0, [](double x) { return (1 - std::cos(2 * std::numbers::pi * x)) * 0.5; } },
        { 1, [](double x) { return 0.54 - 0.46 * std::cos(2 * std::numbers::pi * x); } },
        { 3, [](double x) { return 0.42 - 0.5 * std::cos(2 * std::numbers::pi * x) + 0.08 * std::cos(4 * std::numbers::pi * x); } },
        { 5, [](double x) { return std::sin(std::numbers::pi * x); } },
    };
    for (const auto& c : cases) {
        const float sum = FFTFrame::CreateWindow(w.data(), count, c.type, 123.0f);
        double expectedSum = 0;
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_NEAR(w[i], c.formula(double(i) / count), 1e-6) << "type " << c.type << " i " << i;
            expectedSum += w[i];
        }
        EXPECT_NEAR(sum, expectedSum, 1e-4);
    }
    for (int type : { 2, 4, 6, 99 }) {
        FFTFrame::CreateWindow(w.data(), count, type, 0);
        EXPECT_EQ(w[count / 2], 1.0f) << type;
        const double c = (0.0 - 32) * 4.2 / 32;
        EXPECT_NEAR(w[0], std::exp(-0.5 * c * c), 1e-7) << type;
    }
}

TEST(SpectralProcessor, RingSizesAndOneFrameAfterEveryHop)
{
    EXPECT_EQ(ZBSpectralProcessor(1024, 128, 2, 1024000, false).ringSize(), 1048576u);
    EXPECT_EQ(ZBSpectralProcessor(1024, 128, 1, 1024, false).ringSize(), 4096u);

    ZBSpectralProcessor processor(1024, 128, 1, 4096, false);
    int frames = 0;
    processor.SetSpectralFunction([](SpectralAndAudioBufferList*, void* count) { ++*static_cast<int*>(count); }, &frames);
    std::vector<std::vector<float>> audio { std::vector<float>(2048, 0.25f) };
    ListOver list(audio);
    EXPECT_EQ(processor.ProcessForwards(1023, list.list()), 0);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(processor.ProcessForwards(1, list.list()), 1);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(processor.ProcessForwards(127, list.list()), 0);
    EXPECT_EQ(processor.ProcessForwards(1, list.list()), 1);
    EXPECT_EQ(frames, 2);
    processor.ProcessForwards(128 * 9, list.list());
    EXPECT_EQ(frames, 11);
}

TEST(SpectralProcessor, ResynthesisReturnsTheInputOneFrameLate)
{
    // Sine analysis and synthesis windows at hop n / 4 sum to a constant.
    const uint32_t n = 256, hop = 64;
    ZBSpectralProcessor processor(n, hop, 1, 512, false);
    std::vector<float> in(8192), out;
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(std::sin(0.01 * double(i)));
    std::vector<std::vector<float>> input { {} }, output { std::vector<float>(512) };
    for (size_t at = 0; at < in.size(); at += 512) {
        input[0].assign(in.begin() + long(at), in.begin() + long(at + 512));
        ListOver inList(input), outList(output);
        processor.Process(512, inList.list(), outList.list());
        out.insert(out.end(), output[0].begin(), output[0].end());
    }
    // Output lags by one frame; the gain is the windows' overlap sum.
    double ratio = 0;
    int counted = 0;
    for (size_t i = 2048; i < 6000; ++i)
        if (std::fabs(in[i - n]) > 0.5) {
            ratio += out[i] / in[i - n];
            ++counted;
        }
    ratio /= counted;
    for (size_t i = 2048; i < 6000; ++i)
        EXPECT_NEAR(out[i], ratio * in[i - n], 0.02) << i;
}

TEST(MelScale, KnownValues)
{
    EXPECT_EQ(Hz2Mel2(1000.0f), 15.000001f);
    EXPECT_EQ(Hz2Mel2(500.0f), 7.5f);
    EXPECT_NEAR(Mel2Hz2(15.000001f), 1000.0f, 1e-3);
    EXPECT_NEAR(Mel2Hz2(Hz2Mel2(22050.0f)), 22050.0f, 0.05);
}

TEST(MelProcessor, TopBandEndsAtHalfTheSampleRateAndWeightsHaveEqualArea)
{
    ZBMelFrequencySpectralProcessor mel(1024, 128, 1, 1024, false, 40, 44100);
    ASSERT_EQ(mel.bandsInUse(), 40u);
    const float lower = Mel2Hz2(39.0f / 41.0f * Hz2Mel2(22050.0f));
    const float binWidth = 44100.0f / 1024.0f;
    for (uint32_t j = 0; j < mel.bins(); ++j) {
        const float f = float(j) * binWidth;
        if (f <= lower)
            EXPECT_EQ(mel.weight(39, j), 0.0f) << j;
    }
    EXPECT_GT(mel.weight(39, mel.bins() - 2), 0.0f);
    // Triangles of area 1: the weights of a band sum to about 1 / bin width.
    for (uint32_t b = 10; b < 40; ++b) {
        double sum = 0;
        for (uint32_t j = 0; j < mel.bins(); ++j)
            sum += mel.weight(b, j);
        EXPECT_NEAR(sum * binWidth, 1.0, 0.12) << b;
    }
}

// Runs one frame of `samples` through a one-channel mel processor.
void analyseFrame(ZBMelFrequencySpectralProcessor& mel, std::vector<float> samples)
{
    std::vector<std::vector<float>> audio { std::move(samples) };
    ListOver list(audio);
    ASSERT_EQ(mel.ProcessForwards(1024, list.list()), 1);
}

TEST(MelProcessor, SilenceAndNonFiniteSamplesGiveLogEarMinusTenExactly)
{
    for (float sample : { 0.0f, NAN, INFINITY, -INFINITY }) {
        ZBMelFrequencySpectralProcessor mel(1024, 128, 1, 1024, false, 40, 44100);
        analyseFrame(mel, std::vector<float>(1024, sample));
        const float* logEar = mel.GetLogEarList()->channel(0);
        for (uint32_t b = 0; b < 40; ++b)
            EXPECT_EQ(logEar[b], -10.0f) << sample << " band " << b;
    }
}

TEST(MelProcessor, SineMagnitudesMatchTheDftOfTheHannWindowedFrame)
{
    ZBMelFrequencySpectralProcessor mel(1024, 128, 1, 1024, false, 40, 44100);
    std::vector<float> sine(1024);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = float(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 44100.0));
    analyseFrame(mel, sine);
    std::vector<float> windowed(1024);
    for (size_t i = 0; i < 1024; ++i)
        windowed[i] = sine[i] * mel.window()[i];
    const float* magnitudes = mel.GetMagnitudeList()->channel(0);
    float largest = 0;
    uint32_t peak = 0;
    for (uint32_t k = 0; k < 512; ++k) {
        // vDSP's factor 2, then FixSpectrum's 1/2: the DFT itself.
        const double expected = k == 0 ? std::fabs(beats_test::dft(windowed, 0).real()) : std::abs(beats_test::dft(windowed, k));
        EXPECT_NEAR(magnitudes[k], expected, 1e-4 * std::max(1.0, expected)) << k;
        if (magnitudes[k] > largest) {
            largest = magnitudes[k];
            peak = k;
        }
    }
    EXPECT_EQ(peak, 23u); // 1000 Hz / (44100 / 1024)
}

// One, two (summed side by side) and three channels: every channel's bands
// as the full matrix product gives them, bit for bit.
TEST(MelProcessor, SparseFilterEqualsTheFullMatrixProductBitForBit)
{
    for (uint32_t channels : { 1u, 2u, 3u }) {
        ZBMelFrequencySpectralProcessor mel(1024, 128, channels, 1024, false, 40, 44100);
        std::mt19937 random(3 + channels);
        std::uniform_real_distribution<float> uniform(-1, 1);
        std::vector<std::vector<float>> audio(channels, std::vector<float>(1024));
        for (auto& channel : audio)
            for (float& v : channel)
                v = uniform(random);
        ListOver list(audio);
        ASSERT_EQ(mel.ProcessForwards(1024, list.list()), 1);
        for (uint32_t c = 0; c < channels; ++c) {
            std::vector<float> ear(40);
            vdsp::cblas_sgemv(vdsp::CblasColMajor, vdsp::CblasNoTrans, 40, 512, 1.0f, mel.weights(), 40,
                mel.GetMagnitudeList()->channel(c), 1, 0.0f, ear.data(), 1);
            const float* logEar = mel.GetLogEarList()->channel(c);
            for (uint32_t b = 0; b < 40; ++b) {
                const float expected = std::log10(std::max(ear[b], 1e-10f));
                EXPECT_EQ(std::memcmp(&logEar[b], &expected, 4), 0) << channels << " channels, channel " << c << " band " << b;
            }
        }
    }
}

} // namespace
