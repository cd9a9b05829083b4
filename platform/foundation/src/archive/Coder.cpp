// Coder: the mode checks of the keyed and sequential calls, the typed
// conversions of keyed decoding, error recording, and the table of coders
// registered from outside.

#include "fnd/Coder.hpp"

#include "ArchiveSupport.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Exception.hpp"
#include "fnd/UID.hpp"

#include <limits>
#include <mutex>
#include <unordered_map>

namespace fnd {

namespace {

// Puts checks and conversions in front of the virtual hooks that concrete coders override. A
// public call first verifies that the coder is of the right mode, raising an exception if not,
// then passes the work to a store or load hook. Hooks that a coder leaves alone refuse in the same
// way. Bad archive data is handled differently: it is recorded in error_, where the first error
// stays, and the call returns a zero or empty value. A separate mutex-guarded table holds the
// coders registered per class.
struct CoderRegistryTable {
    std::mutex mutex;
    std::unordered_map<const ClassInfo*, archive::RegisteredCoder> coders;
};

// Created on first use, so that registerCoder works even from a static initialiser that runs
// before this file's own.
CoderRegistryTable& coderRegistryTable()
{
    static auto* table = new CoderRegistryTable(); // lives for the process
    return *table;
}

// What a stored value is, for type-mismatch errors.
std::string coderKindText(const Value& value)
{
    switch (value.kind()) {
    case ValueKind::Bool:
        return "a boolean";
    case ValueKind::Integer:
    case ValueKind::Unsigned:
        return "an integer";
    case ValueKind::Real:
        return value.isSingle() ? "a single-precision real" : "a real";
    case ValueKind::Date:
        return "a date";
    case ValueKind::Null:
        return "the null marker";
    case ValueKind::Nil:
        return "nothing";
    // Only the object kind leaves the switch, so objectPointer is used below for real objects
    // alone.
    case ValueKind::Object:
        break;
    }
    if (value.isString())
        return "a string";
    if (value.is<Data>())
        return "data";
    // A UID is a reference to another entry of the archive, so the message calls it an object
    // rather than naming the reference type.
    if (value.is<plist::UID>())
        return "an object";
    return "an object of class " + std::string(value.objectPointer()->className());
}

} // namespace

Coding::~Coding() = default;

Coder::~Coder() = default;

// Registering a class again replaces both functions together. The key is the address of the class
// record, so the record must outlive the table.
void Coder::registerCoder(const ClassInfo& cls, EncodeFunction encode, DecodeFunction decode)
{
    CoderRegistryTable& table = coderRegistryTable();
    std::lock_guard lock(table.mutex);
    table.coders[&cls] = archive::RegisteredCoder { std::move(encode), std::move(decode) };
}

namespace archive {

// Returns a copy of the entry, so the caller runs the coder after the mutex is released and the
// coder may itself use the registry.
RegisteredCoder registeredCoderFor(const ClassInfo& cls)
{
    CoderRegistryTable& table = coderRegistryTable();
    std::lock_guard lock(table.mutex);
    auto found = table.coders.find(&cls);
    return found == table.coders.end() ? RegisteredCoder {} : found->second;
}

RegisteredCoder registeredSuperclassCoderFor(const ClassInfo& cls)
{
    CoderRegistryTable& table = coderRegistryTable();
    std::lock_guard lock(table.mutex);
    // Starts above cls, since registeredCoderFor answers for the class itself. The nearest entry
    // ends the walk, even when only one of its two functions is set.
    for (const ClassInfo* c = cls.superclass(); c; c = c->superclass()) {
        auto found = table.coders.find(c);
        if (found != table.coders.end())
            return found->second;
    }
    return RegisteredCoder {};
}

} // namespace archive

// ---- Errors -----------------------------------------------------------------

bool Coder::fail(int64_t code, const String& message)
{
    // Later errors are usually consequences of the first, so only the first is kept. The constant
    // false result lets callers fail and return in one statement.
    if (!error_)
        error_ = archive::makeArchiveError(code, errorContext() + message);
    return false;
}

void Coder::failWithError(Ref<Error> error)
{
    if (error_)
        return;
    // A null error still has to mark the decoding as failed, so a general corrupt-archive error
    // takes its place.
    error_ = error ? std::move(error)
                   : archive::makeArchiveError(
                       archive::kArchiveReadCorrupt, errorContext() + "the archive was refused");
}

// Returns the false from fail, which decodeBool passes on as its own result.
bool Coder::mismatch(std::string_view key, const Value& found, const char* expected)
{
    return fail(archive::kArchiveReadCorrupt,
        String("key \"" + std::string(key) + "\" holds " + coderKindText(found) + ", not "
            + expected));
}

// Must leave by exception: the value-returning defaults below have no return statement after
// calling it.
void Coder::refuse(const char* method, const char* why) const
{
    raise(NSInvalidArgumentException, String(std::string("*** -[NSCoder ") + method + "]: " + why));
}

void Coder::requireKeyed(const char* method) const
{
    if (!allowsKeyedCoding())
        refuse(method, "a sequential coder has no keyed coding");
}

// Keyed and sequential are the only two modes, and allowsKeyedCoding alone tells them apart, so
// each coder passes exactly one of the two checks.
void Coder::requireSequential(const char* method) const
{
    if (allowsKeyedCoding())
        refuse(method, "a keyed coder has no sequential coding; use the keyed calls");
}

// ---- Defaults: the calls a coder of this kind does not answer -----------------

void Coder::storeKeyedScalar(const Value&, std::string_view, const char* method)
{
    refuse(method, "this coder does not encode");
}

void Coder::storeKeyedObject(const Value&, std::string_view, const char* method)
{
    refuse(method, "this coder does not encode");
}

bool Coder::hasKeyedValue(std::string_view, const char* method)
{
    refuse(method, "this coder does not decode");
}

Value Coder::loadKeyedScalar(std::string_view, const char* method)
{
    refuse(method, "this coder does not decode");
}

Value Coder::loadKeyedObject(
    std::string_view, const std::vector<const ClassInfo*>&, const char* method)
{
    refuse(method, "this coder does not decode");
}

void Coder::storeSequentialValue(std::string_view, const void*, size_t)
{
    refuse("encodeValueOfObjCType:at:", "this coder does not encode");
}

void Coder::storeSequentialObject(const Value&)
{
    refuse("encodeObject:", "this coder does not encode");
}

bool Coder::loadSequentialValue(std::string_view, void*, size_t)
{
    refuse("decodeValueOfObjCType:at:", "this coder does not decode");
}

Value Coder::loadSequentialObject() { refuse("decodeObject", "this coder does not decode"); }

// ---- Keyed encoding ----------------------------------------------------------

void Coder::encodeObject(const Value& value, std::string_view key)
{
    requireKeyed("encodeObject:forKey:");
    storeKeyedObject(value, key, "encodeObject:forKey:");
}

void Coder::encodeBool(bool value, std::string_view key)
{
    requireKeyed("encodeBool:forKey:");
    storeKeyedScalar(Value(value), key, "encodeBool:forKey:");
}

void Coder::encodeInt32(int32_t value, std::string_view key)
{
    requireKeyed("encodeInt32:forKey:");
    storeKeyedScalar(Value(value), key, "encodeInt32:forKey:");
}

void Coder::encodeInt64(int64_t value, std::string_view key)
{
    requireKeyed("encodeInt64:forKey:");
    storeKeyedScalar(Value(value), key, "encodeInt64:forKey:");
}

void Coder::encodeFloat(float value, std::string_view key)
{
    requireKeyed("encodeFloat:forKey:");
    storeKeyedScalar(Value(value), key, "encodeFloat:forKey:");
}

void Coder::encodeDouble(double value, std::string_view key)
{
    requireKeyed("encodeDouble:forKey:");
    storeKeyedScalar(Value(value), key, "encodeDouble:forKey:");
}

// Wrapped in Data but sent through the scalar hook, which is where decodeBytes looks for it.
void Coder::encodeBytes(const void* bytes, size_t length, std::string_view key)
{
    requireKeyed("encodeBytes:length:forKey:");
    storeKeyedScalar(Value(Data::create(bytes, length)), key, "encodeBytes:length:forKey:");
}

// ---- Keyed decoding ----------------------------------------------------------

bool Coder::containsValueForKey(std::string_view key)
{
    requireKeyed("containsValueForKey:");
    return hasKeyedValue(key, "containsValueForKey:");
}

// Passes an empty class list, so the caller states no expected class; the two calls below pass
// theirs to the same hook.
Value Coder::decodeObject(std::string_view key)
{
    requireKeyed("decodeObjectForKey:");
    return loadKeyedObject(key, {}, "decodeObjectForKey:");
}

Value Coder::decodeObjectOfClass(std::string_view key, const ClassInfo& cls)
{
    requireKeyed("decodeObjectOfClass:forKey:");
    return loadKeyedObject(key, { &cls }, "decodeObjectOfClass:forKey:");
}

Value Coder::decodeObjectOfClasses(
    std::string_view key, const std::vector<const ClassInfo*>& classes)
{
    requireKeyed("decodeObjectOfClasses:forKey:");
    return loadKeyedObject(key, classes, "decodeObjectOfClasses:forKey:");
}

bool Coder::decodeBool(std::string_view key)
{
    requireKeyed("decodeBoolForKey:");
    Value v = loadKeyedScalar(key, "decodeBoolForKey:");
    if (v.isNil())
        return false;
    // Integers are accepted as well as booleans, and any non-zero one is true: 2 gives true. A
    // real such as 1.0 is a mismatch.
    if (v.isBool() || v.isInteger())
        return v.isUnsigned() ? v.rawUnsigned() != 0 : v.rawInteger() != 0;
    return mismatch(key, v, "a boolean");
}

int64_t Coder::decodeInt64(std::string_view key)
{
    requireKeyed("decodeInt64ForKey:");
    Value v = loadKeyedScalar(key, "decodeInt64ForKey:");
    if (v.isNil())
        return 0;
    if (v.isBool() || v.kind() == ValueKind::Integer)
        return v.rawInteger();
    if (v.isUnsigned()) {
        // Unsigned values up to 2^63 - 1 convert unchanged. 2^63 itself would turn negative in the
        // signed result, so it is recorded as an error and 0 is returned.
        if (v.rawUnsigned() <= uint64_t(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(v.rawUnsigned());
        fail(archive::kArchiveReadCorrupt,
            String("key \"" + std::string(key) + "\" holds " + std::to_string(v.rawUnsigned())
                + ", outside the 64-bit range"));
        return 0;
    }
    mismatch(key, v, "a 64-bit integer");
    return 0;
}

int32_t Coder::decodeInt32(std::string_view key)
{
    requireKeyed("decodeInt32ForKey:");
    Value v = loadKeyedScalar(key, "decodeInt32ForKey:");
    if (v.isNil())
        return 0;
    if (!v.isBool() && !v.isInteger()) {
        mismatch(key, v, "a 32-bit integer");
        return 0;
    }
    // An unsigned value needs only the upper bound, a signed one needs both. 2147483647 passes,
    // while 2147483648 is reported as out of range instead of being cut to 32 bits.
    bool inRange = v.isUnsigned() ? v.rawUnsigned() <= uint64_t(std::numeric_limits<int32_t>::max())
                                  : v.rawInteger() >= std::numeric_limits<int32_t>::min()
            && v.rawInteger() <= std::numeric_limits<int32_t>::max();
    if (!inRange) {
        fail(archive::kArchiveReadCorrupt,
            String("key \"" + std::string(key) + "\" holds " + v.description().str()
                + ", outside the 32-bit range"));
        return 0;
    }
    return static_cast<int32_t>(v.rawInteger());
}

double Coder::decodeDouble(std::string_view key)
{
    requireKeyed("decodeDoubleForKey:");
    Value v = loadKeyedScalar(key, "decodeDoubleForKey:");
    if (v.isNil())
        return 0;
    // A stored integer is converted, so a number written with encodeInt32 can be read as a real.
    // The reverse does not hold: the integer calls refuse reals.
    if (v.isReal() || v.isInteger())
        return v.doubleValue();
    mismatch(key, v, "a real");
    return 0;
}

float Coder::decodeFloat(std::string_view key)
{
    requireKeyed("decodeFloatForKey:");
    Value v = loadKeyedScalar(key, "decodeFloatForKey:");
    if (v.isNil())
        return 0;
    // Takes reals whether or not they are single precision, so a value stored with encodeDouble
    // may lose digits here without an error.
    if (v.isReal() || v.isInteger())
        return v.floatValue();
    mismatch(key, v, "a real");
    return 0;
}

std::span<const uint8_t> Coder::decodeBytes(std::string_view key)
{
    requireKeyed("decodeBytesForKey:returnedLength:");
    Value v = loadKeyedScalar(key, "decodeBytesForKey:returnedLength:");
    // A missing key gives an empty span and no error, the same result as stored bytes of length
    // zero.
    if (v.isNil())
        return {};
    if (Data* data = dynamic_cast<Data*>(v.objectPointer()))
        return std::span<const uint8_t>(data->bytes(), data->length());
    mismatch(key, v, "bytes");
    return {};
}

// ---- Sequential coding -------------------------------------------------------

void Coder::encodeValueOfObjCType(std::string_view typeLabel, const void* bytes, size_t size)
{
    requireSequential("encodeValueOfObjCType:at:");
    storeSequentialValue(typeLabel, bytes, size);
}

void Coder::encodeObject(const Value& value)
{
    requireSequential("encodeObject:");
    storeSequentialObject(value);
}

// The result comes from the hook, and the value itself is delivered through bytes, which must have
// room for size bytes.
bool Coder::decodeValueOfObjCType(std::string_view typeLabel, void* bytes, size_t size)
{
    requireSequential("decodeValueOfObjCType:at:");
    return loadSequentialValue(typeLabel, bytes, size);
}

Value Coder::decodeObject()
{
    requireSequential("decodeObject");
    return loadSequentialObject();
}

} // namespace fnd
