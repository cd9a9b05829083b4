#pragma once
// TCAnimationPath: animates one attribute (named by its key, which the model
// does not interpret) of a plug, a slide or a filter. It holds an unordered
// set of keyframes, hands them out sorted by time (cached until the next
// change of "keyframes"; "orderedKeyframes" derives from it) and turns a
// keyframe's time offset into a time relative to the plug that owns the path.
//
// The time offset rule is shared by the model, the producer and the
// renderer: TCTimeOffsetInSeconds reads an offset t of a kind against a
// plug's phase-in I, main M and phase-out O (full F = I + M + O):
//   0 t*F   1 t*I   2 (t+1)*I   3 M*t+I   4 (t+1)*M+I   5 O*t+(I+M)
//   6 O*t+F   7 (t+1)*F   101 t+I   102 t+(I+M)   103 t+F   other kinds t.
//
// The owner plug of a path is its plug link, or the superplug of the
// container of its slide (directly or through its filter), or its filter's
// plug. The one found is remembered through a link that empties when that
// plug is demolished or freed, and is forgotten whenever one of the path's
// owner links is set or cleared, so a detached path answers raw offsets.
// The owner links name the plug, slide and filter (all above Animation/)
// through the timing interfaces of TCAnimationTiming.hpp.
// Ownership: the keyframes are held by Ref; the owner links are plain back
// links set by the owner; the remembered plug is never retained.
// Threads: the keyframe set and the cached order are guarded by a re-entrant
// lock; relativeTimeForKeyframe takes no lock but the one around the
// remembered plug. Edits happen under the montage's lock; the renderer reads
// snapshots.

#include "TavoloCore/Source/Animation/TCAnimationKeyframe.hpp"
#include "TavoloCore/Source/Animation/TCAnimationTiming.hpp"
#include "TavoloCore/Source/Objects/TCLockRanks.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/// Seconds from the start of a plug of phases `phaseIn`, `main` and
/// `phaseOut` (seconds) at which a time offset `offset` of `kind` lies.
double TCTimeOffsetInSeconds(int32_t kind, double offset, double phaseIn, double main, double phaseOut) noexcept;

class TCAnimationPath : public TCObject {
    FND_CLASS(TCAnimationPath, TCObject)
public:
    using Keyframes = std::vector<fnd::Ref<TCAnimationKeyframe>>;
    /// The sorted keyframes; one shared, unchangeable array per change.
    using OrderedKeyframes = std::shared_ptr<const Keyframes>;

    TCAnimationPath();
    ~TCAnimationPath() override;

    std::optional<fnd::String> key() const;
    void setKey(const std::optional<fnd::String>& key);

    /// A copy of the keyframe set, in no defined order.
    Keyframes keyframes() const;
    size_t countOfKeyframes() const;
    /// The keyframes sorted by relativeTimeCompare, built once per change.
    OrderedKeyframes orderedKeyframes() const;
    /// The keyframe's time as a fraction of the owner plug's full duration
    /// (0 its start, 1 its end); the raw offset when no owner plug is found.
    /// The keyframe need not belong to this path.
    double relativeTimeForKeyframe(const TCAnimationKeyframe& keyframe) const;

    /// New keyframes of the path's montage, adopted and announced as an
    /// addition to "keyframes". A point keyframe's controls start at the point.
    fnd::Ref<TCAnimationKeyframe1D> createKeyframeWithScalar(float value, double time, int32_t kind = 0);
    fnd::Ref<TCAnimationKeyframe2D> createKeyframeWithPoint(fnd::Point point, double time, int32_t kind = 0);
    fnd::Ref<TCAnimationKeyframeVector> createKeyframeWithVector(const TCVector& vector, double time, int32_t kind = 0);
    fnd::Ref<TCAnimationKeyframeFunction> createKeyframeWithFunction(const std::optional<fnd::String>& text,
        double time, int32_t kind, double duration);
    /// Takes the keyframe out (not demolished); its path link is cleared.
    void removeKeyframe(TCAnimationKeyframe& keyframe);
    /// Takes every keyframe out; an empty path still announces an empty removal.
    void removeAllKeyframes();

    /// The owner links: a TCPlug, a TCSlide, a TCFilter.
    TCAnimationTimingPlug* plugIfPlugAnimationPath() const noexcept { return mPlugIfPlugAnimationPath.load(std::memory_order_acquire); }
    void setPlugIfPlugAnimationPath(TCAnimationTimingPlug* plug) noexcept;
    TCAnimationTimingOwner* slideIfSlideAnimationPath() const noexcept { return mSlideIfSlideAnimationPath.load(std::memory_order_acquire); }
    void setSlideIfSlideAnimationPath(TCAnimationTimingOwner* slide) noexcept;
    TCAnimationTimingOwner* filterIfFilterAnimationPath() const noexcept { return mFilterIfFilterAnimationPath.load(std::memory_order_acquire); }
    void setFilterIfFilterAnimationPath(TCAnimationTimingOwner* filter) noexcept;

    /// A keyframe of the path announces a change of "keyframes" around a
    /// change of its timing or value; the cached order is dropped.
    void keyframeWillChange();
    void keyframeDidChange();

    /// "Keyframes for %@: %@" with the key and the sorted keyframes.
    fnd::String description() const override;
    /// Demolishes the keyframes and forgets the remembered plug; the owner
    /// links stay. A second call does nothing.
    void demolish() override;
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

private:
    // The plug whose phases time the keyframes, found and remembered.
    TCAnimationTimingPlug* ownerPlug() const;
    void forgetOwnerPlug() noexcept;
    void adopt(const fnd::Ref<TCAnimationKeyframe>& keyframe);

    std::optional<fnd::String> mKey; // guarded by the monitor
    Keyframes mKeyframes; // guarded by mKeyframesLock
    mutable fnd::RankedLock<std::recursive_mutex> mKeyframesLock { kTCMemberSetLockRank };
    bool mDemolished = false; // guarded by mKeyframesLock
    std::atomic<TCAnimationTimingPlug*> mPlugIfPlugAnimationPath { nullptr };
    std::atomic<TCAnimationTimingOwner*> mSlideIfSlideAnimationPath { nullptr };
    std::atomic<TCAnimationTimingOwner*> mFilterIfFilterAnimationPath { nullptr };
    mutable std::shared_ptr<TCPlugWeakLink> mCachedParentPlug; // guarded by mCachedParentPlugLock
    mutable std::mutex mCachedParentPlugLock;
    mutable OrderedKeyframes mCachedOrderedKeyframes; // guarded by mKeyframesLock
};
