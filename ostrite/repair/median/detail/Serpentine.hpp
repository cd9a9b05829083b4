#pragma once
// The serpentine rank walk shared by the circular kernels (8-bit 8C, the 13x9
// kernels on ranks and the 16-bit 16C on flattened ranks): one histogram per
// task slides over the tile, row 0 left to right, row 1 right to left, and so
// on, so each output costs only the pixels that enter and leave its window.
// The window is a stack of rows, symmetric about the centre: for a row offset
// d (0..radius) a shape gives the row's half-width plus one (0: no pixels).
// In the compound mode every place has its own level (its mask value) and so
// its own shape and target rank; a move between places of different levels
// turns the old support into the new one row by row.
// Histogram policies keep a position and a balance b = target − (number of
// window values below the position): add/remove keep b, read moves the
// position to the value of the target rank.
// Threads: one walk per task on the task's own histogram.

#include <bit>
#include <cstdint>
#include <cstring>

namespace median_detail {

/// A window: half-width + 1 of each row offset 0..radius (0: an empty row).
struct Shape {
    const uint8_t* rows;
    int radius;
};

/// A plane of T with a byte stride between rows and pixels.
template <typename T>
struct Plane {
    uint8_t* base;
    intptr_t rowBytes;
    intptr_t pixelBytes;
    int width;
    int height;

    T& at(int x, int y) const noexcept
    {
        return *reinterpret_cast<T*>(base + intptr_t(y) * rowBytes + intptr_t(x) * pixelBytes);
    }
};

/// 256 counters, one per 8-bit value; the position is a value.
struct Hist8 {
    uint16_t* h;
    int pos = 0;
    int b = 0;

    void reset(int target) noexcept
    {
        std::memset(h, 0, 256 * sizeof(uint16_t));
        pos = 0;
        b = target;
    }
    void add(unsigned v) noexcept
    {
        ++h[v];
        if (int(v) < pos)
            --b;
    }
    void remove(unsigned v) noexcept
    {
        --h[v];
        if (int(v) < pos)
            ++b;
    }
    int read() noexcept
    {
        int m = pos;
        int c = b;
        while (c >= int(h[m]) && m < 255) {
            c -= h[m];
            ++m;
        }
        while (c < 0 && m > 0) {
            --m;
            c += h[m];
        }
        pos = m;
        b = c;
        return m;
    }
};

/// Unique ranks below 8,192: 8-bit counts of buckets of 32 and a bitmap.
struct HistRank13 {
    uint8_t* coarse;   // 256 counters
    uint32_t* fine;    // 256 words
    int pos = 0;
    int b = 0;

    void reset(int target) noexcept
    {
        std::memset(coarse, 0, 256);
        std::memset(fine, 0, 256 * sizeof(uint32_t));
        pos = 0;
        b = target;
    }
    void add(unsigned v) noexcept
    {
        ++coarse[v >> 5];
        fine[v >> 5] ^= 1u << (v & 31);
        if (int(v) < pos)
            --b;
    }
    void remove(unsigned v) noexcept
    {
        --coarse[v >> 5];
        fine[v >> 5] ^= 1u << (v & 31);
        if (int(v) < pos)
            ++b;
    }
    int read() noexcept
    {
        int bk = pos >> 5;
        int c = b;
        if (c < 0) {
            while (c < 0 && bk > 0) {
                --bk;
                c += coarse[bk];
            }
        } else {
            while (c >= int(coarse[bk]) && bk < 255) {
                c -= coarse[bk];
                ++bk;
            }
        }
        pos = bk << 5;
        b = c;
        uint32_t word = fine[bk];
        for (int i = 0; i < c && word; ++i)
            word &= word - 1;
        return word ? (bk << 5) + std::countr_zero(word) : (bk << 5) + 31;
    }
};

/// Unique ranks below 65,536: 8-bit counts of blocks of 64 and a bitmap whose
/// first value of a word is its most significant bit.
struct HistRank16 {
    uint8_t* counters;  // 1,024
    uint32_t* bitmap;   // 2,048 words
    int pos = 0;
    int b = 0;

    void reset(int target) noexcept
    {
        std::memset(counters, 0, 1024);
        std::memset(bitmap, 0, 2048 * sizeof(uint32_t));
        pos = 0;
        b = target;
    }
    void add(unsigned v) noexcept
    {
        ++counters[v >> 6];
        bitmap[v >> 5] ^= 0x80000000u >> (v & 31);
        if (int(v) < pos)
            --b;
    }
    void remove(unsigned v) noexcept
    {
        --counters[v >> 6];
        bitmap[v >> 5] ^= 0x80000000u >> (v & 31);
        if (int(v) < pos)
            ++b;
    }
    int read() noexcept
    {
        int c = pos >> 6;
        int bal = b;
        if (bal >= 0) {
            while (bal >= int(counters[c])) {
                if (c == 1023) {
                    pos = 65472;
                    b = bal;
                    return 65535;
                }
                bal -= counters[c];
                ++c;
            }
        } else {
            while (bal < 0 && c > 0) {
                --c;
                bal += counters[c];
            }
        }
        pos = c << 6;
        b = bal;
        uint64_t bits = (uint64_t(bitmap[2 * c]) << 32) | bitmap[2 * c + 1];
        int count = std::popcount(bits);
        if (bal < count / 2 + (count & 1)) {
            for (int i = 0; i < bal; ++i)
                bits &= ~(uint64_t(1) << (63 - std::countl_zero(bits)));
            return (c << 6) + std::countl_zero(bits);
        }
        for (int i = 0; i < count - 1 - bal; ++i)
            bits &= bits - 1;
        return (c << 6) + 63 - std::countr_zero(bits);
    }
};

/// Adds (sign > 0) or removes the pixels of row y, columns a..b, to hist.
template <class Hist, class Src>
inline void spanUpdate(Hist& hist, const Src& src, int y, int a, int b, bool add) noexcept
{
    if (add)
        for (int x = a; x <= b; ++x)
            hist.add(src(x, y));
    else
        for (int x = a; x <= b; ++x)
            hist.remove(src(x, y));
}

/// Turns the support (shape A centred at ax, ay) into (shape B at bx, by).
template <class Hist, class Src>
void moveSupport(Hist& hist, const Src& src, const Shape& A, int ax, int ay, const Shape& B, int bx,
                 int by) noexcept
{
    int top = ay - A.radius < by - B.radius ? ay - A.radius : by - B.radius;
    int bottom = ay + A.radius > by + B.radius ? ay + A.radius : by + B.radius;
    for (int y = top; y <= bottom; ++y) {
        int da = y - ay, db = y - by;
        da = da < 0 ? -da : da;
        db = db < 0 ? -db : db;
        int wa = da <= A.radius ? int(A.rows[da]) - 1 : -1;
        int wb = db <= B.radius ? int(B.rows[db]) - 1 : -1;
        int a0 = ax - wa, a1 = wa >= 0 ? ax + wa : ax - 1;  // empty when wa < 0
        int b0 = bx - wb, b1 = wb >= 0 ? bx + wb : bx - 1;
        if (wa < 0) {
            if (wb >= 0)
                spanUpdate(hist, src, y, b0, b1, true);
            continue;
        }
        if (wb < 0) {
            spanUpdate(hist, src, y, a0, a1, false);
            continue;
        }
        if (a1 < b0 || b1 < a0) {
            spanUpdate(hist, src, y, a0, a1, false);
            spanUpdate(hist, src, y, b0, b1, true);
            continue;
        }
        // Overlapping spans: only the ends differ.
        if (a0 < b0)
            spanUpdate(hist, src, y, a0, b0 - 1, false);
        else if (b0 < a0)
            spanUpdate(hist, src, y, b0, a0 - 1, true);
        if (a1 > b1)
            spanUpdate(hist, src, y, b1 + 1, a1, false);
        else if (b1 > a1)
            spanUpdate(hist, src, y, a1 + 1, b1, true);
    }
}

/// One step of the same shape along a row (dir ±1) from centre (cx, cy).
template <class Hist, class Src>
inline void slideRow(Hist& hist, const Src& src, const Shape& s, int cx, int cy, int dir) noexcept
{
    for (int d = -s.radius; d <= s.radius; ++d) {
        int w1 = s.rows[d < 0 ? -d : d];
        if (w1 == 0)
            continue;
        int w = w1 - 1;
        if (dir > 0) {
            hist.remove(src(cx - w, cy + d));
            hist.add(src(cx + w + 1, cy + d));
        } else {
            hist.remove(src(cx + w, cy + d));
            hist.add(src(cx - w - 1, cy + d));
        }
    }
}

/// The walk over a destination of W × H places. src(x, y) reads the source
/// tile (centre of place (x, y) at (x + r, y + r)); level(x, y) gives the level
/// of a place (always 0 without compound); shapes[L] and ranks[L] the support
/// and target rank of level L; emit(x, y, L, value) receives every output,
/// where value is the rank-target value, or −1 when skip0 is set and L is 0.
template <class Hist, class Src, class Level, class Emit>
void serpentine(Hist& hist, const Src& src, const Level& level, const Emit& emit, int W, int H, int r,
                const Shape* shapes, const uint16_t* ranks, bool skip0) noexcept
{
    if (W <= 0 || H <= 0)
        return;
    int L = level(0, 0);
    hist.reset(ranks[L]);
    {
        const Shape& s = shapes[L];
        for (int d = -s.radius; d <= s.radius; ++d) {
            int w1 = s.rows[d < 0 ? -d : d];
            if (w1)
                spanUpdate(hist, src, r + d, r - (w1 - 1), r + (w1 - 1), true);
        }
    }
    int x = 0, y = 0, dir = 1;
    for (;;) {
        int value = (skip0 && L == 0) ? -1 : hist.read();
        emit(x, y, L, value);
        int nx = x, ny = y;
        bool down = (dir > 0 && x == W - 1) || (dir < 0 && x == 0);
        if (down) {
            if (y == H - 1)
                return;
            ny = y + 1;
        } else {
            nx = x + dir;
        }
        int L2 = level(nx, ny);
        if (L2 == L && !down)
            slideRow(hist, src, shapes[L], x + r, y + r, dir);
        else
            moveSupport(hist, src, shapes[L], x + r, y + r, shapes[L2], nx + r, ny + r);
        hist.b += int(ranks[L2]) - int(ranks[L]);
        L = L2;
        x = nx;
        y = ny;
        if (down)
            dir = -dir;
    }
}

} // namespace median_detail
