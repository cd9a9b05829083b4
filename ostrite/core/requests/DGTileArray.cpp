// Tile grids: lazily made entries, tile geometry, rotation, copies and enumeration.

#include "ostrite/core/requests/DGTileArray.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"

#include <cstdint>
#include <cstdlib>

FND_DEFINE_CLASS(DGTileEntry)
FND_DEFINE_CLASS(DGTileArray)
FND_DEFINE_CLASS(DGTileEnumerator)

namespace {

// 2^31 cells, so the highest index is 2^31 - 1, the largest int32_t.
constexpr uint64_t kDGMaxTileGridCells = uint64_t(INT32_MAX) + 1;

} // namespace

uint64_t calc_tile_count_for_length(uint64_t tileLength, uint64_t length) noexcept
{
    if (tileLength == 0)
        return 0;
    // Adding the remainder test avoids the usual length + tileLength - 1, which could wrap for
    // huge lengths. For 1000 pixels in tiles of 256 it gives 3 + 1 = 4; for 1024 it gives 4 + 0.
    return length / tileLength + (length % tileLength != 0 ? 1 : 0);
}

// DGTileEntry

DGTileEntry::DGTileEntry(fnd::Ref<XTCacheRequest> request, int32_t tileIndex)
    : tileIndex_(tileIndex)
    , request_(std::move(request))
{
}

DGTileEntry::~DGTileEntry()
{
    // The request may outlive its entry when others hold references to it, so its link to the
    // parent is cut here. Requests of other types are left alone.
    if (auto* tile = dynamic_cast<DGTileRequest*>(request_.get()))
        tile->setParentRequest(nullptr);
}

fnd::Ref<DGTileEntry> DGTileEntry::createWithRequest(
    const fnd::Ref<XTCacheRequest>& request, int32_t tileIndex)
{
    return fnd::Ref<DGTileEntry>::adopt(new DGTileEntry(request, tileIndex));
}

fnd::Ref<XTCacheRequest> DGTileEntry::request() const
{
    std::lock_guard<fnd::SpinLock> held(requestLock_);
    return request_;
}

void DGTileEntry::setRequest(const fnd::Ref<XTCacheRequest>& request)
{
    // The new reference is taken before the lock, which leaves a bare swap to do under it.
    fnd::Ref<XTCacheRequest> old = request;
    {
        std::lock_guard<fnd::SpinLock> held(requestLock_);
        std::swap(old, request_);
    }
    // The old request is dropped here, outside the spin lock.
}

fnd::Ref<fnd::Object> DGTileEntry::copy() const
{
    // A single snapshot is used throughout, so a setRequest on another thread cannot change the
    // request between the test and the copy.
    fnd::Ref<XTCacheRequest> source = request();
    fnd::Ref<XTCacheRequest> requestCopy = source ? source->copyRequest() : nullptr;
    // A request that cannot be copied fails the whole entry copy. An entry that had no request
    // copies to one without.
    if (source && !requestCopy)
        return nullptr;
    return createWithRequest(requestCopy, tileIndex());
}

fnd::String DGTileEntry::descriptionWithPrefix(const fnd::String& prefix) const
{
    fnd::Ref<XTCacheRequest> current = request();
    const fnd::String requestText = current
        ? current->descriptionWithPrefix(fnd::format("%@\t", prefix))
        : fnd::String("(null)");
    // The index is widened with its sign first, so -1 would print as 18446744073709551615.
    return fnd::format("%@<DGTileEntry:%p tileIndex:%qu request:\n%@>", prefix,
        static_cast<const void*>(this), static_cast<uint64_t>(static_cast<int64_t>(tileIndex())),
        requestText);
}

// DGTileArray

fnd::Ref<DGTileArray> DGTileArray::createWithImageSize(
    const DGSize_st& imageSize, const DGSize_st& tileSize, DGTileRequestCreationDelegate* delegate)
{
    if (imageSize.width == 0 || imageSize.height == 0 || tileSize.width == 0
        || tileSize.height == 0)
        return nullptr;
    // Both counts are at least 1 because the four dimensions were checked above, so the division
    // below cannot be by zero.
    const DGSize_st gridSize { calc_tile_count_for_length(tileSize.width, imageSize.width),
        calc_tile_count_for_length(tileSize.height, imageSize.height) };
    // Entries and the delegate carry the index as a signed 32-bit value.
    if (gridSize.height > kDGMaxTileGridCells / gridSize.width)
        return nullptr;
    auto grid = fnd::Ref<DGTileArray>::adopt(new DGTileArray());
    if (!grid->initWithDGSize(gridSize))
        return nullptr;
    grid->imageSize_ = imageSize;
    grid->tileSize_ = tileSize;
    grid->delegate_ = delegate;
    return grid;
}

fnd::Ref<DG2DArray> DGTileArray::allocateGridOfSameClass() const
{
    return fnd::Ref<DG2DArray>::adopt(new DGTileArray());
}

DGTileRequestCreationDelegate* DGTileArray::delegate() const
{
    std::lock_guard<std::mutex> held(lock_);
    return delegate_;
}

void DGTileArray::setDelegate(DGTileRequestCreationDelegate* delegate)
{
    std::lock_guard<std::mutex> held(lock_);
    delegate_ = delegate;
}

DGPoint_st DGTileArray::tilePointForImagePoint(const DGPoint_st& point) const noexcept
{
    // Dividing as unsigned sends a negative coordinate far outside the grid. With tiles 256 wide,
    // x = -1 becomes column 2^56 - 1, where a signed division would give column 0 and hit a real
    // tile.
    return DGMakePoint(static_cast<int64_t>(static_cast<uint64_t>(point.x) / tileSize_.width),
        static_cast<int64_t>(static_cast<uint64_t>(point.y) / tileSize_.height));
}

DGRect_st DGTileArray::tileAreaForTilePoint(const DGPoint_st& point) const noexcept
{
    return DGMakeRect(point.x * static_cast<int64_t>(tileSize_.width),
        point.y * static_cast<int64_t>(tileSize_.height), tileSize_.width, tileSize_.height);
}

DGRect_st DGTileArray::tileAreaForIndex(uint32_t index) const noexcept
{
    const uint64_t width = size().width;
    // A grid without columns has no tile positions, and the guard keeps the modulo and division
    // below from dividing by zero.
    if (width == 0)
        return tileAreaForTilePoint(DGZeroPoint);
    // Cells are numbered row by row. In a grid 4 wide with tiles of 256 x 256, index 6 is column 2
    // of row 1, with its origin at (512, 256).
    return tileAreaForTilePoint(
        DGMakePoint(static_cast<int64_t>(index % width), static_cast<int64_t>(index / width)));
}

DGRect_st DGTileArray::tileAreaForImagePoint(const DGPoint_st& point) const noexcept
{
    return tileAreaForTilePoint(tilePointForImagePoint(point));
}

std::vector<uint32_t> DGTileArray::tileIndexesForArea(const DGRect_st& area) const
{
    std::vector<uint32_t> indexes;
    // Clipping to the image comes first: it keeps the origin from being negative, which the
    // unsigned casts rely on, and the indexes inside the grid.
    const DGRect_st clipped = DGIntersectionRect(area, DGRect_st { DGZeroPoint, imageSize_ });
    if (DGRectIsEmpty(clipped))
        return indexes;
    // The tiles cover the image without gaps, so the tiles that meet the
    // clipped area are those of its first to last column and row.
    const uint64_t firstColumn = static_cast<uint64_t>(clipped.origin.x) / tileSize_.width;
    // The far edge lies outside the area, hence the - 1: an area from 0 to 256 ends in column 255
    // / 256 = 0, not 1.
    const uint64_t lastColumn = static_cast<uint64_t>(DGRectMaxX(clipped) - 1) / tileSize_.width;
    const uint64_t firstRow = static_cast<uint64_t>(clipped.origin.y) / tileSize_.height;
    const uint64_t lastRow = static_cast<uint64_t>(DGRectMaxY(clipped) - 1) / tileSize_.height;
    const uint64_t columns = size().width;
    indexes.reserve((lastColumn - firstColumn + 1) * (lastRow - firstRow + 1));
    // For a 1000 x 600 image in tiles of 256, the area at (200, 0) of size 100 x 300 covers
    // columns 0 to 1 and rows 0 to 1. With 4 columns per row that gives 0, 1, 4, 5.
    for (uint64_t y = firstRow; y <= lastRow; ++y) {
        for (uint64_t x = firstColumn; x <= lastColumn; ++x)
            indexes.push_back(static_cast<uint32_t>(y * columns + x));
    }
    return indexes;
}

fnd::Ref<DGTileEnumerator> DGTileArray::tileEnumeratorForImageArea(const DGRect_st& area)
{
    // The enumerator gets its own reference to the grid, so it can outlive the caller's.
    return DGTileEnumerator::createWithTileArray(fnd::Ref<DGTileArray>::retain(this), area);
}

fnd::Ref<DGTileEntry> DGTileArray::tileObjectForImagePoint(const DGPoint_st& point)
{
    return fnd::dynamicRefCast<DGTileEntry>(objectAtDGPoint(tilePointForImagePoint(point)));
}

fnd::Ref<DGTileEntry> DGTileArray::existingTileEntryAtIndex(uint32_t index)
{
    // The reference is taken under the lock; otherwise a setObject on another thread could release
    // the entry between the lookup and the retain.
    std::lock_guard<std::mutex> held(lock_);
    checkIndex(index);
    return fnd::Ref<DGTileEntry>::retain(static_cast<DGTileEntry*>(cellAt(index)));
}

fnd::Ref<fnd::Object> DGTileArray::objectAtIndex(uint32_t index) { return tileEntryAtIndex(index); }

fnd::Ref<DGTileEntry> DGTileArray::tileEntryAtIndex(uint32_t index)
{
    // The delegate runs under the lock, so a cell gets exactly one entry and
    // a grid-wide action (an abort) sees every entry made before it; the
    // delegate must not call back into this grid.
    std::lock_guard<std::mutex> held(lock_);
    checkIndex(index); // the guard frees the lock when this raises
    if (fnd::Object* entry = cellAt(index))
        return fnd::Ref<DGTileEntry>::retain(static_cast<DGTileEntry*>(entry));
    // Without a delegate, or when it declines, the cell stays empty, so a later access asks again.
    if (!delegate_)
        return nullptr;
    fnd::Ref<XTCacheRequest> request
        = delegate_->newTileRequestForArea(tileAreaForIndex(index), int32_t(index));
    if (!request)
        return nullptr;
    fnd::Ref<DGTileEntry> entry = DGTileEntry::createWithRequest(request, int32_t(index));
    // Cells hold raw pointers, so the stored reference is counted by hand. The one in entry goes
    // to the caller.
    entry->retain(); // the cell's reference
    exchangeCell(index, entry.get());
    return entry;
}

void DGTileArray::setObject(const fnd::Ref<fnd::Object>& object, uint32_t index)
{
    fnd::Ref<DGTileEntry> entry;
    // The entry is made before the lock is taken. If the range check raises, the local reference
    // frees it and the grid is unchanged.
    if (object)
        entry = DGTileEntry::createWithRequest(
            fnd::dynamicRefCast<XTCacheRequest>(object), int32_t(index));
    fnd::Object* old;
    {
        std::lock_guard<std::mutex> held(lock_);
        checkIndex(index);
        // A null object stores null and so empties the cell; tileEntryAtIndex may then ask the
        // delegate for it again.
        if (entry)
            entry->retain();
        old = exchangeCell(index, entry.get());
    }
    // The cell's old reference is released after the mutex is free, since this may destroy the
    // entry and run its destructor, which calls into the request.
    if (old)
        old->release();
}

// Visits existing entries and makes none. Each entry's spin lock is taken while the grid's mutex
// is held, so code holding that spin lock must not reach for the mutex.
std::vector<fnd::Ref<XTCacheRequest>> DGTileArray::snapshotRequests()
{
    std::vector<fnd::Ref<XTCacheRequest>> requests;
    std::lock_guard<std::mutex> held(lock_);
    for (uint32_t i = 0; i < count(); ++i) {
        if (auto* entry = static_cast<DGTileEntry*>(cellAt(i))) {
            if (fnd::Ref<XTCacheRequest> request = entry->request())
                requests.push_back(std::move(request));
        }
    }
    return requests;
}

void DGTileArray::makeObjectsPerform(const std::function<void(fnd::Object&)>& action)
{
    // The requests run outside the lock, in index order.
    for (const fnd::Ref<XTCacheRequest>& request : snapshotRequests())
        action(*request);
}

void DGTileArray::makeObjectsPerformSelector(fnd::Selector selector)
{
    DG2DArray::makeObjectsPerformSelector(selector);
}

void DGTileArray::makeObjectsPerformSelector(fnd::Selector selector, const fnd::Value& argument)
{
    DG2DArray::makeObjectsPerformSelector(selector, argument);
}

void DGTileArray::rotateTiles(int64_t angle)
{
    // Brings the angle into 0 to 359, as % keeps the sign: -90 becomes 270 and 450 becomes 90.
    int64_t a = angle % 360;
    if (a < 0)
        a += 360;
    // Only quarter turns move cells; other angles leave the grid as it is.
    if (a == 0 || a % 90 != 0)
        return;
    // The cells turn by the rest of the full circle: an angle of 90 gives r = 270 and q = 3
    // quarter turns.
    const int64_t r = 360 - a;
    const int64_t q = r / 90;
    const DGSize_st oldSize = size();
    const DGSize_st newSize = DGSizeRotate(oldSize, r);
    const uint32_t cellCount = count();
    // The moved cells go into a second array because moving them in place would overwrite cells
    // not yet read. If it cannot be allocated, the grid keeps its old layout and sizes.
    auto** scratch = static_cast<fnd::Object**>(std::calloc(cellCount, sizeof(fnd::Object*)));
    if (!scratch)
        return;
    for (uint64_t x = 0; x < oldSize.width; ++x) {
        for (uint64_t y = 0; y < oldSize.height; ++y) {
            // Holds the last column and row, and is made anew for each cell because the call takes
            // it by pointer and may change it.
            DGSize_st inside { oldSize.width - 1, oldSize.height - 1 };
            const DGPoint_st moved
                = DGPointRotateByQuartersWithSize(DGMakePoint(int64_t(x), int64_t(y)), &inside, q);
            const uint64_t oldIndex = y * oldSize.width + x;
            // The new row length is needed here: a 4 x 3 grid turned by a quarter has 3 columns,
            // so the cell at (2, 1) has index 1 * 3 + 2 = 5.
            const uint64_t newIndex
                = static_cast<uint64_t>(moved.y) * newSize.width + static_cast<uint64_t>(moved.x);
            fnd::Object* entry = cellAt(static_cast<uint32_t>(oldIndex));
            if (newIndex >= cellCount)
                continue;
            // The cell's counted reference moves along with the pointer, so nothing is retained or
            // released. The entry learns its new index, but its request is not touched.
            scratch[newIndex] = entry;
            if (entry)
                static_cast<DGTileEntry*>(entry)->setTileIndex(static_cast<int32_t>(newIndex));
        }
    }
    // Cells, grid size, image size and tile size have to change together, as index and geometry
    // calculations combine them.
    replaceCellStorage(scratch);
    setGridSize(newSize);
    imageSize_ = DGSizeRotate(imageSize_, r);
    tileSize_ = DGSizeRotate(tileSize_, r);
}

int64_t DGTileArray::tileIndex(int64_t index, int64_t angle) const noexcept
{
    // Turns by the angle itself, while rotateTiles turns by 360 - angle. On the same grid,
    // tileIndex(i, 270) therefore matches the move that rotateTiles(90) makes, three quarter turns
    // each.
    if (angle == 0)
        return index;
    const DGSize_st gridSize = size();
    if (gridSize.width == 0 || gridSize.height == 0)
        return kDGOutsideGridIndex;
    DGSize_st inside { gridSize.width - 1, gridSize.height - 1 };
    const DGPoint_st moved
        = DGPointRotateByQuartersWithSize(pointForIndex(index), &inside, angle / 90);
    // After the call, inside describes the last column and row of the turned grid; adding 1 to
    // each gives that grid's size, which the index is computed with.
    return indexForDGPoint(moved, DGSize_st { inside.width + 1, inside.height + 1 });
}

fnd::Ref<fnd::Object> DGTileArray::copy() const
{
    auto* self = const_cast<DGTileArray*>(this);
    // The entries are collected under the lock and copied after it is released, so the requests'
    // copy code does not run with the mutex held.
    std::vector<fnd::Ref<DGTileEntry>> entries(count());
    {
        std::lock_guard<std::mutex> held(lock_);
        for (uint32_t i = 0; i < count(); ++i)
            entries[i] = fnd::Ref<DGTileEntry>::retain(static_cast<DGTileEntry*>(self->cellAt(i)));
    }
    auto grid = fnd::Ref<DGTileArray>::adopt(new DGTileArray());
    if (!grid->initWithDGSize(size()))
        return nullptr;
    grid->imageSize_ = imageSize_;
    grid->tileSize_ = tileSize_;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        if (!entries[i])
            continue;
        // One entry that cannot be copied fails the whole copy, and the partly filled grid is
        // dropped. Empty cells stay empty, and with no delegate set an access does not fill them.
        fnd::Ref<fnd::Object> entryCopy = entries[i]->copy();
        if (!entryCopy)
            return nullptr;
        // This reference belongs to the cell; the local one goes away at the end of the pass.
        entryCopy->retain();
        grid->exchangeCell(i, entryCopy.get());
    }
    return grid;
}

fnd::String DGTileArray::descriptionWithPrefix(const fnd::String& prefix) const
{
    return fnd::format("%@<DGTileArray:%p ImageSize:%@ TileSize:%@ Array:\n%@>", prefix,
        static_cast<const void*>(this), NSStringFromDGSize(imageSize_),
        NSStringFromDGSize(tileSize_),
        DG2DArray::descriptionWithPrefix(fnd::format("%@\t", prefix)));
}

// DGTileEnumerator

DGTileEnumerator::DGTileEnumerator(fnd::Ref<DGTileArray> grid, std::vector<uint32_t> indexes)
    : tileArray_(std::move(grid))
    , tileIndexes_(std::move(indexes))
{
}

fnd::Ref<DGTileEnumerator> DGTileEnumerator::createWithTileArray(
    const fnd::Ref<DGTileArray>& grid, const DGRect_st& area)
{
    if (!grid)
        return nullptr;
    // The indexes are worked out once, here. Entries are not made until nextObject reaches them,
    // and a later rotation of the grid does not update the list.
    return fnd::Ref<DGTileEnumerator>::adopt(
        new DGTileEnumerator(grid, grid->tileIndexesForArea(area)));
}

fnd::Value DGTileEnumerator::nextObject()
{
    if (index_ >= tileIndexes_.size())
        return fnd::Value();
    // This may call the delegate to make the entry. The position moves on afterwards, so if the
    // lookup raises, the next call tries the same tile again.
    fnd::Value entry(tileArray_->objectAtIndex(tileIndexes_[index_]));
    ++index_;
    return entry;
}
