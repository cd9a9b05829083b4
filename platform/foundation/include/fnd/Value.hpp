#pragma once
// Value: the 16-byte tagged handle for every value the platform passes as an
// object: nil (absent), the null marker (NSNull), a boolean, a signed or
// unsigned integer with its width (32 or 64 bits), a real with a
// single-precision flag, a date, or a reference to an object (strings, data,
// collections, anything else). A Number, DateObject or Null object given to a
// Value is unboxed, so every number has one form; object() boxes again.
// Conversions follow the platform's messages and nil receivers: numbers and
// strings convert, nil and other kinds answer 0, NO or the empty string.
// Ownership: an object Value holds one reference.
// Threads: a Value is a plain value (confined); the object it holds follows
// its own rule.

#include "fnd/Date.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace fnd {

class Array;
class Data;
class Dictionary;
class Set;

enum class ValueKind : uint8_t { Nil, Null, Bool, Integer, Unsigned, Real, Date, Object };

class Value {
public:
    /// nil.
    constexpr Value() noexcept : u_ { .i = 0 } { }
    constexpr Value(std::nullptr_t) noexcept : Value() { }
    /// The null marker (NSNull).
    static Value null() noexcept
    {
        Value v;
        v.kind_ = ValueKind::Null;
        return v;
    }

    Value(bool b) noexcept : kind_(ValueKind::Bool) { u_.i = b ? 1 : 0; }
    template<class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T v) noexcept
    {
        wide_ = sizeof(T) > 4;
        if constexpr (std::is_signed_v<T>) {
            kind_ = ValueKind::Integer;
            u_.i = v;
        } else {
            kind_ = ValueKind::Unsigned;
            u_.u = v;
        }
    }
    Value(float f) noexcept : kind_(ValueKind::Real), single_(true) { u_.d = f; }
    Value(double d) noexcept : kind_(ValueKind::Real) { u_.d = d; }
    Value(Date date) noexcept : kind_(ValueKind::Date) { u_.d = date.timeIntervalSinceReferenceDate(); }

    Value(const String& s);
    Value(const char* utf8) : Value(String(utf8)) { }
    Value(char* utf8) : Value(String(static_cast<const char*>(utf8))) { }
    Value(std::string_view utf8) : Value(String(utf8)) { }
    Value(const std::string& utf8) : Value(String(utf8)) { }
    /// Takes a reference to the object (unboxing numbers, dates and the null marker).
    Value(const Ref<Object>& object);
    Value(Ref<Object>&& object);
    template<class T, std::enable_if_t<std::is_base_of_v<Object, T> && !std::is_same_v<T, Object>, int> = 0>
    Value(const Ref<T>& object) : Value(Ref<Object>(object)) { }
    template<class T, std::enable_if_t<std::is_base_of_v<Object, T> && !std::is_same_v<T, Object>, int> = 0>
    Value(Ref<T>&& object) : Value(Ref<Object>(std::move(object))) { }
    /// No implicit pointer-to-bool conversion.
    template<class T>
    Value(T*) = delete;
    /// A new reference to an object someone else keeps alive (nil for null).
    static Value retain(const Object* object);

    Value(const Value& other) noexcept : u_(other.u_), kind_(other.kind_), wide_(other.wide_), single_(other.single_)
    {
        if (kind_ == ValueKind::Object)
            u_.o->retain();
    }
    Value(Value&& other) noexcept : u_(other.u_), kind_(other.kind_), wide_(other.wide_), single_(other.single_)
    {
        other.kind_ = ValueKind::Nil;
    }
    Value& operator=(const Value& other) noexcept
    {
        Value(other).swap(*this);
        return *this;
    }
    Value& operator=(Value&& other) noexcept
    {
        Value(std::move(other)).swap(*this);
        return *this;
    }
    ~Value()
    {
        if (kind_ == ValueKind::Object)
            u_.o->release();
    }
    void swap(Value& other) noexcept
    {
        std::swap(u_, other.u_);
        std::swap(kind_, other.kind_);
        std::swap(wide_, other.wide_);
        std::swap(single_, other.single_);
    }

    // Kind tests.
    ValueKind kind() const noexcept { return kind_; }
    bool isNil() const noexcept { return kind_ == ValueKind::Nil; }
    bool isNull() const noexcept { return kind_ == ValueKind::Null; }
    /// Neither nil nor the null marker.
    bool hasValue() const noexcept { return kind_ != ValueKind::Nil && kind_ != ValueKind::Null; }
    explicit operator bool() const noexcept { return !isNil(); }
    bool isBool() const noexcept { return kind_ == ValueKind::Bool; }
    bool isNumber() const noexcept
    {
        return kind_ == ValueKind::Bool || kind_ == ValueKind::Integer || kind_ == ValueKind::Unsigned || kind_ == ValueKind::Real;
    }
    bool isInteger() const noexcept { return kind_ == ValueKind::Integer || kind_ == ValueKind::Unsigned; }
    bool isUnsigned() const noexcept { return kind_ == ValueKind::Unsigned; }
    bool isReal() const noexcept { return kind_ == ValueKind::Real; }
    /// A real kept in single precision.
    bool isSingle() const noexcept { return kind_ == ValueKind::Real && single_; }
    /// 32 or 64 for integers (8 for booleans), 32 or 64 for reals, 0 otherwise.
    int width() const noexcept;
    bool isDate() const noexcept { return kind_ == ValueKind::Date; }
    bool isObject() const noexcept { return kind_ == ValueKind::Object; }
    bool isString() const noexcept;
    /// The object is of this C++ type (strings: StringObject).
    template<class T>
    bool is() const noexcept { return kind_ == ValueKind::Object && dynamic_cast<const T*>(u_.o) != nullptr; }

    // Conversions (numbers and strings; anything else gives 0, NO or "").
    int32_t intValue() const noexcept;
    int64_t integerValue() const noexcept;
    uint64_t unsignedIntegerValue() const noexcept;
    int64_t longLongValue() const noexcept { return integerValue(); }
    uint64_t unsignedLongLongValue() const noexcept { return unsignedIntegerValue(); }
    float floatValue() const noexcept;
    double doubleValue() const noexcept;
    bool boolValue() const noexcept;
    /// Numbers as their description, strings as themselves, else "".
    String stringValue() const;
    /// The date of a date value (the reference date otherwise).
    Date date() const noexcept { return kind_ == ValueKind::Date ? Date(u_.d) : Date(); }

    // Objects.
    /// The object, boxing scalars into Number, dates into DateObject and the
    /// null marker into Null; nil gives a null Ref.
    Ref<Object> object() const;
    /// The held object without boxing (null for scalars, nil and null).
    Object* objectPointer() const noexcept { return kind_ == ValueKind::Object ? u_.o : nullptr; }
    /// The object as a T (boxing first), null when it is not one.
    template<class T>
    Ref<T> as() const { return dynamicRefCast<T>(object()); }
    /// The string held, or the empty string for any other kind.
    String asString() const;
    Ref<Array> asArray() const;
    Ref<Dictionary> asDictionary() const;
    Ref<Set> asSet() const;
    Ref<Data> asData() const;

    // Equality (numbers by value across kinds, objects by isEqual) and hash.
    bool isEqual(const Value& other) const noexcept;
    bool operator==(const Value& other) const noexcept { return isEqual(other); }
    size_t hash() const noexcept;
    /// Same object, or the same scalar kind and bits.
    bool isIdenticalTo(const Value& other) const noexcept;

    /// The description: strings unquoted, numbers as text (booleans 1 and 0),
    /// nil "(null)", the null marker "<null>", collections in the old-style form.
    String description() const;

    /// Raw accessors for code that has checked kind().
    int64_t rawInteger() const noexcept { return u_.i; }
    uint64_t rawUnsigned() const noexcept { return u_.u; }
    double rawReal() const noexcept { return u_.d; }

private:
    union {
        int64_t i;
        uint64_t u;
        double d;
        Object* o;
    } u_;
    ValueKind kind_ = ValueKind::Nil;
    bool wide_ = false; // integers: 64-bit
    bool single_ = false; // reals: single precision
};

static_assert(sizeof(Value) == 16);

struct ValueHash {
    size_t operator()(const Value& v) const noexcept { return v.hash(); }
};
struct ValueEqual {
    bool operator()(const Value& a, const Value& b) const noexcept { return a.isEqual(b); }
};

/// Numbers by value, strings by compare:, dates by time; values of different
/// kinds order by kind; nil sorts after everything.
ComparisonResult compare(const Value& a, const Value& b);

} // namespace fnd

template<>
struct std::hash<fnd::Value> {
    size_t operator()(const fnd::Value& v) const noexcept { return v.hash(); }
};
