/*
 * Turns incoming audio into per-band log energies, one value per mel band and channel, overwritten
 * as each frame is analysed. The constructor prepares a window, the output buffers and a matrix of
 * triangular filters, which is then condensed into one short run of weights per band.
 * ProcessForwards queues samples in the base class's ring and, while a whole frame is pending,
 * transforms it, rescales the spectrum, sums magnitudes through those runs and calls the spectral
 * function. The condensed runs are what the sums read, so they must be rebuilt whenever the matrix
 * changes.
 */
#include "TavoloProducer/catalogues/beats/ZBMelFrequencySpectralProcessor.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavolo::beats {

// The scale is linear below 1000 Hz and logarithmic from there on. The two parts meet at about 15:
// at 1000 Hz the logarithm is 0, and 2000 Hz gives 15 + 0.6931 / 0.06875, about 25.08.
float Hz2Mel2(float f)
{
    // Times 0.015f (1 / 66.666664 to single precision), which gives 7.5 at
    // 500 Hz where the quotient would round above it.
    if (f < 1000.0f)
        return f * 0.015f;
    return 15.000001f + std::log(f / 1000.0f) / std::log(1.0711703f);
}

// Inverts Hz2Mel2 with the same breakpoint and ratio, so the two functions must be changed
// together. For example, 7.5 goes back to about 500 Hz, and each step of 1 above the breakpoint
// multiplies the frequency by 1.0711703.
float Mel2Hz2(float m)
{
    if (m < 15.000001f)
        return m * 66.666664f;
    return 1000.0f * std::exp(std::log(1.0711703f) * (m - 15.000001f));
}

ZBMelFrequencySpectralProcessor::ZBMelFrequencySpectralProcessor(UInt32 frameSize, UInt32 hopSize, UInt32 channels,
    UInt32 maxFramesPerSlice, bool halfFrame, UInt32 bands, double sampleRate)
    : ZBSpectralProcessor(frameSize, hopSize, channels, maxFramesPerSlice, halfFrame)
    , bands_(bands)
    , sampleRate_(sampleRate)
    , bins_(frameSize / 2)
{
    // Checked before anything is sized by the band count, since the weight matrix grows as bands
    // times bins.
    if (bands > 4096)
        throw std::bad_alloc();
    // Replaces the sine window that the base constructor has just filled in.
    HanningWindow();
    NullPointers();
    // Must come before the filters are made, because they are written into weights_ by index and
    // rely on its size.
    AllocateBuffers();
    MakeFilterWeights2();
}

ZBMelFrequencySpectralProcessor::~ZBMelFrequencySpectralProcessor() { CleanUp(); }

void ZBMelFrequencySpectralProcessor::NullPointers()
{
    earBuffer_.reset();
    logEarBuffer_.reset();
    tempBuffer_.reset();
}

// Releases the buffers and empties the matrix. AllocateBuffers and then one of the
// MakeFilterWeights methods must run again before further processing.
void ZBMelFrequencySpectralProcessor::CleanUp()
{
    NullPointers();
    weights_.clear();
    minimumMagnitude_.clear();
    maximumMagnitude_.clear();
}

void ZBMelFrequencySpectralProcessor::AllocateBuffers()
{
    // Zero channels, samples or bins are raised to one, so that no buffer is requested with an
    // empty dimension.
    const UInt32 channels = std::max<UInt32>(channels_, 1);
    earBuffer_ = au::BufferList::create(channels, bands_ + 27);
    logEarBuffer_ = au::BufferList::create(channels, bands_ + 27);
    tempBuffer_ = au::BufferList::create(channels, std::max<UInt32>(frameSize_, 1));
    if (!earBuffer_ || !logEarBuffer_ || !tempBuffer_)
        throw std::bad_alloc();
    minimumMagnitude_.assign(channels, 0.0f);
    maximumMagnitude_.assign(channels, 0.0f);
    // Stored bin by bin, with the bands of a bin adjacent: band b at bin j sits at b + j *
    // bandsInUse_. The assignment zeroes the matrix, so filters have to be made afterwards.
    weights_.assign(size_t(bands_ + 27) * std::max<UInt32>(bins_, 1), 0.0f);
}

// Spaces bands_ + 2 edges evenly in mel from 0 to half the sample rate and gives each band three
// neighbouring edges. With 3 bands the edges lie at 0, 1/4, 1/2, 3/4 and 1 of the top, and band 1
// rises from 1/4, peaks at 1/2 and ends at 3/4.
void ZBMelFrequencySpectralProcessor::MakeFilterWeights2()
{
    bandsInUse_ = bands_;
    std::fill(weights_.begin(), weights_.end(), 0.0f);
    std::vector<float> f(bins_);
    GetFrequencies(f.data(), float(sampleRate_));
    const float top = Hz2Mel2(float(sampleRate_ / 2));
    std::vector<float> e(bands_ + 2);
    for (UInt32 i = 0; i < bands_ + 2; ++i)
        e[i] = Mel2Hz2(float(i) / float(bands_ + 1) * top);
    for (UInt32 b = 0; b < bands_; ++b) {
        const float lo = e[b], mid = e[b + 1], hi = e[b + 2];
        // Gives each triangle an area of one, (hi - lo) * height / 2, so wide high bands do not
        // outweigh narrow low ones.
        const float height = 2.0f / (hi - lo);
        for (UInt32 j = 0; j < bins_; ++j) {
            const float rise = (f[j] - lo) / (mid - lo);
            const float fall = (hi - f[j]) / (hi - mid);
            // Outside the triangle one of the two slopes is negative, so the clamp leaves zero
            // there.
            const float w = height * std::max(0.0f, std::min(rise, fall));
            // Coinciding edges, as with a sample rate of 0, divide by zero; storing 0 keeps
            // infinities and NaNs out of the sums.
            weights_[size_t(b) + size_t(j) * bandsInUse_] = std::isfinite(w) ? w : 0.0f;
        }
    }
    FindWeightRanges();
}

// An alternative bank with edges fixed in Hz instead of fitted to the sample rate. With three or
// more bands, band 0 spans 133.33 to 266.67 Hz and peaks at 200 Hz. Calling it replaces the
// current filters, including the condensed runs.
void ZBMelFrequencySpectralProcessor::MakeFilterWeights1()
{
    bandsInUse_ = bands_;
    std::fill(weights_.begin(), weights_.end(), 0.0f);
    std::vector<float> f(bins_);
    GetFrequencies(f.data(), float(sampleRate_));
    std::vector<float> c(bands_ + 2);
    for (UInt32 i = 0; i < bands_ + 2; ++i)
        c[i] = i < bands_ ? 133.3333f + 66.666664f * float(i)
                          : c[i - 1] * std::pow(1.0711703f, float(i - bands_ + 1));
    for (UInt32 b = 0; b < bands_; ++b) {
        const float lo = c[b], mid = c[b + 1], hi = c[b + 2];
        const float height = 2.0f / (hi - lo);
        for (UInt32 j = 0; j < bins_; ++j) {
            float w = 0.0f;
            if (f[j] > lo && f[j] <= hi)
                w = f[j] <= mid ? height * (f[j] - lo) / (mid - lo) : height * (hi - f[j]) / (hi - mid);
            weights_[size_t(b) + size_t(j) * bandsInUse_] = w;
        }
    }
    FindWeightRanges();
}

// Condenses the matrix for FilterSpectrum. If a band's weights over the bins are 0, 0, 0.2, 0.5,
// 0.1, 0, its range is first 2, end 5, and three weights are stored.
void ZBMelFrequencySpectralProcessor::FindWeightRanges()
{
    firstBin_.assign(bandsInUse_, 0);
    endBin_.assign(bandsInUse_, 0);
    for (UInt32 b = 0; b < bandsInUse_; ++b) {
        UInt32 first = bins_, end = 0;
        for (UInt32 j = 0; j < bins_; ++j)
            if (weights_[size_t(b) + size_t(j) * bandsInUse_] != 0.0f) {
                first = std::min(first, j);
                end = j + 1;
            }
        // A band that falls between two bins has no weight at all; it gets the empty range 0 to 0,
        // so its sum is 0 and the floor in FilterSpectrum applies.
        firstBin_[b] = first < end ? first : 0;
        endBin_[b] = first < end ? end : 0;
    }
    // Band after band, contiguous, so that a band's sum reads one run of weights.
    bandStart_.assign(bandsInUse_, 0);
    bandWeights_.clear();
    for (UInt32 b = 0; b < bandsInUse_; ++b) {
        bandStart_[b] = bandWeights_.size();
        for (UInt32 j = firstBin_[b]; j < endBin_[b]; ++j)
            bandWeights_.push_back(double(weights_[size_t(b) + size_t(j) * bandsInUse_]));
    }
    // Twice the bins, because the two-channel path interleaves both channels here.
    wideMagnitudes_.assign(size_t(bins_) * 2, 0.0);
}

// The forward real transform yields twice the mathematical spectrum, hence the halving. It also
// packs the Nyquist term into imagp[0]; clearing that makes the magnitude of bin 0 the constant
// term alone. Must run once per transform and before FilterSpectrum.
void ZBMelFrequencySpectralProcessor::FixSpectrum()
{
    for (UInt32 c = 0; c < channels_; ++c) {
        for (UInt32 k = 0; k < bins_; ++k) {
            splits_[c].realp[k] /= 2.0f;
            splits_[c].imagp[k] /= 2.0f;
        }
        if (bins_)
            splits_[c].imagp[0] = 0.0f;
    }
}

void ZBMelFrequencySpectralProcessor::FilterSpectrum()
{
    GetMagnitude(&tempBuffer_->list(), minimumMagnitude_.data(), maximumMagnitude_.data());
    // As cblas_sgemv sums (each band in bin order, in double, one rounding);
    // the zero weights outside a band's range add nothing to that sum.
    // Weights and magnitudes are widened once (exactly).
    const auto finish = [&](UInt32 c, UInt32 b, double sum) {
        float v = float(sum);
        // Written as a negated comparison so that a NaN takes the floor too. The floor keeps the
        // logarithm finite: silence gives about -10.
        if (!(v >= 1e-10f))
            v = 1e-10f;
        earBuffer_->channel(c)[b] = v;
        logEarBuffer_->channel(c)[b] = std::log10(v);
    };
#if defined(__SSE2__)
    // Two channels side by side, a lane each: the same sums, half the steps.
    if (channels_ == 2) {
        const float* left = tempBuffer_->channel(0);
        const float* right = tempBuffer_->channel(1);
        double* pairs = wideMagnitudes_.data(); // left and right of bin j at 2j, 2j + 1
        for (UInt32 j = 0; j < bins_; ++j) {
            pairs[2 * j] = double(left[j]);
            pairs[2 * j + 1] = double(right[j]);
        }
        for (UInt32 b = 0; b < bandsInUse_; ++b) {
            const double* w = bandWeights_.data() + bandStart_[b];
            const UInt32 first = firstBin_[b], end = endBin_[b];
            __m128d sum = _mm_setzero_pd();
            for (UInt32 j = first; j < end; ++j)
                sum = _mm_add_pd(sum, _mm_mul_pd(_mm_set1_pd(w[j - first]), _mm_loadu_pd(pairs + 2 * j)));
            double both[2];
            _mm_storeu_pd(both, sum);
            finish(0, b, both[0]);
            finish(1, b, both[1]);
        }
        return;
    }
#endif
    for (UInt32 c = 0; c < channels_; ++c) {
        const float* magnitudes = tempBuffer_->channel(c);
        double* wide = wideMagnitudes_.data();
        for (UInt32 j = 0; j < bins_; ++j)
            wide[j] = double(magnitudes[j]);
        for (UInt32 b = 0; b < bandsInUse_; ++b) {
            const double* w = bandWeights_.data() + bandStart_[b];
            const UInt32 first = firstBin_[b], end = endBin_[b];
            // Four at a time, each added in turn: the same order, fewer loop steps.
            double sum = 0.0;
            const UInt32 count = end - first;
            const double* x = wide + first;
            UInt32 j = 0;
            // A run of 6 weights takes one pass here and leaves 2 to the loop below.
            for (; j + 4 <= count; j += 4) {
                sum += w[j] * x[j];
                sum += w[j + 1] * x[j + 1];
                sum += w[j + 2] * x[j + 2];
                sum += w[j + 3] * x[j + 3];
            }
            for (; j < count; ++j)
                sum += w[j] * x[j];
            finish(c, b, sum);
        }
    }
}

// Returns 1 if at least one frame was analysed, not how many. With a frame of 1024, a hop of 512
// and 512 samples already pending, a slice of 1024 yields two frames, and the buffers end up
// holding the second.
int ZBMelFrequencySpectralProcessor::ProcessForwards(UInt32 frames, const AudioBufferList* input)
{
    CopyInput(frames, input);
    int analysed = 0;
    while (frameSize_ > 0 && samplesPending_ >= frameSize_) {
        // A false result has consumed nothing, so the three separate steps can still take the same
        // frame; either way the input advances by one hop.
        if (!WindowInputIntoSpectrum()) {
            CopyInputToFFT();
            DoWindowing();
            DoFwdFFT();
        }
        FixSpectrum();
        FilterSpectrum();
        ProcessSpectrum(frameSize_, &spectral_);
        analysed = 1;
    }
    return analysed;
}

} // namespace tavolo::beats
