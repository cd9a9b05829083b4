// Private helpers of the imprint readers and writers.

#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"

#include "TavoloCore/Source/Imprints/TCImprintAudit.hpp"

#include "fnd/Log.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace tc::detail {

void noteImprintKey(const fnd::Dictionary& imprint, std::string_view key)
{
    // The look-up is made only while an audit runs. A null entry is passed on too, because it
    // still marks the dictionary as one that was asked.
    if (ImprintLoadAudit* audit = ImprintLoadAudit::current())
        audit->noteRead(imprint, imprint.entryForStringKey(key));
}

fnd::Value imprintValue(const fnd::Dictionary& imprint, std::string_view key)
{
    const fnd::Dictionary::Entry* entry = imprint.entryForStringKey(key);
    if (ImprintLoadAudit* audit = ImprintLoadAudit::current())
        audit->noteRead(imprint, entry);
    // An absent key and an entry holding nil look the same to the readers, which treat both as
    // missing without a log line.
    return entry ? entry->value : fnd::Value();
}

void logImprintFault(std::string_view className, std::string_view key, std::string_view fault)
{
    if (ImprintLoadAudit* audit = ImprintLoadAudit::current())
        audit->noteBrokenEntry();
    std::string line(className);
    line.append(" imprint, key \"").append(key).append("\": ").append(fault);
    fnd::logText(line);
}

const fnd::Value& imprintKey(std::string_view key)
{
    // Keyed by a view of each value's own text, which it keeps alive.
    thread_local std::unordered_map<std::string_view, fnd::Value> keys;
    auto found = keys.find(key);
    if (found == keys.end()) {
        fnd::Value value { fnd::String(key) };
        // The map key must view the stored string, not the argument, whose text may end with the
        // call. Moving the value hands over the string object, so the view stays good. References
        // into an unordered_map survive later insertions, so the returned one lasts until the
        // thread ends.
        const std::string_view text = static_cast<const fnd::StringObject*>(value.objectPointer())->utf8();
        found = keys.emplace(text, std::move(value)).first;
    }
    return found->second;
}

namespace {

template<class Int>
Int imprintClamp(double value) noexcept
{
    // NaN compares false with both bounds and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    // The bounds are tested before the cast because converting an out-of-range double is
    // undefined. For int32_t, 3e9 gives 2147483647; for uint32_t, -5.0 gives 0. Values in between
    // lose their fraction toward zero, so 2.9 gives 2.
    if (value <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (value >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

fnd::Value imprintEntry(const fnd::Dictionary& imprint, const char* key)
{
    return imprintValue(imprint, key);
}

} // namespace

int32_t clampToInt32(double value) noexcept { return imprintClamp<int32_t>(value); }
uint32_t clampToUInt32(double value) noexcept { return imprintClamp<uint32_t>(value); }

std::optional<double> imprintReal(const fnd::Dictionary& imprint, const char* key, std::string_view className)
{
    fnd::Value value = imprintEntry(imprint, key);
    if (value.isNil())
        return std::nullopt;
    // A boolean is refused even if it counts as a number, so true is not read as 1.
    if (!value.isNumber() || value.isBool()) {
        logImprintFault(className, key, "not a number; the default is used");
        return std::nullopt;
    }
    // Integers beyond 2^53 may be rounded here, as a double cannot hold them all exactly.
    if (value.isInteger())
        return value.isUnsigned() ? static_cast<double>(value.rawUnsigned()) : static_cast<double>(value.rawInteger());
    return value.rawReal();
}

std::optional<int32_t> imprintInt32(const fnd::Dictionary& imprint, const char* key, std::string_view className)
{
    fnd::Value value = imprintEntry(imprint, key);
    // Signed integers are clamped without a detour through double: 5000000000 gives 2147483647.
    // Everything else, including nil, unsigned and wrong types, falls through to imprintReal,
    // which looks the key up again and logs a fault once.
    if (value.isInteger() && !value.isUnsigned()) {
        int64_t raw = value.rawInteger();
        return raw < INT32_MIN ? INT32_MIN : raw > INT32_MAX ? INT32_MAX : static_cast<int32_t>(raw);
    }
    std::optional<double> real = imprintReal(imprint, key, className);
    if (!real)
        return std::nullopt;
    return clampToInt32(*real);
}

std::optional<uint32_t> imprintUInt32(const fnd::Dictionary& imprint, const char* key, std::string_view className)
{
    fnd::Value value = imprintEntry(imprint, key);
    if (value.isInteger() && !value.isUnsigned()) {
        int64_t raw = value.rawInteger();
        // A negative number becomes 0 and not a large wrapped value: -7 gives 0, while 4294967296
        // gives 4294967295.
        return raw < 0 ? 0u : raw > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(raw);
    }
    std::optional<double> real = imprintReal(imprint, key, className);
    if (!real)
        return std::nullopt;
    return clampToUInt32(*real);
}

std::optional<fnd::String> imprintString(const fnd::Dictionary& imprint, const char* key, std::string_view className)
{
    fnd::Value value = imprintEntry(imprint, key);
    // Nil is tested before the type, so a missing key stays silent and only a present value of the
    // wrong type is logged. The dictionary, array and data readers below keep the same order.
    if (value.isNil())
        return std::nullopt;
    if (!value.isString()) {
        logImprintFault(className, key, "not a string; the default is used");
        return std::nullopt;
    }
    return value.asString();
}

fnd::Ref<fnd::Dictionary> imprintDictionary(const fnd::Dictionary& imprint, const char* key, std::string_view className)
{
    fnd::Value value = imprintEntry(imprint, key);
    if (value.isNil())
        return nullptr;
    fnd::Ref<fnd::Dictionary> dictionary = value.asDictionary();
    if (!dictionary)
        logImprintFault(className, key, "not a dictionary; the default is used");
    return dictionary;
}

fnd::Ref<fnd::Array> imprintArray(const fnd::Dictionary& imprint, const char* key, std::string_view className)
{
    fnd::Value value = imprintEntry(imprint, key);
    if (value.isNil())
        return nullptr;
    fnd::Ref<fnd::Array> array = value.asArray();
    if (!array)
        logImprintFault(className, key, "not an array; the default is used");
    return array;
}

fnd::Ref<fnd::Data> imprintData(const fnd::Dictionary& imprint, const char* key, std::string_view className)
{
    fnd::Value value = imprintEntry(imprint, key);
    if (value.isNil())
        return nullptr;
    fnd::Ref<fnd::Data> data = value.asData();
    if (!data)
        logImprintFault(className, key, "not data; the default is used");
    return data;
}

} // namespace tc::detail
