/*
 * Runs audio through a short-time Fourier transform and optionally back again. Input is gathered
 * in a ring per channel; while a full frame is pending, it is copied out, windowed and transformed
 * in place, and a caller's function may read or alter the spectrum. For resynthesis the frame is
 * inverted, windowed again and added into an output ring, from which finished samples are read.
 * Ring positions are shared by the channels, so each step must handle all channels before it
 * advances them. ProcessForwards covers the first half, ProcessBackwards the second, and Process
 * both.
 */
#include "TavoloProducer/catalogues/beats/ZBSpectralProcessor.hpp"

#include "TavoloProducer/catalogues/beats/FFTFrame.hpp"

#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavolo::beats {

namespace {

// The smallest power of two strictly above `n`.
uint64_t powerOfTwoAbove(uint64_t n)
{
    // Strictly above, so 4096 gives 8192 and 0 gives 1.
    uint64_t p = 1;
    while (p <= n)
        p <<= 1;
    return p;
}

} // namespace

ZBSpectralProcessor::ZBSpectralProcessor(UInt32 frameSize, UInt32 hopSize, UInt32 channels, UInt32 maxFramesPerSlice,
    bool halfFrame)
    : halfFrame_(halfFrame)
    , frameSize_(frameSize)
    , hopSize_(hopSize)
    , channels_(channels)
    , maxFramesPerSlice_(maxFramesPerSlice)
    , log2FrameSize_(log2Ceiling(frameSize))
    , frameSizeMinusOne_(frameSize - 1)
    , bytesPerFrameCopy_(halfFrame ? (frameSize / 2) * 4 : frameSize * 4)
{
    // The ring holds a frame and the largest slice: the smallest power of
    // two above frame size + maximum frames per slice.
    const uint64_t ring = powerOfTwoAbove(uint64_t(frameSize) + maxFramesPerSlice);
    // Tested in 64 bits before anything is allocated, so the narrowing to UInt32 below cannot lose
    // bits.
    if (ring > (uint64_t(1) << 30) || channels > 64 || log2FrameSize_ > 24)
        throw std::bad_alloc();
    // A frame of 1024 and slices of up to 512 need 1536, which gives a ring of 2048. Being a power
    // of two, it lets an index wrap with a simple mask.
    ringSize_ = UInt32(ring);
    ringMask_ = ringSize_ - 1;
    // Reading starts one frame behind the overlap-add position, here wrapped into the ring: with
    // 2048 and a frame of 1024 it is 1024. Output is therefore delayed by a frame, which leaves
    // time for overlapping frames to be added before a sample is read.
    outputReadIndex_ = (0u - frameSize_) & ringMask_;
    // The radix-2 transform needs a power of two. For other sizes setup_ stays null, and the
    // transform methods return without doing anything.
    if (frameSize_ >= 2 && (UInt32(1) << log2FrameSize_) == frameSize_) {
        setup_ = vdsp::vDSP_create_fftsetup(log2FrameSize_, vdsp::kFFTRadix2);
        if (!setup_)
            throw std::bad_alloc();
    }
    buffers_.resize(channels_);
    for (ChannelBuffers& b : buffers_) {
        b.frame.assign(frameSize_, 0.0f);
        b.unwindowed.assign(frameSize_, 0.0f);
        // At least two floats, so that the real and imaginary halves each have an element even for
        // a tiny frame.
        b.spectrum.assign(std::max<UInt32>(frameSize_, 2), 0.0f);
    }
    // Kept as raw bytes because an AudioBufferList ends in an array whose length depends on the
    // channel count.
    spectralListBytes_.assign(au::audioBufferListSize(channels_), 0);
    auto* list = reinterpret_cast<AudioBufferList*>(spectralListBytes_.data());
    list->mNumberBuffers = channels_;
    splits_.resize(std::max<UInt32>(channels_, 1));
    for (UInt32 c = 0; c < channels_; ++c) {
        list->mBuffers[c].mNumberChannels = 1;
        list->mBuffers[c].mDataByteSize = frameSize_ * 4;
        // The list shares memory with the samples as they were before windowing, so the spectral
        // function sees them beside the spectrum without a copy. These pointers, and those of the
        // split below, stay valid only while buffers_ and its vectors are not reallocated.
        list->mBuffers[c].mData = buffers_[c].unwindowed.data();
        float* spectrum = buffers_[c].spectrum.data();
        // One vector holds the real parts in its first half and the imaginary parts in its second.
        splits_[c] = vdsp::DSPSplitComplex { spectrum, spectrum + std::max<UInt32>(frameSize_, 2) / 2 };
    }
    spectral_ = SpectralAndAudioBufferList { channels_, list, splits_.data() };
    if (frameSize_ > 0) {
        window_.assign(frameSize_, 0.0f);
        // Process applies the window twice, before and after the transforms. At a hop of half a
        // frame the squared sines of overlapping frames add up to about 1, which keeps the level
        // steady.
        SineWindow();
    }
}

ZBSpectralProcessor::~ZBSpectralProcessor()
{
    if (setup_)
        vdsp::vDSP_destroy_fftsetup(setup_);
}

// Tapers to 0.08 at both ends rather than to zero; five points give 0.08, 0.54, 1, 0.54, 0.08.
void ZBSpectralProcessor::HammingWindow()
{
    if (frameSize_ == 0)
        return;
    // The divisor makes the last point mirror the first; a frame of one sample uses 1 to avoid
    // dividing by zero.
    const double n1 = frameSize_ > 1 ? double(frameSize_ - 1) : 1.0;
    for (UInt32 i = 0; i < frameSize_; ++i)
        window_[i] = float(double(0.54f) - double(0.46f) * std::cos(2 * std::numbers::pi * i / n1));
}

// Reaches zero at both ends; five points give 0, 0.5, 1, 0.5, 0.
void ZBSpectralProcessor::HanningWindow()
{
    if (frameSize_ == 0)
        return;
    const double n1 = frameSize_ > 1 ? double(frameSize_ - 1) : 1.0;
    for (UInt32 i = 0; i < frameSize_; ++i)
        window_[i] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n1));
}

// Half a sine period across the frame; five points give 0, 0.707, 1, 0.707 and about 0.
void ZBSpectralProcessor::SineWindow()
{
    if (frameSize_ == 0)
        return;
    const double n1 = frameSize_ > 1 ? double(frameSize_ - 1) : 1.0;
    for (UInt32 i = 0; i < frameSize_; ++i)
        window_[i] = float(std::sin(std::numbers::pi * i / n1));
}

// Allocates on first use, so analysis alone needs no output rings. A ring of the right size is
// left as it is, since it may hold tails of earlier frames.
void ZBSpectralProcessor::EnsureOutputRings()
{
    for (ChannelBuffers& b : buffers_)
        if (b.outputRing.size() != ringSize_)
            b.outputRing.assign(ringSize_, 0.0f);
}

// Returns to the state before the first sample, with the same read delay as the constructor sets.
// The window and the spectral function are kept, and rings not yet allocated are empty, so filling
// them does nothing.
void ZBSpectralProcessor::Reset()
{
    samplesPending_ = inputWriteIndex_ = analysisReadIndex_ = overlapAddWriteIndex_ = 0;
    outputReadIndex_ = (0u - frameSize_) & ringMask_;
    for (ChannelBuffers& b : buffers_) {
        std::fill(b.inputRing.begin(), b.inputRing.end(), 0.0f);
        std::fill(b.outputRing.begin(), b.outputRing.end(), 0.0f);
        std::fill(b.frame.begin(), b.frame.end(), 0.0f);
        std::fill(b.unwindowed.begin(), b.unwindowed.end(), 0.0f);
    }
}

// The context is handed back unchanged on each call; a null function turns the call off.
void ZBSpectralProcessor::SetSpectralFunction(SpectralFunction function, void* context)
{
    function_ = function;
    context_ = context;
}

void ZBSpectralProcessor::EnsureInputRings()
{
    for (ChannelBuffers& b : buffers_)
        if (b.inputRing.size() != ringSize_)
            b.inputRing.assign(ringSize_, 0.0f);
}

// Appends a slice to the rings. The input list must not be null if there are channels.
void ZBSpectralProcessor::CopyInput(UInt32 frames, const AudioBufferList* input)
{
    // The ring is sized for a partial frame plus one slice of this length; a longer one could
    // overwrite samples still waiting to be analysed.
    frames = std::min(frames, maxFramesPerSlice_);
    EnsureInputRings();
    for (UInt32 c = 0; c < channels_; ++c) {
        float* ring = buffers_[c].inputRing.data();
        // A buffer shorter than the frames (or missing) reads as silence past its end.
        const float* in = c < input->mNumberBuffers ? static_cast<const float*>(input->mBuffers[c].mData) : nullptr;
        const UInt32 held = in ? std::min(frames, input->mBuffers[c].mDataByteSize / 4) : 0;
        // In runs that do not wrap, so that the copy vectorises.
        UInt32 index = inputWriteIndex_;
        // With a ring of 2048, an index of 1900 and 512 frames, the runs are 148 and 364. If the
        // buffer holds just 200 samples, the second run copies 52 and fills 312 with silence.
        for (UInt32 i = 0; i < frames;) {
            const UInt32 run = std::min(frames - i, ringSize_ - index);
            float* out = ring + index;
            const UInt32 copied = i < held ? std::min(run, held - i) : 0;
            // A sample whose exponent bits are all set (an infinity or a
            // NaN) becomes 0; on the bits, so that the loop vectorises.
            for (UInt32 k = 0; k < copied; ++k) {
                // A single NaN or infinity would otherwise spread through the transform into the
                // bins of each frame containing it.
                uint32_t bits;
                std::memcpy(&bits, in + i + k, 4);
                bits = (bits & 0x7f800000u) == 0x7f800000u ? 0u : bits;
                std::memcpy(out + k, &bits, 4);
            }
            std::fill(out + copied, out + run, 0.0f);
            i += run;
            index = (index + run) & ringMask_;
        }
    }
    // Advanced once, after the channel loop, because all channels write from the same position.
    inputWriteIndex_ = (inputWriteIndex_ + frames) & ringMask_;
    samplesPending_ += frames;
}

// Callers must have checked that a full frame is pending, because samplesPending_ is unsigned and
// would wrap below zero.
void ZBSpectralProcessor::CopyInputToFFT()
{
    EnsureInputRings();
    const UInt32 count = bytesPerFrameCopy_ / 4;
    for (ChannelBuffers& b : buffers_) {
        // Splits the copy where the ring ends: reading 1024 samples from 1536 in a ring of 2048
        // takes 512 there and 512 from the start.
        const UInt32 first = std::min(count, ringSize_ - analysisReadIndex_);
        std::memcpy(b.frame.data(), b.inputRing.data() + analysisReadIndex_, first * sizeof(float));
        std::memcpy(b.frame.data() + first, b.inputRing.data(), (count - first) * sizeof(float));
    }
    // Consumes a hop rather than a frame, so the next frame starts with the last frameSize_ -
    // hopSize_ samples of this one.
    samplesPending_ -= hopSize_;
    analysisReadIndex_ = (analysisReadIndex_ + hopSize_) & ringMask_;
}

// Does the work of CopyInputToFFT, DoWindowing and DoFwdFFT in one pass, leaving the frame buffer
// untouched. It returns false before changing any state when there is no transform setup or the
// copy is not a whole frame, so the caller can fall back on the separate steps.
bool ZBSpectralProcessor::WindowInputIntoSpectrum()
{
    const UInt32 count = bytesPerFrameCopy_ / 4;
    if (!setup_ || window_.size() != frameSize_ || count != frameSize_ || frameSize_ % 2)
        return false;
    EnsureInputRings();
    const float* w = window_.data();
    for (UInt32 c = 0; c < channels_; ++c) {
        ChannelBuffers& b = buffers_[c];
        const UInt32 first = std::min(count, ringSize_ - analysisReadIndex_);
        std::memcpy(b.unwindowed.data(), b.inputRing.data() + analysisReadIndex_, first * sizeof(float));
        std::memcpy(b.unwindowed.data() + first, b.inputRing.data(), (count - first) * sizeof(float));
        const float* u = b.unwindowed.data();
        float* re = splits_[c].realp;
        float* im = splits_[c].imagp;
        // Even samples become real parts and odd ones imaginary parts, the packing that the
        // in-place real transform expects.
        for (UInt32 i = 0; i < frameSize_ / 2; ++i) {
            re[i] = u[2 * i] * w[2 * i];
            im[i] = u[2 * i + 1] * w[2 * i + 1];
        }
        vdsp::vDSP_fft_zrip(setup_, &splits_[c], 1, log2FrameSize_, vdsp::kFFTDirection_Forward);
    }
    samplesPending_ -= hopSize_;
    analysisReadIndex_ = (analysisReadIndex_ + hopSize_) & ringMask_;
    return true;
}

void ZBSpectralProcessor::DoWindowing()
{
    if (window_.empty())
        return;
    for (ChannelBuffers& b : buffers_) {
        // Saved first because the window is applied in place. On the second call in Process this
        // replaces the input samples with the resynthesised ones.
        std::memcpy(b.unwindowed.data(), b.frame.data(), frameSize_ * sizeof(float));
        FFTFrame::ApplyWindow(b.frame.data(), window_.data(), frameSize_);
    }
}

// Packs sample pairs as complex values and transforms them in place. Afterwards realp[0] holds the
// constant term and imagp[0] the Nyquist term, both real.
void ZBSpectralProcessor::DoFwdFFT()
{
    if (!setup_)
        return;
    for (UInt32 c = 0; c < channels_; ++c) {
        vdsp::vDSP_ctoz(reinterpret_cast<const vdsp::DSPComplex*>(buffers_[c].frame.data()), 2, &splits_[c], 1,
            frameSize_ / 2);
        vdsp::vDSP_fft_zrip(setup_, &splits_[c], 1, log2FrameSize_, vdsp::kFFTDirection_Forward);
    }
}

void ZBSpectralProcessor::DoInvFFT()
{
    if (!setup_)
        return;
    // Forward and inverse together multiply the signal by twice the frame size, so 1024 samples
    // need a factor of 1/2048.
    const float scale = 0.5f / float(frameSize_);
    for (UInt32 c = 0; c < channels_; ++c) {
        vdsp::vDSP_fft_zrip(setup_, &splits_[c], 1, log2FrameSize_, vdsp::kFFTDirection_Inverse);
        float* frame = buffers_[c].frame.data();
        vdsp::vDSP_ztoc(&splits_[c], 1, reinterpret_cast<vdsp::DSPComplex*>(frame), 2, frameSize_ / 2);
        for (UInt32 i = 0; i < frameSize_; ++i)
            frame[i] *= scale;
    }
}

// Adds onto what earlier frames left, which works because CopyOutput zeroes each position it has
// read. The position moves on by a hop, so the next frame lands on this one's tail.
void ZBSpectralProcessor::OverlapAddOutput()
{
    EnsureOutputRings();
    for (ChannelBuffers& b : buffers_) {
        UInt32 index = overlapAddWriteIndex_;
        for (UInt32 i = 0; i < frameSize_; ++i) {
            b.outputRing[index] += b.frame[i];
            index = (index + 1) & ringMask_;
        }
    }
    overlapAddWriteIndex_ = (overlapAddWriteIndex_ + hopSize_) & ringMask_;
}

void ZBSpectralProcessor::CopyOutput(UInt32 frames, AudioBufferList* output)
{
    EnsureOutputRings();
    frames = std::min(frames, maxFramesPerSlice_);
    for (UInt32 c = 0; c < channels_; ++c) {
        float* ring = buffers_[c].outputRing.data();
        // Without a buffer the channel's samples are dropped, yet the ring is still cleared and
        // advanced. A buffer that is given must have room for the clamped number of frames.
        float* out = output && c < output->mNumberBuffers ? static_cast<float*>(output->mBuffers[c].mData) : nullptr;
        UInt32 index = outputReadIndex_;
        for (UInt32 i = 0; i < frames; ++i) {
            if (out)
                out[i] = ring[index];
            // Cleared so that the next lap of the ring adds onto silence instead of old output.
            ring[index] = 0.0f;
            index = (index + 1) & ringMask_;
        }
    }
    outputReadIndex_ = (outputReadIndex_ + frames) & ringMask_;
}

// The list refers to the live spectrum, so changes made by the function reach DoInvFFT. Without a
// function the spectrum passes through unaltered.
void ZBSpectralProcessor::ProcessSpectrum(UInt32, SpectralAndAudioBufferList* list)
{
    if (function_)
        function_(list, context_);
}

// Takes in a slice, resynthesises each frame that has become complete and delivers the same number
// of samples. A slice that completes no frame still reads output, which is silence at the
// beginning.
void ZBSpectralProcessor::Process(UInt32 frames, const AudioBufferList* input, AudioBufferList* output)
{
    CopyInput(frames, input);
    while (frameSize_ > 0 && samplesPending_ >= frameSize_) {
        CopyInputToFFT();
        DoWindowing();
        DoFwdFFT();
        ProcessSpectrum(frameSize_, &spectral_);
        DoInvFFT();
        // Fades the edges of the resynthesised frame, so that changes to the spectrum do not leave
        // steps where frames overlap.
        DoWindowing();
        OverlapAddOutput();
    }
    CopyOutput(frames, output);
}

// Analysis alone; each new frame overwrites the spectrum, so the function is the place to see them
// all when a slice completes several. Returns 1 if at least one frame was analysed, otherwise 0.
int ZBSpectralProcessor::ProcessForwards(UInt32 frames, const AudioBufferList* input)
{
    CopyInput(frames, input);
    int analysed = 0;
    while (frameSize_ > 0 && samplesPending_ >= frameSize_) {
        CopyInputToFFT();
        DoWindowing();
        DoFwdFFT();
        ProcessSpectrum(frameSize_, &spectral_);
        analysed = 1;
    }
    return analysed;
}

// Resynthesises the current spectrum as one frame per call, after passing it to the spectral
// function. Each call moves the write position by a hop and the read position by the clamped
// frames, so the two keep step when these are equal.
int ZBSpectralProcessor::ProcessBackwards(UInt32 frames, AudioBufferList* output)
{
    ProcessSpectrum(frameSize_, &spectral_);
    DoInvFFT();
    DoWindowing();
    OverlapAddOutput();
    CopyOutput(frames, output);
    return 1;
}

// Writes frameSize_ / 2 centre frequencies, leaving out the Nyquist bin. At 48000 Hz and 1024
// samples the spacing is 46.875 Hz.
void ZBSpectralProcessor::GetFrequencies(float* out, float sampleRate)
{
    for (UInt32 i = 0; i < frameSize_ / 2; ++i)
        out[i] = float(i) * sampleRate / float(frameSize_);
}

// Needs room for frameSize_ / 2 floats per channel in the output, and one minimum and maximum per
// channel. Bin 0 combines the constant and Nyquist terms unless imagp[0] has been cleared first.
void ZBSpectralProcessor::GetMagnitude(AudioBufferList* out, float* minima, float* maxima)
{
    const UInt32 bins = frameSize_ / 2;
    for (UInt32 c = 0; c < channels_ && c < out->mNumberBuffers; ++c) {
        auto* m = static_cast<float*>(out->mBuffers[c].mData);
        const float* re = splits_[c].realp;
        const float* im = splits_[c].imagp;
        // The magnitudes in one loop that vectorises, then the extremes in
        // eight independent lanes (a magnitude is never -0 and a NaN is
        // skipped in any order, so the extremes are those of one pass).
        for (UInt32 k = 0; k < bins; ++k)
            m[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        constexpr UInt32 kLanes = 8;
        float lo[kLanes], hi[kLanes];
        std::fill(lo, lo + kLanes, INFINITY);
        std::fill(hi, hi + kLanes, -INFINITY);
        UInt32 k = 0;
#if defined(__SSE2__)
        // minps (x, y) is x < y ? x : y, std::min (y, x) exactly (NaN included);
        // maxps likewise: the same lanes, two registers of four.
        __m128 lo0 = _mm_loadu_ps(lo), lo1 = _mm_loadu_ps(lo + 4);
        __m128 hi0 = _mm_loadu_ps(hi), hi1 = _mm_loadu_ps(hi + 4);
        for (; k + kLanes <= bins; k += kLanes) {
            const __m128 a = _mm_loadu_ps(m + k), b = _mm_loadu_ps(m + k + 4);
            lo0 = _mm_min_ps(a, lo0);
            lo1 = _mm_min_ps(b, lo1);
            hi0 = _mm_max_ps(a, hi0);
            hi1 = _mm_max_ps(b, hi1);
        }
        _mm_storeu_ps(lo, lo0);
        _mm_storeu_ps(lo + 4, lo1);
        _mm_storeu_ps(hi, hi0);
        _mm_storeu_ps(hi + 4, hi1);
#else
        for (; k + kLanes <= bins; k += kLanes)
            for (UInt32 l = 0; l < kLanes; ++l) {
                lo[l] = std::min(lo[l], m[k + l]);
                hi[l] = std::max(hi[l], m[k + l]);
            }
#endif
        // The remainder goes into lane 0: 20 bins make two passes of eight and leave four.
        for (; k < bins; ++k) {
            lo[0] = std::min(lo[0], m[k]);
            hi[0] = std::max(hi[0], m[k]);
        }
        for (UInt32 l = 1; l < kLanes; ++l) {
            lo[0] = std::min(lo[0], lo[l]);
            hi[0] = std::max(hi[0], hi[l]);
        }
        // Without bins the infinite starting values would remain, so 0 is reported instead.
        minima[c] = bins ? lo[0] : 0.0f;
        maxima[c] = bins ? hi[0] : 0.0f;
    }
}

// Logs the packed layout as it stands, so after a plain forward transform the imaginary part shown
// for bin 0 is the Nyquist term.
void ZBSpectralProcessor::PrintSpectralBufferList()
{
    for (UInt32 c = 0; c < channels_; ++c)
        for (UInt32 k = 0; k < frameSize_ / 2; ++k)
            fnd::log(" bin[%d]: %lf + %lfi", int(k), double(splits_[c].realp[k]), double(splits_[c].imagp[k]));
}

} // namespace tavolo::beats
