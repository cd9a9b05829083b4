// NSDictionary(Getters) and NSMutableDictionary(Setters).

#include "helvick/collections/NSDictionaryGetters.hpp"

#include "helvick/graphics/NSColorConversion.hpp"
#include "helvick/strings/NSNumberAdditions.hpp"

#include "fnd/BoxedValue.hpp"
#include "fnd/Path.hpp"

namespace {

// Shared filter of the numeric getters: only numbers and flags pass, and anything else becomes a
// nil Value, whose conversions supply the getters' zero.
fnd::Value numberForGetter(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    fnd::Value value = dictionary.objectForKey(key);
    return value.isNumber() || value.isBool() ? value : fnd::Value();
}

// Shared lookup of the geometry getters; a missing entry or one that is not a boxed value gives
// null, which each caller turns into a zero record.
fnd::Ref<fnd::BoxedValue> boxForGetter(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    return dictionary.objectForKey(key).as<fnd::BoxedValue>();
}

} // namespace

namespace NSDictionaryGetters {

bool boolForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    const fnd::Value value = dictionary.objectForKey(key);
    // Strings are admitted here, unlike in numberForGetter. The kind is tested first, so boolValue
    // is never asked of an array, a dictionary or nil.
    return (value.isNumber() || value.isBool() || value.isString()) && value.boolValue();
}

int64_t integerForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    return numberForGetter(dictionary, key).integerValue();
}

int32_t intForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    return numberForGetter(dictionary, key).intValue();
}

uint64_t unsignedIntegerForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    return numberForGetter(dictionary, key).unsignedIntegerValue();
}

uint32_t unsignedIntForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    // Read as 64 bits and then narrowed, which keeps the low 32 bits: a stored 4294967297 reads as
    // 1.
    return uint32_t(numberForGetter(dictionary, key).unsignedIntegerValue());
}

double doubleForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    return numberForGetter(dictionary, key).doubleValue();
}

float floatForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    return numberForGetter(dictionary, key).floatValue();
}

fnd::Point pointForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    auto box = boxForGetter(dictionary, key);
    return box ? box->pointValue() : fnd::Point {};
}

fnd::Size sizeForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    auto box = boxForGetter(dictionary, key);
    return box ? box->sizeValue() : fnd::Size {};
}

fnd::Rect rectForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    auto box = boxForGetter(dictionary, key);
    return box ? box->rectValue() : fnd::Rect {};
}

// Reads the text form that setStringFromPoint writes. A point stored by setPoint is a boxed value,
// not a string, so it reads here as the zero point; the two forms need their matching getters.
fnd::Point pointFromStringForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    const fnd::Value value = dictionary.objectForKey(key);
    return value.isString() ? fnd::pointFromString(value.asString().utf8()) : fnd::Point {};
}

fnd::Size sizeFromStringForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    const fnd::Value value = dictionary.objectForKey(key);
    return value.isString() ? fnd::sizeFromString(value.asString().utf8()) : fnd::Size {};
}

fnd::Ref<appkit::Color> colorFromStringForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    const fnd::Value value = dictionary.objectForKey(key);
    // The kind check keeps asString away from values that are not strings; a string that is
    // present is left entirely to colorFromString.
    return value.isString() ? NSColorConversion::colorFromString(value.asString().utf8()) : nullptr;
}

fnd::String expandedPathForKey(const fnd::Dictionary& dictionary, const fnd::Value& key)
{
    const fnd::Value value = dictionary.objectForKey(key);
    return value.isString() ? fnd::path::expandTilde(value.asString()) : fnd::String();
}

} // namespace NSDictionaryGetters

namespace NSMutableDictionarySetters {

void setBool(fnd::Dictionary& dictionary, bool value, const fnd::Value& key)
{
    // Stores one of two shared numbers instead of making a new one for each call.
    dictionary.setObject(value ? NSNumberAdditions::yes() : NSNumberAdditions::no(), key);
}

void setInteger(fnd::Dictionary& dictionary, int64_t value, const fnd::Value& key)
{
    dictionary.setObject(fnd::Value(value), key);
}

void setInt(fnd::Dictionary& dictionary, int32_t value, const fnd::Value& key)
{
    // Widened to 64 bits with its sign kept, so integers of either width are stored through one
    // path.
    setInteger(dictionary, value, key);
}

void setUnsignedInteger(fnd::Dictionary& dictionary, uint64_t value, const fnd::Value& key)
{
    dictionary.setObject(fnd::Value(value), key);
}

void setUnsignedInt(fnd::Dictionary& dictionary, uint32_t value, const fnd::Value& key)
{
    setUnsignedInteger(dictionary, value, key);
}

void setDouble(fnd::Dictionary& dictionary, double value, const fnd::Value& key)
{
    dictionary.setObject(fnd::Value(value), key);
}

void setFloat(fnd::Dictionary& dictionary, float value, const fnd::Value& key)
{
    // Widening a float to double is exact, but it does not restore decimal digits: 0.1f is stored
    // as about 0.100000001490116, which is not equal to the double 0.1.
    setDouble(dictionary, double(value), key);
}

// Reads, adds and stores in separate steps, so the caller must keep other threads off the
// dictionary meanwhile. Because the read accepts numbers only, a stored 5 plus 3 becomes 8, while
// the text "5" counts as 0 and is replaced by 3.
void addInteger(fnd::Dictionary& dictionary, int64_t amount, const fnd::Value& key)
{
    setInteger(dictionary, NSDictionaryGetters::integerForKey(dictionary, key) + amount, key);
}

void addInt(fnd::Dictionary& dictionary, int32_t amount, const fnd::Value& key)
{
    // The read and the sum are done in 32 bits, unlike addInteger; setInt widens only the finished
    // sum.
    setInt(dictionary, NSDictionaryGetters::intForKey(dictionary, key) + amount, key);
}

void setPoint(fnd::Dictionary& dictionary, fnd::Point point, const fnd::Value& key)
{
    // The array must match the type label: two doubles in the order x, y for "dd". The size passed
    // on is that of the whole array, so label and array have to change together.
    const double bytes[2] = { point.x, point.y };
    dictionary.setObject(fnd::BoxedValue::create(NSDictionaryGetters::kPointTypeLabel, bytes, sizeof bytes), key);
}

void setSize(fnd::Dictionary& dictionary, fnd::Size size, const fnd::Value& key)
{
    const double bytes[2] = { size.width, size.height };
    dictionary.setObject(fnd::BoxedValue::create(NSDictionaryGetters::kSizeTypeLabel, bytes, sizeof bytes), key);
}

void setRect(fnd::Dictionary& dictionary, const fnd::Rect& rect, const fnd::Value& key)
{
    // Four doubles in the order of the nested label, origin before size.
    const double bytes[4] = { rect.origin.x, rect.origin.y, rect.size.width, rect.size.height };
    dictionary.setObject(fnd::BoxedValue::create(NSDictionaryGetters::kRectTypeLabel, bytes, sizeof bytes), key);
}

void setStringFromPoint(fnd::Dictionary& dictionary, fnd::Point point, const fnd::Value& key)
{
    dictionary.setObject(fnd::stringFromPoint(point), key);
}

void setStringFromSize(fnd::Dictionary& dictionary, fnd::Size size, const fnd::Value& key)
{
    dictionary.setObject(fnd::stringFromSize(size), key);
}

// A null colour leaves an existing entry in place and does not clear it. Going through
// safeSetObject gives the same outcome if the text form is nil.
void setStringFromColor(fnd::Dictionary& dictionary, const appkit::Color* color, const fnd::Value& key)
{
    if (color)
        safeSetObject(dictionary, NSColorConversion::string(*color), key);
}

void safeSetObject(fnd::Dictionary& dictionary, const fnd::Value& object, const fnd::Value& key)
{
    if (!object.isNil() && !key.isNil())
        dictionary.setObject(object, key);
}

// Nil acts as a request to delete, where safeSetObject would ignore it. The key is tested first,
// so neither the removal nor the store sees a nil key.
void removeOrSetObject(fnd::Dictionary& dictionary, const fnd::Value& object, const fnd::Value& key)
{
    if (key.isNil())
        return;
    if (object.isNil())
        dictionary.removeObjectForKey(key);
    else
        dictionary.setObject(object, key);
}

void copyObjectForKey(fnd::Dictionary& dictionary, const fnd::Value& key, const fnd::Dictionary& from)
{
    // Passing the lookup straight on makes the destination mirror the source for this key: a
    // missing source value removes the destination's entry, whereas addEntryFrom would keep it.
    removeOrSetObject(dictionary, from.objectForKey(key), key);
}

// Copies within one dictionary and leaves the entry under otherKey in place. With {a: 1, b: 2},
// key a and otherKey b, the result is {a: 2, b: 2}; if b is missing, a keeps its value.
void replaceObjectForKey(fnd::Dictionary& dictionary, const fnd::Value& key, const fnd::Value& otherKey)
{
    const fnd::Value value = dictionary.objectForKey(otherKey);
    if (!value.isNil())
        dictionary.setObject(value, key);
}

void replaceObjectIfAbsentForKey(fnd::Dictionary& dictionary, const fnd::Value& key, const fnd::Value& otherKey)
{
    // An existing value wins, which suits filling in a default or carrying a value over from
    // another key. If both keys are missing, the dictionary stays unchanged.
    if (dictionary.objectForKey(key).isNil())
        replaceObjectForKey(dictionary, key, otherKey);
}

} // namespace NSMutableDictionarySetters
