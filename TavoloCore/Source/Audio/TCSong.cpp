// TCSong: asset, part played, volume and fades.

#include "TavoloCore/Source/Audio/TCSong.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"

#include "fnd/ClassInfo.hpp"

namespace {

void setUpTCSongClass(fnd::ClassBuilder<TCSong>& builder)
{
    builder.property("asset", &TCSong::asset)
        .property("startTime", &TCSong::startTime, &TCSong::setStartTime)
        .property("duration", &TCSong::duration, &TCSong::setDuration)
        .property("volume", &TCSong::volume, &TCSong::setVolume)
        .property("fadeInDuration", &TCSong::fadeInDuration, &TCSong::setFadeInDuration)
        .property("fadeOutDuration", &TCSong::fadeOutDuration, &TCSong::setFadeOutDuration)
        .property("index", &TCSong::index, &TCSong::setIndex)
        .property("builtVolume", tc::detail::noValueProperty())
        .property("builtAudio", tc::detail::noValueProperty())
        .property("audioNoVolume", tc::detail::noValueProperty())
        .dependentKeys("builtVolume", { "volume", "fadeInDuration", "fadeOutDuration" })
        .dependentKeys("builtAudio", { "asset", "startTime", "duration", "builtVolume" })
        .dependentKeys("audioNoVolume", { "asset", "startTime", "duration" });
}

} // namespace

FND_DEFINE_CLASS(TCSong, setUpTCSongClass)

TCSong::TCSong() = default;
TCSong::~TCSong() = default;

fnd::Ref<TCAssetAudio> TCSong::asset() const
{
    std::lock_guard guard(modelMonitor());
    return mAsset;
}

void TCSong::setAsset(const fnd::Ref<TCAssetAudio>& asset)
{
    ChangeGuard change(*this, "asset");
    std::lock_guard guard(modelMonitor());
    if (asset == mAsset)
        return;
    if (!asset || asset->montage() != montage()) {
        tc::detail::assertFailure("(inAsset.montage == mMontage)");
        return;
    }
    if (mAsset)
        mAsset->forgetSong(*this);
    mAsset = asset;
    mAsset->learnSong(*this);
}

void TCSong::setStartTime(double seconds)
{
    ChangeGuard guard(*this, "startTime");
    if (!(seconds >= 0.)) {
        tc::detail::assertFailure("(inStartTime >= 0)");
        return;
    }
    mStartTime = seconds;
    mStartTimeIsDefined = true;
}

void TCSong::setDuration(double seconds)
{
    ChangeGuard guard(*this, "duration");
    if (!(seconds >= 0.)) {
        tc::detail::assertFailure("(inDuration >= 0.)");
        return;
    }
    mDuration = seconds;
    mDurationIsDefined = true;
}

void TCSong::setVolume(float volume)
{
    ChangeGuard guard(*this, "volume");
    mVolume = volume;
}

void TCSong::setFadeInDuration(double seconds)
{
    ChangeGuard guard(*this, "fadeInDuration");
    mFadeInDuration = seconds;
}

void TCSong::setFadeOutDuration(double seconds)
{
    ChangeGuard guard(*this, "fadeOutDuration");
    mFadeOutDuration = seconds;
}

void TCSong::setIndex(uint32_t index)
{
    ChangeGuard guard(*this, "index");
    mIndex = index;
}

fnd::Ref<TCSong> TCSong::snapshot() const
{
    fnd::Ref<TCSong> copy = fnd::make<TCSong>();
    _copySelfToSnapshot(*copy);
    return copy;
}

void TCSong::_copySelfToSnapshot(TCSong& target) const
{
    std::lock_guard guard(modelMonitor());
    if (mAsset)
        target.mAsset = fnd::staticRefCast<TCAssetAudio>(mAsset->snapshot());
    target.mVolume = mVolume;
    target.mFadeInDuration = mFadeInDuration;
    target.mFadeOutDuration = mFadeOutDuration;
    target.mIndex = mIndex;
    target.mStartTime = mStartTime;
    target.mStartTimeIsDefined = mStartTimeIsDefined;
    target.mDuration = mDuration;
    target.mDurationIsDefined = mDurationIsDefined;
}

void TCSong::demolish()
{
    fnd::Ref<TCAssetAudio> asset;
    {
        std::lock_guard guard(modelMonitor());
        asset = std::move(mAsset);
        mAsset = nullptr;
    }
    // A snapshot's asset is a detached copy that never listed the song.
    if (asset && objectID())
        asset->forgetSong(*this);
    mAudioPlaylistIfAudioPlaylistSong = nullptr;
    mSlideIfSlideSong = nullptr;
    TCObject::demolish();
}
