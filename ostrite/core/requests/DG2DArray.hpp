#pragma once
// Two-dimensional arrays of the tile grids.
// DG2DArray: a fixed-size grid of object references stored row by row (cell
// (x, y) at index y x width + x; x counts columns, y rows from row 0). Cells
// start empty. Indexes are 32-bit: a grid has at most 0xFFFFFFFE cells, and
// 0xFFFFFFFF stands for a point outside the grid. An index not below count()
// raises the range exception "Index is out of bounds".
// DGGridArrayEnumerator: every cell, forwards or backwards.
// Ownership: each non-empty cell owns one reference to its object; an
// enumerator owns a reference to its grid. Getters answer new references.
// Threads: DG2DArray has no lock of its own: its users serialise access
// (DGTileArray does, with its own lock). Enumerators are confined.

#include "corwick/base/XTObject.hpp"
#include "fnd/Array.hpp"
#include "fnd/Enumerator.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstdint>
#include <functional>

class DGGridArrayEnumerator;

/// The index that stands for a point outside a grid.
inline constexpr uint32_t kDGOutsideGridIndex = 0xFFFFFFFFu;
/// The message of the range exception of the grids.
inline constexpr const char* kDGIndexOutOfBoundsMessage = "Index is out of bounds";

class DG2DArray : public XTObject {
    FND_CLASS(DG2DArray, XTObject)
    /// init: a grid of 0 x 0 cells with no storage.
    static fnd::Ref<DG2DArray> create();
    /// initWithDGSizePtr: all cells empty; nil when a side is 0, the cell count
    /// does not fit the 32-bit indexes or the storage cannot be obtained.
    static fnd::Ref<DG2DArray> createWithDGSize(const DGSize_st& size);

    /// Width x height.
    uint32_t count() const noexcept { return count_; }
    /// Columns (width) and rows (height).
    const DGSize_st& size() const noexcept { return size_; }

    /// indexForDGPoint:inSize: y x width + x; kDGOutsideGridIndex when x >=
    /// width or y >= height (or a coordinate is negative).
    static uint32_t indexForDGPoint(const DGPoint_st& point, const DGSize_st& size) noexcept;
    uint32_t indexForDGPoint(const DGPoint_st& point) const noexcept
    {
        return indexForDGPoint(point, size_);
    }
    /// (index mod width, index / width); (0, 0) when the index is not below count().
    DGPoint_st pointForIndex(int64_t index) const noexcept;

    /// The cell's object (null for an empty cell); raises the range exception
    /// for an index not below count().
    virtual fnd::Ref<fnd::Object> objectAtIndex(uint32_t index);
    fnd::Ref<fnd::Object> objectAtDGPoint(const DGPoint_st& point)
    {
        return objectAtIndex(indexForDGPoint(point));
    }
    /// Stores a reference to `object` in the cell, dropping the old one; same range check.
    virtual void setObject(const fnd::Ref<fnd::Object>& object, uint32_t index);
    void setObject(const fnd::Ref<fnd::Object>& object, const DGPoint_st& point)
    {
        setObject(object, indexForDGPoint(point));
    }
    /// Some cell's object isEqual `object` (cells tried in index order).
    bool containsObject(const fnd::Object& object) const;

    /// For each cell in index order, its object performs the selector when it
    /// responds to it; empty cells are skipped.
    virtual void makeObjectsPerformSelector(fnd::Selector selector);
    virtual void makeObjectsPerformSelector(fnd::Selector selector, const fnd::Value& argument);
    /// For each non-empty cell in index order, `action` with its object.
    virtual void makeObjectsPerform(const std::function<void(fnd::Object&)>& action);

    fnd::Ref<DGGridArrayEnumerator> objectEnumerator();
    /// Nil for a grid with no cells.
    fnd::Ref<DGGridArrayEnumerator> reverseObjectEnumerator();

    /// The row's objects from column 0 up; nil when row >= height. Every cell
    /// of the row must hold an object (an empty cell gives nil).
    fnd::Ref<fnd::Array> arrayForRow(uint64_t row);
    /// The column's objects from row 0 down; nil when column >= width.
    fnd::Ref<fnd::Array> arrayForColumn(uint64_t column);

    /// A new grid of the receiver's class with a copy of each cell's object
    /// (empty cells stay empty); nil when the storage cannot be obtained or an
    /// object does not copy.
    fnd::Ref<fnd::Object> copy() const override;
    fnd::Ref<fnd::Object> mutableCopy() const override { return copy(); }
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override { return descriptionWithPrefix(fnd::String()); }
    /// "{", one line pair per cell (its point and its text), "}". Cells are
    /// fetched with objectAtDGPoint, so a tile grid makes every missing entry.
    fnd::String dumpContentsWithPrefix(const fnd::String& prefix);

protected:
    DG2DArray() = default;
    ~DG2DArray() override;
    bool initWithDGSize(const DGSize_st& size);
    /// A new grid of the receiver's class made with plain init (copies).
    virtual fnd::Ref<DG2DArray> allocateGridOfSameClass() const;
    /// Copies the cells of `source` (each object copied) into new storage of its size.
    bool copyCellsFrom(const DG2DArray& source);

    // Cell storage, for subclasses that guard it themselves.
    /// Borrowed pointer to the cell's object (no range check, no lock).
    fnd::Object* cellAt(uint32_t index) const noexcept { return cells_[index]; }
    /// Replaces the cell's reference: takes `object` over (may be null), answers the old one.
    fnd::Object* exchangeCell(uint32_t index, fnd::Object* object) noexcept;
    /// Raises the range exception when index >= count().
    void checkIndex(uint32_t index) const;
    /// Takes `storage` (malloc'ed, count() cells) as the cell block and frees
    /// the old block; the cells move without reference-count changes.
    void replaceCellStorage(fnd::Object** storage) noexcept;
    void setGridSize(const DGSize_st& size) noexcept { size_ = size; }

private:
    fnd::Object** cells_ = nullptr; // count_ cells; each non-null cell owns one reference
    DGSize_st size_ {};
    uint32_t count_ = 0;
};

/// Every cell of a grid, forwards (0 up) or backwards (count - 1 down).
class DGGridArrayEnumerator final : public fnd::Enumerator {
    FND_CLASS(DGGridArrayEnumerator, fnd::Enumerator)
    /// initWithGridArray: position 0, step +1. Nil without a grid.
    static fnd::Ref<DGGridArrayEnumerator> createWithGridArray(const fnd::Ref<DG2DArray>& grid);
    /// initReverseEnumeratorWithGridArray: position count - 1, step -1; nil for
    /// a grid with no cells.
    static fnd::Ref<DGGridArrayEnumerator> createReverseEnumeratorWithGridArray(
        const fnd::Ref<DG2DArray>& grid);
    /// The grid's objectAtIndex at the position (nil past the end or for an
    /// empty cell of a plain grid); the position then moves by the step.
    fnd::Value nextObject() override;

private:
    DGGridArrayEnumerator(fnd::Ref<DG2DArray> grid, uint32_t index, int32_t direction);
    fnd::Ref<DG2DArray> grid_;
    uint32_t index_;
    int32_t direction_;
};
