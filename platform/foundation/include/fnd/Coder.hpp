#pragma once
// Coding and Coder: how objects write themselves into archives and read
// themselves back (encodeWithCoder:, initWithCoder:, allowsKeyedCoding).
//
// A class becomes archivable by deriving from Coding as well as Object and
// having a plain factory in its ClassInfo (FND_DEFINE_CLASS gives one to a
// default-constructible class). Decoding makes the instance through that
// factory, registers it as the object of its archive entry (so references
// back to it, cycles included, get the same instance), then calls
// initWithCoder; false makes the decode fail with an error.
//
// Keyed coders (KeyedArchiver, KeyedUnarchiver) store values by key;
// sequential coders (SequentialArchiver, SequentialUnarchiver) store them in
// order. A keyed call on a sequential coder, a sequential call on a keyed
// coder and an encode call on a decoder (or the reverse) throw
// NSInvalidArgumentException; a class that codes itself both ways asks
// allowsKeyedCoding() first. Decoders never throw for bad archives: a
// missing key answers 0 or nil, a value of another type answers 0 or nil and
// records an error (error()), and the decode of the archive then fails.
//
// Classes whose owners supply the coder from outside (colours, fonts,
// paragraph styles of the drawing library) register an encode and a decode
// function for their class with registerCoder.
//
// Ownership: coders are used on the stack for one archive; decoded objects
// are owned by whoever takes the Values.
// Threads: a coder is confined to the thread that uses it; registerCoder and
// the lookups behind it are thread-safe (one mutex, never held while a coder
// runs).

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace fnd {

class ClassInfo;
class Coder;
class Error;

/// NSCoding: the archiving protocol, mixed into archivable Objects.
class Coding {
public:
    virtual ~Coding();
    /// Writes the object's state (keyed or sequential: see allowsKeyedCoding()).
    virtual void encodeWithCoder(Coder& coder) const = 0;
    /// Reads the state into an instance fresh from its factory; false when the
    /// archive does not hold a usable object.
    virtual bool initWithCoder(Coder& coder) = 0;
};

/// NSCoder: the base of the archivers and unarchivers.
class Coder {
public:
    virtual ~Coder();
    Coder(const Coder&) = delete;
    Coder& operator=(const Coder&) = delete;

    /// True for keyed coders.
    virtual bool allowsKeyedCoding() const = 0;

    // ---- Keyed encoding -----------------------------------------------------
    /// Any codable value: nil, the null marker, numbers, dates, strings, data,
    /// collections, boxed values, attributed strings, Coding objects and
    /// objects with a registered coder. The same object encoded twice is
    /// stored once.
    void encodeObject(const Value& value, std::string_view key);
    void encodeBool(bool value, std::string_view key);
    void encodeInt32(int32_t value, std::string_view key);
    void encodeInt64(int64_t value, std::string_view key);
    /// Kept in single precision.
    void encodeFloat(float value, std::string_view key);
    void encodeDouble(double value, std::string_view key);
    void encodeBytes(const void* bytes, size_t length, std::string_view key);

    // ---- Keyed decoding -----------------------------------------------------
    bool containsValueForKey(std::string_view key);
    /// The object under the key (nil when absent), of an allowed class.
    Value decodeObject(std::string_view key);
    /// As decodeObject, and the object must be of `cls` (or a subclass); the
    /// class is allowed for this object and those inside it.
    Value decodeObjectOfClass(std::string_view key, const ClassInfo& cls);
    /// As decodeObjectOfClass with several classes (an empty list: any allowed class).
    Value decodeObjectOfClasses(std::string_view key, const std::vector<const ClassInfo*>& classes);
    /// Booleans and integers (non-zero is true).
    bool decodeBool(std::string_view key);
    /// Integers and booleans in range; anything else answers 0 and an error.
    int32_t decodeInt32(std::string_view key);
    int64_t decodeInt64(std::string_view key);
    /// Reals and integers (a double is rounded to single precision).
    float decodeFloat(std::string_view key);
    double decodeDouble(std::string_view key);
    /// The bytes under the key (empty when absent); valid while the coder lives.
    std::span<const uint8_t> decodeBytes(std::string_view key);

    // ---- Sequential coding --------------------------------------------------
    /// A value of `size` bytes with its type label ("i", "{Point=dd}", ...);
    /// labels are compared, never parsed, and the bytes are stored as given.
    void encodeValueOfObjCType(std::string_view typeLabel, const void* bytes, size_t size);
    /// The next object in order.
    void encodeObject(const Value& value);
    /// Reads the next value into `bytes`; its label and size must match
    /// (else `bytes` is zeroed, an error is recorded and false answered).
    bool decodeValueOfObjCType(std::string_view typeLabel, void* bytes, size_t size);
    /// The next object in order.
    Value decodeObject();

    // ---- Errors -------------------------------------------------------------
    /// The first error met, null while none (NSCocoaErrorDomain: 4864 for an
    /// archive that cannot be read, 4866 for a value that cannot be written).
    const Ref<Error>& error() const noexcept { return error_; }
    /// failWithError: a class's initWithCoder reports why its archive is bad;
    /// the first error is kept and the decode fails.
    void failWithError(Ref<Error> error);

    // ---- Coders supplied from outside ---------------------------------------
    /// Writes `object` (of the class or a subclass) through the coder's keyed
    /// or sequential calls.
    using EncodeFunction = std::function<void(const Object& object, Coder& coder)>;
    /// Reads an instance of `cls` (the class named by the archive); nil fails
    /// the decode.
    using DecodeFunction = std::function<Value(Coder& coder, const ClassInfo& cls)>;
    /// Registers the coder of a class (a later registration replaces it).
    /// Objects use the coder of their class, else their own Coding methods,
    /// else the coder of their nearest superclass that has one. The class
    /// still has to be allowed when unarchiving.
    static void registerCoder(const ClassInfo& cls, EncodeFunction encode, DecodeFunction decode);

protected:
    Coder() = default;

    /// Records an error of `code` whose localized description is `message`
    /// (only the first error is kept). Answers false.
    bool fail(int64_t code, const String& message);
    /// A prefix naming where the coder is ("object 12 (TPLayer): "), for errors.
    virtual String errorContext() const { return String(); }

    // Keyed coders implement these (the defaults throw NSInvalidArgumentException).
    /// Stores an inline scalar (a number or data) under the key.
    virtual void storeKeyedScalar(const Value& scalar, std::string_view key, const char* method);
    virtual void storeKeyedObject(const Value& value, std::string_view key, const char* method);
    virtual bool hasKeyedValue(std::string_view key, const char* method);
    /// The value stored inline under the key: a number, data, or (for a
    /// reference to an object) a plist::UID; nil when absent.
    virtual Value loadKeyedScalar(std::string_view key, const char* method);
    /// `classes`: the classes the object must be of (empty: any allowed class).
    virtual Value loadKeyedObject(
        std::string_view key, const std::vector<const ClassInfo*>& classes, const char* method);

    // Sequential coders implement these (the defaults throw NSInvalidArgumentException).
    virtual void storeSequentialValue(std::string_view typeLabel, const void* bytes, size_t size);
    virtual void storeSequentialObject(const Value& value);
    virtual bool loadSequentialValue(std::string_view typeLabel, void* bytes, size_t size);
    virtual Value loadSequentialObject();

    /// Throws NSInvalidArgumentException naming the method and why.
    [[noreturn]] void refuse(const char* method, const char* why) const;

private:
    void requireKeyed(const char* method) const;
    void requireSequential(const char* method) const;
    /// Records a value of the wrong type under a key; answers false.
    bool mismatch(std::string_view key, const Value& found, const char* expected);
    Ref<Error> error_;
};

} // namespace fnd
