#pragma once
// fnd::plist: property lists in the three formats the system reads and
// writes: binary ("bplist00"), XML and the old-style (OpenStep) text form.
// Property-list values are dictionaries with string keys, arrays, strings,
// data, dates, integers, reals (single or double) and booleans. Binary lists
// also carry UIDs (fnd/UID.hpp, the references of keyed archives) inside
// arrays and dictionaries; XML writes a UID as {"CF$UID": n} and reads that
// back as the dictionary it is; the old-style form has none.
//
// Readers accept untrusted bytes: every size, offset and count is checked
// against the input, nesting deeper than 512 levels and reference cycles are
// refused, and nothing is allocated beyond what the input can describe. A
// failed read answers nil and, when asked, a description of the fault.
// Writers are deterministic: the same value gives the same bytes. Dictionary
// keys are written in the dictionary's order.
//
// Ownership: results are new objects owned by the caller (immutable ones may
// share uniqued strings and numbers).
// Threads: stateless functions, safe from any thread; the values passed in
// must not be mutated meanwhile.

#include "fnd/Data.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstddef>

namespace fnd {
class Error;
}

namespace fnd::plist {

/// NSPropertyListFormat (the platform's values).
enum class Format : int {
    OpenStep = 1,
    XML = 100,
    Binary = 200,
};

/// NSPropertyListMutabilityOptions (the platform's values). Strings stay
/// immutable in every mode (the system has no mutable string class); data
/// becomes mutable with MutableContainersAndLeaves.
enum class Mutability : int {
    Immutable = 0,
    MutableContainers = 1,
    MutableContainersAndLeaves = 2,
};

/// Deepest nesting of arrays and dictionaries that readers and writers accept.
constexpr int kMaximumDepth = 512;

/// Reads a property list in any of the three formats (told apart by content).
/// nil on failure, with `error` set to a description of the fault.
Value read(const void* bytes, size_t length, Mutability mutability = Mutability::Immutable,
    Format* found = nullptr, String* error = nullptr);
Value read(const Data& data, Mutability mutability = Mutability::Immutable, Format* found = nullptr,
    String* error = nullptr);

/// Writes a property list. Null on failure (a value that is not a property
/// list, a string XML cannot hold, a cycle), with `error` set.
/// OpenStep text is the description form (fnd::Value::description), which
/// only holds strings, data, arrays and dictionaries.
Ref<Data> write(const Value& value, Format format, String* error = nullptr);

/// The value can be written in the format.
bool isValid(const Value& value, Format format);

/// Largest property-list file readFile reads unless its caller says otherwise.
inline constexpr size_t kDefaultFileByteLimit = size_t(64) << 20;

/// Reads a property-list file; nil with an error on a missing file (the
/// POSIX error), a file larger than `maxBytes` ("NSCocoaErrorDomain" 263,
/// refused before it is read) or bytes that are not a property list
/// ("NSCocoaErrorDomain" 3840, the fault in NSLocalizedDescriptionKey).
Value readFile(const String& path, Mutability mutability = Mutability::Immutable, Format* found = nullptr,
    Ref<Error>* outError = nullptr, size_t maxBytes = kDefaultFileByteLimit);

/// Writes a property-list file, atomically (temporary file, fsync, rename) or
/// in place. An invalid value gives "NSCocoaErrorDomain" 3851 and leaves the
/// file untouched.
bool writeFile(const String& path, const Value& value, Format format, bool atomically,
    Ref<Error>* outError = nullptr);

} // namespace fnd::plist
