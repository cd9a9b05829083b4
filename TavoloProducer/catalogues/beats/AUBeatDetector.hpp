#pragma once
// AUBeatDetector: the beat-detector audio unit ('aufx' 'beat' 'crvn'): the
// music-analysis unit with the beat function generator, and the beat (67002),
// tempo (67003), stage-name (67001) and genre-hint (67004) properties, and
// the last search's beats where they sound (67005) and its tempo sections (67006).
// Records are checked against the caller's size: a GenericOverview below
// 92 + 4 × frames bytes or a BeatsOverview below 120 + 16 × (frames +
// beats already counted) answers -10851 and nothing is written.
// Threads: as its base; a render during a 67002 search answers -10863.

#include "TavoloProducer/catalogues/beats/AUMusicAnalysisComponentBase.hpp"
#include "TavoloProducer/catalogues/beats/ZBBeatFunctionGenerator.hpp"

namespace tavolo::beats {

inline constexpr AudioUnitPropertyID kBeatDetectorPropertyStageNames = 67001;
inline constexpr AudioUnitPropertyID kBeatDetectorPropertyBeatLocations = 67002;
inline constexpr AudioUnitPropertyID kBeatDetectorPropertyTempoEstimate = 67003;
inline constexpr AudioUnitPropertyID kBeatDetectorPropertyGenreHint = 67004;
/// The beats of the last 67002 search where they sound (a BeatsOverview
/// whose frameCount is its room; beats are appended after its count).
inline constexpr AudioUnitPropertyID kBeatDetectorPropertySoundingBeats = 67005;
/// The tempo sections of the last 67002 search (a TempoSections record).
inline constexpr AudioUnitPropertyID kBeatDetectorPropertyTempoSections = 67006;

inline constexpr ComponentDescription kBeatDetectorDescription { fourCC("aufx"), fourCC("beat"), fourCC("crvn"), 0, 0 };

class AUBeatDetector : public AUMusicAnalysisComponentBase {
public:
    AUBeatDetector();
    ~AUBeatDetector() override;

    OSStatus Version() override { return 257; }
    void Cleanup() override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
        bool& writable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
        UInt32 size) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
        UInt32 size) override;
    AUKernelBase* NewKernel() override { return new AUMusicAnalysisComponentKernelBase(this); }
    OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& in, AudioBufferList& out,
        UInt32 frames) override;
    void MakeGenerator() override;
    void NullPointers() override;

    ZBBeatFunctionGenerator* generator() noexcept { return static_cast<ZBBeatFunctionGenerator*>(generator_.get()); }
};

/// The component entry: constructs the unit and runs its post-construction
/// step; std::bad_alloc gives -108, a thrown integer its value, anything else -1.
OSStatus AUBeatDetectorEntry(fnd::Ref<AUBase>* outUnit);

/// The entry's mapping for any unit class (tests use it with failing ones).
template<class Unit>
OSStatus musicAnalysisEntry(fnd::Ref<AUBase>* outUnit)
{
    if (!outUnit)
        return kAudio_ParamError;
    try {
        auto unit = fnd::Ref<AUBase>::adopt(new Unit());
        unit->PostConstructor();
        *outUnit = std::move(unit);
        return noErr;
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    } catch (int32_t status) {
        return status;
    } catch (int16_t status) {
        return status;
    } catch (...) {
        return -1;
    }
}

} // namespace tavolo::beats
