/*
 * Reduces each analysed frame to one value per channel: how far the band levels rose since the
 * frame before, scaled by the frame's mean magnitude and freed of its constant part. The mel
 * processor's callback leads through BeatSpectralFun to MakeFunction, which ends in StoreFrame;
 * GetFunctionOverview later reads the stored values back for the tempo and beat search. The levels
 * and filter state of the last frame carry into the next, so frames must arrive in song order.
 * AllocateBuffers starts a new song with a fresh processor, cleared filter state and frame 0.
 */
#include "TavoloProducer/catalogues/beats/ZBBeatFunctionGenerator.hpp"

#include "fnd/String.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace tavolo::beats {

void BeatSpectralFun(SpectralAndAudioBufferList* list, void* generator)
{
    // The cast holds because AllocateBuffers registers a ZBBeatFunctionGenerator pointer as the
    // context; a base-class pointer passed there would break it.
    static_cast<ZBBeatFunctionGenerator*>(generator)->MakeFunction(list);
}

ZBBeatFunctionGenerator::ZBBeatFunctionGenerator(UInt32 channels, double sampleRate, UInt32 frameSize, UInt32 hopSize,
    UInt32 maxFramesPerSlice, UInt32 songLength, bool partialFetch, UInt32 bands)
    : ZBAnalysisGenerator(channels, sampleRate, frameSize, hopSize, maxFramesPerSlice, songLength, partialFetch)
    , bands_(bands)
{
    // Written as !(sampleRate > 0) so that NaN is refused too. A hop of 0 would make frameRate()
    // divide by zero.
    if (channels == 0 || channels > 64 || bands == 0 || bands > 4096 || !(sampleRate > 0) || hopSize_ == 0)
        throw std::bad_alloc();
    processor_.reset();
    NullPointers();
    AllocateBuffers();
    progress_ = nullptr;
    progressContext_ = nullptr;
    SetGenreHint(0);
    attempts_ = 0;
}

ZBBeatFunctionGenerator::~ZBBeatFunctionGenerator() { Cleanup(); }

void ZBBeatFunctionGenerator::NullPointers()
{
    previous_.reset();
    difference_.reset();
}

void ZBBeatFunctionGenerator::Cleanup()
{
    // The processor goes first, because its callback writes to the buffers released below.
    processor_.reset();
    NullPointers();
    function_.clear();
    previousFunction_.clear();
    filtFunction_.clear();
    previousFiltFunction_.clear();
    store_.allocate(0, 0);
}

void ZBBeatFunctionGenerator::AllocateBuffers()
{
    processor_.reset();
    auto mel = std::make_unique<ZBMelFrequencySpectralProcessor>(frameSize_, hopSize_, channels_, maxFramesPerSlice_,
        false, bands_, sampleRate_);
    mel->SetSpectralFunction(&BeatSpectralFun, this);
    mel->MakeFilterWeights2();
    processor_ = std::move(mel);
    previous_ = au::BufferList::create(channels_, bands_);
    difference_ = au::BufferList::create(channels_, bands_);
    if (!previous_ || !difference_)
        throw std::bad_alloc();
    // Zeros here keep the filter tail of one song out of the next.
    function_.assign(channels_, 0.0f);
    previousFunction_.assign(channels_, 0.0f);
    filtFunction_.assign(channels_, 0.0f);
    previousFiltFunction_.assign(channels_, 0.0f);
    store_.allocate(channels_, analysisFrames_);
    timeStamp_ = 0;
}

void ZBBeatFunctionGenerator::ReadyAnalysis()
{
    AllocateBuffers();
    timeStamp_ = 0;
}

// Sets the tempo range and centre, in beats per minute, that FindTempoEstimates uses. A hint other
// than 0 or 1 is remembered but leaves the range as it was.
void ZBBeatFunctionGenerator::SetGenreHint(UInt32 hint)
{
    genreHint_ = hint;
    if (hint == 0) {
        tempoCentre_ = 60;
        tempoMinimum_ = 20;
        tempoMaximum_ = 110;
    } else if (hint == 1) {
        tempoCentre_ = 120;
        tempoMinimum_ = 30;
        tempoMaximum_ = 180;
    }
}

void ZBBeatFunctionGenerator::MakeFunction(SpectralAndAudioBufferList* list)
{
    auto* mel = static_cast<ZBMelFrequencySpectralProcessor*>(processor_.get());
    au::BufferList* magnitudes = mel->GetMagnitudeList();
    au::BufferList* logEar = mel->GetLogEarList();
    const UInt32 bins = frameSize_ / 2;
    const UInt32 channels = std::min(list->mNumberChannels, channels_);
    for (UInt32 c = 0; c < channels; ++c) {
        const float* m = magnitudes->channel(c);
        // Eight partial sums, added in a fixed order: the same on every run.
        float partial[8] = {};
        UInt32 k = 0;
#if defined(__SSE2__)
        // The same eight lanes, four to a register.
        __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
        for (; k + 8 <= bins; k += 8) {
            low = _mm_add_ps(low, _mm_loadu_ps(m + k));
            high = _mm_add_ps(high, _mm_loadu_ps(m + k + 4));
        }
        _mm_storeu_ps(partial, low);
        _mm_storeu_ps(partial + 4, high);
#else
        for (; k + 8 <= bins; k += 8)
            for (int p = 0; p < 8; ++p)
                partial[p] += m[k + UInt32(p)];
#endif
        for (; k < bins; ++k)
            partial[0] += m[k];
        // Float addition depends on its order, so this fixed pairing, with the leftover bins in
        // lane 0, gives the SSE and the plain loop the same grouping.
        const float total = ((partial[0] + partial[1]) + (partial[2] + partial[3]))
            + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
        const float mean = bins ? total / float(bins) : 0.0f;
        const float* ear = logEar->channel(c);
        float* previous = previous_->channel(c);
        float* difference = difference_->channel(c);
        // Levels in dB, clamped to 80 dB below the loudest band.
        float largest = -INFINITY;
        for (UInt32 b = 0; b < bands_; ++b) {
            // The difference buffer holds the dB levels for now; the second loop needs the loudest
            // of them before it can turn them into increases.
            difference[b] = 20.0f * ear[b];
            largest = std::max(largest, difference[b]);
        }
        const float floor = largest - 80.0f;
        float sum = 0.0f;
        for (UInt32 b = 0; b < bands_; ++b) {
            const float level = std::max(difference[b], floor);
            // Only rises count. With levels 10 and -95 dB the floor is -70; against previous
            // levels 4 and -75 the increases are 6 and 5. The clamped -70 is what the next frame
            // compares with.
            const float increase = std::max(level - previous[b], 0.0f);
            previous[b] = level;
            difference[b] = increase;
            sum += increase;
        }
        // Continuing with two bands and a mean of 0.2: 11 / 2 * 0.2 = 1.1. The mean keeps a large
        // dB jump in a nearly silent frame from counting as a strong beat.
        const float raw = sum / float(bands_) * mean;
        function_[c] = raw;
        // A DC-blocking filter: a raw value that stays at 2 from a zero state gives 2, 1.98,
        // 1.9602 and so on towards 0. A falling raw value can make the result negative.
        const float y = raw - previousFunction_[c] + 0.99f * previousFiltFunction_[c];
        previousFunction_[c] = raw;
        previousFiltFunction_[c] = y;
        filtFunction_[c] = y;
    }
    // Called once after all channels, since each call moves the time stamp on by one frame.
    StoreFrame(filtFunction_.data());
}

int32_t ZBBeatFunctionGenerator::GetFunctionOverview(GenericOverview& g)
{
    if (g.frameCount > analysisFrames_)
        return -10874;
    if (g.channel < -1 || g.channel >= int32_t(channels_))
        return -10851;
    const double first = g.firstFrame;
    // The bounds keep the conversion to int64_t defined and stay where a double still holds whole
    // numbers exactly. A start outside them, or not finite, yields zeros and kTooMuch, with the
    // record's other fields still filled in.
    const bool usable = std::isfinite(first) && first > -9e15 && first < 9e15;
    const int64_t start = usable ? int64_t(first) : 0;
    float* values = g.values;
    int32_t status = 0;
    if (!usable) {
        std::fill(values, values + g.frameCount, 0.0f);
        status = FunctionStore::kTooMuch;
    } else if (g.channel == -1) {
        // Channel -1 asks for the sum of the channels, not their mean: 1.5 and 0.5 give 2. The
        // status returned is that of channel 0.
        status = store_.fetch(0, values, g.frameCount, start, partialFetch_);
        std::vector<float> other(channels_ > 1 ? g.frameCount : 0);
        for (UInt32 c = 1; c < channels_; ++c) {
            store_.fetch(c, other.data(), g.frameCount, start, partialFetch_);
            for (UInt32 i = 0; i < g.frameCount; ++i)
                values[i] += other[i];
        }
    } else {
        status = store_.fetch(UInt32(g.channel), values, g.frameCount, start, partialFetch_);
    }
    // An empty request reports 0 for both extremes without reading values[0].
    float lo = g.frameCount ? values[0] : 0.0f, hi = lo;
    for (UInt32 i = 0; i < g.frameCount; ++i) {
        lo = std::min(lo, values[i]);
        hi = std::max(hi, values[i]);
    }
    g.minimumValue = lo;
    g.maximumValue = hi;
    g.valuesPerFrame = 1;
    return status;
}

// Reports what the last estimate, or SetTempoEstimates, left behind; after a search over several
// sections that is the last section estimated.
int32_t ZBBeatFunctionGenerator::GetTempoEstimates(TempoEstimate& t)
{
    t.tempo1 = tempo1_;
    t.tempo2 = tempo2_;
    t.confidence = confidence_;
    return 0;
}

int32_t ZBBeatFunctionGenerator::GetBeatStageNames(fnd::Ref<fnd::Array>& out)
{
    fnd::Ref<fnd::Array> names = fnd::Array::createMutable(2);
    if (!names)
        return -10851;
    names->addObject(fnd::Value(fnd::String(kTempoStageName)));
    names->addObject(fnd::Value(fnd::String(kBeatGridStageName)));
    out = std::move(names);
    return 0;
}

// The filter step of MakeFunction for a single value. The caller keeps one pair of previous values
// per channel and passes the same pair each time.
void ZBBeatFunctionGenerator::RemoveDC(float& out, float& previousOut, float in, float& previousIn)
{
    out = in - previousIn + 0.99f * previousOut;
    previousIn = in;
    previousOut = out;
}

void ZBBeatFunctionGenerator::PruneSpectrum(float* levels)
{
    float largest = -INFINITY;
    for (UInt32 b = 0; b < bands_; ++b)
        largest = std::max(largest, levels[b]);
    for (UInt32 b = 0; b < bands_; ++b)
        levels[b] = std::max(levels[b], largest - 80.0f);
}

void ZBBeatFunctionGenerator::ComputeDifference(float* current, float* previous, float* difference)
{
    for (UInt32 b = 0; b < bands_; ++b) {
        difference[b] = std::max(current[b] - previous[b], 0.0f);
        previous[b] = current[b];
    }
}

void ZBBeatFunctionGenerator::MakeCenteredWindow1(float* w, float frameRate, float centre, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i) {
        // Weighs lag i by its distance in octaves from the centre tempo; the 0.1 avoids a division
        // by zero at lag 0. At 50 frames per second and centre 120, lag 25 gets about 1 and lag
        // 50, an octave lower, about 0.78.
        const float v = 0.7f * std::log2(frameRate * 60.0f / (float(i) + 0.1f) / centre);
        w[i] = std::exp(-0.5f * v * v);
    }
}

void ZBBeatFunctionGenerator::MakeCenteredWindow2(float* w, float start, float step, float scale, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i) {
        // A Gaussian that peaks where start + i * step is 0: start -2, step 1 and scale 0.5 give
        // 0.61, 0.88, 1, 0.88, 0.61.
        const float v = (start + float(i) * step) * scale;
        w[i] = std::exp(-0.5f * v * v);
    }
}

void ZBBeatFunctionGenerator::MakeSkewWindow1(float* w, float start, float step, float scale, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i) {
        // Peaks where the scaled position is 1 and is symmetric in ratio, so 2 and 0.5 both get
        // about 0.0002. The product must not be negative, as its logarithm would be NaN.
        const float v = 6.0f * std::log((start + float(i) * step) * scale);
        w[i] = std::exp(-0.5f * v * v);
    }
}

// Returns the position in indices of the first entry with a positive value and shortens count to
// match, so the caller goes on from indices + l. Values -1, -0.5, 2, 1 return 2 and leave count at
// 2; with no positive value it returns 0 and count stays.
UInt32 ZBBeatFunctionGenerator::IgnoreFirstDownslope(const float* values, const UInt32* indices, UInt32& count)
{
    UInt32 l = 0;
    for (UInt32 i = 0; i < count; ++i)
        if (values[indices[i]] > 0) {
            l = i;
            break;
        }
    count -= l;
    return l;
}

} // namespace tavolo::beats
