// TCSong: asset, part played, volume and fades.

#include "TavoloCore/Source/Audio/TCSong.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"
#include "TavoloCore/Source/Objects/TCMontageServices.hpp"

#include "fnd/ClassInfo.hpp"

namespace {

// Implements a sound item that ties an asset to a timing value and announces its edits to
// observers. Setters open a change guard and then edit the timing or the asset link; where the
// monitor is needed, it is taken after the guard, so it is released before the guard ends. The
// asset and the song know each other, so each place that attaches or drops a live asset also
// updates the asset's list of songs. Saving writes a live asset as an id and a detached one in
// full, and loading follows the same split.
const TCAudioTimingKeys kSongTimingKeys { kTCObjectKeySongVolume, kTCObjectKeySongFadeInDuration,
    kTCObjectKeySongFadeOutDuration, kTCObjectKeySongStartTime, kTCObjectKeySongDuration, false };

void setUpTCSongClass(fnd::ClassBuilder<TCSong>& builder)
{
    // Dependencies chain: a change of volume reaches builtVolume and through it builtAudio, but
    // not audioNoVolume. A change of startTime reaches builtAudio and audioNoVolume but leaves
    // builtVolume alone. The index feeds none of the three, so renumbering announces only the
    // index.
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
    // Setting the asset already held ends here, before the song is taken off and put back on the
    // asset's list. This also lets null through while the song has no asset; null is refused below
    // only when it would replace one.
    if (asset == mAsset)
        return;
    if (!asset || asset->montage() != montage()) {
        tc::detail::assertFailure("(inAsset.montage == mMontage)");
        return;
    }
    // The old asset must drop the song before the link is overwritten, since afterwards nothing
    // here leads back to it and it would go on listing this song.
    if (mAsset)
        mAsset->forgetSong(*this);
    mAsset = asset;
    mAsset->learnSong(*this);
}

void TCSong::setStartTime(double seconds)
{
    ChangeGuard guard(*this, "startTime");
    if (!mTiming.defineStartTime(seconds))
        tc::detail::assertFailure("(inStartTime >= 0)");
}

void TCSong::setDuration(double seconds)
{
    ChangeGuard guard(*this, "duration");
    if (!mTiming.defineDuration(seconds))
        tc::detail::assertFailure("(inDuration >= 0.)");
}

void TCSong::setVolume(float volume)
{
    ChangeGuard guard(*this, "volume");
    mTiming.volume = volume;
}

void TCSong::setFadeInDuration(double seconds)
{
    ChangeGuard guard(*this, "fadeInDuration");
    mTiming.fadeInDuration = seconds;
}

void TCSong::setFadeOutDuration(double seconds)
{
    ChangeGuard guard(*this, "fadeOutDuration");
    mTiming.fadeOutDuration = seconds;
}

void TCSong::setIndex(uint32_t index)
{
    ChangeGuard guard(*this, "index");
    mIndex = index;
}

// The copy comes from a plain make, so it has neither an id nor a montage of its own; imprint
// later embeds its asset if that has no id either.
fnd::Ref<TCSong> TCSong::snapshot() const
{
    fnd::Ref<TCSong> copy = fnd::make<TCSong>();
    _copySelfToSnapshot(*copy);
    return copy;
}

void TCSong::_copySelfToSnapshot(TCSong& target) const
{
    // The monitor keeps the asset from being swapped while it is copied. The target's field is set
    // directly instead of through setAsset, so the copied asset is not told about the song and no
    // change is announced. Copying the timing whole carries the two defined flags along with their
    // values.
    std::lock_guard guard(modelMonitor());
    if (mAsset)
        target.mAsset = fnd::staticRefCast<TCAssetAudio>(mAsset->snapshot());
    target.mTiming = mTiming;
    target.mIndex = mIndex;
}

void TCSong::demolish()
{
    fnd::Ref<TCAssetAudio> asset;
    {
        std::lock_guard guard(modelMonitor());
        // The reference is moved to a local under the monitor, so forgetSong runs with the monitor
        // free and the asset stays alive for that call. A second demolish finds null here and
        // skips it.
        asset = std::move(mAsset);
        mAsset = nullptr;
    }
    // A snapshot's asset is a detached copy that never listed the song.
    if (asset)
        asset->forgetSong(*this);
    mAudioPlaylistIfAudioPlaylistSong = nullptr;
    mSlideIfSlideSong = nullptr;
    TCObject::demolish();
}

fnd::Ref<fnd::Dictionary> TCSong::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCObject::imprint();
    auto put = [&](const char* key, const fnd::Value& value) { result->setObject(value, tc::detail::imprintKey(key)); };
    if (fnd::Ref<TCAssetAudio> held = asset()) {
        // The asset's id, not the song's, picks the form: with an id only the reference is stored,
        // and the asset's own data has to be found through the montage when reading.
        if (held->objectID())
            put(kTCObjectKeySongAssetID, fnd::Value(*held->objectID()));
        else
            put(kTCObjectKeySongAsset, fnd::Value(held->imprint()));
    }
    mTiming.writeImprint(*result, kSongTimingKeys);
    // Written even when 0, unlike the timing values, which are left out at their defaults.
    put(kTCObjectKeySongIndex, fnd::Value(mIndex));
    return result;
}

bool TCSong::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCObject::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    fnd::Ref<TCAssetAudio> found;
    // The base initializer has run by now, so objectID tells a live song from a snapshot. A live
    // song whose asset id is missing, or which is read without a montage, ends up with no asset,
    // and reading still succeeds.
    if (objectID()) {
        auto identifier = tc::detail::imprintString(imprint, kTCObjectKeySongAssetID, name);
        if (identifier && montage)
            found = TCMontageServices::of(montage)->audioAssetForObjectID(*identifier);
    } else if (auto embedded = tc::detail::imprintDictionary(imprint, kTCObjectKeySongAsset, name)) {
        found = tc::detail::readChildImprint<TCAssetAudio>(fnd::Value(embedded), montage, name, kTCObjectKeySongAsset);
    }
    if (found) {
        std::lock_guard guard(modelMonitor());
        mAsset = std::move(found);
        // The field is set without setAsset, so the asset has to be told about the song here;
        // otherwise a later forgetSong would have no matching entry.
        mAsset->learnSong(*this);
    }
    mTiming.readEnvelopeFromImprint(imprint, kSongTimingKeys, name);
    mIndex = tc::detail::imprintUInt32(imprint, kTCObjectKeySongIndex, name).value_or(0);
    // The setter runs only when the key is present, because calling it marks the start as defined.
    // With no key the flag stays false; a stored 0 gives a defined start of 0; a stored -1 is
    // refused by the setter and leaves the start undefined.
    if (auto start = tc::detail::imprintReal(imprint, kTCObjectKeySongStartTime, name))
        setStartTime(*start);
    if (auto duration = tc::detail::imprintReal(imprint, kTCObjectKeySongDuration, name))
        setDuration(*duration);
    return true;
}
