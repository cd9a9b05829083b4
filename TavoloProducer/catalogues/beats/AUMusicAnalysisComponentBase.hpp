#pragma once
// AUMusicAnalysisComponentBase: the music-analysis audio unit base over the
// platform effect base: the structure-analysis processor, the unit's
// configuration (frame size, hop fraction, song length, partial fetching)
// and the ready flag that refuses renders while a search reads the
// generator. The audio passes through unchanged.
// Threads: one thread drives the unit; the ready flag is atomic, so a
// render from another thread during a search answers -10863 without a race.
// Ownership: owns its generator and processor.

#include "TavoloProducer/catalogues/beats/ZBAnalysisGenerator.hpp"
#include "TavoloProducer/catalogues/beats/ZBAnalysisProcessor.hpp"

#include "au/AUBase.hpp"

#include <atomic>
#include <memory>

namespace tavolo::beats {

using namespace au;

inline constexpr AudioUnitPropertyID kMusicAnalysisPropertyCapabilities = 60000;
inline constexpr AudioUnitPropertyID kMusicAnalysisPropertyFrameCount = 60001;
inline constexpr AudioUnitPropertyID kMusicAnalysisPropertyFunctionOverview = 60002;
inline constexpr AudioUnitPropertyID kMusicAnalysisPropertyFrameSize = 60008;
inline constexpr AudioUnitPropertyID kMusicAnalysisPropertyHopFraction = 60009;
inline constexpr AudioUnitPropertyID kMusicAnalysisPropertyReadyAnalysis = 60010;
inline constexpr AudioUnitPropertyID kMusicAnalysisPropertySongLength = 60011;
inline constexpr AudioUnitPropertyID kMusicAnalysisPropertyPartialFetch = 60012;
inline constexpr AudioUnitPropertyID kMusicAnalysisPropertyReserved = 60013;
inline constexpr AudioUnitPropertyID kMusicAnalysisChangeNotification = 67000;

/// The kernel: copies its input to its output.
class AUMusicAnalysisComponentKernelBase : public AUKernelBase {
public:
    explicit AUMusicAnalysisComponentKernelBase(AUEffectBase* unit) : AUKernelBase(unit) { }
    void Process(const Float32* in, Float32* out, UInt32 frames, UInt32 channels, bool& silence) override;
    void Reset() override { }
};

class AUMusicAnalysisComponentBase : public AUEffectBase {
public:
    AUMusicAnalysisComponentBase();
    ~AUMusicAnalysisComponentBase() override;

    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue& outValue) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue value, UInt32 offset) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
        bool& writable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
        UInt32 size) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
        UInt32 size) override;
    OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& oldFormat,
        const AudioStreamBasicDescription& newFormat) override;
    Float64 GetTailTime() override { return 0; }
    bool SupportsTail() override { return false; }
    AUKernelBase* NewKernel() override { return new AUMusicAnalysisComponentKernelBase(this); }
    OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& in, AudioBufferList& out,
        UInt32 frames) override;

    virtual void MakeGenerator() { }
    virtual void NullPointers();
    void MakeProcessor();

    UInt32 songLength() const noexcept { return songLength_; }
    UInt32 frameSize() const noexcept { return frameSize_; }
    float hopFraction() const noexcept { return hopFraction_; }
    UInt32 hopSize() const noexcept;
    ZBAnalysisProcessor* processor() noexcept { return processor_.get(); }
    bool ready() const noexcept { return ready_.load(std::memory_order_acquire); }

protected:
    UInt32 songLength_ = 1024;
    UInt32 frameSize_ = 1024;
    float hopFraction_ = 0.5f;
    std::atomic<bool> ready_ { false };
    bool partialFetch_ = false;
    std::unique_ptr<ZBAnalysisGenerator> generator_;
    std::unique_ptr<ZBAnalysisProcessor> processor_;
};

} // namespace tavolo::beats
