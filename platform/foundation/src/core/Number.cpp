// The boxing objects Number, DateObject and Null.

#include "fnd/Number.hpp"

#include "fnd/ClassInfo.hpp"

// Boxes scalars, dates and the null marker as reference-counted objects that can be hashed,
// compared and described. The real work is handed to Value or Date, and copying gives back the
// same object with one more reference. The create functions adopt the reference that comes with
// new, while the null marker is one shared instance.
FND_DEFINE_CLASS_NAMED(fnd::Number, "NSNumber", nullptr)
FND_DEFINE_CLASS_NAMED(fnd::DateObject, "NSDate", [](fnd::ClassBuilder<fnd::DateObject>& c) {
    c.factory([] { return fnd::Ref<fnd::Object>(fnd::DateObject::create(fnd::Date::now())); });
})
FND_DEFINE_CLASS_NAMED(fnd::Null, "NSNull", [](fnd::ClassBuilder<fnd::Null>& c) {
    c.factory([] { return fnd::Ref<fnd::Object>(fnd::Null::null()); });
})

namespace fnd {

Ref<Number> Number::create(const Value& scalar)
{
    // A Value that is not a number is replaced by 0 instead of being refused.
    return Ref<Number>::adopt(new Number(scalar.isNumber() ? scalar : Value(0)));
}

String Number::stringValue() const
{
    return value_.description();
}

ComparisonResult Number::compare(const Number& other) const
{
    return fnd::compare(value_, other.value_);
}

String Number::description() const
{
    return value_.description();
}

size_t Number::sizeOf() const
{
    return heapBlockSize() + 4;
}

bool Number::isEqual(const Object& other) const
{
    // An object of another class fails the cast and is unequal, whatever its text.
    auto* n = dynamic_cast<const Number*>(&other);
    return n && value_.isEqual(n->value_);
}

size_t Number::hash() const
{
    return value_.hash();
}

Ref<Object> Number::copy() const
{
    return Ref<Object>::retain(const_cast<Number*>(this));
}

Ref<DateObject> DateObject::create(Date date)
{
    return Ref<DateObject>::adopt(new DateObject(date));
}

String DateObject::description() const
{
    return String(date_.description());
}

bool DateObject::isEqual(const Object& other) const
{
    auto* d = dynamic_cast<const DateObject*>(&other);
    return d && d->date_ == date_;
}

size_t DateObject::hash() const
{
    // Goes through Value so that the object hashes like a Value holding the same date.
    return Value(date_).hash();
}

Ref<Object> DateObject::copy() const
{
    return Ref<Object>::retain(const_cast<DateObject*>(this));
}

Ref<Null> Null::null()
{
    static Null* marker = new Null(); // lives for the process
    // Retain, not adopt: the marker's first reference must stay behind, or the last caller to let
    // go would destroy it.
    return Ref<Null>::retain(marker);
}

String Null::description() const
{
    return String("<null>");
}

Ref<Object> Null::copy() const
{
    return Ref<Object>::retain(const_cast<Null*>(this));
}

} // namespace fnd
