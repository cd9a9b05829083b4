#pragma once
// The producer's archive helpers: readers of the "attributes" table that
// answer a default for a missing value or a value of the wrong type, so a
// damaged archive gives a usable object rather than a failed decode.

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"

#include <optional>
#include <string_view>
#include <vector>

/// The number under `key`, `fallback` when absent or not a finite number.
double TPArchivedDouble(const fnd::Dictionary* attributes, std::string_view key, double fallback = 0);
int64_t TPArchivedInteger(const fnd::Dictionary* attributes, std::string_view key, int64_t fallback = 0);
bool TPArchivedBool(const fnd::Dictionary* attributes, std::string_view key);
std::optional<fnd::String> TPArchivedString(const fnd::Dictionary* attributes, std::string_view key);
/// "{x, y}" and "{w, h}" text forms; zero when absent or malformed.
fnd::Point TPArchivedPoint(const fnd::Dictionary* attributes, std::string_view key);
fnd::Size TPArchivedSize(const fnd::Dictionary* attributes, std::string_view key);
fnd::String TPPointText(fnd::Point point);
fnd::String TPSizeText(fnd::Size size);

/// A mutable copy of `table` whose nested tables and arrays are copies too
/// (other values are immutable and shared); an empty table for null.
fnd::Ref<fnd::Dictionary> TPDeepCopy(const fnd::Dictionary* table);
/// The same for a map read from an archive, keeping only text keys and
/// leaving out values that are archived objects of their own (producer
/// objects): either could hold the very object being decoded, a cycle that
/// is never freed.
fnd::Ref<fnd::Dictionary> TPDecodedTable(const fnd::Dictionary* table);
