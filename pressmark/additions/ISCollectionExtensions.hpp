#pragma once
// Object, array, dictionary, set, number and decimal-number additions of the
// print-ordering library: key-based searches and indexes, dictionary readers
// that coerce values, decimal helpers for prices, and the pair class ISTuple.
// Results are new immutable collections unless a name says otherwise.
// Ownership: results are new objects owned by the caller; collections given
// in are only read.
// Threads: pure functions; the collections must not change meanwhile.

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/DecimalNumber.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Number.hpp"
#include "fnd/Selector.hpp"
#include "fnd/Set.hpp"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

/// A pair of objects (car and cdr), both retained.
class ISTuple final : public fnd::Object {
    FND_CLASS(ISTuple, fnd::Object)
    static fnd::Ref<ISTuple> tuple() { return fnd::Ref<ISTuple>::adopt(new ISTuple({}, {})); }
    static fnd::Ref<ISTuple> tupleWithCar(fnd::Value car, fnd::Value cdr)
    {
        return fnd::Ref<ISTuple>::adopt(new ISTuple(std::move(car), std::move(cdr)));
    }
    const fnd::Value& car() const noexcept { return car_; }
    const fnd::Value& cdr() const noexcept { return cdr_; }
    void setCar(fnd::Value car) { car_ = std::move(car); }
    void setCdr(fnd::Value cdr) { cdr_ = std::move(cdr); }
    /// Both are nil.
    bool isEmpty() const noexcept { return car_.isNil() && cdr_.isNil(); }
    /// The cdr values compared with compare:.
    fnd::ComparisonResult compareCdr(const ISTuple& other) const { return fnd::compare(cdr_, other.cdr_); }

private:
    ISTuple(fnd::Value car, fnd::Value cdr) : car_(std::move(car)), cdr_(std::move(cdr)) { }
    fnd::Value car_;
    fnd::Value cdr_;
};

/// An invocation of a selector on a target (see targetedInvocationForSelector).
using ISInvocation = std::function<fnd::Value(std::span<const fnd::Value>)>;

namespace IS_Additions {
/// A call of `selector` on `object`, keeping the object alive when
/// `retainArguments`; empty when the object has no method for the selector.
ISInvocation targetedInvocationForSelector(fnd::Object& object, fnd::Selector selector, bool retainArguments);
/// The elements whose answer to the selector with `argument` equals `value`
/// (nil matches nil), in order, at most `maxCount` (0: all).
fnd::Ref<fnd::Array> _ISobjectsWithValue(const fnd::Array& array, const fnd::Value& value, fnd::Selector selector,
    const fnd::Value& argument, size_t maxCount);
/// The same with valueForKey:.
fnd::Ref<fnd::Array> _ISobjectsWithValue(const fnd::Array& array, const fnd::Value& value, std::string_view key,
    size_t maxCount);
fnd::Value IS_firstObjectWithValue(const fnd::Array& array, const fnd::Value& value, std::string_view key);
/// Without a container class: value for the key → element (later wins). With
/// a class (Array or Set): value → a new mutable container of all elements
/// with that value, in order.
fnd::Ref<fnd::Dictionary> _ISdictionaryOfObjectsIndexedByKey(const fnd::Array& array, std::string_view key,
    const fnd::ClassInfo* containerClass);
fnd::Ref<fnd::Dictionary> IS_dictionaryOfObjectsIndexedByKey(const fnd::Array& array, std::string_view key);
} // namespace IS_Additions

namespace ISNSObjectExtensions {
/// key → value for the keys whose value is not nil.
fnd::Ref<fnd::Dictionary> nonNilValuesForKeys(const fnd::Object& object, const std::vector<std::string>& keys);
/// For each key the dictionary's value (the null marker as nil), set by key;
/// absent keys are set to nil; an empty dictionary changes nothing.
void setValuesFromDictionary(fnd::Object& object, const fnd::Dictionary& dictionary, const std::vector<std::string>& keys);
} // namespace ISNSObjectExtensions

namespace ISFNSObjectExtensions {
bool instancesAreKindOfClass(const fnd::ClassInfo& cls, const fnd::ClassInfo& other);
} // namespace ISFNSObjectExtensions

namespace ISNSArrayExtensions {
fnd::Ref<fnd::Dictionary> dictionaryOfObjectsIndexedByKey(const fnd::Array& array, std::string_view key,
    bool putObjectsIntoArrays);
fnd::Value firstObject(const fnd::Array& array);
fnd::Value firstObjectThatIsMemberOfSet(const fnd::Array& array, const fnd::Set& set);
/// The elements whose boolean answer to the selector equals `result`.
fnd::Ref<fnd::Array> objectsWithBooleanResult(const fnd::Array& array, bool result, fnd::Selector selector);
fnd::Ref<fnd::Array> arrayByRemovingFirstObject(const fnd::Array& array);
fnd::Ref<fnd::Array> arrayByUniquingObjects(const fnd::Array& array);
/// The elements whose index leaves `remainder` modulo `modulo` (0: none).
fnd::Ref<fnd::Array> arrayOfObjectsAtIndicesCongruentTo(const fnd::Array& array, size_t remainder, size_t modulo);
fnd::Ref<fnd::Array> arrayOfObjectsAtOddIndices(const fnd::Array& array);
/// Appends each object in order (mutable arrays).
void addObjects(fnd::Array& array, std::initializer_list<fnd::Value> objects);
} // namespace ISNSArrayExtensions

namespace ISNSDictionaryExtensions {
fnd::Ref<fnd::Dictionary> dictionaryByPerformingValueForKeyOnEachObject(const fnd::Dictionary& dictionary,
    std::string_view key);
/// A number unchanged; a string or number answering intValue as that integer; else nil.
fnd::Value numberForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
fnd::Value numberForKey(const fnd::Dictionary& dictionary, const fnd::Value& key, int placeholder);
/// A decimal number unchanged; a number or text read as a decimal number; else null.
fnd::Ref<fnd::DecimalNumber> decimalNumberForKey(const fnd::Dictionary& dictionary, const fnd::Value& key);
fnd::Value firstObjectForKeys(const fnd::Dictionary& dictionary, const fnd::Array& keys);
/// The values present, in key order; null for a null key list.
fnd::Ref<fnd::Array> objectsForKeys(const fnd::Dictionary& dictionary, const fnd::Array* keys);
fnd::Ref<fnd::Dictionary> dictionaryOfObjectsWithBooleanResult(const fnd::Dictionary& dictionary, bool result,
    fnd::Selector selector);
} // namespace ISNSDictionaryExtensions

namespace ISNSMutableDictionaryExtensions {
void setObject(fnd::Dictionary& dictionary, const fnd::Value& object, const fnd::Array& keys);
void addEntriesFromDictionaries(fnd::Dictionary& dictionary, const fnd::Array& dictionaries);
} // namespace ISNSMutableDictionaryExtensions

namespace ISNSSetExtensions {
fnd::Ref<fnd::Set> setByUnioningSets(const fnd::Array* sets);
} // namespace ISNSSetExtensions

namespace ISNSNumberExtensions {
/// One shared number 0.
const fnd::Ref<fnd::Number>& zero();
fnd::Ref<fnd::DecimalNumber> decimalNumberWithDouble(double value);
fnd::Ref<fnd::DecimalNumber> decimalNumberWithFloat(float value);
fnd::Ref<fnd::DecimalNumber> decimalNumberWithInt(int value);
/// A decimal number unchanged, a number through its value, else null.
fnd::Ref<fnd::DecimalNumber> decimalNumberWithNumber(const fnd::Value& value);
/// The sum from zero; null when an element is not a number or the sum overflows.
fnd::Ref<fnd::DecimalNumber> decimalNumberByAddingDecimalNumbersFromArray(const fnd::Array& numbers);
} // namespace ISNSNumberExtensions
