// KeyedUnarchiver: reads the container, then decodes entries of "$objects"
// on demand, each once. An entry's slot is Decoding while its keys are read:
// a value object reached again meanwhile is a cycle that cannot close and
// fails the decode, while a Coding object is registered as decoded before
// its initWithCoder runs, so references back to it close the cycle.

#include "KeyedArchiveState.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/UID.hpp"

#include <cstring>

namespace fnd {

namespace archive {

namespace {

// Restores a vector's size when a scope ends (also by an exception).
template <class T> class KeyedStackScope {
public:
    // Each instance owns exactly one item of the stack, so nested scopes must end in the reverse
    // order of their start. Code inside a scope has to leave the stack at the height it found.
    KeyedStackScope(std::vector<T>& stack, T item)
        : stack_(stack)
    {
        stack_.push_back(std::move(item));
    }
    ~KeyedStackScope() { stack_.pop_back(); }
    KeyedStackScope(const KeyedStackScope&) = delete;
    KeyedStackScope& operator=(const KeyedStackScope&) = delete;

private:
    std::vector<T>& stack_;
};

// Gives a borrowed pointer, or null when the value holds no UID: dynamic_cast yields null for
// another type and for a null pointer alike. Use it only while something else keeps the object
// alive, as `stored` does in resolve().
const plist::UID* keyedUIDOf(const Value& value)
{
    return dynamic_cast<const plist::UID*>(value.objectPointer());
}

} // namespace

// What an entry or key holds, for errors.
std::string keyedKindText(const Value& value)
{
    if (value.isNil())
        return "nothing";
    if (value.isString())
        return "a string";
    if (value.isNumber())
        return "a number";
    if (value.isDate())
        return "a date";
    if (value.is<Data>())
        return "data";
    if (value.is<Array>())
        return "an array";
    if (value.is<Dictionary>())
        return "a dictionary";
    if (value.is<plist::UID>())
        return "an object reference";
    // This test has to precede the last line, which dereferences the object pointer.
    if (!value.isObject())
        return "the null marker";
    return "an object of class " + std::string(value.objectPointer()->className());
}

KeyedDecodeState::KeyedDecodeState(
    KeyedUnarchiver& unarchiver, std::vector<const ClassInfo*> allowedClasses)
    : owner(unarchiver)
    , allowed(std::move(allowedClasses))
{
}

// Prefixes the message with the object being decoded and returns false, so bool methods can write
// `return fail(...)`. Methods that return a Value give nil after calling it; failed() tells that
// nil from one the archive really holds.
bool KeyedDecodeState::fail(const std::string& message)
{
    owner.failWithError(makeArchiveError(kArchiveReadCorrupt, owner.errorContext() + message));
    return false;
}

// Checks the container from the outside in. On failure `objects` and `top` are null, so
// decodeEntry() and raw() answer nil instead of reading a container that was only partly checked.
bool KeyedDecodeState::open(const Data& data)
{
    // The length is tested first because memcmp reads six bytes.
    if (data.length() < 8 || std::memcmp(data.bytes(), "bplist", 6) != 0)
        return fail("the data is not a binary property list");
    String message;
    archive = plist::read(data, plist::Mutability::Immutable, nullptr, &message);
    if (archive.isNil())
        return fail("the property list cannot be read: " + message.str());
    Ref<Dictionary> container = archive.asDictionary();
    if (!container)
        return fail("the property list is " + keyedKindText(archive) + ", not a dictionary");
    // "$archiver" and "$version" may both be absent. When present, the first must match exactly,
    // while the second need only be a number, whatever its value.
    Value archiver = container->objectForKey(Value("$archiver"));
    if (!archiver.isNil() && !(archiver.isString() && archiver.asString() == "NSKeyedArchiver"))
        return fail("\"$archiver\" is not \"NSKeyedArchiver\"");
    Value version = container->objectForKey(Value("$version"));
    if (!version.isNil() && !version.isNumber())
        return fail("\"$version\" is not a number");
    Value objectList = container->objectForKey(Value("$objects"));
    objects = objectList.asArray();
    if (!objects)
        return fail(objectList.isNil()
                ? "\"$objects\" is missing"
                : "\"$objects\" is " + keyedKindText(objectList) + ", not an array");
    Value topEntry = container->objectForKey(Value("$top"));
    Ref<Dictionary> topDictionary = topEntry.asDictionary();
    if (!topDictionary) {
        // `objects` was already set above, and decodeEntry() takes a non-null `objects` as the
        // sign of an open archive, so it is cleared before failing.
        objects = nullptr;
        return fail(topEntry.isNil()
                ? "\"$top\" is missing"
                : "\"$top\" is " + keyedKindText(topEntry) + ", not a dictionary");
    }
    // Index 0 is reserved: decodeEntry() turns a reference to it into nil without looking at the
    // entry, which is right only if "$null" really stands there.
    if (objects->isEmpty()
        || !(objects->objectAtIndex(0).isString()
            && objects->objectAtIndex(0).asString() == "$null")) {
        objects = nullptr;
        return fail("\"$objects\" does not begin with \"$null\"");
    }
    // `top` is set last, once nothing more can be refused; until then raw() finds no dictionary
    // outside an object.
    top = std::move(topDictionary);
    // One slot per entry: bounded by the property list, hence by the input.
    slots.assign(objects->count(), Slot::Unread);
    decoded.resize(objects->count());
    return true;
}

// Looks in the innermost object being decoded, or in "$top" when there is none, and returns the
// value as stored, without following references. Structural keys such as "$class" are read
// straight from their dictionary, without the escaping applied here.
Value KeyedDecodeState::raw(std::string_view key) const
{
    const Dictionary* entry = entries.empty() ? top.get() : entries.back().dictionary;
    return entry ? entry->objectForKey(Value(escapedArchiveKey(key))) : Value();
}

// A string or date lying directly under the key is refused here, since such objects are expected
// behind a reference; only numbers may stand in place of one.
Value KeyedDecodeState::resolve(const Value& stored, std::string_view key)
{
    if (const plist::UID* uid = keyedUIDOf(stored))
        return decodeEntry(uid->value());
    // Numbers are objects too, kept inline.
    if (stored.isNumber())
        return stored;
    fail("key \"" + std::string(key) + "\" holds " + keyedKindText(stored) + ", not an object");
    return Value();
}

// Turns an object number into its value. The order of the checks matters: the range test protects
// the indexing of `slots` and `decoded`, and the slot tests keep an entry from being decoded
// twice. Nil can mean either failure or a reference to entry 0, so callers must ask failed().
Value KeyedDecodeState::decodeEntry(uint64_t index)
{
    if (failed() || !objects)
        return Value();
    // With 5 objects the valid numbers are 0 to 4; a reference to 5 fails here.
    if (index >= objects->count()) {
        fail("a reference names object " + std::to_string(index) + ", past the "
            + std::to_string(objects->count()) + " objects of the archive");
        return Value();
    }
    if (index == 0)
        return Value();
    if (slots[index] == Slot::Done) {
        const Value& value = decoded[index];
        // The same object reached again must be allowed where it is met now.
        if (value.isObject() && !classIsAllowed(classOfValue(value), allowed, extraAllowed)) {
            fail("object " + std::to_string(index) + " is of class " + classOfValue(value).name()
                + ", which is not among the allowed classes here");
            return Value();
        }
        return value;
    }
    if (slots[index] == Slot::Decoding) {
        fail("object " + std::to_string(index)
            + " contains itself through value objects, a cycle that cannot close");
        return Value();
    }
    const Value& entry = objects->objectAtIndex(index);
    // These entries are their own value and refer to nothing else, so they go straight to Done
    // without passing through Decoding.
    if (entry.isString() || entry.isNumber() || entry.isDate() || entry.is<Data>()) {
        slots[index] = Slot::Done;
        decoded[index] = entry;
        return entry;
    }
    const auto* dictionary = dynamic_cast<const Dictionary*>(entry.objectPointer());
    if (!dictionary || !dictionary->containsKey(Value("$class"))) {
        fail("object " + std::to_string(index) + " is " + keyedKindText(entry)
            + ", not an archived object");
        return Value();
    }
    return decodeClassObject(index, *dictionary);
}

// Finds the class to build for an entry, or null with an error. The result is cached by the number
// of the class entry, so many objects sharing one class resolve its name once.
const ClassInfo* KeyedDecodeState::classOfEntry(const Dictionary& dictionary, uint64_t index)
{
    const plist::UID* classRef = keyedUIDOf(dictionary.objectForKey(Value("$class")));
    if (!classRef) {
        fail("the \"$class\" of object " + std::to_string(index) + " is not an object reference");
        return nullptr;
    }
    uint64_t classIndex = classRef->value();
    // The cache can be asked before the range check because only numbers that passed that check
    // are ever added.
    if (auto found = classByEntry.find(classIndex); found != classByEntry.end())
        return found->second;
    if (classIndex >= objects->count()) {
        fail("the \"$class\" of object " + std::to_string(index) + " names object "
            + std::to_string(classIndex) + ", past the " + std::to_string(objects->count())
            + " objects of the archive");
        return nullptr;
    }
    Ref<Dictionary> classDictionary = objects->objectAtIndex(classIndex).asDictionary();
    if (!classDictionary) {
        fail("the class entry " + std::to_string(classIndex) + " of object " + std::to_string(index)
            + " is not a dictionary");
        return nullptr;
    }
    Value className = classDictionary->objectForKey(Value("$classname"));
    if (!className.isString()) {
        fail("the class entry " + std::to_string(classIndex) + " has no \"$classname\"");
        return nullptr;
    }
    // The class name, then its superclasses' as the archive lists them.
    const ClassInfo* cls = resolveClassName(className.asString().utf8(), classMappings);
    if (!cls) {
        // Takes the first superclass this process knows. With "$classes" of Foo, Bar, NSObject,
        // where only Bar is known, the object is decoded as Bar, and Bar is also what the allowed
        // list is checked against.
        if (Ref<Array> chain = classDictionary->objectForKey(Value("$classes")).asArray()) {
            for (const Value& name : *chain) {
                // NSObject ends nearly every chain; accepting it would hide that none of the more
                // specific classes is known.
                if (!name.isString() || name.asString() == "NSObject")
                    continue;
                if ((cls = resolveClassName(name.asString().utf8(), classMappings)))
                    break;
            }
        }
    }
    if (!cls) {
        fail("object " + std::to_string(index) + " is of class \"" + className.asString().str()
            + "\", which this process does not know");
        return nullptr;
    }
    classByEntry.emplace(classIndex, cls);
    return cls;
}

Value KeyedDecodeState::decodeClassObject(uint64_t index, const Dictionary& dictionary)
{
    // The size is taken before this object is pushed, so exactly kArchiveMaximumDepth objects may
    // be open at once and the next one fails. This bounds the recursion through decodeKey() and
    // decodeEntry().
    if (static_cast<int>(entries.size()) >= kArchiveMaximumDepth) {
        fail("objects nest deeper than " + std::to_string(kArchiveMaximumDepth) + " levels");
        return Value();
    }
    const ClassInfo* cls = classOfEntry(dictionary, index);
    if (!cls)
        return Value();
    // The check comes before the slot changes and before a coder runs, so a class outside the
    // lists never gets to read its keys.
    if (!classIsAllowed(*cls, allowed, extraAllowed)) {
        fail("object " + std::to_string(index) + " is of class " + cls->name()
            + ", which is not among the allowed classes");
        return Value();
    }
    slots[index] = Slot::Decoding;
    // From here until the scope ends, raw() reads this object's keys and errors name it. The entry
    // only borrows the dictionary, which `objects` keeps alive.
    KeyedStackScope<Entry> scope(entries, Entry { &dictionary, index, cls });
    Value result = decodeWithClassCoder(
        *this, *cls,
        [&](const ValueCoder& valueCoder) {
            if (valueCoder.decodeKeyed)
                return valueCoder.decodeKeyed(*this, *cls);
            fail("class " + cls->name() + " is never archived as a dictionary");
            return Value();
        },
        [&](const Value& instance) {
            // Registering the instance this early is what lets a reference back to it, met while
            // its own keys are read, take the Done path in decodeEntry().
            decoded[index] = instance;
            slots[index] = Slot::Done;
        });
    // The instance may already be registered when a later key fails, so the half-filled object is
    // dropped from the table.
    if (failed()) {
        decoded[index] = Value();
        return Value();
    }
    // Stored again even after registration: if the coder returns something other than the
    // registered instance, later references get the returned value.
    decoded[index] = result;
    slots[index] = Slot::Done;
    return result;
}

// Reads an array of references in stored order. Entry 0 is kept as a nil element, so references 3,
// 0 give two elements and positions still match the archive. On failure `out` may hold the
// elements decoded so far.
bool KeyedDecodeState::decodeArrayOfObjects(std::string_view key, std::vector<Value>& out)
{
    out.clear();
    Value stored = raw(key);
    // A missing key counts as an empty list, not as an error.
    if (stored.isNil())
        return !failed();
    Ref<Array> references = stored.asArray();
    if (!references)
        return fail("key \"" + std::string(key) + "\" holds " + keyedKindText(stored)
            + ", not an array of objects");
    out.reserve(references->count());
    for (const Value& reference : *references) {
        const plist::UID* uid = keyedUIDOf(reference);
        if (!uid)
            return fail("key \"" + std::string(key) + "\" holds " + keyedKindText(reference)
                + " among its object references");
        Value value = decodeEntry(uid->value());
        if (failed())
            return false;
        out.push_back(std::move(value));
    }
    return true;
}

// Decodes the object under a key. `classes` does two jobs: it widens what may be decoded while the
// call runs, nested objects included, and it then restricts what the value itself may be. An empty
// list does neither.
Value KeyedDecodeState::decodeKey(
    std::string_view key, const std::vector<const ClassInfo*>& classes)
{
    if (failed())
        return Value();
    Value stored = raw(key);
    if (stored.isNil())
        return Value();
    // Only the address is kept, so the caller's vector must stay alive and unchanged until the
    // matching pop.
    if (!classes.empty())
        extraAllowed.push_back(&classes);
    // The pop sits in a destructor because a coder may throw; a leftover pointer would go on
    // allowing these classes and would outlive its vector.
    struct Restore {
        KeyedDecodeState& state;
        bool pop;
        ~Restore()
        {
            if (pop)
                state.extraAllowed.pop_back();
        }
    } restore { *this, !classes.empty() };
    Value value = resolve(stored, key);
    if (failed())
        return Value();
    // Passing the allowed lists is not enough: a class in the unarchiver's own list, or in an
    // outer call's, can be decodable here without being one this key asked for.
    if (!classes.empty() && !valueIsOfClasses(value, classes)) {
        fail("key \"" + std::string(key) + "\" holds an object of class "
            + classOfValue(value).name() + ", not " + classListText(classes));
        return Value();
    }
    return value;
}

} // namespace archive

// ---- KeyedUnarchiver -----------------------------------------------------------

KeyedUnarchiver::KeyedUnarchiver(const Data& data, std::vector<const ClassInfo*> allowedClasses)
    : state_(std::make_unique<archive::KeyedDecodeState>(*this, std::move(allowedClasses)))
{
    // Runs in the body because a failure calls errorContext() on this object, which reads
    // `state_`. A bad archive does not throw here; the error is kept and reported by the decode
    // calls.
    state_->open(data);
}

KeyedUnarchiver::~KeyedUnarchiver() = default;

Value KeyedUnarchiver::unarchive(
    const Data& data, const std::vector<const ClassInfo*>& allowedClasses, Ref<Error>* outError)
{
    KeyedUnarchiver unarchiver(data, allowedClasses);
    return unarchiver.decodeRootObject(outError);
}

// Replaces an existing mapping in place, so a name occurs at most once. The class is held by
// pointer and must outlive the unarchiver.
void KeyedUnarchiver::setClassForClassName(const ClassInfo& cls, std::string_view name)
{
    state_->thread.assertOwner("KeyedUnarchiver");
    for (auto& [mapped, mappedClass] : state_->classMappings) {
        if (mapped == name) {
            mappedClass = &cls;
            return;
        }
    }
    state_->classMappings.emplace_back(std::string(name), &cls);
    // Classes already resolved keep their decoding; later entries use the mapping.
}

void KeyedUnarchiver::setDefaultClassForClassName(const ClassInfo& cls, std::string_view name)
{
    archive::setDefaultClassForClassName(cls, name);
}

Value KeyedUnarchiver::decodeRootObject(Ref<Error>* outError)
{
    Value root = decodeObject("root");
    // Nil alone is no proof of failure, since "root" may be missing or refer to entry 0; only the
    // error decides.
    if (error()) {
        Error::fill(outError, error());
        return Value();
    }
    return root;
}

String KeyedUnarchiver::errorContext() const
{
    if (state_->entries.empty())
        return String("keyed archive: ");
    const auto& entry = state_->entries.back();
    return String(
        "keyed archive, object " + std::to_string(entry.index) + " (" + entry.cls->name() + "): ");
}

// Also false when the archive could not be opened, because raw() then has no dictionary to look
// in.
bool KeyedUnarchiver::hasKeyedValue(std::string_view key, const char*)
{
    state_->thread.assertOwner("KeyedUnarchiver");
    return !state_->raw(key).isNil();
}

Value KeyedUnarchiver::loadKeyedScalar(std::string_view key, const char*)
{
    state_->thread.assertOwner("KeyedUnarchiver");
    if (error())
        return Value();
    return state_->raw(key);
}

// Entry point for decoding an object, also used by objects reading their own keys, so it can
// re-enter itself. `calls` tells the outermost call from nested ones.
Value KeyedUnarchiver::loadKeyedObject(
    std::string_view key, const std::vector<const ClassInfo*>& classes, const char*)
{
    state_->thread.assertOwner("KeyedUnarchiver");
    if (++state_->calls > 1) {
        // Inside an object being decoded: the outermost call catches.
        struct Leave {
            int& calls;
            ~Leave() { --calls; }
        } leave { state_->calls };
        // An exception passes through nested calls uncaught, which unwinds the partly decoded
        // objects at one go instead of letting an outer object carry on with a nil.
        return state_->decodeKey(key, classes);
    }
    struct Leave {
        int& calls;
        ~Leave() { --calls; }
    } leave { state_->calls };
    try {
        return state_->decodeKey(key, classes);
    } catch (const Exception& e) {
        // Unwinding has already emptied `entries` by now, so the message carries the plain "keyed
        // archive: " context and not the object that threw.
        state_->fail("decoding threw " + e.name().str() + ": " + e.reason().str());
    } catch (const std::exception& e) {
        state_->fail(std::string("decoding threw: ") + e.what());
    }
    return Value();
}

} // namespace fnd
