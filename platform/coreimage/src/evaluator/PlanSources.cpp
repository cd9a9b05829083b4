// Executing a render plan: reading source pixels (through their conversion's
// tables where the plan fused it, box-shrunk in the read where the plan
// moved a shrink onto such a source), and the per-render source cache that
// fetches each provider tile or Core Graphics image once.

#include "platform/coreimage/src/evaluator/PlanImpl.hpp"
#include "platform/coreimage/src/evaluator/PlanePool.hpp"
#include "platform/coreimage/src/evaluator/PlanRunSupport.hpp"
#include "platform/coreimage/src/evaluator/ShrinkCodes.hpp"
#include "platform/coreimage/src/evaluator/SourceTables.hpp"

#include "cg/AccessSession.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace ci::detail {

namespace {

// Source buffers of at least this many floats come from the render buffer pool.
constexpr size_t kPooledSourceFloats = size_t(1) << 16;

// Entries this thread found done, by render and source tile: a row read
// crosses the same few source tiles row after row, and a done entry never
// changes until its render ends, so it is found again without the render's
// locks (eight threads reading rows otherwise queue on `cacheLock`). Keyed by
// the render's serial, never reused, so an entry of a finished render is
// never matched.
struct DoneEntry {
    uint64_t serial = 0;
    int index = 0;
    int64_t tile = 0;
    SourceEntry* entry = nullptr;
};
constexpr size_t kDoneEntries = 16;
thread_local DoneEntry tDone[kDoneEntries];

size_t doneSlot(int index, int64_t tile) noexcept
{
    return (size_t(tile) * 7 + size_t(index) * 13) % kDoneEntries;
}

std::atomic<uint64_t> gRenderSerial { 0 };

// The sums of neighbouring pixels of a row: to[i] = row[2i] + row[2i + 1].
void pairRows(const float* row, size_t count, float* to) noexcept
{
    for (size_t i = 0; i < count; ++i)
        storePx(to + i * 4, loadPx(row + i * 8) + loadPx(row + i * 8 + 4));
}

// out[i] = (top[i] + out[i]) · 1/4: the mean of two rows' pair sums.
void sumPairsQuarter(const float* top, float* out, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
        storePx(out + i * 4, (loadPx(top + i * 4) + loadPx(out + i * 4)) * 0.25f);
}

} // namespace

uint64_t Plan::Impl::nextRenderSerial() noexcept { return gRenderSerial.fetch_add(1, std::memory_order_relaxed) + 1; }

void SourceEntry::assign(size_t count)
{
    const size_t floats = std::max<size_t>((count + 3) / 4, 1);
    if (buffer.first < floats || !buffer.second) {
        buffer = {};
        if (floats >= kPooledSourceFloats) {
            // Sizes rounded up to a power of two, so that tiles of later
            // renders (and stage planes) reuse the buffer.
            const size_t rounded = std::bit_ceil(floats);
            if (std::optional<PooledPlane> kept = takePooledPlane(rounded))
                buffer = std::move(*kept);
            else
                buffer = { rounded, allocatePlaneMemory(rounded) };
        } else {
            buffer = { floats, allocatePlaneMemory(floats) };
        }
    }
    bytes = reinterpret_cast<uint8_t*>(buffer.second.get());
    std::memset(bytes, 0, count); // providers are handed zeroed memory
}

SourceEntry::~SourceEntry()
{
    if (buffer.second && buffer.first >= kPooledSourceFloats) {
        std::vector<PooledPlane> planes;
        planes.push_back(std::move(buffer));
        givePooledPlanes(std::move(planes));
    }
}

SourceEntry* Plan::Impl::sourceBytes(const PlanNode& n, int index, int64_t tile)
{
    DoneEntry& done = tDone[doneSlot(index, tile)];
    if (done.serial == serial && done.index == index && done.tile == tile)
        return done.entry; // done, seen by this thread: its bytes were published before
    SourceEntry* entry;
    {
        std::lock_guard lock(cacheLock);
        auto& slot = cache[{ index, tile }];
        if (!slot)
            slot = std::make_unique<SourceEntry>();
        entry = slot.get();
    }
    std::unique_lock lock(entry->lock);
    if (entry->state == 0) {
        entry->state = 1;
        lock.unlock();
        bool ok = true;
        const Node& src = *n.node;
        try {
            if (n.op == Op::Provider) {
                size_t tsx = src.tileSize ? src.tileSize : src.width, tsy = src.tileSize ? src.tileSize : src.height;
                size_t across = (src.width + tsx - 1) / tsx;
                size_t gx = size_t(tile) % across * tsx, gy = size_t(tile) / across * tsy;
                size_t tw = std::min(tsx, src.width - gx), th = std::min(tsy, src.height - gy);
                const size_t tight = *src.layout.bytesPerRow(tw);
                size_t held = 0;
                const void* inPlace = src.providerCallbacks->tileBytes(gx, gy, tw, th, src.userInfo, held, entry->keep);
                if (inPlace && held >= tight) {
                    entry->direct = static_cast<const uint8_t*>(inPlace); // the provider's own bytes, no copy
                    entry->rowBytes = held;
                } else {
                    entry->keep = nullptr;
                    entry->rowBytes = tight;
                    entry->assign(entry->rowBytes * th);
                    src.providerCallbacks->provideImageData(entry->bytes, entry->rowBytes, gx, gy, tw, th, src.userInfo);
                }
            } else {
                const cg::Image& image = *src.cgImage;
                const auto& provider = image.dataProvider();
                size_t total = image.bytesPerRow() * (image.height() - 1) + *image.layout().bytesPerRow(image.width());
                entry->rowBytes = image.bytesPerRow();
                if (provider && provider->kind() == cg::DataProvider::Kind::Direct) {
                    ok = provider->knownLength() >= total;
                    entry->direct = provider->directBytes();
                } else {
                    auto session = cg::AccessSession::create(provider);
                    ok = session != nullptr;
                    if (ok) {
                        entry->assign(total);
                        size_t got = 0;
                        while (got < total) {
                            size_t r = session->getBytes(entry->bytes + got, total - got);
                            if (r == 0)
                                break;
                            got += r;
                        }
                        ok = got == total;
                    }
                }
            }
        } catch (...) {
            ok = false;
        }
        lock.lock();
        entry->state = ok ? 2 : 3;
        entry->ready.notify_all();
    } else {
        entry->ready.wait(lock, [&] { return entry->state >= 2; });
    }
    if (entry->state == 3) {
        fnd::log("ci::Context: an image source failed to deliver its pixels");
        throw RunFailure {};
    }
    done = { serial, index, tile, entry };
    return entry;
}

template<class Piece>
void Plan::Impl::sourcePieces(const PlanNode& n, int index, size_t gy, size_t a, size_t e, Piece&& piece)
{
    const Node& src = *n.node;
    const size_t bpp = src.layout.bytesPerPixel();
    if (n.op == Op::Bitmap) {
        piece(src.data->bytes() + gy * src.rowBytes + a * bpp, a, e);
        return;
    }
    if (n.op == Op::CGBytes) {
        SourceEntry* s = sourceBytes(n, index, 0);
        const uint8_t* base = s->direct ? s->direct : s->bytes;
        piece(base + gy * s->rowBytes + a * bpp, a, e);
        return;
    }
    size_t tsx = src.tileSize ? src.tileSize : src.width, tsy = src.tileSize ? src.tileSize : src.height;
    size_t across = (src.width + tsx - 1) / tsx;
    size_t ty = gy / tsy, rowInTile = gy - ty * tsy;
    for (size_t tx = a / tsx; tx * tsx < e; ++tx) {
        SourceEntry* s = sourceBytes(n, index, int64_t(ty * across + tx));
        size_t c0 = std::max(a, tx * tsx), c1 = std::min(e, (tx + 1) * tsx);
        const uint8_t* base = s->direct ? s->direct : s->bytes;
        piece(base + rowInTile * s->rowBytes + (c0 - tx * tsx) * bpp, c0, c1);
    }
}

void Plan::Impl::readSource(const PlanNode& n, int index, int64_t x, int64_t y, size_t count, float* out)
{
    if (n.tables && (n.shrinkX > 1 || n.shrinkY > 1)) {
        readShrunkSource(n, index, x, y, count, out);
        return;
    }
    const Node& src = *n.node;
    int64_t w = int64_t(src.width), h = int64_t(src.height);
    int64_t a = std::max<int64_t>(x, 0), e = std::min<int64_t>(x + int64_t(count), w);
    if (y < 0 || y >= h || a >= e) {
        std::memset(out, 0, count * 4 * sizeof(float));
        return;
    }
    // Transparent beside the source only: its pieces cover [a, e).
    std::memset(out, 0, size_t(a - x) * 4 * sizeof(float));
    std::memset(out + (e - x) * 4, 0, size_t(x + int64_t(count) - e) * 4 * sizeof(float));
    sourcePieces(n, index, size_t(h - 1 - y), size_t(a), size_t(e), [&](const uint8_t* bytes, size_t c0, size_t c1) {
        float* to = out + (int64_t(c0) - x) * 4;
        if (n.tables)
            n.tables->read(bytes, to, c1 - c0);
        else
            n.converter->read(bytes, to, c1 - c0);
    });
}

void Plan::Impl::readShrunkSource(const PlanNode& n, int index, int64_t x, int64_t y, size_t count, float* out)
{
    // In pieces of a span's length, so that the sums stay in the
    // first-level cache between the rows that add to them.
    const bool means = n.shrinkX == 2 && n.shrinkY == 2 && n.tables->convertsMeans() && !n.shrinkRowsFirst;
    for (size_t done = 0; done < count; done += kRunSpan) {
        const size_t part = std::min(kRunSpan, count - done);
        const int64_t at = x + int64_t(done);
        if (n.shrinkRowsFirst)
            readShrunkRowsFirst(n, index, at, y, part, out + done * 4);
        else if (!means || !readShrunkMeans(n, index, at, y, part, out + done * 4))
            readShrunkExact(n, index, at, y, part, out + done * 4);
    }
}

bool Plan::Impl::readShrunkMeans(const PlanNode& n, int index, int64_t x, int64_t y, size_t count, float* out)
{
    // Blocks on source pixels (within the clamp box) whose codes differ
    // little: their code sums, converted at the mean code; the others take
    // the exact road. The buffers are on this stack: a provider called from
    // `sourcePieces` may render on this thread.
    const Node& src = *n.node;
    const int64_t w = int64_t(src.width), h = int64_t(src.height);
    if (n.clampSource && (n.box.empty() || n.box.x0 < 0 || n.box.y0 < 0 || n.box.x1 > w || n.box.y1 > h))
        return false;
    int64_t rows[2];
    for (int64_t j = 0; j < 2; ++j) {
        const int64_t sy = y * 2 + j;
        rows[j] = n.clampSource ? std::clamp(sy, n.box.y0, n.box.y1 - 1) : sy;
        if (rows[j] < 0 || rows[j] >= h)
            return false;
    }
    const int64_t first = x * 2;
    const int64_t a = std::max(first, n.clampSource ? n.box.x0 : 0);
    const int64_t e = std::min(first + int64_t(count) * 2, n.clampSource ? n.box.x1 : w);
    if (a >= e)
        return false;
    // The pieces of the two rows (source tiles split both at the same columns).
    struct Piece {
        const uint8_t* top;
        const uint8_t* bottom;
        size_t c0, c1;
    };
    constexpr size_t kMaxPieces = kRunSpan * 2; // a piece has a column at least
    Piece pieces[kMaxPieces];
    size_t found = 0, matched = 0;
    bool fits = true;
    sourcePieces(n, index, size_t(h - 1 - rows[0]), size_t(a), size_t(e), [&](const uint8_t* bytes, size_t c0, size_t c1) {
        if (found == kMaxPieces)
            fits = false;
        else
            pieces[found++] = { bytes, nullptr, c0, c1 };
    });
    sourcePieces(n, index, size_t(h - 1 - rows[1]), size_t(a), size_t(e), [&](const uint8_t* bytes, size_t c0, size_t c1) {
        if (matched < found && pieces[matched].c0 == c0 && pieces[matched].c1 == c1)
            pieces[matched++].bottom = bytes;
        else
            fits = false;
    });
    if (!fits || matched != found)
        return false;
    const SourceChannels& channels = n.tables->channels();
    uint8_t limit[4] = { 255, 255, 255, 255 }; // bytes not stored: any value
    for (int ch = 0; ch < 3; ++ch)
        limit[channels.offset[ch]] = SourceTables::kMeanSpread;
    uint16_t sums[kRunSpan * 4];
    uint8_t smooth[kRunSpan] = {};
    for (size_t k = 0; k < found; ++k) {
        const Piece& p = pieces[k];
        // Blocks i whose columns [first + 2i, first + 2i + 2) lie in the piece.
        const int64_t i0 = (int64_t(p.c0) - first + 1) / 2, i1 = (int64_t(p.c1) - first) / 2;
        if (i1 > i0) {
            const size_t skip = size_t(first + 2 * i0 - int64_t(p.c0)) * 4;
            sumBlocks2x2(p.top + skip, p.bottom + skip, size_t(i1 - i0), limit, channels.offset[3], sums + i0 * 4, smooth + i0);
        }
        // A block split with the next piece (source tiles of odd width): its
        // pixels gathered, so the result does not depend on the tiling.
        if ((int64_t(p.c1) - first) % 2 == 1 && k + 1 < found) {
            const Piece& next = pieces[k + 1];
            uint8_t top[8], bottom[8];
            std::memcpy(top, p.top + (p.c1 - 1 - p.c0) * 4, 4);
            std::memcpy(top + 4, next.top, 4);
            std::memcpy(bottom, p.bottom + (p.c1 - 1 - p.c0) * 4, 4);
            std::memcpy(bottom + 4, next.bottom, 4);
            sumBlocks2x2(top, bottom, 1, limit, channels.offset[3], sums + i1 * 4, smooth + i1);
        }
    }
    n.tables->readMeans(sums, smooth, count, out);
    // The other blocks on the pieces: their pixels gathered from the pieces
    // (no second fetch of the source) and summed as the exact road sums them
    // (the first row written, the second added, then the two columns from
    // +0: the same bits). Blocks off the pieces (beside the source or the
    // clamp box) go the exact road itself.
    const int64_t on0 = (a - first + 1) / 2, on1 = (e - first) / 2; // blocks on the pieces
    auto gather = [&](bool bottom, int64_t c0, int64_t c1, uint8_t* to) {
        for (size_t k = 0; k < found && c0 < c1; ++k) {
            const Piece& p = pieces[k];
            const int64_t lo = std::max(c0, int64_t(p.c0)), hi = std::min(c1, int64_t(p.c1));
            if (lo < hi) {
                std::memcpy(to + (lo - c0) * 4, (bottom ? p.bottom : p.top) + (lo - int64_t(p.c0)) * 4, size_t(hi - lo) * 4);
            }
        }
    };
    for (size_t i = 0; i < count;) {
        uint64_t eight = 0;
        if (i + 8 <= count && (std::memcpy(&eight, smooth + i, 8), eight == 0x0101010101010101ull)) {
            i += 8; // eight smooth blocks
            continue;
        }
        size_t k = i;
        while (k < count && !smooth[k])
            ++k;
        // Runs off the pieces, and the rest on them.
        const size_t lo = std::clamp<size_t>(i, size_t(on0), size_t(std::max(on0, on1)));
        const size_t hi = std::clamp<size_t>(k, lo, size_t(std::max(on0, on1)));
        if (lo > i)
            readShrunkExact(n, index, x + int64_t(i), y, lo - i, out + i * 4);
        if (hi > lo) {
            uint8_t top[kRunSpan * 8], bottom[kRunSpan * 8];
            float pixels[kRunSpan * 8];
            const size_t run = hi - lo;
            gather(false, first + int64_t(lo) * 2, first + int64_t(hi) * 2, top);
            gather(true, first + int64_t(lo) * 2, first + int64_t(hi) * 2, bottom);
            n.tables->read(top, pixels, run * 2);
            n.tables->accumulate(bottom, pixels, run * 2);
            for (size_t b = 0; b < run; ++b)
                storePx(out + (lo + b) * 4, ((px4 {} + loadPx(pixels + b * 8)) + loadPx(pixels + b * 8 + 4)) * 0.25f);
        }
        if (k > hi)
            readShrunkExact(n, index, x + int64_t(hi), y, k - hi, out + hi * 4);
        i = k + 1;
    }
    return true;
}

void Plan::Impl::readShrunkExact(const PlanNode& n, int index, int64_t x, int64_t y, size_t count, float* out)
{
    // Output pixel (x, y) is the mean of the source block [x·kx, (x + 1)·kx) ×
    // [y·ky, (y + 1)·ky) of working pixels (rows upward, as the plan's): its
    // rows summed column by column, then each run of kx columns, as the
    // shrink of a converted source's spans sums them (the same bits), without
    // the converted rows in between. Pixels outside the source are
    // transparent; with a clamp each source coordinate is first clamped
    // into its box.
    const Node& src = *n.node;
    const int64_t kx = n.shrinkX, ky = n.shrinkY;
    const int64_t w = int64_t(src.width), h = int64_t(src.height);
    const size_t columns = count * size_t(kx);
    // The column sums on the thread's scratch stack, not in a buffer of the
    // thread: a provider called from `sourcePieces` may render on this
    // thread, and that render's shrinks take scratch of their own.
    float* const sums = SpanScratch::push(columns * 4);
    struct Popped {
        ~Popped() { SpanScratch::pop(); }
    } popped;
    const int64_t first = x * kx, last = first + int64_t(columns); // source columns [first, last)
    const int64_t bx0 = n.clampSource ? n.box.x0 : first, bx1 = n.clampSource ? n.box.x1 : last;
    auto sourceRow = [&](int64_t j) {
        const int64_t sy = y * ky + j;
        return n.clampSource ? std::clamp(sy, n.box.y0, n.box.y1 - 1) : sy;
    };
    // Where every row covers every column (all on the source, after the
    // clamp), the first row is written rather than added to zeros: the same
    // sums but for the sign of a zero, which the mean's sum from +0 drops.
    bool covered = n.clampSource ? bx0 >= 0 && bx0 < bx1 && bx1 <= w : first >= 0 && last <= w;
    for (int64_t j = 0; j < ky && covered; ++j)
        covered = sourceRow(j) >= 0 && sourceRow(j) < h;
    if (!covered)
        std::fill(sums, sums + columns * 4, 0.0f);
    for (int64_t j = 0; j < ky; ++j) {
        const int64_t sy = sourceRow(j);
        if (sy < 0 || sy >= h)
            continue;
        const size_t gy = size_t(h - 1 - sy);
        const bool write = covered && j == 0;
        // Columns left and right of the clamp box repeat its edge pixels.
        auto edge = [&](int64_t column, int64_t c0, int64_t c1) {
            if (c0 >= c1 || column < 0 || column >= w)
                return;
            sourcePieces(n, index, gy, size_t(column), size_t(column + 1), [&](const uint8_t* bytes, size_t, size_t) {
                float pixel[4];
                n.tables->read(bytes, pixel, 1);
                for (int64_t c = c0; c < c1; ++c)
                    for (int k = 0; k < 4; ++k) {
                        float& s = sums[size_t(c - first) * 4 + size_t(k)];
                        s = write ? pixel[k] : s + pixel[k];
                    }
            });
        };
        edge(bx0, first, std::min(last, bx0));
        edge(bx1 - 1, std::max(first, bx1), last);
        const int64_t a = std::max({ first, bx0, int64_t(0) }), e = std::min({ last, bx1, w });
        if (a < e)
            sourcePieces(n, index, gy, size_t(a), size_t(e), [&](const uint8_t* bytes, size_t c0, size_t c1) {
                float* to = sums + (int64_t(c0) - first) * 4;
                if (write)
                    n.tables->read(bytes, to, c1 - c0);
                else
                    n.tables->accumulate(bytes, to, c1 - c0);
            });
    }
    const float norm = 1.0f / float(kx * ky);
    if (kx == 2) {
        for (size_t i = 0; i < count; ++i) {
            const float* q = sums + i * 8;
            storePx(out + i * 4, ((px4 {} + loadPx(q)) + loadPx(q + 4)) * norm);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        px4 s {};
        const float* q = sums + i * size_t(kx) * 4;
        for (int64_t k = 0; k < kx; ++k)
            s += loadPx(q + k * 4);
        storePx(out + i * 4, s * norm);
    }
}

void Plan::Impl::readShrunkRowsFirst(const PlanNode& n, int index, int64_t x, int64_t y, size_t count, float* out)
{
    // Output pixel (x, y) from the source pixels 2x, 2x + 1 of rows 2y and
    // 2y + 1 (rows upward): each row's pair summed, then the two pairs, times
    // 1/4; pixels outside the source are transparent. The rows and sums sit
    // on the thread's scratch stack (a provider may render on this thread).
    const Node& src = *n.node;
    const int64_t w = int64_t(src.width), h = int64_t(src.height);
    const size_t columns = count * 2;
    float* const row = SpanScratch::push(columns * 4);
    float* const pairs = SpanScratch::push(count * 4);
    struct Popped {
        ~Popped()
        {
            SpanScratch::pop();
            SpanScratch::pop();
        }
    } popped;
    const int64_t first = x * 2, last = first + int64_t(columns);
    const int64_t a = std::max<int64_t>(first, 0), e = std::min(last, w);
    for (int64_t j = 0; j < 2; ++j) {
        const int64_t sy = y * 2 + j;
        float* const to = j == 0 ? pairs : out;
        if (sy < 0 || sy >= h || a >= e) {
            std::fill(to, to + count * 4, 0.0f);
        } else {
            if (a > first || e < last)
                std::fill(row, row + columns * 4, 0.0f);
            sourcePieces(n, index, size_t(h - 1 - sy), size_t(a), size_t(e), [&](const uint8_t* bytes, size_t c0, size_t c1) {
                n.tables->read(bytes, row + (int64_t(c0) - first) * 4, c1 - c0);
            });
            pairRows(row, count, to);
        }
    }
    sumPairsQuarter(pairs, out, count);
}

} // namespace ci::detail
