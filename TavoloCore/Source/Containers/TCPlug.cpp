// TCPlug: placing a container, phases, loops and snapshots.

#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "TavoloCore/Source/Containers/TCContainer.hpp"
#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"
#include "TavoloCore/Source/Objects/TCMontageServices.hpp"

#include "fnd/ClassInfo.hpp"

namespace {

// "fullDuration" has a getter only and derives from the two phases and the main duration, so
// setting one of these also announces it. "numberOfLoops" and "pace" are not among its sources.
// "container" is registered without a setter too.
void setUpTCPlugClass(fnd::ClassBuilder<TCPlug>& builder)
{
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

// Passed to the animation path support in the constructor together with *this, so the owner it
// gets back is a TCPlug and the static_cast holds. A null owner stays null through the cast.
void plugPathLink(TCAnimationPath& path, TCObject* owner)
{
    path.setPlugIfPlugAnimationPath(static_cast<TCPlug*>(owner));
}

// The filter counterpart of plugPathLink, resting on the same pairing in the constructor.
void plugFilterLink(TCFilter& filter, TCObject* owner)
{
    filter.setPlugIfPlugFilter(static_cast<TCPlug*>(owner));
}

} // namespace

FND_DEFINE_CLASS(TCPlug, setUpTCPlugClass)

TCPlug::TCPlug()
    : TCAnimationPathSupport(*this, plugPathLink)
    , TCFilterSupport(*this, plugFilterLink)
    , mWeakLink(std::make_shared<TCPlugWeakLink>())
{
    // The link is a separate shared block that can outlive the plug, so whoever keeps it reads
    // null instead of a dangling pointer. The release store lets a thread that acquires the
    // pointer see the members set up before it.
    mWeakLink->plug.store(this, std::memory_order_release);
}

TCPlug::~TCPlug()
{
    // Covers a plug destroyed without demolish(); after demolish() it merely stores null again.
    mWeakLink->plug.store(nullptr, std::memory_order_release);
}

fnd::Ref<TCContainer> TCPlug::container() const
{
    // The Ref is copied under the monitor, so the caller's container stays alive even if
    // setContainer replaces it right after.
    std::lock_guard guard(modelMonitor());
    return mContainer;
}

void TCPlug::setContainer(const fnd::Ref<TCContainer>& container)
{
    fnd::Ref<TCContainer> old; // the old container stays valid until this call ends
    {
        std::lock_guard guard(modelMonitor());
        // Setting the same container again returns before the change guard exists, so nothing is
        // announced and the container's record of plugs stays untouched. This also makes a
        // repeated setContainer(nullptr) harmless.
        if (container == mContainer)
            return;
        ChangeGuard change(*this, "container");
        // Null skips the montage check, because it is how a container is cleared.
        if (container && container->montage() != montage()) {
            tc::detail::assertFailure("((inContainer == nil) || (inContainer.montage == mMontage))");
            return;
        }
        // Moved into the variable outside the locked block, so if this was the last reference, the
        // container is destroyed only after the monitor is released.
        old = std::move(mContainer);
        mContainer = container;
        // The container is told which plug places it, and the old one is told that it no longer
        // does. The two calls must stay paired, or a container would go on counting a plug that
        // has left it.
        if (container)
            container->referenceByPlug(*this);
        if (old)
            old->unreferenceByPlug(*this);
    }
}

std::optional<TCPlugChildTiming> TCPlug::timingOfChild(const fnd::String& argument) const
{
    // The plug has no children of its own and passes the question on to its container: a
    // parallelizer reads the argument as a layer id, a serializer as a step index. An empty plug
    // answers nothing.
    fnd::Ref<TCContainer> placed = container();
    return placed ? placed->timingOfChild(argument) : std::nullopt;
}

void TCPlug::setPhaseInDuration(double seconds)
{
    ChangeGuard guard(*this, "phaseInDuration");
    // Written as a negated comparison so that NaN is refused too: NaN >= 0 is false, whereas a
    // test for seconds < 0 would let it through. Zero is accepted, -0.5 is not.
    if (!(seconds >= 0.)) {
        tc::detail::assertFailure("(inPhaseInDuration >= 0.)");
        return;
    }
    mPhaseInDuration = seconds;
}

void TCPlug::setMainDuration(double seconds)
{
    // A serializer observes this key and both phase keys on its steps, so a change here makes it
    // drop its cached length.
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
    // The same test as for the other durations: NaN and negative values leave the old value in
    // place, and zero means no phase.
    if (!(seconds >= 0.)) {
        tc::detail::assertFailure("(inPhaseOutDuration >= 0.)");
        return;
    }
    mPhaseOutDuration = seconds;
}

void TCPlug::setNumberOfLoops(double loops)
{
    ChangeGuard guard(*this, "numberOfLoops");
    // Stricter than the durations: zero is refused along with negative values and NaN. Fractions
    // pass, so 0.5 is a valid count.
    if (!(loops > 0.)) {
        tc::detail::assertFailure("(inNumberOfLoops > 0.)");
        return;
    }
    mNumberOfLoops = loops;
}

void TCPlug::setPace(double pace)
{
    // The pace and the three values below are stored as given; only the durations and the loop
    // count have a range check.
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
    // Creates the instance from the object's runtime class, so a snapshot of a derived plug has
    // the derived type. If the result is not a TCPlug, the cast gives null and so does this
    // method.
    fnd::Ref<TCPlug> copy = fnd::dynamicRefCast<TCPlug>(objectClass().createInstance());
    if (copy)
        _copySelfToSnapshot(*copy);
    return copy;
}

void TCPlug::_copySelfToSnapshot(TCPlug& target) const
{
    copyAnimationPathsToSnapshot(target);
    copyFiltersToSnapshot(target);
    // The fields are written directly, not through the setters, so the copy announces nothing and
    // the values are not checked again. The container is not copied here, so these lines leave the
    // target without one.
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
    // Paths that remembered this plug stop following it from here on.
    mWeakLink->plug.store(nullptr, std::memory_order_release);
    // Goes through the setter so that the container is told this plug has gone. This happens while
    // the plug is still whole, before its filters, its paths and finally the base are taken down.
    setContainer(nullptr);
    demolishFilters();
    demolishAnimationPaths();
    TCObject::demolish();
}

void TCPlug::observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change*, void*)
{
    // Paths and filters report through this single entry point. The path handler looks first, and
    // the filter handler sees only what the first did not take.
    if (!handleAnimationPathNotice(keyPath, object))
        handleFilterNotice(keyPath, object);
}

fnd::Ref<fnd::Dictionary> TCPlug::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCObject::imprint();
    auto put = [&](const char* key, const fnd::Value& value) { result->setObject(value, tc::detail::imprintKey(key)); };
    fnd::Ref<TCContainer> placed = container();
    // Only the container's id is written, not its content; initWithImprint looks the container up
    // again by that id. Without a container, or with one that has no id, the key is left out.
    if (placed && placed->objectID())
        put(kTCObjectKeyPlugContainerID, fnd::Value(*placed->objectID()));
    // Empty filter and path lists are left out, and the reader skips a missing key. The numbers
    // below are always written, even when they are zero.
    if (countOfFilters() > 0)
        put(kTCObjectKeyPlugFilters, fnd::Value(imprintsForFilters()));
    if (countOfAnimationPaths() > 0)
        put(kTCObjectKeyPlugAnimationPaths, fnd::Value(imprintsForAnimationPaths()));
    put(kTCObjectKeyPlugPhaseInDuration, fnd::Value(mPhaseInDuration));
    put(kTCObjectKeyPlugMainDuration, fnd::Value(mMainDuration));
    put(kTCObjectKeyPlugPhaseOutDuration, fnd::Value(mPhaseOutDuration));
    put(kTCObjectKeyPlugNumberOfLoops, fnd::Value(mNumberOfLoops));
    put(kTCObjectKeyPlugPace, fnd::Value(mPace));
    put(kTCObjectKeyPlugRelativeVolume, fnd::Value(mRelativeVolume));
    put(kTCObjectKeyPlugHarmonicComplexity, fnd::Value(mHarmonicComplexity));
    put(kTCObjectKeyPlugRhythmicStrength, fnd::Value(mRhythmicStrength));
    return result;
}

bool TCPlug::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCObject::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    auto real = [&](const char* key) { return tc::detail::imprintReal(imprint, key, name); };
    // The setters refuse what they would refuse from a caller (one log line
    // each) and keep the field's default; missing keys keep it silently.
    if (auto value = real(kTCObjectKeyPlugPhaseInDuration))
        setPhaseInDuration(*value);
    if (auto value = real(kTCObjectKeyPlugMainDuration))
        setMainDuration(*value);
    if (auto value = real(kTCObjectKeyPlugPhaseOutDuration))
        setPhaseOutDuration(*value);
    if (auto value = real(kTCObjectKeyPlugNumberOfLoops))
        setNumberOfLoops(*value);
    // These four bypass the setters and become 0 when the key is missing, whereas the durations
    // and the loop count above keep the field's default.
    mPace = real(kTCObjectKeyPlugPace).value_or(0);
    mRelativeVolume = static_cast<float>(real(kTCObjectKeyPlugRelativeVolume).value_or(0));
    mHarmonicComplexity = static_cast<float>(real(kTCObjectKeyPlugHarmonicComplexity).value_or(0));
    mRhythmicStrength = static_cast<float>(real(kTCObjectKeyPlugRhythmicStrength).value_or(0));
    // The container must already be known to the montage under this id. With a null montage or an
    // unknown id the plug is still read successfully but stays without a container.
    if (auto identifier = tc::detail::imprintString(imprint, kTCObjectKeyPlugContainerID, name); identifier && montage)
        if (fnd::Ref<TCContainer> found = TCMontageServices::of(montage)->containerForObjectID(*identifier))
            setContainer(found);
    if (auto filters = tc::detail::imprintArray(imprint, kTCObjectKeyPlugFilters, name))
        initFiltersWithImprints(*filters);
    if (auto paths = tc::detail::imprintArray(imprint, kTCObjectKeyPlugAnimationPaths, name))
        initAnimationPathsWithImprints(*paths);
    return true;
}
