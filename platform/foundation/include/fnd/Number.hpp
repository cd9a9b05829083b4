#pragma once
// The boxing objects: Number (NSNumber: a boolean, an integer with its width
// or a real with its precision), DateObject (NSDate) and Null (NSNull).
// Values unbox them on the way in and Value::object() makes them on the way
// out, so most code never names them.
// Threads: immutable; share freely.

#include "fnd/Object.hpp"
#include "fnd/Value.hpp"

namespace fnd {

class Number final : public Object {
    FND_CLASS(Number, Object)
    /// Boxes a scalar value (a non-scalar gives the integer 0).
    static Ref<Number> create(const Value& scalar);
    static Ref<Number> numberWithBool(bool b) { return create(Value(b)); }
    static Ref<Number> numberWithInt(int32_t v) { return create(Value(v)); }
    static Ref<Number> numberWithUnsignedInt(uint32_t v) { return create(Value(v)); }
    static Ref<Number> numberWithInteger(int64_t v) { return create(Value(v)); }
    static Ref<Number> numberWithUnsignedInteger(uint64_t v) { return create(Value(v)); }
    static Ref<Number> numberWithFloat(float v) { return create(Value(v)); }
    static Ref<Number> numberWithDouble(double v) { return create(Value(v)); }

    const Value& value() const noexcept { return value_; }
    int32_t intValue() const noexcept { return value_.intValue(); }
    int64_t integerValue() const noexcept { return value_.integerValue(); }
    uint64_t unsignedIntegerValue() const noexcept { return value_.unsignedIntegerValue(); }
    int64_t longLongValue() const noexcept { return value_.integerValue(); }
    float floatValue() const noexcept { return value_.floatValue(); }
    double doubleValue() const noexcept { return value_.doubleValue(); }
    bool boolValue() const noexcept { return value_.boolValue(); }
    String stringValue() const;
    ComparisonResult compare(const Number& other) const;

    String description() const override; // booleans print 1 and 0
    size_t sizeOf() const override; // own block + 4
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    Ref<Object> copy() const override;

private:
    explicit Number(const Value& v) : value_(v) { }
    Value value_;
};

class DateObject final : public Object {
    FND_CLASS(DateObject, Object)
    static Ref<DateObject> create(Date date);
    Date date() const noexcept { return date_; }

    String description() const override; // "YYYY-MM-DD hh:mm:ss +0000"
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    Ref<Object> copy() const override;

private:
    explicit DateObject(Date d) : date_(d) { }
    Date date_;
};

class Null final : public Object {
    FND_CLASS(Null, Object)
    /// The one null marker object.
    static Ref<Null> null();

    String description() const override; // "<null>"
    Ref<Object> copy() const override;

private:
    Null() = default;
};

} // namespace fnd
