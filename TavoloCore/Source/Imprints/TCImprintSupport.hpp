#pragma once
// Private helpers of the imprint readers and writers. Readers take imprints
// from documents and composition files, so every value is checked: a key of
// the wrong property-list type counts as missing and writes one log line; a
// child imprint that yields no object or an object of another class is
// dropped with one log line; numbers are clamped into the field's range
// before they are converted.
// The helpers know the model's classes only through their template argument
// (a TCObject subclass), so this folder sits below Objects/.
// Threads: pure functions over the dictionaries given; safe from any thread.

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class TCMontage;

namespace tc::detail {

/// One log line naming the class, the key and the fault; counted as a broken
/// entry by the load audit of this thread (TCImprintAudit.hpp), if any.
void logImprintFault(std::string_view className, std::string_view key, std::string_view fault);
/// Tells the load audit of this thread, if any, that a reader asked for the key.
void noteImprintKey(const fnd::Dictionary& imprint, std::string_view key);
/// The value under the key, nil when absent, looked up by the key's text;
/// the ask is noted as noteImprintKey does.
fnd::Value imprintValue(const fnd::Dictionary& imprint, std::string_view key);

/// The key as a string value for an imprint being written: one string per
/// key text and thread, made on first use and shared by every imprint that
/// thread writes, so that writing an entry makes no string.
const fnd::Value& imprintKey(std::string_view key);

/// The number under the key; none when absent or not a number (logged).
std::optional<double> imprintReal(const fnd::Dictionary& imprint, const char* key, std::string_view className);
/// As imprintReal, clamped into the range of the type (NaN reads as 0).
std::optional<int32_t> imprintInt32(const fnd::Dictionary& imprint, const char* key, std::string_view className);
std::optional<uint32_t> imprintUInt32(const fnd::Dictionary& imprint, const char* key, std::string_view className);
/// The string under the key; none when absent or not a string (logged).
std::optional<fnd::String> imprintString(const fnd::Dictionary& imprint, const char* key, std::string_view className);
/// The dictionary, array or data under the key; null when absent or of another type (logged).
fnd::Ref<fnd::Dictionary> imprintDictionary(const fnd::Dictionary& imprint, const char* key, std::string_view className);
fnd::Ref<fnd::Array> imprintArray(const fnd::Dictionary& imprint, const char* key, std::string_view className);
fnd::Ref<fnd::Data> imprintData(const fnd::Dictionary& imprint, const char* key, std::string_view className);

/// A double clamped into an integer type's range (NaN gives 0).
int32_t clampToInt32(double value) noexcept;
uint32_t clampToUInt32(double value) noexcept;

/// Reads one child imprint with the factory and the montage; null (logged)
/// when the entry is no dictionary, names no model class or gives another
/// class than T.
template<class T>
fnd::Ref<T> readChildImprint(const fnd::Value& entry, TCMontage* montage, std::string_view className, const char* key)
{
    fnd::Ref<fnd::Dictionary> dictionary = entry.asDictionary();
    if (!dictionary) {
        logImprintFault(className, key, "an entry that is not a dictionary is dropped");
        return nullptr;
    }
    auto object = T::objectWithImprint(dictionary.get(), montage); // TCObject's closed class table
    fnd::Ref<T> typed = fnd::dynamicRefCast<T>(object);
    if (!typed) {
        logImprintFault(className, key, object ? "an entry of another class is dropped" : "an entry that names no model class is dropped");
        if (object)
            object->demolish();
        return nullptr;
    }
    return typed;
}

/// Every readable child of an array under the key, in array order.
template<class T>
std::vector<fnd::Ref<T>> readChildImprints(const fnd::Dictionary& imprint, const char* key, TCMontage* montage,
    std::string_view className)
{
    std::vector<fnd::Ref<T>> children;
    fnd::Ref<fnd::Array> entries = imprintArray(imprint, key, className);
    if (!entries)
        return children;
    for (size_t i = 0; i < entries->count(); ++i)
        if (fnd::Ref<T> child = readChildImprint<T>(entries->objectAtIndex(i), montage, className, key))
            children.push_back(std::move(child));
    return children;
}

/// Numbers the children 0 to n - 1 in the order of their read indexes (ties
/// keep array order), so that a member set read from a file is always
/// numbered without gaps or duplicates.
template<class T>
void renumberReadMembers(std::vector<fnd::Ref<T>>& members)
{
    std::stable_sort(members.begin(), members.end(),
        [](const fnd::Ref<T>& a, const fnd::Ref<T>& b) { return a->index() < b->index(); });
    for (size_t i = 0; i < members.size(); ++i)
        if (members[i]->index() != i)
            members[i]->setIndex(static_cast<uint32_t>(i));
}

/// An array of the imprints of the objects, in the order given.
template<class T>
fnd::Ref<fnd::Array> imprintsOf(const std::vector<fnd::Ref<T>>& objects)
{
    std::vector<fnd::Value> imprints;
    imprints.reserve(objects.size());
    for (const auto& object : objects)
        imprints.emplace_back(object->imprint());
    return fnd::Array::create(std::move(imprints));
}

} // namespace tc::detail
