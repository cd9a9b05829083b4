#pragma once
// ZBAnalysisGenerator: the abstract base of the music-analysis generators:
// audio parameters, the count of analysis frames a song gives, and the
// dispatch of audio to a spectral processor.
// Ownership: owns its processor. Threads: confined.

#include "TavoloProducer/catalogues/beats/ZBSpectralProcessor.hpp"

#include <memory>

namespace tavolo::beats {

class ZBAnalysisGenerator {
public:
    ZBAnalysisGenerator(UInt32 channels, double sampleRate, UInt32 frameSize, UInt32 hopSize, UInt32 maxFramesPerSlice,
        UInt32 songLength, bool partialFetch);
    virtual ~ZBAnalysisGenerator();
    ZBAnalysisGenerator(const ZBAnalysisGenerator&) = delete;
    ZBAnalysisGenerator& operator=(const ZBAnalysisGenerator&) = delete;

    /// ceil(length / hop) when length + hop reaches the frame size, else 0.
    virtual void ComputeNumberOfAnalysisFramesForLength(UInt32 length);
    virtual void Process(const AudioBufferList* list, UInt32 frames);
    virtual int32_t MusicAnalysisSetProperty(UInt32 id, const void* data, UInt32 size);
    virtual int32_t MusicAnalysisGetProperty(UInt32 id, void* data);
    virtual int32_t SetParameter(UInt32 id, float value);
    virtual int32_t GetParameter(UInt32 id, float& value);
    virtual void ReadyAnalysis() { }
    virtual double GetSpectralTimeStamp() { return 0; }
    virtual void NullPointers() { }
    virtual void Cleanup() { }
    virtual void AllocateBuffers() { }

    UInt32 analysisFrameCount() const noexcept { return analysisFrames_; }
    UInt32 hopSize() const noexcept { return hopSize_; }
    UInt32 channels() const noexcept { return channels_; }
    double sampleRate() const noexcept { return sampleRate_; }

protected:
    std::unique_ptr<ZBSpectralProcessor> processor_;
    UInt32 channels_;
    double sampleRate_;
    UInt32 frameSize_;
    UInt32 hopSize_;
    UInt32 halfFrameSize_;
    UInt32 maxFramesPerSlice_;
    UInt32 analysisFrames_ = 0;
    bool partialFetch_;
};

} // namespace tavolo::beats
