// KeyedArchiver: flattens an object graph into "$objects" and writes the
// container as a binary property list.
//
// Every value gets a UID: nil is 0 ("$null"); strings, numbers, dates and the
// null marker are uniqued by value; other objects by identity, their UID
// assigned before their keys are written, so a reference back to an object
// being written (a cycle) names it too. Class dictionaries are uniqued by
// their "$classes" list and written after the first object of the class.

#include "KeyedArchiveState.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/UID.hpp"

#include <cstring>

namespace fnd {

namespace archive {

// "$class" becomes "$$class", while "name" and the empty key stay as they are. This keeps a
// coder's own keys apart from the "$class" that encode writes unescaped into the same dictionary.
std::string escapedArchiveKey(std::string_view key)
{
    std::string escaped;
    if (!key.empty() && key.front() == '$') {
        escaped.reserve(key.size() + 1);
        escaped.push_back('$');
    }
    escaped.append(key);
    return escaped;
}

namespace {

// Pops the entry being written when its encoding ends (also by an exception).
class KeyedEntryScope {
public:
    KeyedEntryScope(std::vector<Dictionary*>& entries, Dictionary* entry)
        : entries_(entries)
    {
        entries_.push_back(entry);
    }
    ~KeyedEntryScope() { entries_.pop_back(); }
    // A copy would pop the same entry a second time, and later keys would then land in the wrong
    // dictionary.
    KeyedEntryScope(const KeyedEntryScope&) = delete;
    KeyedEntryScope& operator=(const KeyedEntryScope&) = delete;

private:
    std::vector<Dictionary*>& entries_;
};

// The kind is part of the key, so the integer 1 and the real 1.0 get separate entries. The null
// marker has no bits of its own and is told apart by its kind.
std::tuple<int, int, uint64_t> keyedScalarKey(const Value& value)
{
    uint64_t bits = 0;
    if (value.isReal() || value.isDate()) {
        double d = value.isDate() ? value.date().timeIntervalSinceReferenceDate() : value.rawReal();
        // Doubles are compared by their bits, not their value: 0.0 and -0.0 stay distinct, and a
        // NaN finds its own entry again, where comparing doubles would break the ordering of the
        // map.
        std::memcpy(&bits, &d, sizeof bits);
    } else if (value.isNumber()) {
        bits = value.rawUnsigned();
    }
    return { static_cast<int>(value.kind()), value.width(), bits };
}

} // namespace

KeyedEncodeState::KeyedEncodeState(KeyedArchiver& archiver)
    : owner(archiver)
    , top(Dictionary::createMutable())
{
    // "$null" must be the first entry, because encode answers UID 0 for nil without looking. The
    // first real value therefore gets UID 1.
    objects.push_back(Value("$null"));
}

bool KeyedEncodeState::fail(const std::string& message)
{
    owner.failWithError(makeArchiveError(kArchiveInvalidValue, owner.errorContext() + message));
    return false;
}

// Entries are added at the end, so an index handed out earlier keeps naming the same entry while
// more are appended.
uint64_t KeyedEncodeState::append(const Value& entry)
{
    objects.push_back(entry);
    return objects.size() - 1;
}

Value KeyedEncodeState::uid(uint64_t index) const { return Value(plist::UID::create(index)); }

void KeyedEncodeState::store(std::string_view key, const Value& plistValue)
{
    // Nil here means that encode failed, so store(key, encode(value)) needs no check by the
    // caller. A nil object is different: it arrives as UID 0 and is stored.
    if (failed() || plistValue.isNil())
        return;
    // With no object being written, the key belongs to "$top"; otherwise it goes to the innermost
    // open entry.
    Dictionary* entry = entries.empty() ? top.get() : entries.back();
    entry->setObject(plistValue, Value(escapedArchiveKey(key)));
}

// The UIDs are gathered first and stored last: encoding an element opens and closes entries of its
// own, and afterwards the caller's entry is innermost again. A failure leaves the key unwritten,
// while an empty list is stored as an empty array.
void KeyedEncodeState::storeArrayOfObjects(std::string_view key, const std::vector<Value>& values)
{
    std::vector<Value> uids;
    uids.reserve(values.size());
    for (const Value& value : values) {
        Value encoded = encode(value);
        if (encoded.isNil())
            return;
        uids.push_back(std::move(encoded));
    }
    store(key, Value(Array::create(std::move(uids))));
}

// A name set on this archiver wins over a default name, and the class's own name is the last
// resort.
std::string KeyedEncodeState::archiveName(const ClassInfo& cls) const
{
    for (const auto& [mapped, name] : classNames)
        if (mapped == &cls)
            return name;
    std::string name = defaultClassNameForClass(cls);
    return name.empty() ? cls.name() : name;
}

Value KeyedEncodeState::classEntry(const ClassInfo& cls)
{
    // The list runs from the class up to its root, so front() is the class itself. Classes whose
    // whole lists of archived names agree share one entry, and a name changed midway leads to a
    // new entry for later objects.
    std::vector<std::string> names;
    for (const ClassInfo* c = &cls; c; c = c->superclass())
        names.push_back(archiveName(*c));
    if (auto found = classEntries.find(names); found != classEntries.end())
        return uid(found->second);
    std::vector<Value> chain(names.begin(), names.end());
    Ref<Dictionary> entry = Dictionary::create({
        { Value("$classname"), Value(names.front()) },
        { Value("$classes"), Value(Array::create(std::move(chain))) },
    });
    uint64_t index = append(Value(entry));
    classEntries.emplace(std::move(names), index);
    return uid(index);
}

// Takes one of three ways: a value already seen answers its earlier UID; numbers, strings and
// immutable data are appended as they are; everything else becomes a dictionary filled by a coder.
// Coders call back into this method for nested objects, so it must stand being re-entered.
Value KeyedEncodeState::encode(const Value& value)
{
    if (failed())
        return Value();
    switch (value.kind()) {
    case ValueKind::Nil:
        return uid(0);
    case ValueKind::Bool:
    case ValueKind::Integer:
    case ValueKind::Unsigned:
    case ValueKind::Real: {
        auto key = keyedScalarKey(value);
        if (auto found = scalars.find(key); found != scalars.end())
            return uid(found->second);
        uint64_t index = append(value);
        scalars.emplace(key, index);
        return uid(index);
    }
    case ValueKind::Date:
    case ValueKind::Null:
    case ValueKind::Object:
        break;
    }
    // Dates and the null marker are written as the objects they box, uniqued by value.
    bool boxed = !value.isObject();
    std::tuple<int, int, uint64_t> scalarKey;
    if (boxed) {
        scalarKey = keyedScalarKey(value);
        if (auto found = scalars.find(scalarKey); found != scalars.end())
            return uid(found->second);
    }
    // `held` owns what object() returned until the encoding is done, so the raw pointer stays
    // valid for a boxed date too.
    Ref<Object> held = value.object();
    const Object* object = held.get();
    if (!boxed) {
        if (auto found = byIdentity.find(object); found != byIdentity.end())
            return uid(found->second);
        // Strings are matched by text, so two string objects that both read "a" share one entry.
        if (value.isString()) {
            String text = value.asString();
            if (auto found = strings.find(text); found != strings.end())
                return uid(found->second);
            uint64_t index = append(value);
            strings.emplace(text, index);
            return uid(index);
        }
        // Immutable data is matched by address, so two objects with equal bytes get two entries.
        // Mutable data goes on to the coders below and gets an entry with a class.
        if (auto* data = dynamic_cast<const Data*>(object); data && !data->isMutable()) {
            uint64_t index = append(value);
            byIdentity.emplace(object, index);
            retained.push_back(value);
            return uid(index);
        }
    }
    // The depth is the number of entries now open, and this bounds the recursion. Values that
    // returned above, such as strings or objects already seen, do not count towards it.
    if (static_cast<int>(entries.size()) >= kArchiveMaximumDepth) {
        fail("objects nest deeper than " + std::to_string(kArchiveMaximumDepth) + " levels");
        return Value();
    }
    const ClassInfo& cls = object->objectClass();
    const ValueCoder* valueCoder = valueCoderForObject(*object);
    RegisteredCoder registered;
    const Coding* coding = nullptr;
    // The order matters: a coder registered for the class itself comes before the object's own
    // Coding, and one registered for a superclass comes last, so a subclass that adopts Coding is
    // not written by its superclass's coder.
    if (!valueCoder) {
        registered = registeredCoderFor(cls);
        if (!registered.encode) {
            coding = dynamic_cast<const Coding*>(object);
            if (!coding)
                registered = registeredSuperclassCoderFor(cls);
        }
        if (!registered.encode && !coding) {
            fail("an object of class " + cls.name()
                + " cannot be archived: it is not a value class, has no coder and does not adopt "
                  "Coding");
            return Value();
        }
    }
    if (valueCoder && !valueCoder->encodeKeyed) {
        fail("an object of class " + cls.name() + " cannot be archived");
        return Value();
    }
    Ref<Dictionary> entry = Dictionary::createMutable();
    // The dictionary is still empty here. "$objects" and `entry` share it, so the keys written
    // later show up in the archive without storing it again.
    uint64_t index = append(Value(entry));
    if (boxed) {
        scalars.emplace(scalarKey, index);
    } else {
        byIdentity.emplace(object, index);
        retained.push_back(value);
    }
    {
        // While the scope lives, keys stored through the state or the public archiver go to this
        // entry.
        KeyedEntryScope scope(entries, entry.get());
        if (valueCoder)
            valueCoder->encodeKeyed(*this, *object);
        else if (registered.encode)
            registered.encode(*object, owner);
        else
            coding->encodeWithCoder(owner);
    }
    // The unfinished entry stays in `objects`, which does no harm to the output because
    // finishEncoding writes nothing once an error is recorded.
    if (failed())
        return Value();
    // Set directly, not through store, which would escape the "$". For an array holding one empty
    // array, the outer takes UID 1, the inner 2, and the class entry they share 3.
    entry->setObject(classEntry(cls), Value("$class"));
    return uid(index);
}

} // namespace archive

// ---- KeyedArchiver -------------------------------------------------------------

KeyedArchiver::KeyedArchiver()
    : state_(std::make_unique<archive::KeyedEncodeState>(*this))
{
}

// Defined here because deleting the state needs its complete type, which this file includes.
KeyedArchiver::~KeyedArchiver() = default;

// A new archiver is made for each call, so names set with setClassName on another archiver have no
// effect here; default names do.
Ref<Data> KeyedArchiver::archivedDataWithRootObject(const Value& root, Ref<Error>* outError)
{
    KeyedArchiver archiver;
    return archiver.archivedData(root, outError);
}

void KeyedArchiver::setClassName(std::string_view name, const ClassInfo& cls)
{
    state_->thread.assertOwner("KeyedArchiver");
    // Replacing an existing name keeps one pair per class, and archiveName takes the first match.
    for (auto& [mapped, mappedName] : state_->classNames) {
        if (mapped == &cls) {
            mappedName = std::string(name);
            return;
        }
    }
    state_->classNames.emplace_back(&cls, std::string(name));
}

void KeyedArchiver::setDefaultClassName(std::string_view name, const ClassInfo& cls)
{
    archive::setDefaultClassNameForClass(name, cls);
}

String KeyedArchiver::errorContext() const { return String("keyed archiver: "); }

// The scalar is stored in the current entry itself, without a UID or a place in "$objects", unlike
// values that go through storeKeyedObject.
void KeyedArchiver::storeKeyedScalar(const Value& scalar, std::string_view key, const char* method)
{
    state_->thread.assertOwner("KeyedArchiver");
    if (state_->finished)
        refuse(method, "encoding has finished");
    state_->store(key, scalar);
}

void KeyedArchiver::storeKeyedObject(const Value& value, std::string_view key, const char* method)
{
    state_->thread.assertOwner("KeyedArchiver");
    if (state_->finished)
        refuse(method, "encoding has finished");
    if (!state_->entries.empty()) {
        // Inside an object being written: the outermost call catches.
        state_->store(key, state_->encode(value));
        return;
    }
    // By the time a handler runs, unwinding has popped the open entries, so the state is back at
    // "$top". Exception is caught first for the sake of its name and reason.
    try {
        state_->store(key, state_->encode(value));
    } catch (const Exception& e) {
        state_->fail("encoding threw " + e.name().str() + ": " + e.reason().str());
    } catch (const std::exception& e) {
        state_->fail(std::string("encoding threw: ") + e.what());
    }
}

void KeyedArchiver::encodeRootObject(const Value& root) { encodeObject(root, "root"); }

Ref<Data> KeyedArchiver::finishEncoding(Ref<Error>* outError)
{
    state_->thread.assertOwner("KeyedArchiver");
    // Set even when encoding has failed, so later store calls are refused in both cases.
    state_->finished = true;
    if (!error()) {
        Ref<Dictionary> container = Dictionary::create({
            { Value("$version"), Value(int32_t(100000)) },
            { Value("$archiver"), Value("NSKeyedArchiver") },
            { Value("$top"), Value(state_->top) },
            { Value("$objects"), Value(Array::create(state_->objects)) },
        });
        String message;
        // When writing fails, the error is recorded and control falls through to the exit that
        // encoding errors use, so outError is filled in one place.
        if (Ref<Data> data = plist::write(Value(container), plist::Format::Binary, &message))
            return data;
        state_->fail("the archive cannot be written as a property list: " + message.str());
    }
    Error::fill(outError, error());
    return nullptr;
}

Ref<Data> KeyedArchiver::archivedData(const Value& root, Ref<Error>* outError)
{
    encodeRootObject(root);
    return finishEncoding(outError);
}

} // namespace fnd
