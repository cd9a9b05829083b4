// Value: construction, unboxing, conversions, equality, hash and compare.

#include "fnd/Value.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Describe.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Number.hpp"
#include "fnd/Set.hpp"

#include <bit>
#include <climits>
#include <cmath>

namespace fnd {

// Holds nil, null, numbers, dates and objects in one tagged union, where kind_ says which member
// of u_ is live. Objects that box a number, a date or a null are unpacked on construction, and
// object() boxes such values again on request. The numeric conversions read strings through String
// and give zero or false for kinds without a numeric meaning. Equality and compare treat numbers
// by value across kinds, while isIdenticalTo is stricter and asks for the same kind and payload.
Value::Value(const String& s) : kind_(ValueKind::Object)
{
    u_.o = s.object().leak();
}

// Copies the reference so that the moving constructor does all the unboxing.
Value::Value(const Ref<Object>& object) : Value(Ref<Object>(object)) { }

// An empty reference returns early and leaves kind_ at its default. Only the last branch leaks the
// reference, handing its ownership to u_.o; in the unboxed cases it stays with the caller's Ref.
Value::Value(Ref<Object>&& object)
{
    u_.i = 0;
    if (!object)
        return;
    if (auto* number = dynamic_cast<const Number*>(object.get())) {
        *this = number->value();
        return;
    }
    if (auto* date = dynamic_cast<const DateObject*>(object.get())) {
        kind_ = ValueKind::Date;
        u_.d = date->date().timeIntervalSinceReferenceDate();
        return;
    }
    if (dynamic_cast<const Null*>(object.get())) {
        kind_ = ValueKind::Null;
        u_.i = 0;
        return;
    }
    kind_ = ValueKind::Object;
    u_.o = object.leak();
}

Value Value::retain(const Object* object)
{
    return Value(Ref<Object>::retain(const_cast<Object*>(object)));
}

int Value::width() const noexcept
{
    switch (kind_) {
    case ValueKind::Bool:
        return 8;
    case ValueKind::Integer:
    case ValueKind::Unsigned:
        return wide_ ? 64 : 32;
    case ValueKind::Real:
        return single_ ? 32 : 64;
    default:
        return 0;
    }
}

bool Value::isString() const noexcept
{
    return kind_ == ValueKind::Object && dynamic_cast<const StringObject*>(u_.o) != nullptr;
}

namespace {
// Casting an out-of-range double to an integer is undefined, so both ends are clamped first and
// NaN gives 0; 3e9 as int32_t gives 2147483647. The largest int64_t rounds up to 2^63 as a double,
// so the test must be >= to catch that value.
template<class T>
T clampReal(double d) noexcept
{
    if (std::isnan(d))
        return 0;
    if (d <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (d >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}
} // namespace

// Integers keep their low 32 bits, so 4294967297 gives 1, while reals saturate. A string object is
// retained by a temporary String, whose own conversion decides the result.
int32_t Value::intValue() const noexcept
{
    switch (kind_) {
    case ValueKind::Bool:
    case ValueKind::Integer:
        return static_cast<int32_t>(u_.i);
    case ValueKind::Unsigned:
        return static_cast<int32_t>(u_.u);
    case ValueKind::Real:
        return clampReal<int32_t>(u_.d);
    case ValueKind::Object:
        if (auto* s = dynamic_cast<const StringObject*>(u_.o))
            return String(Ref<StringObject>::retain(const_cast<StringObject*>(s))).intValue();
        return 0;
    default:
        return 0;
    }
}

int64_t Value::integerValue() const noexcept
{
    switch (kind_) {
    case ValueKind::Bool:
    case ValueKind::Integer:
        return u_.i;
    case ValueKind::Unsigned:
        return static_cast<int64_t>(u_.u);
    case ValueKind::Real:
        return clampReal<int64_t>(u_.d);
    case ValueKind::Object:
        if (auto* s = dynamic_cast<const StringObject*>(u_.o))
            return String(Ref<StringObject>::retain(const_cast<StringObject*>(s))).integerValue();
        return 0;
    default:
        return 0;
    }
}

uint64_t Value::unsignedIntegerValue() const noexcept
{
    switch (kind_) {
    case ValueKind::Bool:
    case ValueKind::Integer:
        return static_cast<uint64_t>(u_.i);
    case ValueKind::Unsigned:
        return u_.u;
    case ValueKind::Real:
        // A negative real goes through int64_t so that -1.0 wraps to the same value as the integer
        // -1; clamping it as unsigned would give 0.
        if (u_.d < 0)
            return static_cast<uint64_t>(clampReal<int64_t>(u_.d));
        return clampReal<uint64_t>(u_.d);
    case ValueKind::Object:
        if (auto* s = dynamic_cast<const StringObject*>(u_.o))
            return String(Ref<StringObject>::retain(const_cast<StringObject*>(s))).unsignedLongLongValue();
        return 0;
    default:
        return 0;
    }
}

double Value::doubleValue() const noexcept
{
    switch (kind_) {
    case ValueKind::Bool:
    case ValueKind::Integer:
        return static_cast<double>(u_.i);
    case ValueKind::Unsigned:
        return static_cast<double>(u_.u);
    case ValueKind::Real:
        return u_.d;
    case ValueKind::Object:
        if (auto* s = dynamic_cast<const StringObject*>(u_.o))
            return String(Ref<StringObject>::retain(const_cast<StringObject*>(s))).doubleValue();
        return 0;
    default:
        return 0;
    }
}

float Value::floatValue() const noexcept
{
    return static_cast<float>(doubleValue());
}

bool Value::boolValue() const noexcept
{
    switch (kind_) {
    case ValueKind::Bool:
    case ValueKind::Integer:
        return u_.i != 0;
    case ValueKind::Unsigned:
        return u_.u != 0;
    case ValueKind::Real:
        return u_.d != 0.0;
    case ValueKind::Object:
        if (auto* s = dynamic_cast<const StringObject*>(u_.o))
            return String(Ref<StringObject>::retain(const_cast<StringObject*>(s))).boolValue();
        return false;
    default:
        return false;
    }
}

// Numbers give their printed form and strings themselves; dates, other objects, null and nil give
// an empty String, unlike description.
String Value::stringValue() const
{
    if (isNumber())
        return description();
    if (isString())
        return asString();
    return String();
}

// Reverses the unboxing. Nil gives a null reference, whereas Null gives an object that stands for
// it; the default branch takes the number kinds.
Ref<Object> Value::object() const
{
    switch (kind_) {
    case ValueKind::Nil:
        return nullptr;
    case ValueKind::Null:
        return Null::null();
    case ValueKind::Date:
        return DateObject::create(Date(u_.d));
    case ValueKind::Object:
        return Ref<Object>::retain(u_.o);
    default:
        return Number::create(*this);
    }
}

// A mismatch gives empty text, so isString is needed to tell a non-string from an empty string.
String Value::asString() const
{
    if (auto* s = kind_ == ValueKind::Object ? dynamic_cast<StringObject*>(u_.o) : nullptr)
        return String(Ref<StringObject>::retain(s));
    return String();
}

Ref<Array> Value::asArray() const
{
    return Ref<Array>::retain(kind_ == ValueKind::Object ? dynamic_cast<Array*>(u_.o) : nullptr);
}

Ref<Dictionary> Value::asDictionary() const
{
    return Ref<Dictionary>::retain(kind_ == ValueKind::Object ? dynamic_cast<Dictionary*>(u_.o) : nullptr);
}

Ref<Set> Value::asSet() const
{
    return Ref<Set>::retain(kind_ == ValueKind::Object ? dynamic_cast<Set*>(u_.o) : nullptr);
}

Ref<Data> Value::asData() const
{
    return Ref<Data>::retain(kind_ == ValueKind::Object ? dynamic_cast<Data*>(u_.o) : nullptr);
}

namespace {
// Numbers compare by value across kinds: booleans as 0 and 1.
int compareNumbers(const Value& a, const Value& b) noexcept
{
    if (a.isReal() || b.isReal()) {
        double x = a.doubleValue();
        double y = b.doubleValue();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Signs are settled before raw bits are compared: -1 and the largest unsigned value share the
    // same 64 bits and would otherwise look equal. After this both are negative, and thus signed,
    // or both can be compared as unsigned.
    bool aNeg = !a.isUnsigned() && a.rawInteger() < 0;
    bool bNeg = !b.isUnsigned() && b.rawInteger() < 0;
    if (aNeg != bNeg)
        return aNeg ? -1 : 1;
    if (aNeg) {
        int64_t x = a.rawInteger();
        int64_t y = b.rawInteger();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    uint64_t x = a.rawUnsigned();
    uint64_t y = b.rawUnsigned();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Carries high bits into the low ones, which tables often index by. Each step is reversible, so
// distinct inputs keep distinct 64-bit results.
size_t mix(uint64_t x) noexcept
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<size_t>(x);
}
} // namespace

bool Value::isEqual(const Value& other) const noexcept
{
    if (isNumber() && other.isNumber()) {
        if (isReal() && other.isReal())
            return u_.d == other.u_.d;
        return compareNumbers(*this, other) == 0 && !(isReal() && std::isnan(u_.d));
    }
    if (kind_ != other.kind_)
        return false;
    switch (kind_) {
    case ValueKind::Nil:
    case ValueKind::Null:
        return true;
    case ValueKind::Date:
        return u_.d == other.u_.d;
    case ValueKind::Object:
        // The address test answers for the same object without asking it to compare contents.
        return u_.o == other.u_.o || u_.o->isEqual(*other.u_.o);
    default:
        return false;
    }
}

size_t Value::hash() const noexcept
{
    switch (kind_) {
    case ValueKind::Nil:
        return 0;
    case ValueKind::Null:
        return 1;
    case ValueKind::Bool:
    case ValueKind::Integer:
    case ValueKind::Unsigned:
        return mix(u_.u);
    case ValueKind::Real: {
        double d = u_.d;
        // A whole real is hashed as its integer, so 3.0 lands with 3 and -0.0 with 0, as their
        // equality requires. The bounds, -2^63 and 2^64, keep the casts defined; other reals hash
        // by their bits.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 && d < 1.8446744073709552e19)
            return mix(d < 0 ? static_cast<uint64_t>(static_cast<int64_t>(d)) : static_cast<uint64_t>(d));
        return mix(std::bit_cast<uint64_t>(d));
    }
    case ValueKind::Date:
        // The XOR sets a date apart from a fractional real with the same bits.
        return mix(std::bit_cast<uint64_t>(u_.d) ^ 0x5bd1e995ULL);
    case ValueKind::Object:
        return u_.o->hash();
    }
    return 0;
}

bool Value::isIdenticalTo(const Value& other) const noexcept
{
    if (kind_ != other.kind_)
        return false;
    if (kind_ == ValueKind::Object)
        return u_.o == other.u_.o;
    if (kind_ == ValueKind::Nil || kind_ == ValueKind::Null)
        return true;
    // Compares bits, not numbers: a 32-bit 5 and a 64-bit 5 are equal but not identical, 0.0 and
    // -0.0 differ, and a NaN is identical to a copy of itself.
    return u_.u == other.u_.u && wide_ == other.wide_ && single_ == other.single_;
}

String Value::description() const
{
    switch (kind_) {
    case ValueKind::Nil:
        return String("(null)");
    case ValueKind::Null:
        return String("<null>");
    case ValueKind::Bool:
        return String(u_.i ? "1" : "0");
    case ValueKind::Integer:
        return String(std::to_string(u_.i));
    case ValueKind::Unsigned:
        return String(std::to_string(u_.u));
    case ValueKind::Real:
        return String(shortestRealText(u_.d, single_));
    case ValueKind::Date:
        return String(Date(u_.d).description());
    case ValueKind::Object:
        return u_.o->description();
    }
    return String();
}

namespace {
// Sets the order between kinds: null, numbers, strings, dates, other objects, then nil. compare
// looks at contents only when both ranks match.
int kindRank(const Value& v)
{
    if (v.isNumber())
        return 1;
    if (v.isString())
        return 2;
    if (v.isDate())
        return 3;
    if (v.isNull())
        return 0;
    if (v.isNil())
        return 9;
    return 5;
}
} // namespace

ComparisonResult compare(const Value& a, const Value& b)
{
    int ra = kindRank(a);
    int rb = kindRank(b);
    if (ra != rb)
        return ra < rb ? ComparisonResult::Ascending : ComparisonResult::Descending;
    if (a.isNumber()) {
        if ((a.isReal() && std::isnan(a.rawReal())) || (b.isReal() && std::isnan(b.rawReal())))
            return ComparisonResult::Same;
        // The conversion relies on ComparisonResult numbering Ascending, Same and Descending as
        // -1, 0 and 1.
        return ComparisonResult(compareNumbers(a, b));
    }
    if (a.isString())
        return a.asString().compare(b.asString());
    if (a.isDate())
        return compareScalars(a.rawReal(), b.rawReal());
    if (a.isObject()) {
        // Unequal objects have no natural order here, so their descriptions stand in, compared
        // literally; two with the same text still give Same.
        if (a.isEqual(b))
            return ComparisonResult::Same;
        return a.description().compare(b.description(), CompareOptions::Literal);
    }
    // Only two nulls or two nils get this far.
    return ComparisonResult::Same;
}

} // namespace fnd
