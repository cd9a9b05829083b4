// TCFilter: filter id, attributes, position and paths.

#include "TavoloCore/Source/Filters/TCFilter.hpp"

#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"

#include "fnd/ClassInfo.hpp"

// Holds a filter's id, attributes and index, and passes its animation paths to the path support it
// inherits. Setters announce their change and write id and attributes under the monitor. An
// imprint carries id, attributes and paths but not the index, so copyForSnapshot, which goes
// through the imprint, carries the index over itself. Timing comes from whichever owner link is
// set, the plug before the slide.
const char* const kTCFilterAttributePresetIDKey = "PresetID";
const char* const kTCFilterAttributeCIFilterAttributesKey = "CIFilterAttributes";

namespace {

void setUpTCFilterClass(fnd::ClassBuilder<TCFilter>& builder)
{
    builder.property("filterID", tc::detail::optionalStringProperty(&TCFilter::filterID, &TCFilter::setFilterID))
        .property("index", &TCFilter::index, &TCFilter::setIndex)
        .property("attributes", &TCFilter::attributes)
        .property("animationPaths", tc::detail::noValueProperty());
}

// The owner must be a TCFilter, since the cast is unchecked; the constructor passes the filter
// itself. A null owner stays null and clears the link.
void filterPathLink(TCAnimationPath& path, TCObject* owner)
{
    path.setFilterIfFilterAnimationPath(static_cast<TCFilter*>(owner));
}

} // namespace

FND_DEFINE_CLASS(TCFilter, setUpTCFilterClass)

TCFilter::TCFilter()
    : TCAnimationPathSupport(*this, filterPathLink)
{
}

TCFilter::~TCFilter() = default;

TCTimingPlugLink TCFilter::timingPlug() const
{
    // Each link is loaded once into a local, so the pointer tested is the pointer used. With both
    // links set the plug wins; with neither, the result is an empty link.
    if (TCAnimationTimingPlug* plug = plugIfPlugFilter())
        return { plug, plug->weakLink() };
    TCAnimationTimingOwner* slide = slideIfSlideFilter();
    return slide ? slide->timingPlug() : TCTimingPlugLink {};
}

std::optional<fnd::String> TCFilter::filterID() const
{
    std::lock_guard guard(modelMonitor());
    return mFilterID;
}

void TCFilter::setFilterID(const std::optional<fnd::String>& identifier)
{
    ChangeGuard change(*this, "filterID");
    std::lock_guard guard(modelMonitor());
    mFilterID = identifier;
}

void TCFilter::setIndex(uint32_t index)
{
    ChangeGuard guard(*this, "index");
    // Relaxed order is enough because the index publishes no other data; readers only need a whole
    // value.
    mIndex.store(index, std::memory_order_relaxed);
}

fnd::Value TCFilter::attributeForKey(const fnd::String& key) const
{
    std::lock_guard guard(modelMonitor());
    return mAttributes ? mAttributes->objectForKey(key) : fnd::Value();
}

void TCFilter::setAttribute(const fnd::Value& value, const fnd::String& key)
{
    // Returning before the change guard means a null value announces nothing.
    if (!value)
        return; // only sets values; removal goes through setAttributes
    ChangeGuard change(*this, "attributes");
    std::lock_guard guard(modelMonitor());
    if (!mAttributes)
        mAttributes = fnd::Dictionary::createMutable();
    mAttributes->setObject(value, key);
}

fnd::Ref<fnd::Dictionary> TCFilter::attributes() const
{
    std::lock_guard guard(modelMonitor());
    if (!mAttributes)
        return fnd::Dictionary::create();
    // The copy is made under the monitor, since setAttribute edits the held dictionary in place.
    return fnd::staticRefCast<fnd::Dictionary>(mAttributes->copy());
}

void TCFilter::setAttributes(const fnd::Ref<fnd::Dictionary>& attributes)
{
    ChangeGuard change(*this, "attributes");
    // A mutable copy is needed because setAttribute later writes into it, and the caller's
    // dictionary must not change with it. Null removes the dictionary, so imprint writes no
    // attributes entry; an empty dictionary is kept and written, though attributes() returns an
    // empty one in both cases.
    fnd::Ref<fnd::Dictionary> copy = attributes ? fnd::staticRefCast<fnd::Dictionary>(attributes->mutableCopy()) : nullptr;
    std::lock_guard guard(modelMonitor());
    mAttributes = std::move(copy);
}

void TCFilter::demolish()
{
    {
        std::lock_guard guard(modelMonitor());
        mFilterID.reset();
        mAttributes = nullptr;
    }
    // Runs after the block has released the monitor; the base class is demolished last.
    demolishAnimationPaths();
    TCObject::demolish();
}

void TCFilter::observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change*, void*)
{
    handleAnimationPathNotice(keyPath, object);
}

fnd::Ref<fnd::Dictionary> TCFilter::imprint() const
{
    fnd::Ref<fnd::Dictionary> result = TCObject::imprint();
    {
        std::lock_guard guard(modelMonitor());
        if (mFilterID)
            result->setObject(fnd::Value(*mFilterID), tc::detail::imprintKey(kTCObjectKeyFilterFilterID));
        // The imprint gets its own copy, so later edits of the attributes do not reach a stored
        // imprint.
        if (mAttributes)
            result->setObject(fnd::Value(mAttributes->copy()), tc::detail::imprintKey(kTCObjectKeyFilterAttributes));
    }
    // The path set has its own lock, taken with the monitor released.
    if (countOfAnimationPaths() > 0)
        result->setObject(fnd::Value(imprintsForAnimationPaths()), tc::detail::imprintKey(kTCObjectKeyFilterAnimationPaths));
    return result;
}

// Absent entries leave their fields unset. The fields are written without the monitor, so this
// must run before other threads can reach the filter.
bool TCFilter::initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage)
{
    if (!TCObject::initWithImprint(imprint, montage))
        return false;
    std::string_view name = className();
    mFilterID = tc::detail::imprintString(imprint, kTCObjectKeyFilterFilterID, name);
    if (auto attributes = tc::detail::imprintDictionary(imprint, kTCObjectKeyFilterAttributes, name))
        mAttributes = fnd::staticRefCast<fnd::Dictionary>(attributes->mutableCopy());
    if (auto paths = tc::detail::imprintArray(imprint, kTCObjectKeyFilterAnimationPaths, name))
        initAnimationPathsWithImprints(*paths);
    return true;
}

fnd::Ref<TCFilter> TCFilter::copyForSnapshot() const
{
    fnd::Ref<fnd::Dictionary> written = imprint();
    // Null when no object can be built from the imprint or it is not a TCFilter; the caller must
    // check.
    auto copy = fnd::dynamicRefCast<TCFilter>(TCObject::objectWithImprint(written.get(), montage()));
    // A filter at index 2 would otherwise give a copy at 0. The direct store, unlike setIndex,
    // announces no change.
    if (copy)
        copy->mIndex.store(index(), std::memory_order_relaxed);
    return copy;
}
