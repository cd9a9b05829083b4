// The multiprocessor tile engine.

#include "ostrite/repair/CKernel.hpp"

#include "ostrite/repair/CLock.hpp"

#include <algorithm>
#include <cstring>

namespace {

// Runs Process_ over an image in tiles shared out among several tasks. Process checks the geometry
// and picks a route: large images are cut into blocks, images of unsuitable width or alignment go
// through padded copies, and the rest are tiled directly. Tiling happens in ProcessTiles, which
// fills the run's state, creates the tasks, wakes them and waits for all of them. The tasks walk
// the blocks in order and claim tiles through the atomic array claimed. The run's state lives in
// the kernel's members, so one kernel can carry only one run at a time.
uint32_t ceilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

bool aligned16(const CGrNavigator& n)
{
    // Combining the address and both steps with OR lets one test of the low four bits cover all
    // three; a row step of 40 leaves bit 8 set and fails.
    uintptr_t bits = reinterpret_cast<uintptr_t>(n.base) | uintptr_t(uint32_t(n.rowBytes))
        | uintptr_t(uint32_t(n.planeBytes));
    return (bits & 15) == 0;
}

// f(source, destination, mask or null) on the views of the block at x, y of
// bw × bh destination pixels, its source reaching as far beyond it as the
// whole source does beyond the destination.
template <class F>
auto onBlock(const CGrNavigator& s, const CGrNavigator& d, const CGrNavigator* m, int x, int y, int bw, int bh,
             const F& f)
{
    // Each source block keeps the whole surplus, so neighbouring source blocks overlap. With a
    // source 104 wide and a destination 100 wide, the block from 0 to 50 reads 0 to 54.
    const int extraW = int(s.width - d.width), extraH = int(s.height - d.height);
    CRectT<int> dr(x, y, x + bw, y + bh);
    CRectT<int> sr(x, y, x + bw + extraW, y + bh + extraH);
    CGrNavigator sb(s, &sr);
    CGrNavigator db(d, &dr);
    // The block views live only until f returns, so f must not keep their addresses.
    if (m) {
        CGrNavigator mb(*m, &dr);
        return f(sb, db, &mb);
    }
    return f(sb, db, static_cast<const CGrNavigator*>(nullptr));
}

} // namespace

CKernel::RunGrid CKernel::GridOf(const CGrNavigator& s, const CGrNavigator& d, uint32_t tw, uint32_t th,
                                 uint32_t bw, uint32_t bh) noexcept
{
    RunGrid grid;
    grid.width = int(d.width);
    grid.height = int(d.height);
    grid.blockWidth = int(bw);
    grid.blockHeight = int(bh);
    // The count rounds up to include a partial last block: width 1000 in blocks of 400 gives 3
    // columns.
    grid.blockColumns = ceilDiv(d.width, bw);
    grid.blockRows = ceilDiv(d.height, bh);
    grid.tileWidth = tw;
    grid.tileHeight = th;
    // The surplus is split between the two sides, so 104 over 100 gives a border of 2.
    grid.borderX = int(s.width - d.width) / 2;
    grid.borderY = int(s.height - d.height) / 2;
    return grid;
}

CKernel::CKernel(CMemEnv* env) noexcept
{
    memEnv = env;
    // Zero means never claimed; block numbers used for claiming start at 1.
    for (auto& c : claimed)
        c.store(0, std::memory_order_relaxed);
    valid = true;
}

CKernel::~CKernel() = default;

uint32_t CKernel::AllocData(uint32_t)
{
    data.reset();
    return kStatusOK;
}

std::pair<uint32_t, uint32_t> CKernel::IdealTSize() const { return { 352, 352 }; }

uint32_t CKernel::NumProcessors() noexcept
{
    // Without an initialised multiprocessing library the work still runs, with one task.
    return fnd::mp::isFullyInitialized() ? std::max(fnd::mp::processorsScheduled(), 1u) : 1;
}

// Inverts one value per pixel, choosing the type by the destination's pixel size: a byte of 200
// becomes 55, a 16-bit 20000 becomes 12768 and a float 0.25 becomes 0.75. The source is read from
// the centre of its surplus.
uint32_t CKernel::Process_(const CGrNavigator& s, const CGrNavigator& d, uint32_t, const CGrNavigator*)
{
    const uint32_t bx = (s.width - d.width) / 2;
    const uint32_t by = (s.height - d.height) / 2;
    for (uint32_t y = 0; y < d.height; ++y) {
        const uint8_t* in = s.Pixel(int32_t(bx), int32_t(y + by));
        uint8_t* out = d.Row(int32_t(y));
        for (uint32_t x = 0; x < d.width; ++x, in += s.pixelBytes, out += d.pixelBytes) {
            switch (d.pixelBytes) {
            case 1:
                *out = uint8_t(255 - *in);
                break;
            case 2: {
                uint16_t v;
                // Copying through a local variable avoids reading a typed value from an address
                // that may not be aligned for it.
                std::memcpy(&v, in, 2);
                v = uint16_t(32768 - v);
                std::memcpy(out, &v, 2);
                break;
            }
            case 4: {
                float v;
                std::memcpy(&v, in, 4);
                v = 1.0f - v;
                std::memcpy(out, &v, 4);
                break;
            }
            // Other pixel sizes leave the destination untouched and count as success.
            default:
                return kStatusOK;
            }
        }
    }
    return kStatusOK;
}

bool CKernel::Suitable(const CGrNavigator& s, const CGrNavigator& d, const CGrNavigator* m) const
{
    if (needsAlignment && (!aligned16(s) || !aligned16(d) || (m && !aligned16(*m))))
        return false;
    // The width must be a multiple of tileWidthMultiple and at least minTileWidth; ProcessPadded
    // exists to bring about both.
    return d.width % tileWidthMultiple == 0 && d.width >= minTileWidth;
}

uint32_t CKernel::Process(const CGrNavigator& s, const CGrNavigator& d, const CGrNavigator* m)
{
    // Geometry is checked before any pixel is touched.
    if (!s.valid || !d.valid || (m && !m->valid) || s.width < d.width || s.height < d.height
        || (m && (m->width < d.width || m->height < d.height)) || s.pixelBytes == 0
        || d.pixelBytes == 0 || minTileWidth == 0 || tileWidthMultiple == 0) {
        err_.store(kStatusBadInput, std::memory_order_relaxed);
        return kStatusBadInput;
    }
    // An empty destination is a success, decided before the block counts are worked out.
    if (d.width == 0 || d.height == 0)
        return kStatusOK;
    auto [tw, th] = IdealTSize();
    // TileRects can move a narrow last column left only if tiles are at least minTileWidth wide,
    // so the ideal width is raised to that.
    tw = std::max({ tw, minTileWidth, 1u });
    th = std::max(th, 1u);
    // Size is tested before suitability, so a padded copy is made only for an image no larger than
    // one block. The products are 64-bit to keep them from wrapping.
    if (uint64_t(d.width) > uint64_t(kBlockTiles) * tw || uint64_t(d.height) > uint64_t(kBlockTiles) * th)
        return ProcessBlocks(s, d, m, tw, th);
    if (!Suitable(s, d, m))
        return ProcessPadded(s, d, m);
    // With the image's own size as block size, the run has exactly one block.
    return ProcessTiles(s, d, m, GridOf(s, d, tw, th, d.width, d.height));
}

uint32_t CKernel::ProcessBlocks(const CGrNavigator& s, const CGrNavigator& d, const CGrNavigator* m,
                                uint32_t tw, uint32_t th)
{
    const RunGrid grid = GridOf(s, d, tw, th, kBlockTiles * tw, kBlockTiles * th);
    // Blocks of one column share their width, and every block shares the
    // image's alignment, so suitability is decided by the first block and by
    // the narrower last column. The suitable columns run together; the blocks
    // of an unsuitable last column then go through their own padded runs.
    auto suitableAt = [&](int x) {
        return onBlock(s, d, m, x, 0, grid.blockWidth, grid.blockHeight,
                       [&](const CGrNavigator& sb, const CGrNavigator& db, const CGrNavigator* mb) {
                           return Suitable(sb, db, mb);
                       });
    };
    const int lastX = int(grid.blockColumns - 1) * grid.blockWidth;
    // If the first block is unsuitable, the blocks go through Process one by one, where each takes
    // its own route.
    if (!suitableAt(0))
        return ProcessEachBlock(s, d, m, grid, 0);
    const bool lastSuitable = grid.blockColumns == 1 || suitableAt(lastX);
    RunGrid tiled = grid;
    if (!lastSuitable) {
        tiled.blockColumns = grid.blockColumns - 1;
        // The run must end where the last suitable column ends, or Layout would work with the full
        // image width. For width 1000 and blocks of 400, the tiled run covers 0 to 800 and the
        // strip from 800 follows separately.
        tiled.width = lastX;
    }
    uint32_t status = ProcessTiles(s, d, m, tiled);
    if (status != 0 || lastSuitable)
        return status;
    return ProcessEachBlock(s, d, m, grid, grid.blockColumns - 1);
}

uint32_t CKernel::ProcessEachBlock(const CGrNavigator& s, const CGrNavigator& d, const CGrNavigator* m,
                                   const RunGrid& grid, uint32_t firstColumn)
{
    const int bw = grid.blockWidth, bh = grid.blockHeight;
    for (int y = 0; y < int(d.height); y += bh) {
        for (int x = int(firstColumn) * bw; x < int(d.width); x += bw) {
            // A block spans no more than kBlockTiles tiles each way, so Process does not cut it
            // again while IdealTSize keeps its answer.
            const uint32_t status
                = onBlock(s, d, m, x, y, bw, bh, [&](const CGrNavigator& sb, const CGrNavigator& db,
                                                     const CGrNavigator* mb) { return Process(sb, db, mb); });
            err_.store(status, std::memory_order_relaxed);
            if (status != 0)
                return status;
        }
    }
    return kStatusOK;
}

uint32_t CKernel::ProcessPadded(const CGrNavigator& s, const CGrNavigator& d, const CGrNavigator* m)
{
    const uint32_t W = d.width;
    uint64_t wp = std::max(W, minTileWidth);
    // Rounds up to the next multiple: 21 with a multiple of 8 gives (21 + 7) / 8 * 8 = 24.
    wp = (wp + tileWidthMultiple - 1) / tileWidthMultiple * tileWidthMultiple;
    // The padded source keeps the original surplus, so the borders seen by Process_ do not change.
    const uint64_t ws = wp + (s.width - W);
    // Widths stay 64-bit up to this test, so the casts to uint32_t below cannot cut them off.
    if (ws > INT32_MAX / 64) {
        err_.store(kStatusBadInput, std::memory_order_relaxed);
        return kStatusBadInput;
    }
    // The requested alignment of 32 and the rounded width are meant to satisfy Suitable, so that
    // the nested Process call tiles these copies and does not pad them again.
    CGrNavigator st(memEnv, uint32_t(ws), s.height, s.pixelBytes, 1, true, 32);
    CGrNavigator dt(memEnv, uint32_t(wp), d.height, d.pixelBytes, 1, true, 32);
    if (!st.valid || !dt.valid)
        return kStatusMemory;
    st.Copy(s, nullptr, nullptr);  // the source's full width, plane 0
    // The destination's old pixels are needed only when the kernel reads them.
    if (readsDest)
        dt.Copy(d, nullptr, nullptr);
    uint32_t status;
    if (m) {
        CGrNavigator mt(memEnv, uint32_t(wp), m->height, m->pixelBytes, 1, true, 32);
        if (!mt.valid)
            return kStatusMemory;
        // The mask may be wider than the destination, so only its first W columns are taken.
        CRectT<int> cols(0, 0, int(W), int(m->height));
        mt.Copy(*m, &cols, &cols);
        status = Process(st, dt, &mt);
    } else {
        status = Process(st, dt, nullptr);
    }
    err_.store(status, std::memory_order_relaxed);
    // All work so far went into the padded copy, so a failure leaves the caller's destination
    // unchanged.
    if (status != 0)
        return status;
    // Only the first W columns go back; the padding stays behind.
    CRectT<int> back(0, 0, int(W), int(d.height));
    d.Copy(dt, &back, nullptr);
    return kStatusOK;
}

CKernel::BlockLayout CKernel::Layout(uint32_t block) const noexcept
{
    BlockLayout b;
    // Blocks are numbered row by row. In a run 1000 wide with blocks of 400, block 2 starts at 800
    // and is trimmed to 200.
    b.left = int(block % run.blockColumns) * run.blockWidth;
    b.top = int(block / run.blockColumns) * run.blockHeight;
    b.width = std::min(run.blockWidth, run.width - b.left);
    b.height = std::min(run.blockHeight, run.height - b.top);
    b.columns = ceilDiv(uint32_t(b.width), run.tileWidth);
    b.tileCount = b.columns * ceilDiv(uint32_t(b.height), run.tileHeight);
    // Only the last column can be moved: every tile is at least minTileWidth wide.
    const int lastX0 = int((b.columns - 1) * run.tileWidth);
    // For a block 710 wide, tiles of 352 and a minTileWidth of 16, the third column starts at 704;
    // 704 + 16 exceeds 710, so it will move and overlap its neighbour.
    b.lastColumnOverlaps = b.columns > 1 && lastX0 + int(minTileWidth) > b.width;
    return b;
}

void CKernel::TileRects(const BlockLayout& b, uint32_t t, CRectT<int>* dstRect, CRectT<int>* srcRect) const noexcept
{
    const uint32_t c = t % b.columns, r = t / b.columns;
    int x0 = int(c * run.tileWidth);
    // In that case x0 becomes 694, and columns 694 to 703 belong to two tiles. A block narrower
    // than minTileWidth would give a negative x0, which is held at 0 below.
    if (x0 + int(minTileWidth) > b.width)
        x0 = b.width - int(minTileWidth);  // the last column moves left to stay minTileWidth wide
    const int y0 = int(r * run.tileHeight);
    *dstRect = CRectT<int>(b.left + std::max(x0, 0), b.top + y0, b.left + std::min(x0 + int(run.tileWidth), b.width),
                           b.top + std::min(y0 + int(run.tileHeight), b.height));
    *srcRect = *dstRect;
    // Source coordinates start a border's width before the destination's, so the same left and top
    // already include the leading border and only the far edges grow. With borderX 2, a tile from
    // 352 to 704 reads 352 to 708.
    srcRect->right += 2 * run.borderX;
    srcRect->bottom += 2 * run.borderY;
}

uint32_t CKernel::ProcessTiles(const CGrNavigator& s, const CGrNavigator& d, const CGrNavigator* m,
                               const RunGrid& grid)
{
    run = grid;
    blockCount = grid.blockColumns * grid.blockRows;
    // The tables describe the run's first block, the largest of its blocks.
    const BlockLayout first = Layout(0);
    tileCount = first.tileCount;
    for (uint32_t i = 0; i < tileCount; ++i)
        TileRects(first, i, &dstTiles[i], &srcTiles[i]);
    // Claim numbers restart with each run; numbers left by an earlier run would make tiles look
    // taken and leave them uncomputed.
    for (auto& c : claimed)
        c.store(0, std::memory_order_relaxed);
    if (tileCount == 0)
        return kStatusOK;
    uint32_t limit = processorCount ? processorCount : NumProcessors();
    // There are never more tasks than tiles in the first block, so each task starts there on a
    // different tile.
    const uint32_t n = std::min(std::max(limit, 1u), tileCount);
    taskCount = n;
    for (uint32_t k = 0; k < n; ++k) {
        tasks[k] = TaskRecord();
        tasks[k].kernel = this;
        tasks[k].taskIndex = k;
        // Start points are spread evenly: 10 tiles and 4 tasks give 0, 2, 5 and 7.
        tasks[k].firstTile = uint32_t(uint64_t(k) * tileCount / n);
    }
    // The tasks reach the caller's views through these members, so they must be set before the
    // tasks are woken and stay until all have ended.
    src = &s;
    dst = &d;
    mask = m;
    uint32_t status = AllocData(n);
    err_.store(status, std::memory_order_relaxed);
    if (status != 0)
        return status;
    // The lock covers the whole run and is released only on return, after the tasks have gone.
    CLock lock(data);
    if (!lock.Locked())
        return kStatusMemory;
    status = CreateMPTasks(n);
    err_.store(status, std::memory_order_relaxed);
    if (status != 0)
        return status;
    // This must come before the wake-up, because NotifyMPTasks keeps the first non-zero task
    // result.
    taskStatus = 0;
    status = NotifyMPTasks(n);
    DeleteMPTasks(n);
    src = dst = mask = nullptr;
    // A failed wait takes precedence over a status returned by a task.
    if (status == 0)
        status = taskStatus;
    if (status != 0)
        err_.store(status, std::memory_order_relaxed);
    return status;
}

uint32_t CKernel::CreateMPTasks(uint32_t n)
{
    doneQueue = fnd::mp::Queue::create();
    uint32_t created = 0;
    for (; created < n; ++created) {
        TaskRecord& t = tasks[created];
        t.requestQueue = fnd::mp::Queue::create();
        t.replyQueue = fnd::mp::Queue::create();
        // On failure, created is the index of the record that has queues but no task, so it also
        // counts the tasks that do run.
        if (fnd::mp::Task::create(&CKernel::MPEntry, &t, doneQueue, 0, 0, &t.task) != fnd::mp::kNoErr)
            break;
    }
    if (created == n)
        return kStatusOK;
    // Deleting the request queues ends the waits of the tasks already made;
    // their termination notices are collected before the records change.
    for (uint32_t k = 0; k < n; ++k) {
        if (tasks[k].requestQueue)
            tasks[k].requestQueue->deleteQueue();
    }
    for (uint32_t k = 0; k < created; ++k)
        doneQueue->wait(nullptr);
    DeleteMPTasks(n);
    return kStatusTasks;
}

uint32_t CKernel::NotifyMPTasks(uint32_t n)
{
    // Tasks wait on their request queue first, so none touches a pixel until all of them exist.
    for (uint32_t i = 0; i < n; ++i)
        tasks[i].requestQueue->notify(fnd::mp::Message { i, n, 0 });
    int32_t status = 0;
    // One notice is awaited per task, in whatever order they finish. Waiting goes on after a
    // failure because the other tasks are still using the kernel's state.
    for (uint32_t i = 0; i < n; ++i) {
        fnd::mp::Message done;
        status = doneQueue->wait(&done);
        if (status == 0 && taskStatus == 0)
            taskStatus = uint32_t(done.param3);
    }
    return uint32_t(status);
}

// The null tests let this also clear a set of tasks that was only partly created.
void CKernel::DeleteMPTasks(uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k) {
        TaskRecord& t = tasks[k];
        t.task = nullptr;
        if (t.requestQueue) {
            t.requestQueue->deleteQueue();
            t.requestQueue = nullptr;
        }
        if (t.replyQueue) {
            t.replyQueue->deleteQueue();
            t.replyQueue = nullptr;
        }
    }
    if (doneQueue) {
        doneQueue->deleteQueue();
        doneQueue = nullptr;
    }
}

// claimed[t] holds the number of the latest block in which tile t was taken. If two tasks want
// generation 3 and find 2, one stores 3 and wins; the other's failed exchange reloads seen as 3
// and ends the loop. A higher number found by a slow task is also right to refuse: a task reaches
// a later block only after passing every tile of the earlier ones.
bool CKernel::Claim(uint32_t t, uint32_t generation) noexcept
{
    uint32_t seen = claimed[t].load(std::memory_order_relaxed);
    while (seen < generation) {
        if (claimed[t].compare_exchange_weak(seen, generation, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
    return false;
}

uint32_t CKernel::ComputeTile(const TaskRecord& record, const BlockLayout& block, uint32_t t)
{
    CRectT<int> dr, sr;
    // The rectangle is worked out afresh for this block, because the tables made in ProcessTiles
    // describe only the first.
    TileRects(block, t, &dr, &sr);
    CGrNavigator s(*src, &sr);
    CGrNavigator d(*dst, &dr);
    if (mask) {
        CGrNavigator m(*mask, &dr);
        return Process_(s, d, record.taskIndex, &m);
    }
    return Process_(s, d, record.taskIndex, nullptr);
}

uint32_t CKernel::WalkBlock(const TaskRecord& record, uint32_t blockIndex)
{
    const BlockLayout b = Layout(blockIndex);
    const uint32_t count = b.tileCount;
    const uint32_t generation = blockIndex + 1;
    // A smaller block may have fewer tiles than there are tasks. With 2 tiles and 4 tasks the
    // starts are 0, 0, 1 and 1, and Claim settles who computes what.
    const uint32_t first = uint32_t(uint64_t(record.taskIndex) * count / taskCount);
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t t = first + j;
        // The walk wraps around, so each task offers itself for every tile: from 7 of 10 it goes
        // 7, 8, 9, 0 and so on to 6.
        if (t >= count)
            t -= count;
        const uint32_t column = t % b.columns;
        // A moved last column is computed by the task that takes its left
        // neighbour, so that no two tasks write the same pixels; its flag
        // stays unused in this block.
        if (b.lastColumnOverlaps && column == b.columns - 1)
            continue;
        if (!Claim(t, generation))
            continue;
        uint32_t s = ComputeTile(record, b, t);
        // The moved column follows its neighbour in the same task, so the shared pixels are
        // written one after the other. An overlap implies at least two columns, so the subtraction
        // cannot wrap.
        if (s == 0 && b.lastColumnOverlaps && column == b.columns - 2)
            s = ComputeTile(record, b, t + 1);
        if (s != 0)
            return s;
    }
    return 0;
}

int32_t CKernel::MPEntry(void* parameter)
{
    TaskRecord& record = *static_cast<TaskRecord*>(parameter);
    // The task holds its own reference, since the record's is cleared when the queues are deleted.
    fnd::Ref<fnd::mp::Queue> requests = record.requestQueue;
    fnd::mp::Message start;
    int32_t status = requests->wait(&start);
    // A queue deleted during the wait ends the task here, before it touches the kernel.
    if (status != 0)
        return status;
    CKernel& k = *record.kernel;
    // Tasks do not wait for each other between blocks; the block number in each claim keeps fast
    // and slow tasks apart.
    for (uint32_t b = 0; b < k.blockCount; ++b) {
        // The status becomes the task's result and reaches NotifyMPTasks through the done queue.
        // Only this task stops; the others carry on with their walk.
        if (uint32_t s = k.WalkBlock(record, b))
            return int32_t(s);
    }
    return 0;
}
