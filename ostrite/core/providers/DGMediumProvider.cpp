/*
 * Stores a picture that arrives piece by piece and tracks, in a bitmap of tiles, which parts have
 * been written. A write takes the mutex, changes the buffer, sets the stale flag and then marks
 * tiles in the ready map, so a readiness answer given by the medium follows the pixels it speaks
 * of. Making the Core Image image clears the flag under the same mutex. The ready map has no lock
 * of its own and relies on the medium's. The factories return null when a precondition fails, so a
 * medium they return has both a buffer and a map.
 */
#include "ostrite/core/providers/DGMediumProvider.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(DGReadyMap)
FND_DEFINE_CLASS(DGMediumProvider)

namespace {

constexpr uint64_t kReadyMapMaxTiles = uint64_t(1) << 28;

} // namespace

// ---- Ready map -------------------------------------------------------------------------------

fnd::Ref<DGReadyMap> DGReadyMap::create(int64_t tileSize, DGSize_st container)
{
    if (tileSize < 1)
        return nullptr;
    const uint64_t ts = static_cast<uint64_t>(tileSize);
    const uint64_t across = container.width / ts + 1;
    const uint64_t down = container.height / ts + 1;
    // Each side is bounded before the product is formed: two factors of at most 2^28 give at most
    // 2^56, which cannot wrap in 64 bits.
    if (across > kReadyMapMaxTiles || down > kReadyMapMaxTiles || across * down > kReadyMapMaxTiles)
        return nullptr;
    auto map = fnd::Ref<DGReadyMap>::adopt(new DGReadyMap());
    map->tileSize_ = tileSize;
    map->container_ = container;
    // The row stride is the rounded-up count, while the bit count allows one spare column and row
    // when the size divides evenly. With tiles of 256, a container of 1000 x 600 has stride 4 and
    // 4 * 3 = 12 bits in one word; one 1024 wide still has stride 4 but room for 5.
    map->tilesAcross_ = container.width / ts + (container.width % ts ? 1 : 0);
    map->readyBits_.assign(static_cast<size_t>((across * down + 31) / 32), 0);
    return map;
}

// The tiles `rect` meets inside the container: columns from floor(x / ts)
// to ceil((x + w) / ts) - 1 of the clipped rectangle; false when it meets none.
bool DGReadyMap::tileRange(DGRect_st rect, DGRect_st* clipped, uint64_t* firstColumn,
    uint64_t* lastColumn, uint64_t* firstRow, uint64_t* lastRow) const
{
    const DGRect_st inside = dg::intersect(rect, DGMakeRect(0, 0, container_.width, container_.height));
    if (inside.size.width == 0)
        return false;
    const uint64_t ts = static_cast<uint64_t>(tileSize_);
    // Clipping to a container at (0, 0) leaves no negative origin, so these casts keep the value.
    // For x = 300, width 300 and tiles of 256, the columns run from 300 / 256 = 1 to 855 / 256 - 1
    // = 2.
    const uint64_t x = static_cast<uint64_t>(inside.origin.x), y = static_cast<uint64_t>(inside.origin.y);
    *clipped = inside;
    *firstColumn = x / ts;
    *lastColumn = (x + inside.size.width + ts - 1) / ts - 1;
    *firstRow = y / ts;
    *lastRow = (y + inside.size.height + ts - 1) / ts - 1;
    return true;
}

void DGReadyMap::markReadyForRect(DGRect_st rect)
{
    DGRect_st inside;
    uint64_t c0, c1, r0, r1;
    if (!tileRange(rect, &inside, &c0, &c1, &r0, &r1))
        return;
    const uint64_t ts = static_cast<uint64_t>(tileSize_);
    const uint64_t left = static_cast<uint64_t>(inside.origin.x), right = left + inside.size.width;
    const uint64_t top = static_cast<uint64_t>(inside.origin.y), bottom = top + inside.size.height;
    for (uint64_t row = r0; row <= r1; ++row) {
        // A tile counts as covered when its part inside the container is.
        const uint64_t tileTop = row * ts, tileBottom = std::min(tileTop + ts, container_.height);
        if (tileTop < top || tileBottom > bottom)
            continue;
        for (uint64_t column = c0; column <= c1; ++column) {
            const uint64_t tileLeft = column * ts, tileRight = std::min(tileLeft + ts, container_.width);
            // Coverage is judged within one call and is not added up: two writes of half a tile
            // each leave it not ready. In a container 1000 wide with tiles of 256, a write over 0
            // to 300 meets columns 0 and 1 but covers just column 0; one over 768 to 1000 covers
            // column 3, whose right edge is cut to 1000.
            if (tileLeft < left || tileRight > right)
                continue;
            const uint64_t index = row * tilesAcross_ + column;
            readyBits_[index / 32] |= uint32_t(1) << (index % 32);
        }
    }
}

bool DGReadyMap::isReadyForRect(DGRect_st rect) const
{
    DGRect_st inside;
    uint64_t c0, c1, r0, r1;
    if (!tileRange(rect, &inside, &c0, &c1, &r0, &r1))
        return true;
    for (uint64_t row = r0; row <= r1; ++row) {
        for (uint64_t column = c0; column <= c1; ++column) {
            const uint64_t index = row * tilesAcross_ + column;
            if ((readyBits_[index / 32] & (uint32_t(1) << (index % 32))) == 0)
                return false;
        }
    }
    return true;
}

// ---- Medium ------------------------------------------------------------------------------------

fnd::Ref<DGMediumProvider> DGMediumProvider::createWithImageBuffer(
    fnd::Ref<DGMutableImageBuffer> buffer, const DGColorSpace* colorSpace)
{
    if (!buffer)
        return nullptr;
    // The size is read here, before the buffer is moved into the medium.
    auto map = DGReadyMap::create(DGImageBufferImp::kTileSize, buffer->size());
    if (!map)
        return nullptr;
    auto medium = fnd::Ref<DGMediumProvider>::adopt(new DGMediumProvider());
    medium->buffer_ = std::move(buffer);
    medium->colorSpace_ = fnd::Ref<DGColorSpace>::retain(const_cast<DGColorSpace*>(colorSpace));
    medium->readyMap_ = std::move(map);
    return medium;
}

fnd::Ref<DGMediumProvider> DGMediumProvider::createWithSize(
    DGSize_st size, int format, const DGColorSpace* colorSpace, const void* fill)
{
    return createWithImageBuffer(DGMutableImageBuffer::create(size.width, size.height, format, fill), colorSpace);
}

// Takes no lock itself because isReadyForRect does, and one thread cannot lock a std::mutex twice;
// for the same reason a caller holding lock() must not call the locking methods.
bool DGMediumProvider::isReady() { return isReadyForRect(extent()); }

bool DGMediumProvider::isReadyForRect(DGRect_st rect)
{
    std::lock_guard<std::mutex> held(lock_);
    return readyMap_->isReadyForRect(rect);
}

fnd::Ref<ci::Image> DGMediumProvider::CIImage()
{
    std::lock_guard<std::mutex> held(lock_);
    // Flag and snapshot share one hold of the lock, so a write comes either before both or after
    // both, and a later write sets the flag again.
    invalidate_ = false;
    return buffer_->ciImageOfSize(
        buffer_->width(), buffer_->height(), colorSpace_ ? colorSpace_->CGColorSpaceRef() : nullptr);
}

bool DGMediumProvider::shouldUncacheCIImage()
{
    std::lock_guard<std::mutex> held(lock_);
    return invalidate_;
}

void DGMediumProvider::processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor)
{
    std::lock_guard<std::mutex> held(lock_);
    // Readiness is not checked: the read goes ahead over tiles that are still unmarked.
    buffer_->processConstPixelsInArea(area, processor);
}

void DGMediumProvider::setPixelsForArea(DGRect_st area, const void* source, size_t sourceRowBytes)
{
    if (!source)
        return;
    std::lock_guard<std::mutex> held(lock_);
    buffer_->setPixelsForArea(area, source, static_cast<int64_t>(sourceRowBytes));
    invalidate_ = true;
    readyMap_->markReadyForRect(area);
}

void DGMediumProvider::processPixelsInArea(DGRect_st area, DGImageProcessor* processor)
{
    if (!processor)
        return;
    std::lock_guard<std::mutex> held(lock_);
    buffer_->processPixelsInArea(area, processor);
    invalidate_ = true;
    // Tiles are marked from the area alone, whatever the processor did inside it.
    readyMap_->markReadyForRect(area);
}

void DGMediumProvider::replacePixelsInArea(DGRect_st area, DGImageProcessor* processor)
{
    processPixelsInArea(area, processor);
}

fnd::String DGMediumProvider::descriptionWithPrefix(const fnd::String& prefix) const
{
    return describeWithClassName(prefix);
}
