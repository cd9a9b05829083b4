// TCContainer: referencing plugs, special retains, forgetting and the audio playlist.

#include "TavoloCore/Source/Containers/TCContainer.hpp"

#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCMontageServices.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/ClassInfo.hpp"

#include <algorithm>

namespace {

// "audioPlaylist" is observable, so the key paths "audioPlaylist.audioNoVolume"
// and "audioPlaylist.builtVolume" follow the playlist once it is made.
void setUpTCContainerClass(fnd::ClassBuilder<TCContainer>& builder)
{
    builder.property("audioPlaylist", &TCContainer::audioPlaylist);
}

} // namespace

FND_DEFINE_CLASS(TCContainer, setUpTCContainerClass)

TCContainer::TCContainer() = default;
TCContainer::~TCContainer() = default;


void TCContainer::referenceByPlug(TCPlug& plug)
{
    bool registerAgain = false;
    {
        std::lock_guard guard(mReferencingPlugsLock);
        // Plugs are compared by identity, so a plug that references the container twice has one
        // entry, and a single unreferenceByPlug removes it.
        auto found = std::find_if(mReferencingPlugs.begin(), mReferencingPlugs.end(),
            [&](const fnd::Ref<TCPlug>& member) { return member.get() == &plug; });
        if (found == mReferencingPlugs.end())
            mReferencingPlugs.push_back(fnd::Ref<TCPlug>::retain(&plug));
        // Reading and clearing the flag in one step under the lock means that, of several plugs
        // arriving together, just one sees true and registers the container. The registration
        // itself waits until the lock is released.
        registerAgain = std::exchange(mForgotten, false);
    }
    // A forgotten container placed again goes back into the registry, or the
    // saved form would lose the plug's content.
    if (registerAgain)
        if (TCMontageServices* owner = TCMontageServices::of(montage()))
            owner->registerContainer(*this);
}

// Takes the plug out and decides under the same lock whether the container is now unused. With two
// plugs and one special retain, neither removal forgets it: after the second the set is empty but
// the count is still 1, and the later specialRelease brings the count to 0 and does so.
void TCContainer::unreferenceByPlug(TCPlug& plug)
{
    fnd::Ref<TCPlug> removed; // released after the lock
    bool unused = false;
    {
        std::lock_guard guard(mReferencingPlugsLock);
        auto found = std::find_if(mReferencingPlugs.begin(), mReferencingPlugs.end(),
            [&](const fnd::Ref<TCPlug>& member) { return member.get() == &plug; });
        if (found != mReferencingPlugs.end()) {
            // Moving the reference out keeps erase from dropping what may be the last hold on the
            // plug while the lock is taken. The lock is not recursive, so a plug that called back
            // into this container as it died would deadlock.
            removed = std::move(*found);
            mReferencingPlugs.erase(found);
        }
        unused = mReferencingPlugs.empty() && mSpecialRetainCount == 0 && !mForgotten;
        // Set in the same locked section as the decision, so two threads letting go at once cannot
        // both report the container as unused.
        if (unused)
            mForgotten = true;
    }
    forgetIfUnused(unused);
}

// Must be called without the referencing lock, because the montage may call back into methods that
// take it. When no services are found for the montage, nothing is told, though the container stays
// marked as forgotten.
void TCContainer::forgetIfUnused(bool unused)
{
    if (!unused)
        return;
    if (TCMontageServices* owner = TCMontageServices::of(montage()))
        owner->forgetAboutContainer(*this);
}

std::vector<fnd::Ref<TCPlug>> TCContainer::referencingPlugs() const
{
    // The copy lets callers walk the plugs without the lock and keeps each plug alive meanwhile;
    // it does not follow later changes to the set.
    std::lock_guard guard(mReferencingPlugsLock);
    return mReferencingPlugs;
}

size_t TCContainer::numberOfReferencingPlugs() const
{
    std::lock_guard guard(mReferencingPlugsLock);
    return mReferencingPlugs.size();
}

fnd::Ref<TCPlug> TCContainer::superplug() const
{
    std::lock_guard guard(mReferencingPlugsLock);
    return mReferencingPlugs.empty() ? nullptr : mReferencingPlugs.front();
}

std::optional<TCPlugChildTiming> TCContainer::timingOfChild(const fnd::String&) const
{
    return std::nullopt;
}

TCContainer& TCContainer::specialRetain()
{
    std::lock_guard guard(mReferencingPlugsLock);
    // The ordinary retain and the special count rise together under the lock, so each counted
    // special retain stands for one real reference that specialRelease gives back.
    retain();
    ++mSpecialRetainCount;
    return *this;
}

void TCContainer::specialRelease()
{
    // The release below may give up the last other reference. Without this one the container could
    // be destroyed while its own mutex is locked and before forgetIfUnused runs.
    fnd::Ref<TCContainer> keep = fnd::Ref<TCContainer>::retain(this); // alive until this call ends
    bool unused = false;
    {
        std::lock_guard guard(mReferencingPlugsLock);
        if (mSpecialRetainCount <= 0)
            return; // unbalanced: nothing to release
        --mSpecialRetainCount;
        release();
        unused = mReferencingPlugs.empty() && mSpecialRetainCount == 0 && !mForgotten;
        if (unused)
            mForgotten = true;
    }
    forgetIfUnused(unused);
}

fnd::Ref<TCAudioPlaylist> TCContainer::audioPlaylist() const
{
    std::lock_guard guard(modelMonitor());
    return mAudioPlaylist;
}

fnd::Ref<TCAudioPlaylist> TCContainer::audioPlaylistCreateIfNeeded()
{
    // An existing playlist is returned before the change guard is made, so ordinary access
    // announces nothing.
    if (fnd::Ref<TCAudioPlaylist> existing = audioPlaylist())
        return existing;
    // Announced after the monitor is released (the guard is destroyed last).
    ChangeGuard change(*this, "audioPlaylist");
    std::lock_guard guard(modelMonitor());
    // Checked again because another thread may have made the playlist between the first look and
    // taking the monitor; a second one would replace a playlist that callers already hold.
    if (!mAudioPlaylist) {
        mAudioPlaylist = tcMakeFromScratch<TCAudioPlaylist>(montage());
        mAudioPlaylist->setContainer(this);
    }
    return mAudioPlaylist;
}

fnd::Ref<fnd::Dictionary> TCContainer::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCObject::imprint();
    if (fnd::Ref<TCAudioPlaylist> playlist = audioPlaylist())
        result->setObject(fnd::Value(playlist->imprint()), tc::detail::imprintKey(kTCObjectKeyContainerAudioPlaylist));
    return result;
}

bool TCContainer::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCObject::initWithImprint(imprint, montage))
        return false;
    // A missing or unreadable playlist entry leaves the container without one and does not fail
    // the read; only the base initializer can do that.
    if (auto entry = tc::detail::imprintDictionary(imprint, kTCObjectKeyContainerAudioPlaylist, className()))
        if (auto playlist = tc::detail::readChildImprint<TCAudioPlaylist>(fnd::Value(entry), montage, className(),
                kTCObjectKeyContainerAudioPlaylist)) {
            // The back link is set before the playlist is stored, so a thread that gets it from
            // audioPlaylist finds its container in place.
            playlist->setContainer(this);
            std::lock_guard guard(modelMonitor());
            mAudioPlaylist = std::move(playlist);
        }
    return true;
}

void TCContainer::demolish()
{
    fnd::Ref<TCAudioPlaylist> playlist;
    {
        // The inner scope ends the announcement before the playlist is demolished, so observers of
        // the key see it gone while the old object is still whole.
        ChangeGuard change(*this, "audioPlaylist");
        std::lock_guard guard(modelMonitor());
        playlist = std::move(mAudioPlaylist);
        mAudioPlaylist = nullptr;
    }
    if (playlist)
        playlist->demolish();
    std::vector<fnd::Ref<TCPlug>> plugs;
    {
        std::lock_guard guard(mReferencingPlugsLock);
        // The plugs are moved to a local so that their references drop outside the lock. With the
        // set empty and the flag true, a late unreferenceByPlug or specialRelease computes unused
        // as false and does not tell the montage again.
        plugs = std::move(mReferencingPlugs);
        mReferencingPlugs.clear();
        mForgotten = true; // a demolished container is never registered again
    }
    plugs.clear();
    TCObject::demolish();
}
