/*
 * Keeps the framing settings of one song, derives from them how many analysis frames it yields,
 * and hands incoming audio to the processor when there is one. Property and parameter calls answer
 * 0 and change nothing here.
 */
#include "TavoloProducer/catalogues/beats/ZBAnalysisGenerator.hpp"

namespace tavolo::beats {

ZBAnalysisGenerator::ZBAnalysisGenerator(UInt32 channels, double sampleRate, UInt32 frameSize, UInt32 hopSize,
    UInt32 maxFramesPerSlice, UInt32 songLength, bool partialFetch)
    : channels_(channels)
    , sampleRate_(sampleRate)
    , frameSize_(frameSize)
    , hopSize_(hopSize > frameSize ? frameSize : hopSize)
    , halfFrameSize_(frameSize / 2)
    , maxFramesPerSlice_(maxFramesPerSlice)
    , partialFetch_(partialFetch)
{
    // Runs this class's version even for a subclass with an override, and needs hopSize_ already
    // set.
    ComputeNumberOfAnalysisFramesForLength(songLength);
}

ZBAnalysisGenerator::~ZBAnalysisGenerator() = default;

void ZBAnalysisGenerator::ComputeNumberOfAnalysisFramesForLength(UInt32 length)
{
    // Sums are 64-bit so long songs cannot wrap. Length 1000 with hop 512 and frame 1024 gives 2
    // frames.
    if (hopSize_ == 0 || uint64_t(length) + hopSize_ < frameSize_)
        analysisFrames_ = 0;
    else
        analysisFrames_ = UInt32((uint64_t(length) + hopSize_ - 1) / hopSize_);
}

void ZBAnalysisGenerator::Process(const AudioBufferList* list, UInt32 frames)
{
    if (processor_)
        processor_->ProcessForwards(frames, list);
}

int32_t ZBAnalysisGenerator::MusicAnalysisSetProperty(UInt32, const void*, UInt32) { return 0; }
int32_t ZBAnalysisGenerator::MusicAnalysisGetProperty(UInt32, void*) { return 0; }
int32_t ZBAnalysisGenerator::SetParameter(UInt32, float) { return 0; }
int32_t ZBAnalysisGenerator::GetParameter(UInt32, float&) { return 0; }

} // namespace tavolo::beats
