#pragma once
// The host's categories on arrays, mutable arrays and mutable dictionaries,
// as free functions. Threads: as the collections (confined while mutated).

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

namespace KVWArrayAdditions {

/// JSON text of an array of strings, numbers, booleans, null, arrays and
/// dictionaries (string keys), in order. Any other value throws
/// fnd::Exception "NSInvalidArgumentException".
fnd::String jsonStringValue(const fnd::Array& array);
/// Adds the value unless it is nil.
void addObjectIfNotNil(fnd::Array& array, const fnd::Value& value);
/// Adds the value unless it is nil or already held (isEqual).
void addUniqueObjectIfNotNil(fnd::Array& array, const fnd::Value& value);
void addObjectsFromArrayIfNotNil(fnd::Array& array, const fnd::Array* other);

} // namespace KVWArrayAdditions

namespace KVWDictionaryAdditions {

/// Stores the entry when a value is given (nil: nothing changes).
void setObjectIfNotNil(fnd::Dictionary& dictionary, const fnd::Value& value, const fnd::Value& key);
void removeObjectForKeyIfNotNil(fnd::Dictionary& dictionary, const fnd::Value& key);

} // namespace KVWDictionaryAdditions
