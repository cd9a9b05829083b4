#pragma once
// TCSlide: one picture or movie shown by an effect container: its video
// asset, an optional song of its own, how its sound mixes with the show's
// (volume, fades, ducking), the part of a movie that plays, its frame and
// frame settings and its pan-and-zoom mode. "builtVolume", "builtAudio" and
// "audioNoVolume" carry no value and are announced when the sound's envelope,
// what plays, or either changes; the song's own "builtVolume" and
// "builtAudio" are announced again as the slide's.
// Ownership: the asset is held by Ref and lists the slide without retaining
// it; the song, the animation paths and the filters are owned and point
// back; the container (the effect container that shows the slide, named by
// its base so that Slides/ stays below Effects/) is a plain back link. The
// slide's paths are timed by its container's superplug (timingPlug).
// Threads: the asset, song, frame values and the snapshot copy are handled
// under the slide's monitor; the other values are plain and edited under the
// montage's lock.

#include "TavoloCore/Source/Animation/TCAnimationPathSupport.hpp"
#include "TavoloCore/Source/Animation/TCAnimationTiming.hpp"
#include "TavoloCore/Source/Audio/TCAudioTiming.hpp"
#include "TavoloCore/Source/Filters/TCFilterSupport.hpp"
#include "TavoloCore/Source/Objects/TCObject.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class TCAssetAudio;
class TCAssetVideo;
class TCContainer;
class TCSong;

/// Keys of the frame attributes.
extern const char* const kTCFrameAttributePresetIDKey; // "PresetID"
extern const char* const kTCFrameAttributeQCPatchAttributesKey; // "QCPatchAttributes"

class TCSlide : public TCObject, public TCAnimationPathSupport, public TCFilterSupport, public TCAnimationTimingOwner {
    FND_CLASS(TCSlide, TCObject)
public:
    TCSlide();
    ~TCSlide() override;

    fnd::Ref<TCAssetVideo> asset() const;
    /// An asset of the slide's montage, or none.
    void setAsset(const fnd::Ref<TCAssetVideo>& asset);
    fnd::Ref<TCSong> song() const;
    /// Gives the slide a new song over the asset (of the slide's montage);
    /// announced as a change of "song".
    void setSongForAsset(const fnd::Ref<TCAssetAudio>& asset);

    /// Seconds, at least 0; setting defines it, undefineStartTime keeps the value.
    double startTime() const noexcept { return mAudio.startTime; }
    bool startTimeIsDefined() const noexcept { return mAudio.startTimeIsDefined; }
    void setStartTime(double seconds);
    void undefineStartTime() noexcept { mAudio.startTimeIsDefined = false; }
    double duration() const noexcept { return mAudio.duration; }
    bool durationIsDefined() const noexcept { return mAudio.durationIsDefined; }
    void setDuration(double seconds);
    void undefineDuration() noexcept { mAudio.durationIsDefined = false; }

    float audioVolume() const noexcept { return mAudio.volume; }
    void setAudioVolume(float volume);
    float audioDuckLevel() const noexcept { return mAudioDuckLevel; }
    void setAudioDuckLevel(float level);
    double audioFadeInDuration() const noexcept { return mAudio.fadeInDuration; }
    void setAudioFadeInDuration(double seconds);
    double audioFadeOutDuration() const noexcept { return mAudio.fadeOutDuration; }
    void setAudioFadeOutDuration(double seconds);
    double audioDuckInDuration() const noexcept { return mAudioDuckInDuration; }
    void setAudioDuckInDuration(double seconds);
    double audioDuckOutDuration() const noexcept { return mAudioDuckOutDuration; }
    void setAudioDuckOutDuration(double seconds);

    std::optional<fnd::String> frameID() const;
    void setFrameID(const std::optional<fnd::String>& identifier);
    fnd::Value frameAttributeForKey(const fnd::String& key) const;
    /// Sets one entry (value and key both required), making the dictionary on first use.
    void setFrameAttribute(const fnd::Value& value, const fnd::String& key);
    /// An unchangeable copy; empty when there is none.
    fnd::Ref<fnd::Dictionary> frameAttributes() const;
    void setFrameAttributes(const fnd::Ref<fnd::Dictionary>& attributes);
    std::optional<fnd::String> glidezoomType() const;
    void setGlidezoomType(const std::optional<fnd::String>& type);

    /// Position among the container's slides, set by the container only.
    uint32_t index() const noexcept { return mIndex; }
    void setIndex(uint32_t index);
    TCContainer* container() const noexcept { return mContainer; }
    void setContainer(TCContainer* container) noexcept { mContainer = container; }
    /// The superplug of the container, if any.
    TCTimingPlugLink timingPlug() const override;

    /// A detached copy with snapshots of the asset and the song; no id, no
    /// montage, no container.
    fnd::Ref<TCSlide> snapshot() const;
    void _copySelfToSnapshot(TCSlide& target) const;

    /// Releases the asset and the song, demolishes the paths and filters,
    /// then the base demolish.
    void demolish() override;
    /// Re-announces the song's "builtVolume" and "builtAudio", the paths'
    /// keyframes ("animationPaths") and the filters' changes ("filters").
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override;

    fnd::Ref<fnd::Dictionary> imprint() const override;
    /// A live slide (with "id") takes its asset from the montage by
    /// "assetID"; a snapshot reads the embedded "asset".
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

private:
    void copyFieldsToSnapshot(TCSlide& target) const; // under the monitor
    void releaseSong();

    fnd::Ref<TCAssetVideo> mAsset; // guarded by the monitor
    fnd::Ref<TCSong> mSong; // guarded by the monitor
    uint32_t mIndex = 0;
    TCAudioTiming mAudio; // the part of the movie's sound that plays, and its envelope
    float mAudioDuckLevel = 1;
    double mAudioDuckInDuration = 0;
    double mAudioDuckOutDuration = 0;
    std::optional<fnd::String> mFrameID; // guarded by the monitor
    fnd::Ref<fnd::Dictionary> mFrameAttributes; // guarded by the monitor
    std::optional<fnd::String> mGlidezoomType; // guarded by the monitor
    TCContainer* mContainer = nullptr;
};
