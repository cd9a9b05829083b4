#pragma once
// TCSong: one piece of sound in a show: an audio asset, the part of it that
// plays (start time and duration, each with a flag saying whether it
// counts), its volume and fades. A song belongs to a playlist or to a slide.
// "builtVolume", "builtAudio" and "audioNoVolume" carry no value: they are
// announced when the volume envelope, what plays, or either changes.
// Ownership: the asset is held by Ref and lists the song without retaining
// it; the owner links (playlist, slide) are plain back links.
// Threads: the asset and the snapshot copy are handled under the song's
// monitor; the other values are plain and edited under the montage's lock.

#include "TavoloCore/Source/Audio/TCAudioTiming.hpp"
#include "TavoloCore/Source/Objects/TCObject.hpp"

#include <cstdint>

class TCAssetAudio;
class TCAudioPlaylist;
class TCSlide;

class TCSong : public TCObject {
    FND_CLASS(TCSong, TCObject)
public:
    TCSong();
    ~TCSong() override;

    fnd::Ref<TCAssetAudio> asset() const;
    /// An asset of the song's montage; none is refused while the song has one.
    void setAsset(const fnd::Ref<TCAssetAudio>& asset);

    /// Seconds, at least 0; setting defines it, undefineStartTime keeps the value.
    double startTime() const noexcept { return mTiming.startTime; }
    bool startTimeIsDefined() const noexcept { return mTiming.startTimeIsDefined; }
    void setStartTime(double seconds);
    void undefineStartTime() noexcept { mTiming.startTimeIsDefined = false; }
    double duration() const noexcept { return mTiming.duration; }
    bool durationIsDefined() const noexcept { return mTiming.durationIsDefined; }
    void setDuration(double seconds);
    void undefineDuration() noexcept { mTiming.durationIsDefined = false; }

    float volume() const noexcept { return mTiming.volume; }
    void setVolume(float volume);
    double fadeInDuration() const noexcept { return mTiming.fadeInDuration; }
    void setFadeInDuration(double seconds);
    double fadeOutDuration() const noexcept { return mTiming.fadeOutDuration; }
    void setFadeOutDuration(double seconds);

    /// Position in the playlist, set by the playlist only.
    uint32_t index() const noexcept { return mIndex; }
    void setIndex(uint32_t index);
    TCAudioPlaylist* audioPlaylistIfAudioPlaylistSong() const noexcept { return mAudioPlaylistIfAudioPlaylistSong; }
    void setAudioPlaylistIfAudioPlaylistSong(TCAudioPlaylist* playlist) noexcept { mAudioPlaylistIfAudioPlaylistSong = playlist; }
    TCSlide* slideIfSlideSong() const noexcept { return mSlideIfSlideSong; }
    void setSlideIfSlideSong(TCSlide* slide) noexcept { mSlideIfSlideSong = slide; }

    /// A detached copy: the asset's snapshot and the values, no id, no owner.
    fnd::Ref<TCSong> snapshot() const;
    void _copySelfToSnapshot(TCSong& target) const;

    void demolish() override;
    /// A live song (with "id") takes its asset from the montage by
    /// "assetID"; a snapshot reads the embedded "asset".
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

private:
    fnd::Ref<TCAssetAudio> mAsset; // guarded by the monitor
    TCAudioTiming mTiming;
    uint32_t mIndex = 0;
    TCAudioPlaylist* mAudioPlaylistIfAudioPlaylistSong = nullptr;
    TCSlide* mSlideIfSlideSong = nullptr;
};
