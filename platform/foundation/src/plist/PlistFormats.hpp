#pragma once
// The format readers and writers behind fnd::plist (see fnd/PropertyList.hpp).
// Each reader takes raw bytes and answers nil with `error` set on failure;
// each writer answers false with `error` set. Errors are plain UTF-8 texts.
// Threads: stateless, safe from any thread.

#include "fnd/PropertyList.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fnd::plist::detail {

Value readBinary(const uint8_t* bytes, size_t length, Mutability mutability, std::string& error);
bool writeBinary(const Value& value, std::vector<uint8_t>& out, std::string& error);

Value readXML(const uint8_t* bytes, size_t length, Mutability mutability, std::string& error);
bool writeXML(const Value& value, std::string& out, std::string& error);

/// Old-style text, already decoded to UTF-8. Also reads the strings-file
/// form ("key" = "value"; ...) as a dictionary.
Value readOpenStep(std::string_view text, Mutability mutability, std::string& error);

/// Keeps the first failure of a read as "<format>: <message>" (later ones
/// follow from it) and answers nil, so a reader can `return fail(...)`.
inline Value recordFirstFailure(std::string& error, std::string_view format, std::string message)
{
    if (error.empty())
        error = std::string(format) + ": " + std::move(message);
    return Value();
}

/// Work allowed for expanding shared objects. A binary list may reference one
/// container from many places, so a few objects can describe an exponential
/// tree; building distinct copies of it (mutable reads) or writing it once per
/// reference (XML and the old-style text, which cannot share) stops once the
/// work exceeds these multiples of the list's size in its binary form, plus a
/// fixed allowance. Visits count each object built or written and each
/// reference followed; bytes count the string and data bytes copied.
struct ExpansionBudget {
    uint64_t visits;
    uint64_t bytes;
};
constexpr ExpansionBudget expansionBudget(uint64_t binarySize)
{
    // Far beyond any real list; keeps the products below from overflowing.
    constexpr uint64_t kLargest = uint64_t(1) << 56;
    binarySize = binarySize < kLargest ? binarySize : kLargest;
    // A million visits place at most a million values (16 MB) in containers,
    // the same order as the byte allowance.
    return { binarySize * 4 + (uint64_t(1) << 20), binarySize * 16 + (uint64_t(16) << 20) };
}

/// Property-list kinds: string, data, date, number, array, dictionary with
/// string keys (checked to kMaximumDepth, cycles refused), and UIDs inside
/// containers for binary and XML. OpenStep admits only strings, data, arrays
/// and dictionaries. For XML and OpenStep, whose
/// text holds one copy of a container per reference, a value whose shared
/// containers would expand beyond the expansion budget is refused too. Takes
/// time linear in the number of distinct objects.
bool checkValue(const Value& value, Format format, std::string& error);

/// A deep copy of a property-list value with the given mutability (scalars and
/// strings are shared). Invalid values give nil.
Value deepCopy(const Value& value, Mutability mutability);

/// Builds a container with the requested mutability.
Value makeArray(std::vector<Value>&& elements, Mutability mutability);
Value makeDictionary(std::vector<std::pair<Value, Value>>&& entries, Mutability mutability);
Value makeData(const uint8_t* bytes, size_t length, Mutability mutability);

} // namespace fnd::plist::detail
