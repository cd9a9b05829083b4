// Structures: keyed or positional members, nested.

#include "qc/Structure.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"

#include <string>

namespace qc {

namespace {

// Turns a nested container into a Structure with one level less to spend; other values pass
// through. Failure is told through ok, since an empty value can be a proper member. ok is never
// set to true here, so the caller has to start it that way.
fnd::Value structureMemberFromList(const fnd::Value& v, int depth, bool* ok)
{
    if (v.asDictionary() || v.asArray()) {
        auto nested = Structure::fromPropertyList(v, depth - 1);
        if (!nested) {
            *ok = false;
            return {};
        }
        return fnd::Value(nested);
    }
    return v;
}

fnd::Value structureMemberToList(const fnd::Value& v)
{
    if (auto s = v.as<Structure>())
        return s->propertyList();
    return v;
}

} // namespace

fnd::Ref<Structure> Structure::create()
{
    return fnd::Ref<Structure>::adopt(new Structure());
}

// Keys that are not strings are replaced by their description, and values are stored as given,
// nested containers included. fromPropertyList is stricter on keys and converts nested containers.
fnd::Ref<Structure> Structure::createWithDictionary(const fnd::Dictionary& members)
{
    auto s = create();
    s->keyed_ = true;
    for (const auto& entry : members)
        s->members_.push_back({ entry.key.isString() ? entry.key.asString() : entry.key.description(), entry.value });
    return s;
}

// Members get empty keys; their positions serve as keys in keyAtIndex and memberForKey.
fnd::Ref<Structure> Structure::createWithArray(const fnd::Array& members)
{
    auto s = create();
    for (const auto& v : members)
        s->members_.push_back({ fnd::String(), v });
    return s;
}

// maxDepth counts container levels. With 1 a flat array is accepted, but an array inside it is
// tried with 0 and fails. Any failure, including a key that is not a string, discards the whole
// result, so no partial structure is returned.
fnd::Ref<Structure> Structure::fromPropertyList(const fnd::Value& list, int maxDepth)
{
    if (maxDepth <= 0)
        return nullptr;
    bool ok = true;
    if (auto dict = list.asDictionary()) {
        auto s = create();
        s->keyed_ = true;
        for (const auto& entry : *dict) {
            if (!entry.key.isString())
                return nullptr;
            s->members_.push_back({ entry.key.asString(), structureMemberFromList(entry.value, maxDepth, &ok) });
            if (!ok)
                return nullptr;
        }
        return s;
    }
    if (auto array = list.asArray()) {
        auto s = create();
        for (const auto& v : *array) {
            s->members_.push_back({ fnd::String(), structureMemberFromList(v, maxDepth, &ok) });
            if (!ok)
                return nullptr;
        }
        return s;
    }
    return nullptr;
}

fnd::Value Structure::memberAtIndex(size_t index) const
{
    return index < members_.size() ? members_[index].value : fnd::Value();
}

// In a positional structure the key is read as a decimal index; in a keyed one the first match
// wins, so a later member with the same key can be reached only by index.
fnd::Value Structure::memberForKey(std::string_view key) const
{
    if (!keyed_) {
        size_t index = 0;
        if (key.empty())
            return {};
        for (char c : key) {
            // Checking the index before each further digit keeps long keys from overflowing it.
            // With 3 members, "100" goes 1, 10 and stops there, while "12" gets through and is
            // turned down by memberAtIndex.
            if (c < '0' || c > '9' || index > members_.size())
                return {};
            index = index * 10 + size_t(c - '0');
        }
        return memberAtIndex(index);
    }
    for (const auto& m : members_)
        if (m.key == key)
            return m.value;
    return {};
}

fnd::String Structure::keyAtIndex(size_t index) const
{
    if (index >= members_.size())
        return {};
    return keyed_ ? members_[index].key : fnd::String(std::to_string(index));
}

void Structure::replaceMemberAtIndex(size_t index, const fnd::Value& member)
{
    if (index < members_.size())
        members_[index].value = member;
}

// The key is used only in a keyed structure. An empty one is replaced by the member's position:
// the third member gets "2".
void Structure::addMember(const fnd::Value& member, std::string_view key)
{
    members_.push_back({ keyed_ && !key.empty() ? fnd::String(key) : fnd::String(std::to_string(members_.size())), member });
}

// One level only: nested structures stay structures, and positional members appear under "0", "1"
// and so on. propertyList converts at all levels.
fnd::Ref<fnd::Dictionary> Structure::dictionaryRepresentation() const
{
    auto dict = fnd::Dictionary::createMutable(members_.size());
    for (size_t i = 0; i < members_.size(); ++i)
        dict->setObject(members_[i].value, fnd::Value(keyAtIndex(i)));
    return dict;
}

// The way back from fromPropertyList: a dictionary if keyed, an array if positional, with nested
// structures converted in turn.
fnd::Value Structure::propertyList() const
{
    if (keyed_) {
        auto dict = fnd::Dictionary::createMutable(members_.size());
        for (const auto& m : members_)
            dict->setObject(structureMemberToList(m.value), fnd::Value(m.key));
        return fnd::Value(dict);
    }
    auto array = fnd::Array::createMutable(members_.size());
    for (const auto& m : members_)
        array->addObject(structureMemberToList(m.value));
    return fnd::Value(array);
}

// Order counts, for keyed structures too: the same members in another order are not equal.
bool Structure::isEqual(const fnd::Object& other) const
{
    auto* o = dynamic_cast<const Structure*>(&other);
    if (!o || o->keyed_ != keyed_ || o->members_.size() != members_.size())
        return false;
    for (size_t i = 0; i < members_.size(); ++i) {
        if (!(members_[i].key == o->members_[i].key) || !members_[i].value.isEqual(o->members_[i].value))
            return false;
    }
    return true;
}

} // namespace qc
