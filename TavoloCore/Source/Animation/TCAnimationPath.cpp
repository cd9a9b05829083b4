// TCAnimationPath: keyframes, their order and the time offset rule.

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"

#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/Set.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Keeps a path's keyframes as an unsorted list and derives the sorted one on demand.
// orderedKeyframes times each keyframe through relativeTimeForKeyframe, which gets the plug from
// ownerPlug and the seconds from TCTimeOffsetInSeconds, then caches the result. Adding and
// removing keyframes runs between a will and a did announcement and drops that cache under
// mKeyframesLock; a keyframe's own edits arrive through keyframeWillChange and keyframeDidChange
// and drop it too. The remembered owner plug has a separate lock and is forgotten when an owner
// link is set and on demolish.
void setUpTCAnimationPathClass(fnd::ClassBuilder<TCAnimationPath>& builder)
{
    builder.property("key", tc::detail::optionalStringProperty(&TCAnimationPath::key, &TCAnimationPath::setKey))
        .property("keyframes", tc::detail::readOnlyProperty<TCAnimationPath>([](const TCAnimationPath& self) {
            auto keyframes = self.keyframes();
            return fnd::Set::create(std::vector<fnd::Value>(keyframes.begin(), keyframes.end()));
        }))
        .property("orderedKeyframes", tc::detail::readOnlyProperty<TCAnimationPath>([](const TCAnimationPath& self) {
            // The local shared pointer keeps this array alive even if an edit drops the cached
            // order meanwhile.
            auto ordered = self.orderedKeyframes();
            return fnd::Array::create(std::vector<fnd::Value>(ordered->begin(), ordered->end()));
        }))
        .dependentKeys("orderedKeyframes", { "keyframes" });
}

fnd::Ref<fnd::Set> pathKeyframeSet(const fnd::Object& owner, const TCAnimationPath::Keyframes& keyframes)
{
    // Without observers nobody reads the change set, so an empty one stands in and the copy is
    // saved; the announcement itself still runs.
    if (!owner.hasObservers())
        return fnd::Set::create();
    return fnd::Set::create(std::vector<fnd::Value>(keyframes.begin(), keyframes.end()));
}

} // namespace

FND_DEFINE_CLASS(TCAnimationPath, setUpTCAnimationPathClass)

double TCTimeOffsetInSeconds(int32_t kind, double t, double phaseIn, double main, double phaseOut) noexcept
{
    const double full = phaseIn + main + phaseOut;
    switch (kind) {
    case 0: return t * full;
    case 1: return t * phaseIn;
    case 2: return (t + 1) * phaseIn;
    // Kinds 2, 4, 6 and 7 count from the end of their span: t = 0 is its end and t = -1 its start.
    // With phases 2, 6, 2, kind 2 at -0.5 gives 1 second, and kind 6 at -0.5 gives 2 * -0.5 + 10 =
    // 9.
    case 3: return main * t + phaseIn;
    case 4: return (t + 1) * main + phaseIn;
    case 5: return phaseOut * t + (phaseIn + main);
    case 6: return phaseOut * t + full;
    case 7: return (t + 1) * full;
    // From here t is plain seconds, not a share of a phase: with phases 2, 6, 2, kind 102 at 0.5
    // gives 8.5.
    case 101: return t + phaseIn;
    case 102: return t + (phaseIn + main);
    case 103: return t + full;
    default: return t;
    }
}

TCAnimationPath::TCAnimationPath() = default;
TCAnimationPath::~TCAnimationPath() = default;

std::optional<fnd::String> TCAnimationPath::key() const
{
    std::lock_guard guard(modelMonitor());
    return mKey;
}

void TCAnimationPath::setKey(const std::optional<fnd::String>& key)
{
    // Declared before the lock guard, so it is destroyed after it and its closing work runs with
    // the monitor already released.
    ChangeGuard change(*this, "key");
    std::lock_guard guard(modelMonitor());
    mKey = key;
}

TCAnimationPath::Keyframes TCAnimationPath::keyframes() const
{
    std::lock_guard guard(mKeyframesLock);
    return mKeyframes;
}

size_t TCAnimationPath::countOfKeyframes() const
{
    std::lock_guard guard(mKeyframesLock);
    return mKeyframes.size();
}

TCAnimationPath::OrderedKeyframes TCAnimationPath::orderedKeyframes() const
{
    // Held through timing and sorting, so no edit of the set can slip in between reading the
    // members and storing the order.
    std::lock_guard guard(mKeyframesLock);
    if (mCachedOrderedKeyframes)
        return mCachedOrderedKeyframes;
    // Each keyframe's time is computed once. The order is the keyframes'
    // relativeTimeCompare made a strict order: by time, at equal times by
    // stretch; times that compare with nothing (0 / 0) come last, by stretch.
    struct Entry {
        bool unordered;
        double time;
        double stretch;
        fnd::Ref<TCAnimationKeyframe> keyframe;
    };
    std::vector<Entry> entries;
    entries.reserve(mKeyframes.size());
    for (const auto& keyframe : mKeyframes) {
        double time = relativeTimeForKeyframe(*keyframe);
        // NaN must not reach the comparison: it would look equal to every time, which is not a
        // strict weak ordering and leaves stable_sort undefined. The flag carries the fact and 0
        // takes its place.
        entries.push_back({ std::isnan(time), std::isnan(time) ? 0 : time, keyframe->stretchDuration(), keyframe });
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // The entry with a real time goes first: times 0.5, NaN and 0.2 come out as 0.2, 0.5, NaN.
        if (a.unordered != b.unordered)
            return b.unordered;
        if (a.time != b.time)
            return a.time < b.time;
        // Entries that also tie here keep their order in mKeyframes, because the sort is stable.
        return a.stretch < b.stretch;
    });
    Keyframes sorted;
    sorted.reserve(entries.size());
    for (auto& entry : entries)
        sorted.push_back(std::move(entry.keyframe));
    // The array is never changed once published. An edit only drops this pointer, so a reader
    // still holding the old array can finish walking it.
    mCachedOrderedKeyframes = std::make_shared<const Keyframes>(std::move(sorted));
    return mCachedOrderedKeyframes;
}

TCAnimationTimingPlug* TCAnimationPath::ownerPlug() const
{
    // A direct plug link wins over slide and filter and bypasses the remembered link.
    if (TCAnimationTimingPlug* plug = plugIfPlugAnimationPath())
        return plug; // the owner itself: its link is cleared before it goes
    {
        std::lock_guard guard(mCachedParentPlugLock);
        // The link outlives its plug and then reads null; in that case the search below runs
        // again.
        if (mCachedParentPlug)
            if (TCAnimationTimingPlug* remembered = mCachedParentPlug->plug.load(std::memory_order_acquire))
                return remembered;
    }
    // A slide answers its container's superplug; a filter its plug, else its slide's.
    TCTimingPlugLink found;
    // The lock is free during these calls, since they leave this class and the mutex is not
    // re-entrant.
    if (TCAnimationTimingOwner* slide = slideIfSlideAnimationPath())
        found = slide->timingPlug();
    else if (TCAnimationTimingOwner* filter = filterIfFilterAnimationPath())
        found = filter->timingPlug();
    // A failed search is not remembered, so a slide or filter that gains a plug later is found on
    // the next call.
    if (!found.plug)
        return nullptr;
    std::lock_guard guard(mCachedParentPlugLock);
    mCachedParentPlug = std::move(found.link);
    return found.plug;
}

void TCAnimationPath::forgetOwnerPlug() noexcept
{
    std::lock_guard guard(mCachedParentPlugLock);
    mCachedParentPlug.reset();
}

double TCAnimationPath::relativeTimeForKeyframe(const TCAnimationKeyframe& keyframe) const
{
    double offset = keyframe.timeOffset();
    TCAnimationTimingPlug* owner = ownerPlug();
    if (!owner)
        return offset;
    const TCPlugPhases ownerPhases = owner->timingPhases();
    // An argument names a child of the owner's container: the offset is read
    // against its phases from its start; against none when there is no such child.
    std::optional<TCPlugPhases> reference = ownerPhases;
    std::optional<TCPlugChildTiming> child;
    if (std::optional<fnd::String> argument = keyframe.timeOffsetArgument()) {
        // With an owner 10 seconds long and a child of phases 0, 4, 0 starting at 3, kind 0 at 0.5
        // gives 2 seconds in the child, 5 in the owner, and a result of 0.5.
        child = owner->timingOfChild(*argument);
        reference = child ? std::optional(child->phases) : std::nullopt;
    }
    // Without a matching child all phases count as 0, so kinds 0 to 7 give 0 while the remaining
    // kinds give the offset itself as seconds.
    double seconds = reference
        ? TCTimeOffsetInSeconds(keyframe.timeOffsetKind(), offset, reference->phaseIn, reference->main,
              reference->phaseOut)
        : TCTimeOffsetInSeconds(keyframe.timeOffsetKind(), offset, 0, 0, 0);
    if (child)
        seconds += child->start;
    // The divisor is the owner's duration even when a child was the reference, so that all
    // keyframes share one scale. A duration of 0 yields NaN for 0 seconds and an infinity
    // otherwise; orderedKeyframes copes with both.
    return seconds / ownerPhases.full();
}

void TCAnimationPath::adopt(const fnd::Ref<TCAnimationKeyframe>& keyframe)
{
    keyframe->setAnimationPath(this);
    fnd::Ref<fnd::Set> added = pathKeyframeSet(*this, { keyframe });
    willChangeValueForKey("keyframes", fnd::SetMutation::Union, *added);
    {
        std::lock_guard guard(mKeyframesLock);
        mCachedOrderedKeyframes.reset();
        // demolish empties the set just once, so a member added after it would not be demolished
        // by the path.
        if (!mDemolished)
            mKeyframes.push_back(keyframe);
    }
    // Announced with the lock released and the cache dropped, so an observer reading
    // orderedKeyframes gets the new member in its place.
    didChangeValueForKey("keyframes", fnd::SetMutation::Union, *added);
}

fnd::Ref<TCAnimationKeyframe1D> TCAnimationPath::createKeyframeWithScalar(float value, double time, int32_t kind)
{
    auto keyframe = tcMakeFromScratch<TCAnimationKeyframe1D>(montage());
    // The fields are filled before adopt sets the path link, so these setters announce nothing on
    // the path and observers see one addition with final values. The other create methods keep the
    // same order.
    keyframe->setTimeOffset(time);
    keyframe->setTimeOffsetKind(kind);
    keyframe->setValue(value);
    adopt(keyframe);
    return keyframe;
}

fnd::Ref<TCAnimationKeyframe2D> TCAnimationPath::createKeyframeWithPoint(fnd::Point point, double time, int32_t kind)
{
    auto keyframe = tcMakeFromScratch<TCAnimationKeyframe2D>(montage());
    keyframe->setTimeOffset(time);
    keyframe->setTimeOffsetKind(kind);
    keyframe->setC2(point);
    keyframe->setC1(point);
    keyframe->setPoint(point);
    adopt(keyframe);
    return keyframe;
}

fnd::Ref<TCAnimationKeyframeVector> TCAnimationPath::createKeyframeWithVector(const TCVector& vector, double time, int32_t kind)
{
    auto keyframe = tcMakeFromScratch<TCAnimationKeyframeVector>(montage());
    keyframe->setTimeOffset(time);
    keyframe->setTimeOffsetKind(kind);
    keyframe->setVector(vector);
    adopt(keyframe);
    return keyframe;
}

fnd::Ref<TCAnimationKeyframeFunction> TCAnimationPath::createKeyframeWithFunction(const std::optional<fnd::String>& text,
    double time, int32_t kind, double duration)
{
    auto keyframe = tcMakeFromScratch<TCAnimationKeyframeFunction>(montage());
    keyframe->setTimeOffset(time);
    keyframe->setTimeOffsetKind(kind);
    keyframe->setDuration(duration);
    keyframe->setFunction(text);
    adopt(keyframe);
    return keyframe;
}

void TCAnimationPath::removeKeyframe(TCAnimationKeyframe& keyframe)
{
    // Keeps the keyframe alive past the erase, which may drop the last other reference; the change
    // set does not hold it when there are no observers.
    fnd::Ref<TCAnimationKeyframe> held = fnd::Ref<TCAnimationKeyframe>::retain(&keyframe);
    fnd::Ref<fnd::Set> removed = pathKeyframeSet(*this, { held });
    willChangeValueForKey("keyframes", fnd::SetMutation::Minus, *removed);
    {
        std::lock_guard guard(mKeyframesLock);
        mCachedOrderedKeyframes.reset();
        auto found = std::find(mKeyframes.begin(), mKeyframes.end(), held);
        // A keyframe that is not a member keeps its link, which may name another path.
        if (found != mKeyframes.end()) {
            mKeyframes.erase(found);
            keyframe.setAnimationPath(nullptr);
        }
    }
    didChangeValueForKey("keyframes", fnd::SetMutation::Minus, *removed);
}

void TCAnimationPath::removeAllKeyframes()
{
    fnd::Ref<fnd::Set> removed;
    Keyframes taken; // released after the lock
    {
        std::lock_guard guard(mKeyframesLock);
        for (const auto& keyframe : mKeyframes)
            keyframe->setAnimationPath(nullptr);
        removed = pathKeyframeSet(*this, mKeyframes);
        // Announced while the lock is held; as the lock is re-entrant, an observer called on this
        // thread can still read the keyframes.
        willChangeValueForKey("keyframes", fnd::SetMutation::Minus, *removed);
        mCachedOrderedKeyframes.reset();
        taken = std::move(mKeyframes);
        // A moved-from vector has an unspecified content, so it is emptied explicitly.
        mKeyframes.clear();
    }
    didChangeValueForKey("keyframes", fnd::SetMutation::Minus, *removed);
}

void TCAnimationPath::setPlugIfPlugAnimationPath(TCAnimationTimingPlug* plug) noexcept
{
    // The new link is stored before the old plug is forgotten, so a search started after the
    // forgetting sees the new link. The release store pairs with the acquire load in the getter.
    mPlugIfPlugAnimationPath.store(plug, std::memory_order_release);
    forgetOwnerPlug();
}

void TCAnimationPath::setSlideIfSlideAnimationPath(TCAnimationTimingOwner* slide) noexcept
{
    mSlideIfSlideAnimationPath.store(slide, std::memory_order_release);
    forgetOwnerPlug();
}

void TCAnimationPath::setFilterIfFilterAnimationPath(TCAnimationTimingOwner* filter) noexcept
{
    mFilterIfFilterAnimationPath.store(filter, std::memory_order_release);
    forgetOwnerPlug();
}

void TCAnimationPath::keyframeWillChange()
{
    // Announced before the keyframe stores its new value, so observers can still read the old
    // state.
    willChangeValueForKey("keyframes");
    std::lock_guard guard(mKeyframesLock);
    mCachedOrderedKeyframes.reset();
}

void TCAnimationPath::keyframeDidChange()
{
    {
        std::lock_guard guard(mKeyframesLock);
        // Dropped a second time because a read between the two announcements may have cached an
        // order built from the old value.
        mCachedOrderedKeyframes.reset();
    }
    didChangeValueForKey("keyframes");
}

fnd::String TCAnimationPath::description() const
{
    std::optional<fnd::String> name = key();
    OrderedKeyframes ordered = orderedKeyframes();
    std::string list = "(";
    for (size_t i = 0; i < ordered->size(); ++i) {
        list += i ? ",\n    " : "\n    ";
        list += (*ordered)[i]->description().utf8();
    }
    // An empty path prints as "()"; otherwise each keyframe starts on its own indented line and
    // the closing bracket stands alone.
    list += ordered->empty() ? ")" : "\n)";
    return fnd::format("Keyframes for %@: %@", name ? *name : fnd::String("(null)"), fnd::String(list));
}

void TCAnimationPath::demolish()
{
    // Declared outside the locked block, so the references are released after the lock.
    Keyframes keyframes;
    {
        std::lock_guard guard(mKeyframesLock);
        if (!mDemolished) {
            mDemolished = true;
            keyframes = std::move(mKeyframes);
            mKeyframes.clear();
            mCachedOrderedKeyframes.reset();
            {
                std::lock_guard monitor(modelMonitor());
                mKey.reset();
            }
            for (const auto& keyframe : keyframes)
                keyframe->demolish();
        }
    }
    forgetOwnerPlug();
    TCObject::demolish();
}

fnd::Ref<fnd::Dictionary> TCAnimationPath::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCObject::imprint();
    if (std::optional<fnd::String> name = key())
        result->setObject(fnd::Value(*name), tc::detail::imprintKey(kTCObjectKeyAnimationPathKey));
    // Written in stored order, not sorted by time; the order is derived again after reading.
    result->setObject(fnd::Value(tc::detail::imprintsOf(keyframes())), tc::detail::imprintKey(kTCObjectKeyAnimationPathKeyframes));
    return result;
}

bool TCAnimationPath::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCObject::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    // Stored directly rather than through setKey, so reading an imprint announces nothing.
    mKey = tc::detail::imprintString(imprint, kTCObjectKeyAnimationPathKey, name);
    Keyframes read = tc::detail::readChildImprints<TCAnimationKeyframe>(imprint, kTCObjectKeyAnimationPathKeyframes, montage, name);
    for (const auto& keyframe : read)
        keyframe->setAnimationPath(this);
    std::lock_guard guard(mKeyframesLock);
    mKeyframes = std::move(read);
    return true;
}
