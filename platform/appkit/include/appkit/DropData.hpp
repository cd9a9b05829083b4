#pragma once
// Drop data: row index sets and row property lists on a drag pasteboard,
// written and read back with bounds, since the data may come from another
// source. IndexSetObject is the archivable index set ("NSIndexSet") that a
// sequential archive holds: the number of ranges, then each range's location
// and length (type label "Q" each).
// Reading refuses (nil or nullopt, with a log line naming the type):
// - data larger than kMaximumDropBytes;
// - an archive or property list that does not decode;
// - ranges that are unsorted, overlap or overflow;
// - rows at or beyond the receiver's row count;
// - more entries than the receiver allows.
// Ownership: values are copies. Threads: as the pasteboard (any thread).

#include "fnd/Array.hpp"
#include "fnd/Coder.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <optional>

namespace appkit {

class Pasteboard;

class IndexSetObject final : public fnd::Object, public fnd::Coding {
    FND_CLASS(IndexSetObject, fnd::Object)
    IndexSetObject() = default;
    explicit IndexSetObject(fnd::IndexSet indexes) : indexes_(std::move(indexes)) { }
    const fnd::IndexSet& indexes() const noexcept { return indexes_; }

    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;
    bool isEqual(const fnd::Object& other) const override;

private:
    fnd::IndexSet indexes_;
};

/// The largest drop data read (bytes).
inline constexpr size_t kMaximumDropBytes = 1u << 20;

/// Puts `rows` under `type` as a sequential archive of an IndexSetObject;
/// false when the type is not declared on the board.
bool writeRowIndexes(Pasteboard& pasteboard, const fnd::String& type, const fnd::IndexSet& rows);
/// The rows under `type`, when they decode within the bounds and each is below `rowCount`.
std::optional<fnd::IndexSet> readRowIndexes(Pasteboard& pasteboard, const fnd::String& type, size_t rowCount);
/// The array property list under `type` with at most `maximumCount` entries; null otherwise.
fnd::Ref<fnd::Array> readPropertyListArray(Pasteboard& pasteboard, const fnd::String& type, size_t maximumCount);

} // namespace appkit
