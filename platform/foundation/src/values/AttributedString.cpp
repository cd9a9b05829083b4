// AttributedString: text with canonical attribute runs.

#include "fnd/AttributedString.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Describe.hpp"
#include "fnd/Exception.hpp"

#include <algorithm>
#include <functional>

// Keeps a text together with a sorted list of runs that cover it from 0 to its length without
// gaps, each run pointing to a frozen attribute dictionary. Because those dictionaries are not
// edited in place, runs, substrings and copies can share them. Editing methods check mutability
// first and the range before touching anything, then go through attrSplice when the text changes
// or attrTransform when just attributes do. Both rebuild the run list and end in attrCanonicalize,
// and lookup and equality depend on the form it leaves: no empty runs, and no equal neighbours.
FND_DEFINE_CLASS_NAMED(fnd::AttributedString, "NSAttributedString", [](fnd::ClassBuilder<fnd::AttributedString>& c) {
    c.factory([] { return fnd::Ref<fnd::Object>(fnd::AttributedString::create(fnd::String())); });
})

namespace fnd {

namespace {

// The variable exists so that its initializer runs and registers the mutable class. mutableClass()
// builds its class object on first call, so this does not depend on the order of other static
// initializers.
const bool attributedStringMutableRegistered = [] {
    ClassRegistry::shared().registerClass(const_cast<ClassInfo&>(AttributedString::mutableClass()));
    return true;
}();

using AttrRuns = std::vector<AttributedString::Run>;
using AttrTransform = std::function<Ref<Dictionary>(const Ref<Dictionary>&)>;

/// An immutable dictionary for a run: an immutable one is kept, a mutable one
/// copied, null becomes an empty one.
Ref<Dictionary> attrFrozen(const Ref<Dictionary>& attributes)
{
    // Runs therefore always hold a dictionary, and the code below dereferences them without a null
    // check.
    if (!attributes)
        return Dictionary::create();
    return staticRefCast<Dictionary>(attributes->copy());
}

bool attrSameAttributes(const Dictionary& a, const Dictionary& b)
{
    // Pieces split from one run share a dictionary, so the address test often spares the full
    // comparison.
    return &a == &b || a.isEqualToDictionary(b);
}

bool attrSameValue(const Value& a, const Value& b)
{
    // Nil stands for a missing attribute here: two runs that both lack it count as having the same
    // value.
    if (a.isNil() || b.isNil())
        return a.isNil() && b.isNil();
    return a.isEqual(b);
}

/// Drops empty runs and merges neighbours with equal attributes.
void attrCanonicalize(AttrRuns& runs)
{
    // Merging adds lengths only, so the runs must arrive in order and without gaps. For example
    // {0,3} A, {3,0} B, {3,2} A becomes {0,5} A: the empty run is dropped before it can keep its
    // neighbours apart.
    AttrRuns out;
    out.reserve(runs.size());
    for (auto& run : runs) {
        if (run.range.length == 0)
            continue;
        if (!out.empty() && attrSameAttributes(*out.back().attributes, *run.attributes))
            out.back().range.length += run.range.length;
        else
            out.push_back(std::move(run));
    }
    runs.swap(out);
}

bool attrRangeInside(Range range, size_t length)
{
    // Written as a subtraction because location + length could wrap around for huge values. The
    // first test keeps the subtraction from going below zero. With length 5, {5,0} is inside and
    // {6,0} is not.
    return range.location <= length && range.length <= length - range.location;
}

/// Replaces the units of `range` with `replacement`, whose runs (relative to
/// its start) are `inserted`; the runs outside the range keep their attributes.
void attrSplice(String& text, AttrRuns& runs, Range range, const String& replacement, const AttrRuns& inserted)
{
    // Run offsets count UTF-16 units, so the edit is made on that form. Example: runs {0,4} A and
    // {4,2} B, with {2,3} replaced by two units of C, give {0,2} A, {2,2} C and {4,1} B.
    std::u16string units = text.utf16();
    std::u16string added = replacement.utf16();
    units.replace(range.location, range.length, added);
    text = String::fromUTF16(units);

    const size_t end = range.max();
    AttrRuns out;
    out.reserve(runs.size() + inserted.size());
    // A run that reaches past both ends of the range is cut by this loop and again by the last
    // one, so an insertion in the middle of a run splits it in two.
    for (const auto& run : runs)
        if (run.range.location < range.location)
            out.push_back({ { run.range.location, std::min(run.range.max(), range.location) - run.range.location },
                run.attributes });
    for (const auto& run : inserted)
        out.push_back({ { run.range.location + range.location, run.range.length }, run.attributes });
    for (const auto& run : runs)
        if (run.range.max() > end) {
            size_t start = std::max(run.range.location, end);
            // The tail moves by the difference in length. Since start is at least the range's end,
            // taking off range.length first cannot go below zero; in the example above 5 - 3 + 2
            // gives 4.
            out.push_back({ { start - range.length + added.size(), run.range.max() - start }, run.attributes });
        }
    // Needed after a deletion too, as it may bring two runs with equal attributes together.
    attrCanonicalize(out);
    runs.swap(out);
}

/// Gives the part of every run inside `range` the attributes `transform` makes from its own.
void attrTransform(AttrRuns& runs, Range range, const AttrTransform& transform)
{
    if (range.length == 0)
        return;
    const size_t end = range.max();
    AttrRuns out;
    // The range can split a run at each of its two ends, which adds at most two runs.
    out.reserve(runs.size() + 2);
    for (const auto& run : runs) {
        size_t start = run.range.location;
        size_t stop = run.range.max();
        // A run that merely touches the range at either end is outside it and is kept whole.
        if (stop <= range.location || start >= end) {
            out.push_back(run);
            continue;
        }
        if (start < range.location)
            out.push_back({ { start, range.location - start }, run.attributes });
        size_t insideStart = std::max(start, range.location);
        size_t insideStop = std::min(stop, end);
        // The transform sees one run's attributes at a time, so differing runs keep their
        // differences. A run {0,10} with range {3,4} becomes {0,3} old, {3,4} changed and {7,3}
        // old.
        out.push_back({ { insideStart, insideStop - insideStart }, transform(run.attributes) });
        if (stop > end)
            out.push_back({ { end, stop - end }, run.attributes });
    }
    attrCanonicalize(out);
    runs.swap(out);
}

/// The run that holds `index` (which is inside the text).
size_t attrRunIndexAt(const AttrRuns& runs, size_t index)
{
    // Finds the first run that starts after the index and steps back one. With runs {0,4} and
    // {4,2}, index 3 gives run 0 and index 4 gives run 1. The first run starts at 0, so a valid
    // index always has a run to step back to.
    auto it = std::upper_bound(runs.begin(), runs.end(), index,
        [](size_t i, const AttributedString::Run& run) { return i < run.range.location; });
    return static_cast<size_t>(it - runs.begin()) - 1;
}

[[noreturn]] void attrRangeError(const char* method, Range range, size_t length)
{
    raise(NSRangeException,
        String::format("-[NSAttributedString %s]: Range {%lu, %lu} out of bounds; string length %lu", method,
            range.location, range.length, length));
}

} // namespace

const ClassInfo& AttributedString::mutableClass()
{
    // One C++ type serves two runtime classes. This one has the immutable class as its parent, and
    // objectClass() picks between them by the mutable_ flag.
    static ClassInfo& info = []() -> ClassInfo& {
        auto* c = new ClassInfo("NSMutableAttributedString", &AttributedString::staticClass()); // lives for the process
        c->setFactory([] { return Ref<Object>(AttributedString::createMutable()); });
        return *c;
    }();
    return info;
}

const ClassInfo& AttributedString::objectClass() const
{
    return mutable_ ? mutableClass() : staticClass();
}

AttributedString::AttributedString(String text, std::vector<Run> runs, bool isMutable)
    : text_(std::move(text))
    , runs_(std::move(runs))
    , mutable_(isMutable)
{
}

Ref<AttributedString> AttributedString::create(const String& text, const Ref<Dictionary>& attributes)
{
    std::vector<Run> runs;
    // An empty text gets no run, so attributes passed with it are not kept.
    if (size_t n = text.length())
        runs.push_back({ { 0, n }, attrFrozen(attributes) });
    return Ref<AttributedString>::adopt(new AttributedString(text, std::move(runs), false));
}

Ref<AttributedString> AttributedString::createMutable(const String& text, const Ref<Dictionary>& attributes)
{
    Ref<AttributedString> s = create(text, attributes);
    // The flag can be flipped here because nobody else holds the new object yet.
    s->mutable_ = true;
    return s;
}

Ref<AttributedString> AttributedString::createWithRuns(const String& text, const std::vector<Run>& runs, bool isMutable)
{
    const size_t length = text.length();
    std::vector<Run> checked;
    checked.reserve(runs.size());
    size_t at = 0;
    for (const Run& run : runs) {
        // Each run must start exactly where the previous one ended. As at never exceeds length,
        // the subtraction cannot wrap. For a text of 5, {0,2} and {2,3} pass, {0,2} and {3,2} fail
        // here, and {0,2} and {2,2} fail after the loop. Bad runs give null, not an exception.
        if (run.range.location != at || run.range.length > length - at)
            return nullptr;
        at += run.range.length;
        checked.push_back({ run.range, attrFrozen(run.attributes) });
    }
    if (at != length)
        return nullptr;
    attrCanonicalize(checked);
    return Ref<AttributedString>::adopt(new AttributedString(text, std::move(checked), isMutable));
}

size_t AttributedString::length() const noexcept
{
    return text_.length();
}

Ref<Dictionary> AttributedString::attributesAtIndex(size_t index, Range* effectiveRange) const
{
    // The index equal to the length is rejected too, so an empty string has no valid index and the
    // lookup below always finds a run.
    if (index >= length())
        attrRangeError("attributesAtIndex:effectiveRange:", Range { index, 0 }, length());
    const Run& run = runs_[attrRunIndexAt(runs_, index)];
    if (effectiveRange)
        *effectiveRange = run.range;
    return run.attributes;
}

Value AttributedString::attributeAtIndex(const String& name, size_t index, Range* effectiveRange) const
{
    if (index >= length())
        attrRangeError("attribute:atIndex:effectiveRange:", Range { index, 0 }, length());
    const Value key(name);
    size_t k = attrRunIndexAt(runs_, index);
    Value value = runs_[k].attributes->objectForKey(key);
    if (effectiveRange) {
        // Neighbouring runs may differ in other attributes yet agree on this one, so the range is
        // widened both ways. If {0,3} has x and y and {3,2} has the same x alone, asking for x at
        // 1 reports {0,5}, where attributesAtIndex would report {0,3}.
        size_t first = k;
        while (first > 0 && attrSameValue(runs_[first - 1].attributes->objectForKey(key), value))
            --first;
        size_t last = k;
        while (last + 1 < runs_.size() && attrSameValue(runs_[last + 1].attributes->objectForKey(key), value))
            ++last;
        *effectiveRange = Range { runs_[first].range.location, runs_[last].range.max() - runs_[first].range.location };
    }
    return value;
}

Ref<AttributedString> AttributedString::attributedSubstring(Range range) const
{
    if (!attrRangeInside(range, length()))
        attrRangeError("attributedSubstringFromRange:", range, length());
    std::vector<Run> runs;
    const size_t end = range.max();
    for (const Run& run : runs_) {
        size_t start = std::max(run.range.location, range.location);
        size_t stop = std::min(run.range.max(), end);
        // Offsets become relative to the substring: {2,3} out of runs {0,4} and {4,2} gives {0,2}
        // and {2,1}. Clipping creates no equal neighbours, so the result needs no canonicalizing.
        if (start < stop)
            runs.push_back({ { start - range.location, stop - start }, run.attributes });
    }
    return Ref<AttributedString>::adopt(new AttributedString(text_.substring(range), std::move(runs), false));
}

// ---- Mutation --------------------------------------------------------------

void AttributedString::checkMutable(const char* method) const
{
    if (!mutable_)
        raise(NSInternalInconsistencyException,
            String::format("-[NSAttributedString %s]: mutating method sent to immutable object", method));
}

void AttributedString::checkRange(const char* method, Range range) const
{
    if (!attrRangeInside(range, length()))
        attrRangeError(method, range, length());
}

void AttributedString::replaceCharacters(Range range, const String& text)
{
    checkMutable("replaceCharactersInRange:withString:");
    checkRange("replaceCharactersInRange:withString:", range);
    std::vector<Run> inserted;
    if (size_t n = text.length()) {
        // The first replaced character's attributes; for an insertion those
        // of the character before it, or of the first character at 0.
        Ref<Dictionary> attributes;
        // The range check above makes these lookups valid: a non-empty range starts inside the
        // text, and an insertion past 0 has a character before it.
        if (range.length > 0)
            attributes = runs_[attrRunIndexAt(runs_, range.location)].attributes;
        else if (range.location > 0)
            attributes = runs_[attrRunIndexAt(runs_, range.location - 1)].attributes;
        else if (!runs_.empty())
            attributes = runs_.front().attributes;
        else
            attributes = Dictionary::create();
        inserted.push_back({ { 0, n }, attributes });
    }
    attrSplice(text_, runs_, range, text, inserted);
}

void AttributedString::replaceCharacters(Range range, const AttributedString& text)
{
    checkMutable("replaceCharactersInRange:withAttributedString:");
    checkRange("replaceCharactersInRange:withAttributedString:", range);
    // Copies first: `text` may be this very string.
    String replacement = text.text_;
    std::vector<Run> inserted = text.runs_;
    attrSplice(text_, runs_, range, replacement, inserted);
}

void AttributedString::deleteCharacters(Range range)
{
    checkMutable("deleteCharactersInRange:");
    checkRange("deleteCharactersInRange:", range);
    attrSplice(text_, runs_, range, String(), {});
}

void AttributedString::insertAttributedString(const AttributedString& text, size_t index)
{
    checkMutable("insertAttributedString:atIndex:");
    // Checked here as well as in replaceCharacters so that the exception names this method.
    checkRange("insertAttributedString:atIndex:", Range { index, 0 });
    replaceCharacters(Range { index, 0 }, text);
}

void AttributedString::appendAttributedString(const AttributedString& text)
{
    checkMutable("appendAttributedString:");
    replaceCharacters(Range { length(), 0 }, text);
}

void AttributedString::setAttributes(const Ref<Dictionary>& attributes, Range range)
{
    checkMutable("setAttributes:range:");
    checkRange("setAttributes:range:", range);
    // Frozen once, before the runs are visited, so that all changed runs share one dictionary and
    // merge into a single run by the address test.
    Ref<Dictionary> frozen = attrFrozen(attributes);
    attrTransform(runs_, range, [&frozen](const Ref<Dictionary>&) { return frozen; });
}

void AttributedString::addAttribute(const String& name, const Value& value, Range range)
{
    checkMutable("addAttribute:value:range:");
    // A nil value is reported ahead of a bad range when both are wrong.
    if (value.isNil())
        raise(NSInvalidArgumentException,
            String("-[NSMutableAttributedString addAttribute:value:range:]: nil value"));
    checkRange("addAttribute:value:range:", range);
    attrTransform(runs_, range, [&](const Ref<Dictionary>& old) {
        // The change is made on a copy because the old dictionary may be shared with other runs or
        // other strings.
        auto changed = staticRefCast<Dictionary>(old->mutableCopy());
        changed->setObject(value, Value(name));
        return attrFrozen(changed);
    });
}

void AttributedString::addAttributes(const Dictionary& attributes, Range range)
{
    checkMutable("addAttributes:range:");
    checkRange("addAttributes:range:", range);
    attrTransform(runs_, range, [&](const Ref<Dictionary>& old) {
        auto changed = staticRefCast<Dictionary>(old->mutableCopy());
        changed->addEntriesFromDictionary(attributes);
        return attrFrozen(changed);
    });
}

void AttributedString::removeAttribute(const String& name, Range range)
{
    checkMutable("removeAttribute:range:");
    checkRange("removeAttribute:range:", range);
    const Value key(name);
    attrTransform(runs_, range, [&](const Ref<Dictionary>& old) {
        // Returning the same dictionary avoids a copy for runs that lack the attribute.
        if (!old->containsKey(key))
            return old;
        auto changed = staticRefCast<Dictionary>(old->mutableCopy());
        changed->removeObjectForKey(key);
        return attrFrozen(changed);
    });
}

void AttributedString::setAttributedString(const AttributedString& text)
{
    checkMutable("setAttributedString:");
    // Passing the string itself works, since replaceCharacters copies the source before it edits.
    replaceCharacters(Range { 0, length() }, text);
}

// ---- Object ----------------------------------------------------------------

String AttributedString::description() const
{
    // Each run: its text, then its attributes in the old-style form.
    std::string out;
    for (const Run& run : runs_) {
        out += text_.substring(run.range).utf8();
        out += describe(Value(run.attributes)).utf8();
    }
    return String(std::move(out));
}

bool AttributedString::isEqual(const Object& other) const
{
    if (this == &other)
        return true;
    auto* s = dynamic_cast<const AttributedString*>(&other);
    // The mutable flag is not compared, so a mutable and an immutable string can be equal.
    // Comparing run by run is enough because canonical runs are the same whenever the attributes
    // are.
    if (!s || !(s->text_ == text_) || s->runs_.size() != runs_.size())
        return false;
    for (size_t k = 0; k < runs_.size(); ++k)
        if (!(runs_[k].range == s->runs_[k].range) || !attrSameAttributes(*runs_[k].attributes, *s->runs_[k].attributes))
            return false;
    return true;
}

size_t AttributedString::hash() const
{
    // Equal strings have equal text, so the text alone gives a consistent hash; strings that
    // differ just in attributes share one. Editing the text of a mutable string can change its
    // hash.
    return text_.hash();
}

Ref<Object> AttributedString::copy() const
{
    // An immutable string is its own copy, with one more reference.
    if (!mutable_)
        return Ref<Object>::retain(const_cast<AttributedString*>(this));
    return Ref<AttributedString>::adopt(new AttributedString(text_, runs_, false));
}

Ref<Object> AttributedString::mutableCopy() const
{
    // Always a new object, even from an immutable string; the run list is copied while the
    // dictionaries stay shared.
    return Ref<AttributedString>::adopt(new AttributedString(text_, runs_, true));
}

size_t AttributedString::sizeOf() const
{
    size_t total = heapBlockSize() + text_.object()->sizeOf();
    for (const Run& run : runs_)
        total += run.attributes->sizeOf();
    return total;
}

} // namespace fnd
