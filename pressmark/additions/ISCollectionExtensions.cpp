// Object, collection and number additions (see ISCollectionExtensions.hpp).

#include "pressmark/additions/ISCollectionExtensions.hpp"

#include "fnd/Exception.hpp"

using namespace fnd;

// Searches, indexes and converts the contents of collections whose elements may be scalars or
// objects of mixed classes. Most of the searches go through the helpers below, which turn an
// element that cannot answer into nil instead of failing the whole call. The functions that return
// collections build new ones and leave their input alone; those taking a non-const array,
// dictionary or object change it in place. Nil results are generally dropped, so a result can be
// shorter than its input.
FND_DEFINE_CLASS(ISTuple)

namespace {

// The answer of `element` to a selector (nil for a scalar element or one
// that does not respond).
Value performOnElement(const Value& element, Selector selector, std::span<const Value> arguments)
{
    Ref<Object> object = element.object();
    if (!object || !object->respondsToSelector(selector))
        return Value();
    return object->perform(selector, arguments);
}

// Scalars give nil without being asked. Only the kit's Exception is caught; other exceptions pass
// through to the caller.
Value valueForKeyOfElement(const Value& element, std::string_view key)
{
    Ref<Object> object = element.object();
    if (!object)
        return Value();
    try {
        return object->valueForKey(key);
    } catch (const Exception&) {
        return Value(); // an element without the key counts as nil
    }
}

// Two nils count as equal and nil equals nothing else. A search for nil therefore finds the
// elements that lack the key or do not respond to the selector.
bool sameValue(const Value& a, const Value& b)
{
    if (a.isNil() || b.isNil())
        return a.isNil() && b.isNil();
    return a.isEqual(b);
}

} // namespace

namespace IS_Additions {

// The flag decides who keeps the target alive. With it, the closure holds a reference; without it,
// a bare pointer, and the caller must keep the object alive for as long as the invocation may be
// called.
ISInvocation targetedInvocationForSelector(Object& object, Selector selector, bool retainArguments)
{
    // Gives an empty invocation, which the caller has to test for before calling.
    if (!object.respondsToSelector(selector))
        return {};
    if (retainArguments) {
        Ref<Object> target = Ref<Object>::retain(&object);
        return [target, selector](std::span<const Value> arguments) { return target->perform(selector, arguments); };
    }
    Object* target = &object;
    return [target, selector](std::span<const Value> arguments) { return target->perform(selector, arguments); };
}

Ref<Array> _ISobjectsWithValue(const Array& array, const Value& value, Selector selector, const Value& argument,
    size_t maxCount)
{
    std::vector<Value> found;
    std::vector<Value> arguments;
    // A nil argument means the selector is performed with no arguments at all, so nil itself
    // cannot be passed on.
    if (!argument.isNil())
        arguments.push_back(argument);
    for (const Value& element : array) {
        // A limit of 0 means no limit. The test comes before the element is examined, so no
        // selector is performed once enough have been found.
        if (maxCount && found.size() >= maxCount)
            break;
        if (sameValue(performOnElement(element, selector, arguments), value))
            found.push_back(element);
    }
    return Array::create(std::move(found));
}

Ref<Array> _ISobjectsWithValue(const Array& array, const Value& value, std::string_view key, size_t maxCount)
{
    std::vector<Value> found;
    for (const Value& element : array) {
        if (maxCount && found.size() >= maxCount)
            break;
        if (sameValue(valueForKeyOfElement(element, key), value))
            found.push_back(element);
    }
    return Array::create(std::move(found));
}

Value IS_firstObjectWithValue(const Array& array, const Value& value, std::string_view key)
{
    // The limit of one ends the scan at the first match.
    Ref<Array> found = _ISobjectsWithValue(array, value, key, 1);
    return found->firstObject();
}

// With no container class, each key maps to one element. With a class derived from Set it maps to
// a set, and with another class to an array. For elements whose key values are a, b, a, the arrays
// are a: first and third, b: second.
Ref<Dictionary> _ISdictionaryOfObjectsIndexedByKey(const Array& array, std::string_view key, const ClassInfo* containerClass)
{
    Ref<Dictionary> index = Dictionary::createMutable();
    bool sets = containerClass && containerClass->isSubclassOf(Set::staticClass());
    for (const Value& element : array) {
        Value value = valueForKeyOfElement(element, key);
        if (!value.hasValue())
            continue;
        if (!containerClass) {
            // A later element with the same key value replaces the earlier one.
            index->setObject(element, value);
            continue;
        }
        Value container = index->objectForKey(value);
        if (container.isNil()) {
            container = sets ? Value(Set::createMutable()) : Value(Array::createMutable());
            // The container is stored while still empty and filled below, also on later rounds.
            // This works only because the dictionary and this Value refer to the same object;
            // storing a copy would lose the elements.
            index->setObject(container, value);
        }
        if (sets)
            container.asSet()->addObject(element);
        else
            container.asArray()->addObject(element);
    }
    return index;
}

Ref<Dictionary> IS_dictionaryOfObjectsIndexedByKey(const Array& array, std::string_view key)
{
    return _ISdictionaryOfObjectsIndexedByKey(array, key, nullptr);
}

} // namespace IS_Additions

namespace ISNSObjectExtensions {

// Asks the object directly, not through the forgiving helper above, so an exception for an unknown
// key reaches the caller.
Ref<Dictionary> nonNilValuesForKeys(const Object& object, const std::vector<std::string>& keys)
{
    Ref<Dictionary> values = Dictionary::createMutable();
    for (const std::string& key : keys) {
        Value value = object.valueForKey(key);
        if (!value.isNil())
            values->setObject(value, Value(key));
    }
    return values;
}

// An empty dictionary changes nothing, but otherwise every listed key is written. With keys a and
// b and a dictionary holding only a, b is set to nil.
void setValuesFromDictionary(Object& object, const Dictionary& dictionary, const std::vector<std::string>& keys)
{
    if (dictionary.isEmpty())
        return;
    for (const std::string& key : keys) {
        Value value = dictionary.objectForKey(Value(key));
        // A null object stands for nil inside a collection and is turned back into nil here.
        object.setValue(value.isNull() ? Value() : value, key);
    }
}

} // namespace ISNSObjectExtensions

namespace ISFNSObjectExtensions {

bool instancesAreKindOfClass(const ClassInfo& cls, const ClassInfo& other)
{
    // The address comparison makes a class count as its own kind, whatever isSubclassOf answers
    // for equal classes.
    return &cls == &other || cls.isSubclassOf(other);
}

} // namespace ISFNSObjectExtensions

namespace ISNSArrayExtensions {

Ref<Dictionary> dictionaryOfObjectsIndexedByKey(const Array& array, std::string_view key, bool putObjectsIntoArrays)
{
    // Passing the array class selects one array per key value; a null class selects a single
    // element per key value.
    return IS_Additions::_ISdictionaryOfObjectsIndexedByKey(array, key,
        putObjectsIntoArrays ? &Array::mutableClass() : nullptr);
}

Value firstObject(const Array& array)
{
    return array.firstObject();
}

// The array's order decides which element wins; the set is only asked for membership.
Value firstObjectThatIsMemberOfSet(const Array& array, const Set& set)
{
    for (const Value& element : array)
        if (set.containsObject(element))
            return element;
    return Value();
}

Ref<Array> objectsWithBooleanResult(const Array& array, bool result, Selector selector)
{
    std::vector<Value> found;
    // An element that cannot answer gives nil, and the boolValue of that nil is what gets
    // compared.
    for (const Value& element : array)
        if (performOnElement(element, selector, {}).boolValue() == result)
            found.push_back(element);
    return Array::create(std::move(found));
}

Ref<Array> arrayByRemovingFirstObject(const Array& array)
{
    // Handled apart because count() - 1 below must not go under zero. Four elements give the range
    // from 1 with length 3.
    if (array.isEmpty())
        return Array::create();
    return array.subarrayWithRange(makeRange(1, array.count() - 1));
}

// The set answers whether an element was seen and the vector keeps the order, so the first
// occurrence stays: a, b, a, c, b gives a, b, c.
Ref<Array> arrayByUniquingObjects(const Array& array)
{
    std::vector<Value> kept;
    Ref<Set> seen = Set::createMutable();
    for (const Value& element : array) {
        if (seen->containsObject(element))
            continue;
        seen->addObject(element);
        kept.push_back(element);
    }
    return Array::create(std::move(kept));
}

Ref<Array> arrayOfObjectsAtIndicesCongruentTo(const Array& array, size_t remainder, size_t modulo)
{
    std::vector<Value> kept;
    // A modulo of 0 gives an empty array instead of a division by zero. A remainder not below the
    // modulo matches nothing. For five elements, remainder 1 and modulo 2 pick indices 1 and 3.
    if (modulo != 0)
        for (size_t i = 0; i < array.count(); ++i)
            if (i % modulo == remainder)
                kept.push_back(array.objectAtIndex(i));
    return Array::create(std::move(kept));
}

Ref<Array> arrayOfObjectsAtOddIndices(const Array& array)
{
    return arrayOfObjectsAtIndicesCongruentTo(array, 1, 2);
}

void addObjects(Array& array, std::initializer_list<Value> objects)
{
    for (const Value& object : objects)
        array.addObject(object);
}

} // namespace ISNSArrayExtensions

namespace ISNSDictionaryExtensions {

Ref<Dictionary> dictionaryByPerformingValueForKeyOnEachObject(const Dictionary& dictionary, std::string_view key)
{
    Ref<Dictionary> result = Dictionary::createMutable();
    for (const auto& entry : dictionary) {
        Value value = valueForKeyOfElement(entry.value, key);
        // Keys whose object has no such value are left out, so the result can have fewer entries
        // than the input.
        if (!value.isNil())
            result->setObject(value, entry.key);
    }
    return result;
}

// Numbers come back unchanged and strings are read as whole numbers through intValue. Other kinds
// and absent keys give nil.
Value numberForKey(const Dictionary& dictionary, const Value& key)
{
    Value value = dictionary.objectForKey(key);
    if (value.isNumber())
        return value;
    if (value.isString())
        return Value(value.asString().intValue());
    return Value();
}

Value numberForKey(const Dictionary& dictionary, const Value& key, int placeholder)
{
    Value number = numberForKey(dictionary, key);
    // The placeholder stands in only for nil. A string yields a number whatever its text, so it
    // does not bring in the placeholder.
    return number.isNil() ? Value(placeholder) : number;
}

Ref<DecimalNumber> decimalNumberForKey(const Dictionary& dictionary, const Value& key)
{
    Value value = dictionary.objectForKey(key);
    // An existing decimal is returned as it is, which has to be tried before the number branch
    // that goes through text.
    if (auto decimal = value.as<DecimalNumber>())
        return decimal;
    if (value.isNumber())
        return DecimalNumber::decimalNumberWithString(value.stringValue());
    if (value.isString())
        return DecimalNumber::decimalNumberWithString(value.asString());
    return nullptr;
}

// Tries the keys in the order given and stops at the first with a value, so earlier keys take
// precedence.
Value firstObjectForKeys(const Dictionary& dictionary, const Array& keys)
{
    for (const Value& key : keys) {
        Value value = dictionary.objectForKey(key);
        if (!value.isNil())
            return value;
    }
    return Value();
}

// A null key list gives null, while a list without matches gives an empty array. Keys without a
// value leave no gap, so positions in the result need not line up with those in the keys.
Ref<Array> objectsForKeys(const Dictionary& dictionary, const Array* keys)
{
    if (!keys)
        return nullptr;
    std::vector<Value> found;
    for (const Value& key : *keys) {
        Value value = dictionary.objectForKey(key);
        if (!value.isNil())
            found.push_back(value);
    }
    return Array::create(std::move(found));
}

Ref<Dictionary> dictionaryOfObjectsWithBooleanResult(const Dictionary& dictionary, bool result, Selector selector)
{
    Ref<Dictionary> found = Dictionary::createMutable();
    for (const auto& entry : dictionary)
        if (performOnElement(entry.value, selector, {}).boolValue() == result)
            found->setObject(entry.value, entry.key);
    return found;
}

} // namespace ISNSDictionaryExtensions

namespace ISNSMutableDictionaryExtensions {

void setObject(Dictionary& dictionary, const Value& object, const Array& keys)
{
    // The same object goes under each key; no copies are made here.
    for (const Value& key : keys)
        dictionary.setObject(object, key);
}

void addEntriesFromDictionaries(Dictionary& dictionary, const Array& dictionaries)
{
    for (const Value& element : dictionaries)
        if (auto other = element.asDictionary())
            dictionary.addEntriesFromDictionary(*other);
}

} // namespace ISNSMutableDictionaryExtensions

namespace ISNSSetExtensions {

// A null list gives an empty set and elements that are not sets are skipped. The result is a new
// set, so the sets passed in stay unchanged.
Ref<Set> setByUnioningSets(const Array* sets)
{
    Ref<Set> united = Set::createMutable();
    if (sets)
        for (const Value& element : *sets)
            if (auto set = element.asSet())
                for (const Value& member : *set)
                    united->addObject(member);
    return united;
}

} // namespace ISNSSetExtensions

namespace ISNSNumberExtensions {

const Ref<Number>& zero()
{
    // Made on the first call and shared from then on; the static keeps the returned reference
    // valid after the call.
    static const Ref<Number> shared = Number::numberWithInt(0);
    return shared;
}

Ref<DecimalNumber> decimalNumberWithDouble(double value)
{
    return DecimalNumber::decimalNumberWithDouble(value);
}

Ref<DecimalNumber> decimalNumberWithFloat(float value)
{
    return DecimalNumber::decimalNumberWithFloat(value);
}

Ref<DecimalNumber> decimalNumberWithInt(int value)
{
    // Goes through decimal text, so -7 becomes "-7" and no floating-point step is involved.
    return DecimalNumber::decimalNumberWithString(String::format("%d", value));
}

Ref<DecimalNumber> decimalNumberWithNumber(const Value& value)
{
    return DecimalNumber::decimalNumberWithNumber(value);
}

Ref<DecimalNumber> decimalNumberByAddingDecimalNumbersFromArray(const Array& numbers)
{
    return decimalSum(numbers);
}

} // namespace ISNSNumberExtensions
