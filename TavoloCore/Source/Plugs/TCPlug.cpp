// TCPlug: placing a container, phases, loops and snapshots.

#include "TavoloCore/Source/Plugs/TCPlug.hpp"

#include "TavoloCore/Source/Containers/TCContainer.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"

#include "fnd/ClassInfo.hpp"

namespace {

// Gives a plug its registered properties, its link to a container, range-checked timing setters,
// snapshots and teardown. The container link has two sides: setContainer changes mContainer under
// the model monitor and tells both the new and the old container, and demolish goes through it
// with null. A snapshot is made from the object's class and filled by _copySelfToSnapshot, which
// subclasses extend.
void setUpTCPlugClass(fnd::ClassBuilder<TCPlug>& builder)
{
    // fullDuration has a getter and no setter; it is declared as depending on the three durations,
    // so a change to one of them counts as a change to it.
    builder.property("phaseInDuration", &TCPlug::phaseInDuration, &TCPlug::setPhaseInDuration)
        .property("mainDuration", &TCPlug::mainDuration, &TCPlug::setMainDuration)
        .property("phaseOutDuration", &TCPlug::phaseOutDuration, &TCPlug::setPhaseOutDuration)
        .property("fullDuration", &TCPlug::fullDuration)
        .property("numberOfLoops", &TCPlug::numberOfLoops, &TCPlug::setNumberOfLoops)
        .property("pace", &TCPlug::pace, &TCPlug::setPace)
        .property("relativeVolume", &TCPlug::relativeVolume, &TCPlug::setRelativeVolume)
        .property("rhythmicStrength", &TCPlug::rhythmicStrength, &TCPlug::setRhythmicStrength)
        .property("harmonicComplexity", &TCPlug::harmonicComplexity, &TCPlug::setHarmonicComplexity)
        .property("container", &TCPlug::container)
        .property("animationPaths", tc::detail::noValueProperty())
        .property("filters", tc::detail::noValueProperty())
        .property("orderedFilters", tc::detail::noValueProperty())
        .dependentKeys("fullDuration", { "phaseInDuration", "mainDuration", "phaseOutDuration" })
        .dependentKeys("orderedFilters", { "filters" });
}

} // namespace

FND_DEFINE_CLASS(TCPlug, setUpTCPlugClass)

TCPlug::TCPlug() = default;
TCPlug::~TCPlug() = default;

fnd::Ref<TCContainer> TCPlug::container() const
{
    std::lock_guard guard(modelMonitor());
    return mContainer;
}

void TCPlug::setContainer(const fnd::Ref<TCContainer>& container)
{
    // Declared outside the inner block, so that this last reference is let go after the monitor is
    // released.
    fnd::Ref<TCContainer> old; // the old container stays valid until this call ends
    {
        std::lock_guard guard(modelMonitor());
        // Returning here keeps one plug from being referenced twice by the same container.
        if (container == mContainer)
            return;
        ChangeGuard change(*this, "container");
        // A plug and its container must share a montage. Null skips the test, which is how the
        // link is cleared; a refused container leaves the old link whole.
        if (container && container->montage() != montage()) {
            tc::detail::assertFailure("((inContainer == nil) || (inContainer.montage == mMontage))");
            return;
        }
        old = std::move(mContainer);
        mContainer = container;
        if (container)
            container->referenceByPlug(*this);
        // Moving from container A to B runs as: mContainer becomes B, B gains the reference, then
        // A loses its own. A is told last, when this plug no longer points at it.
        if (old)
            old->unreferenceByPlug(*this);
    }
}

void TCPlug::setPhaseInDuration(double seconds)
{
    ChangeGuard guard(*this, "phaseInDuration");
    // Written as a negated comparison so that NaN is refused as well: 0 passes, -0.5 and NaN do
    // not.
    if (!(seconds >= 0.)) {
        tc::detail::assertFailure("(inPhaseInDuration >= 0.)");
        return;
    }
    mPhaseInDuration = seconds;
}

void TCPlug::setMainDuration(double seconds)
{
    ChangeGuard guard(*this, "mainDuration");
    if (!(seconds >= 0.)) {
        tc::detail::assertFailure("(inMainDuration >= 0.)");
        return;
    }
    mMainDuration = seconds;
}

void TCPlug::setPhaseOutDuration(double seconds)
{
    ChangeGuard guard(*this, "phaseOutDuration");
    if (!(seconds >= 0.)) {
        tc::detail::assertFailure("(inPhaseOutDuration >= 0.)");
        return;
    }
    mPhaseOutDuration = seconds;
}

void TCPlug::setNumberOfLoops(double loops)
{
    ChangeGuard guard(*this, "numberOfLoops");
    // Zero is refused here, unlike in the durations; a fraction such as 0.5 passes.
    if (!(loops > 0.)) {
        tc::detail::assertFailure("(inNumberOfLoops > 0.)");
        return;
    }
    mNumberOfLoops = loops;
}

void TCPlug::setPace(double pace)
{
    ChangeGuard guard(*this, "pace");
    mPace = pace;
}

void TCPlug::setRelativeVolume(float volume)
{
    ChangeGuard guard(*this, "relativeVolume");
    mRelativeVolume = volume;
}

void TCPlug::setRhythmicStrength(float strength)
{
    ChangeGuard guard(*this, "rhythmicStrength");
    mRhythmicStrength = strength;
}

void TCPlug::setHarmonicComplexity(float complexity)
{
    ChangeGuard guard(*this, "harmonicComplexity");
    mHarmonicComplexity = complexity;
}

fnd::Ref<TCPlug> TCPlug::snapshot() const
{
    // Creating the instance through objectClass() lets a subclass get a copy of its own type. A
    // failed creation or cast gives null.
    fnd::Ref<TCPlug> copy = fnd::dynamicRefCast<TCPlug>(objectClass().createInstance());
    if (copy)
        _copySelfToSnapshot(*copy);
    return copy;
}

// Writes the target's fields directly, without setters or change guards. The container is not
// copied, so the copy starts with no link.
void TCPlug::_copySelfToSnapshot(TCPlug& target) const
{
    // Animation paths and filters are copied through their imprints once
    // they exist; both sets are empty here.
    target.mPhaseInDuration = mPhaseInDuration;
    target.mMainDuration = mMainDuration;
    target.mPhaseOutDuration = mPhaseOutDuration;
    target.mNumberOfLoops = mNumberOfLoops;
    target.mPace = mPace;
    target.mRelativeVolume = mRelativeVolume;
    target.mRhythmicStrength = mRhythmicStrength;
    target.mHarmonicComplexity = mHarmonicComplexity;
}

void TCPlug::demolish()
{
    // Goes through the setter so that the container also drops its reference to this plug.
    setContainer(nullptr);
    {
        // The filters and the animation paths have a lock each, taken one after the other and
        // never together here.
        std::lock_guard guard(mFiltersLock);
        mFilters.clear();
    }
    {
        std::lock_guard guard(mAnimationPathsLock);
        mAnimationPaths.clear();
    }
    TCObject::demolish();
}
