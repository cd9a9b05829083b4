// The model classes of the key-value observing tests and their class records.

#include "KvoTestModels.hpp"

#include <algorithm>
#include <stdexcept>

// Implements the larger mutators of the clip model and registers the three model classes with the
// key-value machinery. Each mutator brackets its change of the stored value with an announcement,
// either through a ChangeGuard or through a matching will/did pair. The kvoSetUp functions bind
// key strings to getters and setters and declare which keys depend on which; the macros at the end
// attach them to their classes. The strings used in the announcements must match the registered
// keys. The last two functions turn collection values into plain string vectors that tests can
// compare.
KvoTestClip::KvoTestClip()
    : children_(fnd::Array::createMutable()), plugs_(fnd::Set::createMutable()), songs_(fnd::Array::create())
{
}

void KvoTestClip::setTitle(fnd::String title)
{
    // In scope before the check, so a refused title leaves through the guard's destructor with
    // title_ still unchanged.
    ChangeGuard guard(*this, "title");
    if (title == "refuse")
        throw std::runtime_error("refused title");
    title_ = std::move(title);
}

void KvoTestClip::setEnabled(bool v)
{
    ChangeGuard guard(*this, "enabled"); // silent: the class marks the key manual
    // Returns before the pair below, so setting the current value again sends no notice.
    if (v == enabled_)
        return;
    // Must come before the assignment, while the old value can still be read; the matching call
    // follows once the new one is in place.
    willChangeValueForKey("enabled");
    enabled_ = v;
    didChangeValueForKey("enabled");
}

void KvoTestClip::insertChildren(const std::vector<fnd::Value>& values, size_t at)
{
    // The indexes are the places the new elements will have afterwards: two values inserted at 1
    // cover indexes 1 and 2.
    fnd::IndexSet indexes(fnd::Range { at, values.size() });
    willChange(fnd::ChangeKind::Insertion, indexes, "children");
    children_->insertObjects(*fnd::Array::create(values), indexes);
    didChange(fnd::ChangeKind::Insertion, indexes, "children");
}

void KvoTestClip::removeChildren(const fnd::IndexSet& indexes)
{
    // These indexes count positions before the removal, so the announcement has to come while the
    // elements are still there.
    willChange(fnd::ChangeKind::Removal, indexes, "children");
    children_->removeObjectsAtIndexes(indexes);
    didChange(fnd::ChangeKind::Removal, indexes, "children");
}

void KvoTestClip::replaceChild(size_t index, const fnd::Value& value)
{
    fnd::IndexSet indexes(index);
    willChange(fnd::ChangeKind::Replacement, indexes, "children");
    children_->replaceObjectAtIndex(index, value);
    didChange(fnd::ChangeKind::Replacement, indexes, "children");
}

void KvoTestClip::mutatePlugs(fnd::SetMutation mutation, const fnd::Set& objects)
{
    // plugs_ is changed in place and stays the same object, so the mutation kind and its operand
    // are what describe the change. Both calls must get the same pair.
    willChangeValueForKey("plugs", mutation, objects);
    switch (mutation) {
    case fnd::SetMutation::Union:
        plugs_->unionSet(objects);
        break;
    case fnd::SetMutation::Minus:
        plugs_->minusSet(objects);
        break;
    case fnd::SetMutation::Intersect:
        plugs_->intersectSet(objects);
        break;
    case fnd::SetMutation::Set:
        plugs_->setSet(objects);
        break;
    }
    didChangeValueForKey("plugs", mutation, objects);
}

fnd::Ref<fnd::Array> KvoTestClip::orderedSongs() const
{
    // Builds a sorted array on each call and leaves songs_ in its own order. songs_ must not be
    // null; the constructor starts it as an empty array.
    return songs_->sortedArrayUsingComparator([](const fnd::Value& a, const fnd::Value& b) { return fnd::compare(a, b); });
}

namespace {

void kvoSetUpAsset(fnd::ClassBuilder<KvoTestAsset>& c)
{
    c.property("workingPath", &KvoTestAsset::workingPath, &KvoTestAsset::setWorkingPath);
    c.member("rating", &KvoTestAsset::rating);
}

void kvoSetUpClip(fnd::ClassBuilder<KvoTestClip>& c)
{
    // Keys without a setter here are either computed or changed through their own methods. A
    // dependency makes a change of the listed key count as a change of the first: with the
    // starting durations 1, 2 and 3, setMainDuration(4) moves fullDuration from 6 to 8.
    // builtVolume has no property and exists only as a dependency. The loopA/loopB cycle and the
    // two routes from right to diamond are deliberate, so anything that follows this table must
    // cope with meeting a key twice.
    c.property("phaseInDuration", &KvoTestClip::phaseInDuration, &KvoTestClip::setPhaseInDuration)
        .property("mainDuration", &KvoTestClip::mainDuration, &KvoTestClip::setMainDuration)
        .property("phaseOutDuration", &KvoTestClip::phaseOutDuration, &KvoTestClip::setPhaseOutDuration)
        .property("fullDuration", &KvoTestClip::fullDuration)
        .property("title", &KvoTestClip::title, &KvoTestClip::setTitle)
        .property("enabled", &KvoTestClip::enabled, &KvoTestClip::setEnabled)
        .property("children", &KvoTestClip::children)
        .property("plugs", &KvoTestClip::plugs)
        .property("asset", &KvoTestClip::asset, &KvoTestClip::setAsset)
        .property("inner", &KvoTestClip::inner, &KvoTestClip::setInner)
        .property("assetPath", &KvoTestClip::assetPath)
        .property("songs", &KvoTestClip::songs, &KvoTestClip::setSongs)
        .property("orderedSongs", &KvoTestClip::orderedSongs)
        .property("builtAudio", &KvoTestClip::builtAudio)
        .property("loopA", &KvoTestClip::loopA, &KvoTestClip::setLoopA)
        .property("loopB", &KvoTestClip::loopB, &KvoTestClip::setLoopB)
        .property("diamond", &KvoTestClip::diamond)
        .property("left", &KvoTestClip::left)
        .property("right", &KvoTestClip::right, &KvoTestClip::setRight)
        .dependentKeys("fullDuration", { "phaseInDuration", "mainDuration", "phaseOutDuration" })
        .dependentKeys("assetPath", { "asset.workingPath" })
        .dependentKeys("orderedSongs", { "songs" })
        .dependentKeys("builtAudio", { "orderedSongs", "builtVolume" })
        .dependentKeys("loopA", { "loopB" })
        .dependentKeys("loopB", { "loopA" })
        .dependentKeys("diamond", { "left", "right" })
        .dependentKeys("left", { "right" })
        .manualNotification("enabled");
}

void kvoSetUpCounters(fnd::ClassBuilder<KvoTestCounters>& c)
{
    for (int i = 0; i < KvoTestCounters::kSlots; ++i) {
        fnd::Property p;
        // The slot number is captured by value, so each key keeps its own slot after the loop has
        // moved on.
        p.getter = [i](const fnd::Object& o) { return fnd::Value(static_cast<const KvoTestCounters&>(o).slot(i)); };
        // Goes through setSlot and therefore through its guard, just like a direct call.
        p.setter = [i](fnd::Object& o, const fnd::Value& v) { static_cast<KvoTestCounters&>(o).setSlot(i, v.integerValue()); };
        p.scalar = true;
        c.property(KvoTestCounters::keyOf(i), std::move(p));
    }
}

} // namespace

// Has to stand in this file, after the set-up functions, because their unnamed namespace hides
// them from other files.
FND_DEFINE_CLASS(KvoTestAsset, kvoSetUpAsset)
FND_DEFINE_CLASS(KvoTestClip, kvoSetUpClip)
FND_DEFINE_CLASS(KvoTestCounters, kvoSetUpCounters)

std::vector<std::string> kvoSortedMembers(const fnd::Value& set)
{
    // Stays empty when the value is not a set, so a caller cannot tell that case from an empty
    // set.
    std::vector<std::string> out;
    if (auto s = set.asSet())
        for (const fnd::Value& member : *s)
            out.emplace_back(member.stringValue().utf8());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the array's order and its duplicates, and returns an empty vector for a value that is not
// an array.
std::vector<std::string> kvoElements(const fnd::Value& array)
{
    std::vector<std::string> out;
    if (auto a = array.asArray())
        for (const fnd::Value& element : *a)
            out.emplace_back(element.stringValue().utf8());
    return out;
}
