#pragma once
// Shared by the keyed and sequential archivers: archive errors, the coders
// registered from outside, the built-in coders of the platform value classes
// (strings, numbers, data, dates, null, collections, boxed values, attributed
// strings), the classes that every unarchiver allows, and the process-wide
// class-name mappings.
// Threads: the tables are guarded by their own mutexes, never held while a
// coder runs; the value coders register themselves while the library loads.

#include "fnd/ClassInfo.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Error.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fnd::archive {

/// Deepest nesting of objects inside objects that the coders write or read.
constexpr int kArchiveMaximumDepth = 512;
/// NSCoderReadCorruptError and NSCoderInvalidValueError.
constexpr int64_t kArchiveReadCorrupt = 4864;
constexpr int64_t kArchiveInvalidValue = 4866;

/// An NSCocoaErrorDomain error whose localized description is `message`.
Ref<Error> makeArchiveError(int64_t code, const String& message);

// ---- Coders registered from outside (Coder::registerCoder) -----------------

struct RegisteredCoder {
    Coder::EncodeFunction encode;
    Coder::DecodeFunction decode;
    explicit operator bool() const noexcept
    {
        return static_cast<bool>(encode) || static_cast<bool>(decode);
    }
};
/// The coder registered for exactly `cls` (empty when none).
RegisteredCoder registeredCoderFor(const ClassInfo& cls);
/// The coder of the nearest proper superclass of `cls` that has one.
RegisteredCoder registeredSuperclassCoderFor(const ClassInfo& cls);

// ---- Built-in coders of the value classes ----------------------------------

struct KeyedEncodeState;
struct KeyedDecodeState;
struct SequentialEncodeState;
struct SequentialDecodeState;

/// The coder of one value class family. Encoding picks the coder whose
/// `takes` accepts the object; decoding picks it by class record. Every
/// class listed is allowed by every unarchiver.
struct ValueCoder {
    std::vector<const ClassInfo*> classes; // the records it decodes (immutable and mutable)
    std::vector<std::string> aliases; // further archive class names, decoded as classes[0]
    bool (*takes)(const Object& object) = nullptr; // null: decode only
    /// Writes the object's keys into the entry being encoded.
    void (*encodeKeyed)(KeyedEncodeState& state, const Object& object) = nullptr;
    /// Reads the entry being decoded as an instance of `cls`; nil on failure (with an error).
    Value (*decodeKeyed)(KeyedDecodeState& state, const ClassInfo& cls) = nullptr;
    void (*encodeSequential)(SequentialEncodeState& state, const Object& object) = nullptr;
    Value (*decodeSequential)(SequentialDecodeState& state, const ClassInfo& cls) = nullptr;
};
/// Adds a coder (while the library loads).
void registerValueCoder(ValueCoder coder);
/// The coder that writes the object, or null.
const ValueCoder* valueCoderForObject(const Object& object);
/// The coder that reads `cls` exactly, or null.
const ValueCoder* valueCoderForClass(const ClassInfo& cls);
/// A value class by archive name (class names and aliases), or null.
const ClassInfo* valueClassNamed(std::string_view name);
/// `cls` is a value class or a subclass of one (always allowed).
bool isValueClass(const ClassInfo& cls);
/// The class of a value as the archive sees it: NSNumber for numbers, NSDate
/// for dates, NSNull for the marker, the object's class otherwise. Not for nil.
const ClassInfo& classOfValue(const Value& value);

// ---- Class names -----------------------------------------------------------

/// The class that archive name `name` decodes as, process-wide (null when
/// none was set).
const ClassInfo* defaultClassForClassName(std::string_view name);
void setDefaultClassForClassName(const ClassInfo& cls, std::string_view name);
/// The name that `cls` is archived under, process-wide (empty when none was set).
std::string defaultClassNameForClass(const ClassInfo& cls);
void setDefaultClassNameForClass(std::string_view name, const ClassInfo& cls);

/// Resolves an archive name: the per-decoding table first, then the
/// process-wide mappings, the value classes and the class registry.
const ClassInfo* resolveClassName(std::string_view name,
    const std::vector<std::pair<std::string, const ClassInfo*>>& perDecoding);

/// The class is a value class, or of (a subclass of) one in either list.
bool classIsAllowed(const ClassInfo& cls, const std::vector<const ClassInfo*>& allowed,
    const std::vector<const std::vector<const ClassInfo*>*>& extra);

/// The object is of (a subclass of) one of the classes; nil always passes.
bool valueIsOfClasses(const Value& value, const std::vector<const ClassInfo*>& classes);

/// Names of classes for messages: "NSArray or TPLayer".
std::string classListText(const std::vector<const ClassInfo*>& classes);

/// Unsigned LEB128 (7 bits a byte, low group first): appends `value`.
void appendVarint(std::vector<uint8_t>& out, uint64_t value);
/// Reads one from [pos, end); nullopt when it is cut short or overflows 64 bits.
std::optional<uint64_t> readVarint(const uint8_t* bytes, size_t end, size_t& pos);

/// Decodes the entry being read as an instance of `cls`, with the first coder
/// that serves the class: its value coder (`decodeValue(coder)`), a coder
/// registered for it, its own Coding (the new instance goes to `registerEarly`
/// before initWithCoder, so that references back to it get this instance), or
/// a coder registered for a superclass. Shared by both unarchivers, whose
/// states offer `owner`, `fail` and `failed`. Nil, with the error recorded, on
/// failure.
template<class DecodeState, class DecodeValue, class RegisterEarly>
Value decodeWithClassCoder(DecodeState& state, const ClassInfo& cls, DecodeValue decodeValue, RegisterEarly registerEarly)
{
    Value result;
    if (const ValueCoder* valueCoder = valueCoderForClass(cls)) {
        result = decodeValue(*valueCoder);
    } else if (RegisteredCoder registered = registeredCoderFor(cls); registered.decode) {
        result = registered.decode(state.owner, cls);
    } else {
        Ref<Object> instance = cls.hasFactory() ? cls.createInstance() : Ref<Object>();
        if (auto* coding = dynamic_cast<Coding*>(instance.get())) {
            registerEarly(Value(instance));
            if (!coding->initWithCoder(state.owner) && !state.failed())
                state.fail("the initWithCoder of class " + cls.name() + " refused its archive");
            result = Value(instance);
        } else if (RegisteredCoder inherited = registeredSuperclassCoderFor(cls); inherited.decode) {
            result = inherited.decode(state.owner, cls);
        } else {
            state.fail("class " + cls.name() + " has no coder and does not adopt Coding");
        }
    }
    if (!state.failed() && result.isNil())
        state.fail("the coder of class " + cls.name() + " answered nil");
    return state.failed() ? Value() : result;
}

} // namespace fnd::archive
