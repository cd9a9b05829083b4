#pragma once
// Range (NSRange) and the not-found marker, in UTF-16 units for strings and
// in elements for collections; ComparisonResult for every compare.
// Threads: plain values.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace fnd {

/// NSNotFound (NSIntegerMax).
inline constexpr size_t kNotFound = static_cast<size_t>(std::numeric_limits<int64_t>::max());

struct Range {
    size_t location = 0;
    size_t length = 0;

    constexpr size_t max() const noexcept { return location + length; }
    constexpr bool contains(size_t index) const noexcept { return index >= location && index < max(); }
    constexpr bool found() const noexcept { return location != kNotFound; }
    constexpr bool operator==(const Range&) const noexcept = default;

    static constexpr Range notFound() noexcept { return Range { kNotFound, 0 }; }
};

constexpr Range makeRange(size_t location, size_t length) noexcept { return Range { location, length }; }

/// NSOrderedAscending, NSOrderedSame, NSOrderedDescending.
enum class ComparisonResult : int { Ascending = -1, Same = 0, Descending = 1 };

template<class T>
constexpr ComparisonResult compareScalars(const T& a, const T& b) noexcept
{
    return a < b ? ComparisonResult::Ascending : (b < a ? ComparisonResult::Descending : ComparisonResult::Same);
}

} // namespace fnd
