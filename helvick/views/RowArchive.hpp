#pragma once
// The row archive of "MOVED_ROWS_TYPE": a table's dragged row indexes in the
// system's sequential archive, as an array of numbers holding each range's
// location and length in ascending order. Reading checks everything: an
// archive that is not one, ranges out of order, overlapping or empty,
// negative numbers or a total beyond `maximumIndexes` give no set.
// Threads: pure functions.

#include "fnd/Data.hpp"
#include "fnd/IndexSet.hpp"

#include <cstddef>
#include <optional>

namespace helvick {

fnd::Ref<fnd::Data> archiveRowIndexes(const fnd::IndexSet& rows);
/// The rows, each below `rowLimit`; nothing for a broken or out-of-range archive.
std::optional<fnd::IndexSet> unarchiveRowIndexes(const fnd::Data& archive, size_t rowLimit);

} // namespace helvick
