// Two-dimensional arrays: cell storage, range checks, enumeration, copies and text.

#include "ostrite/core/requests/DG2DArray.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Format.hpp"

#include <cstdlib>
#include <vector>

// Keeps a grid as one zeroed block of object pointers in row order, and turns points into indexes
// whose range is checked before a cell is touched. Rows, columns, dumps and enumerators fetch
// through the virtual objectAtIndex, so a subclass can supply cells on demand; containsObject,
// makeObjectsPerform and the copy read the stored pointers directly. Copying first asks
// allocateGridOfSameClass for a fresh grid and then fills it cell by cell.
FND_DEFINE_CLASS(DG2DArray)
FND_DEFINE_CLASS(DGGridArrayEnumerator)

namespace {

// The largest cell count: every index below it fits 32 bits and differs from
// the outside-point value.
constexpr uint64_t kDGMaxGridCells = 0xFFFFFFFEull;

} // namespace

fnd::Ref<DG2DArray> DG2DArray::create() { return fnd::Ref<DG2DArray>::adopt(new DG2DArray()); }

fnd::Ref<DG2DArray> DG2DArray::createWithDGSize(const DGSize_st& size)
{
    auto grid = fnd::Ref<DG2DArray>::adopt(new DG2DArray());
    return grid->initWithDGSize(size) ? grid : nullptr;
}

bool DG2DArray::initWithDGSize(const DGSize_st& size)
{
    if (size.width == 0 || size.height == 0)
        return false;
    // Dividing avoids an overflow in the product: for width 65536 the limit is 0xFFFFFFFE / 65536
    // = 65535 rows, so 65536 x 65536 is refused before it is multiplied.
    if (size.width > kDGMaxGridCells || size.height > kDGMaxGridCells / size.width)
        return false;
    const uint64_t count = size.width * size.height;
    // Zeroed memory makes each cell null, which the destructor and the readers take as empty.
    auto** cells = static_cast<fnd::Object**>(std::calloc(count, sizeof(fnd::Object*)));
    if (!cells)
        return false;
    replaceCellStorage(cells);
    size_ = size;
    count_ = static_cast<uint32_t>(count);
    return true;
}

// A grid from plain init has count_ 0 and a null block, so the loop does not run and the free does
// nothing.
DG2DArray::~DG2DArray()
{
    for (uint32_t i = 0; i < count_; ++i) {
        if (cells_[i])
            cells_[i]->release();
    }
    std::free(cells_);
}

// Objects in the old block are not released here, so their references must already have moved to
// the new one. size_ and count_ stay as they are; a caller that changes the number of cells
// updates them itself.
void DG2DArray::replaceCellStorage(fnd::Object** storage) noexcept
{
    // The cells move without changing any reference count.
    std::free(cells_);
    cells_ = storage;
}

// In a 4 x 3 grid (2, 1) gives 1 x 4 + 2 = 6. The column is checked by itself because (4, 0) would
// otherwise give 4, the cell of (0, 1).
uint32_t DG2DArray::indexForDGPoint(const DGPoint_st& point, const DGSize_st& size) noexcept
{
    if (point.x < 0 || point.y < 0 || static_cast<uint64_t>(point.x) >= size.width
        || static_cast<uint64_t>(point.y) >= size.height)
        return kDGOutsideGridIndex;
    const uint64_t index
        = static_cast<uint64_t>(point.y) * size.width + static_cast<uint64_t>(point.x);
    // The size passed in need not belong to a real grid, so a computed index too large for 32 bits
    // is answered as outside instead of being truncated.
    return index < kDGOutsideGridIndex ? static_cast<uint32_t>(index) : kDGOutsideGridIndex;
}

// The inverse of indexForDGPoint: with width 4, index 6 gives (2, 1). An index out of range gives
// the same point as index 0, so a caller that must tell them apart checks the index first.
DGPoint_st DG2DArray::pointForIndex(int64_t index) const noexcept
{
    if (index < 0 || index >= static_cast<int64_t>(count_) || size_.width == 0)
        return DGZeroPoint;
    const auto width = static_cast<int64_t>(size_.width);
    return DGMakePoint(index % width, index / width);
}

// The outside value fails here for every grid, since count_ is at most 0xFFFFFFFE; that is how a
// point outside the grid ends in the exception.
void DG2DArray::checkIndex(uint32_t index) const
{
    if (index >= count_)
        fnd::Exception::raise(fnd::NSRangeException, kDGIndexOutOfBoundsMessage);
}

fnd::Ref<fnd::Object> DG2DArray::objectAtIndex(uint32_t index)
{
    checkIndex(index);
    return fnd::Ref<fnd::Object>::retain(cells_[index]);
}

// No reference count changes: the caller brings a reference for the new object and must release
// the one it gets back.
fnd::Object* DG2DArray::exchangeCell(uint32_t index, fnd::Object* object) noexcept
{
    fnd::Object* old = cells_[index];
    cells_[index] = object;
    return old;
}

void DG2DArray::setObject(const fnd::Ref<fnd::Object>& object, uint32_t index)
{
    checkIndex(index);
    // Retained before the old object is released: storing the object that is already in the cell
    // could otherwise destroy it.
    if (object)
        object->retain();
    // The cell holds the new object before the old one is released, so code run by that release no
    // longer finds the old pointer.
    fnd::Object* old = exchangeCell(index, object.get());
    if (old)
        old->release();
}

bool DG2DArray::containsObject(const fnd::Object& object) const
{
    for (uint32_t i = 0; i < count_; ++i) {
        if (cells_[i] && cells_[i]->isEqual(object))
            return true;
    }
    return false;
}

void DG2DArray::makeObjectsPerformSelector(fnd::Selector selector)
{
    // Runs through the virtual makeObjectsPerform, so a subclass that overrides the walk changes
    // this form as well.
    makeObjectsPerform([selector](fnd::Object& object) {
        if (object.respondsToSelector(selector))
            object.perform(selector);
    });
}

void DG2DArray::makeObjectsPerformSelector(fnd::Selector selector, const fnd::Value& argument)
{
    // The argument is captured by reference, which holds only while the action runs before this
    // call returns.
    makeObjectsPerform([selector, &argument](fnd::Object& object) {
        if (object.respondsToSelector(selector))
            object.perform(selector, std::span<const fnd::Value>(&argument, 1));
    });
}

void DG2DArray::makeObjectsPerform(const std::function<void(fnd::Object&)>& action)
{
    for (uint32_t i = 0; i < count_; ++i) {
        // The cell keeps its object alive only while nothing replaces it.
        fnd::Ref<fnd::Object> object = fnd::Ref<fnd::Object>::retain(cells_[i]);
        if (object)
            action(*object);
    }
}

fnd::Ref<DGGridArrayEnumerator> DG2DArray::objectEnumerator()
{
    return DGGridArrayEnumerator::createWithGridArray(fnd::Ref<DG2DArray>::retain(this));
}

fnd::Ref<DGGridArrayEnumerator> DG2DArray::reverseObjectEnumerator()
{
    return DGGridArrayEnumerator::createReverseEnumeratorWithGridArray(
        fnd::Ref<DG2DArray>::retain(this));
}

fnd::Ref<fnd::Array> DG2DArray::arrayForRow(uint64_t row)
{
    // Tested here to answer null; objectAtDGPoint would raise the range exception for such a row.
    if (row >= size_.height)
        return nullptr;
    std::vector<fnd::Value> values;
    values.reserve(size_.width);
    for (uint64_t x = 0; x < size_.width; ++x) {
        fnd::Ref<fnd::Object> object = objectAtDGPoint(DGMakePoint(int64_t(x), int64_t(row)));
        if (!object)
            return nullptr;
        values.emplace_back(object);
    }
    return fnd::Array::create(std::move(values));
}

fnd::Ref<fnd::Array> DG2DArray::arrayForColumn(uint64_t column)
{
    if (column >= size_.width)
        return nullptr;
    std::vector<fnd::Value> values;
    values.reserve(size_.height);
    for (uint64_t y = 0; y < size_.height; ++y) {
        fnd::Ref<fnd::Object> object = objectAtDGPoint(DGMakePoint(int64_t(column), int64_t(y)));
        if (!object)
            return nullptr;
        values.emplace_back(object);
    }
    return fnd::Array::create(std::move(values));
}

// A subclass overrides this so that copy() gives a grid of its own class.
fnd::Ref<DG2DArray> DG2DArray::allocateGridOfSameClass() const
{
    return fnd::Ref<DG2DArray>::adopt(new DG2DArray());
}

// Meant for a fresh grid: objects already in the receiver would lose their cells without being
// released.
bool DG2DArray::copyCellsFrom(const DG2DArray& source)
{
    if (source.count_ == 0)
        return true;
    auto** cells = static_cast<fnd::Object**>(std::calloc(source.count_, sizeof(fnd::Object*)));
    if (!cells)
        return false;
    replaceCellStorage(cells);
    size_ = source.size_;
    count_ = source.count_;
    // Size and count are already set, so when an object fails to copy, the grid's destructor still
    // releases the copies made so far.
    for (uint32_t i = 0; i < count_; ++i) {
        if (!source.cells_[i])
            continue;
        fnd::Ref<fnd::Object> copy = source.cells_[i]->copy();
        if (!copy)
            return false;
        // The local reference ends with this pass of the loop, so the cell needs one of its own.
        cells_[i] = copy.get();
        cells_[i]->retain();
    }
    return true;
}

fnd::Ref<fnd::Object> DG2DArray::copy() const
{
    fnd::Ref<DG2DArray> grid = allocateGridOfSameClass();
    if (!grid || !grid->copyCellsFrom(*this))
        return nullptr;
    return grid;
}

fnd::String DG2DArray::descriptionWithPrefix(const fnd::String& prefix) const
{
    // Dumping may make the missing entries of a tile grid, as fetching any cell does.
    auto* self = const_cast<DG2DArray*>(this);
    return fnd::format("%@<DG2DArray:%p grid:%@>\n%@", prefix, static_cast<const void*>(this),
        NSStringFromDGSize(size_), self->dumpContentsWithPrefix(fnd::format("%@\t", prefix)));
}

// Each level of nesting adds a tab to the prefix, so an object that is itself a grid is indented
// below its point. A grid without cells gives just the two braces.
fnd::String DG2DArray::dumpContentsWithPrefix(const fnd::String& prefix)
{
    std::string text = fnd::format("%@{\n", prefix).str();
    for (uint64_t y = 0; y < size_.height; ++y) {
        for (uint64_t x = 0; x < size_.width; ++x) {
            const DGPoint_st point = DGMakePoint(int64_t(x), int64_t(y));
            fnd::Ref<fnd::Object> object = objectAtDGPoint(point);
            const fnd::String objectText = object
                ? object->descriptionWithPrefix(fnd::format("%@\t", prefix))
                : fnd::String("(null)");
            text += fnd::format("%@\t%@\n%@\n", prefix, NSStringFromDGPoint(point), objectText)
                        .str();
        }
    }
    text += fnd::format("%@}\n", prefix).str();
    return fnd::String(text);
}

// DGGridArrayEnumerator

DGGridArrayEnumerator::DGGridArrayEnumerator(
    fnd::Ref<DG2DArray> grid, uint32_t index, int32_t direction)
    : grid_(std::move(grid))
    , index_(index)
    , direction_(direction)
{
}

// A grid without cells is accepted here, and the first nextObject then answers an empty value.
fnd::Ref<DGGridArrayEnumerator> DGGridArrayEnumerator::createWithGridArray(
    const fnd::Ref<DG2DArray>& grid)
{
    if (!grid)
        return nullptr;
    return fnd::Ref<DGGridArrayEnumerator>::adopt(new DGGridArrayEnumerator(grid, 0, 1));
}

fnd::Ref<DGGridArrayEnumerator> DGGridArrayEnumerator::createReverseEnumeratorWithGridArray(
    const fnd::Ref<DG2DArray>& grid)
{
    // For an empty grid count() - 1 would wrap to 0xFFFFFFFF, so there is no start position to
    // give.
    if (!grid || grid->count() == 0)
        return nullptr;
    return fnd::Ref<DGGridArrayEnumerator>::adopt(
        new DGGridArrayEnumerator(grid, grid->count() - 1, -1));
}

// Going forwards the position stops at count(); going backwards 0 + -1 becomes 0xFFFFFFFF, the
// outside value, and stays there. An empty cell also gives an empty result, so on a plain grid
// with gaps that does not mark the end.
fnd::Value DGGridArrayEnumerator::nextObject()
{
    fnd::Value result;
    if (index_ != kDGOutsideGridIndex && index_ < grid_->count())
        result = fnd::Value(grid_->objectAtIndex(index_));
    // Past either end the position rests on the outside value or beyond the count.
    if (index_ != kDGOutsideGridIndex && index_ < grid_->count())
        index_ = static_cast<uint32_t>(static_cast<int64_t>(index_) + direction_);
    return result;
}
