#pragma once
// ZBSpectralProcessor: a streaming short-time Fourier processor for any
// number of channels: an input ring per channel, a hop size, an analysis
// window, an optional resynthesis path (inverse FFT and overlap-add into an
// output ring) and a spectral callback that sees every frame's spectrum and
// unwindowed samples. Rings are powers of two, so every index wraps with a
// mask; nothing is allocated per frame.
// Non-finite input samples are taken as silence (0) in the rings.
// Ownership: owns its rings, window and FFT set-up; the caller's buffer
// lists are only read or written.
// Threads: confined: one thread at a time.

#include "au/CoreAudioTypes.hpp"
#include "vdsp/vDSP.hpp"

#include <cstdint>
#include <vector>

namespace tavolo::beats {

using au::AudioBufferList;
using au::UInt32;

/// What a spectral function sees: per channel the spectrum (split complex,
/// vdsp packing) and, through the buffer list, the unwindowed frame.
struct SpectralAndAudioBufferList {
    UInt32 mNumberChannels;
    AudioBufferList* mBufferList;
    vdsp::DSPSplitComplex* mDSPSplitComplex; ///< mNumberChannels pairs
};

using SpectralFunction = void (*)(SpectralAndAudioBufferList* list, void* context);

class ZBSpectralProcessor {
public:
    /// Throws std::bad_alloc when the rings cannot be made (sizes past 2^30).
    ZBSpectralProcessor(UInt32 frameSize, UInt32 hopSize, UInt32 channels, UInt32 maxFramesPerSlice, bool halfFrame);
    virtual ~ZBSpectralProcessor();
    ZBSpectralProcessor(const ZBSpectralProcessor&) = delete;
    ZBSpectralProcessor& operator=(const ZBSpectralProcessor&) = delete;

    virtual void Reset();
    virtual void Process(UInt32 frames, const AudioBufferList* input, AudioBufferList* output);
    virtual void SetSpectralFunction(SpectralFunction function, void* context);
    virtual void GetFrequencies(float* out, float sampleRate);
    virtual void GetMagnitude(AudioBufferList* out, float* minima, float* maxima);
    /// 1 when at least one frame was analysed.
    virtual int ProcessForwards(UInt32 frames, const AudioBufferList* input);
    virtual int ProcessBackwards(UInt32 frames, AudioBufferList* output);
    virtual void PrintSpectralBufferList();
    virtual void CopyInput(UInt32 frames, const AudioBufferList* input);
    virtual void CopyInputToFFT();
    virtual void DoWindowing();
    virtual void DoFwdFFT();
    virtual void DoInvFFT();
    virtual void OverlapAddOutput();
    virtual void CopyOutput(UInt32 frames, AudioBufferList* output);
    virtual void ProcessSpectrum(UInt32 frameSize, SpectralAndAudioBufferList* list);

    void HammingWindow();
    void HanningWindow();
    void SineWindow();

    UInt32 ringSize() const noexcept { return ringSize_; }
    UInt32 frameSize() const noexcept { return frameSize_; }
    UInt32 channels() const noexcept { return channels_; }
    const float* window() const noexcept { return window_.data(); }
    SpectralAndAudioBufferList* spectralBufferList() noexcept { return &spectral_; }

protected:
    /// The output rings, made on the first resynthesis (analysis needs none).
    void EnsureOutputRings();
    /// The input rings, made with the first input (a processor replaced
    /// before any input, as configuring the unit does, never fills megabytes).
    void EnsureInputRings();
    /// CopyInputToFFT, DoWindowing and DoFwdFFT for an analysis that reads
    /// no windowed frame afterwards, in fewer passes: the ring to the
    /// unwindowed frame, then windowed straight into the split spectrum
    /// (the same products), then the transform; `frame` is left as it was.
    /// False, having done nothing, where those steps would do otherwise (no
    /// window, a half frame or no transform).
    bool WindowInputIntoSpectrum();

    struct ChannelBuffers {
        std::vector<float> inputRing;
        std::vector<float> outputRing;
        std::vector<float> frame;
        std::vector<float> unwindowed;
        std::vector<float> spectrum; ///< real parts, then imaginary parts
    };

    bool halfFrame_;
    UInt32 frameSize_;
    UInt32 hopSize_;
    UInt32 channels_;
    UInt32 maxFramesPerSlice_;
    UInt32 log2FrameSize_;
    UInt32 frameSizeMinusOne_;
    UInt32 bytesPerFrameCopy_;
    UInt32 ringSize_;
    UInt32 ringMask_;
    UInt32 samplesPending_ = 0;
    UInt32 inputWriteIndex_ = 0;
    UInt32 outputReadIndex_ = 0;
    UInt32 analysisReadIndex_ = 0;
    UInt32 overlapAddWriteIndex_ = 0;
    vdsp::FFTSetup setup_ = nullptr;
    std::vector<float> window_;
    std::vector<ChannelBuffers> buffers_;
    SpectralAndAudioBufferList spectral_ {};
    std::vector<unsigned char> spectralListBytes_;
    std::vector<vdsp::DSPSplitComplex> splits_;
    SpectralFunction function_ = nullptr;
    void* context_ = nullptr;
};

} // namespace tavolo::beats
