#pragma once
// TCContainer: the common base of the three container kinds (serializer,
// parallelizer, effect container). A container is placed by plugs: it keeps
// the set of plugs that reference it and tells its montage to forget it when
// the last one lets go and no special retain holds it. A container that a
// plug references again after it was forgotten is registered again, so that
// the saved form keeps the plug's content. It owns its optional audio playlist.
// Ownership: the referencing plugs are held by Ref (a plug holds its
// container too; the cycle is cut when the plug lets go of it). The playlist
// is owned and points back without owning.
// Threads: the referencing set and the special retain count are guarded by a
// plain lock that is never held while calling out; the playlist is made under
// the container's monitor. Other editing happens under the montage's lock.

#include "TavoloCore/Source/Animation/TCAnimationTiming.hpp"
#include "TavoloCore/Source/Objects/TCObject.hpp"

#include <cstdint>
#include <mutex>
#include <vector>

class TCAudioPlaylist;
class TCPlug;

class TCContainer : public TCObject {
    FND_CLASS(TCContainer, TCObject)
public:
    TCContainer();
    ~TCContainer() override;

    /// Adds the plug to the referencing set (a second add keeps one).
    void referenceByPlug(TCPlug& plug);
    /// Removes the plug; when no plug is left and no special retain holds the
    /// container, the montage forgets it.
    void unreferenceByPlug(TCPlug& plug);
    /// A copy of the referencing set, in no defined order.
    std::vector<fnd::Ref<TCPlug>> referencingPlugs() const;
    size_t numberOfReferencingPlugs() const;
    /// Any one referencing plug, or null.
    fnd::Ref<TCPlug> superplug() const;
    /// The step or layer that a keyframe's time-offset argument names (a
    /// serializer's step index, a parallelizer's layer id): its start and
    /// phases. A plain container and an effect container have none.
    virtual std::optional<TCPlugChildTiming> timingOfChild(const fnd::String& argument) const;
    /// Keeps the container alive and registered until the matching specialRelease.
    TCContainer& specialRetain();
    void specialRelease();

    /// The playlist, without making one.
    fnd::Ref<TCAudioPlaylist> audioPlaylist() const;
    /// The playlist, made (with a fresh id, this container's montage) on first use.
    fnd::Ref<TCAudioPlaylist> audioPlaylistCreateIfNeeded();

    void demolish() override;
    /// Adds "audioPlaylist"; the reader adopts the playlist.
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

private:
    // After the referencing lock is released: forget the container when the
    // decision taken under it says so.
    void forgetIfUnused(bool unused);

    fnd::Ref<TCAudioPlaylist> mAudioPlaylist; // guarded by the monitor
    std::vector<fnd::Ref<TCPlug>> mReferencingPlugs; // guarded by mReferencingPlugsLock
    mutable std::mutex mReferencingPlugsLock;
    int32_t mSpecialRetainCount = 0; // guarded by mReferencingPlugsLock
    bool mForgotten = false; // the montage dropped it; guarded by mReferencingPlugsLock
};
