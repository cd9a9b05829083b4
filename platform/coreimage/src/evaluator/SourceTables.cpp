// Source rows read through per-channel tables of converted pixels, their
// exactness check, and the process-wide cache of tables.

#include "platform/coreimage/src/evaluator/SourceTables.hpp"

#include "ci/KernelLanguage.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>

namespace ci::detail {

namespace {

using ci::px4;

constexpr size_t kCachedTables = 8; // a 16-bit table is 3 MB

struct CachedTables {
    fnd::Ref<const cg::ColorTransform> transform; ///< kept alive so the key stays unique
    pixfmt::Layout layout;
    std::shared_ptr<const SourceTables> tables; ///< null: no tables for this pair
};

struct TableCache {
    std::mutex lock; // leaf: held only to look up or insert
    std::vector<CachedTables> entries; ///< most recently made last
};

TableCache& tableCache()
{
    static auto* cache = new TableCache(); // never freed: renders may run during exit
    return *cache;
}

inline px4 loadEntry(const float* e) noexcept
{
    px4 v;
    std::memcpy(&v, e, sizeof v);
    return v;
}

} // namespace

bool SourceChannels::describe(const pixfmt::Layout& layout, SourceChannels* out) noexcept
{
    using namespace pixfmt;
    if (layout.model != Model::RGB || layout.isFloat() || (layout.bitsPerComponent != 8 && layout.bitsPerComponent != 16))
        return false;
    SourceChannels c;
    c.bytes = uint8_t(layout.bitsPerComponent / 8);
    const uint32_t alpha = layout.alphaInfo(), order = layout.byteOrder();
    int components = 4;
    bool alphaFirst = false, stored = true;
    switch (alpha) {
    case kAlphaNone:
        components = 3;
        stored = false;
        break;
    case kAlphaPremultipliedLast:
    case kAlphaLast:
        break;
    case kAlphaPremultipliedFirst:
    case kAlphaFirst:
        alphaFirst = true;
        break;
    case kAlphaNoneSkipLast:
        stored = false;
        break;
    case kAlphaNoneSkipFirst:
        alphaFirst = true;
        stored = false;
        break;
    default:
        return false;
    }
    if (size_t(layout.bitsPerPixel) != size_t(components) * layout.bitsPerComponent)
        return false;
    c.stride = uint8_t(components * c.bytes);
    bool reversed = false;
    if (c.bytes == 1) {
        if (order == kByteOrder32Little && components == 4)
            reversed = true;
        else if (order != kByteOrderDefault && !(order == kByteOrder32Big && components == 4))
            return false;
    } else {
        if (order == kByteOrder16Little)
            c.littleEndian = true;
        else if (order != kByteOrderDefault && order != kByteOrder16Big)
            return false;
    }
    // Component positions in storage order, before any word reversal.
    int position[4] = { 0, 1, 2, 3 };
    if (components == 4 && alphaFirst)
        position[0] = 1, position[1] = 2, position[2] = 3, position[3] = 0;
    for (int ch = 0; ch < 4; ++ch) {
        if (ch == 3 && !stored) {
            c.offset[ch] = -1;
            continue;
        }
        const int p = reversed ? components - 1 - position[ch] : position[ch];
        c.offset[ch] = int8_t(p * c.bytes);
    }
    *out = c;
    return true;
}

SourceTables::SourceTables(
    const SourceChannels& channels, const pixfmt::RowConverter& converter, fnd::Ref<const cg::ColorTransform> transform)
    : channels_(channels), converter_(converter), transform_(std::move(transform))
{
}

bool SourceTables::build()
{
    const uint32_t codes = channels_.maxCode() + 1;
    const size_t stride = channels_.stride;
    // A source pixel of the given codes, opaque where alpha is stored.
    auto pixelOf = [&](uint8_t* p, uint32_t r, uint32_t g, uint32_t b) {
        std::memset(p, 0, stride);
        const uint32_t values[4] = { r, g, b, channels_.maxCode() };
        for (int ch = 0; ch < 4; ++ch) {
            if (channels_.offset[ch] < 0)
                continue;
            uint8_t* q = p + channels_.offset[ch];
            if (channels_.bytes == 1)
                q[0] = uint8_t(values[ch]);
            else if (channels_.littleEndian)
                q[0] = uint8_t(values[ch]), q[1] = uint8_t(values[ch] >> 8);
            else
                q[0] = uint8_t(values[ch] >> 8), q[1] = uint8_t(values[ch]);
        }
    };
    // Each channel's entries: the converted pixel of that code alone.
    entries_.assign(size_t(codes) * 3 * 4, 0.0f);
    std::vector<uint8_t> bytes(size_t(codes) * stride);
    std::vector<float> working(size_t(codes) * 4);
    for (int ch = 0; ch < 3; ++ch) {
        for (uint32_t v = 0; v < codes; ++v)
            pixelOf(bytes.data() + size_t(v) * stride, ch == 0 ? v : 0, ch == 1 ? v : 0, ch == 2 ? v : 0);
        converter_.read(bytes.data(), working.data(), codes);
        float* e = entries_.data() + size_t(ch) * codes * 4;
        transform_->convert(working.data(), e, codes);
        for (uint32_t v = 0; v < codes; ++v)
            e[size_t(v) * 4 + 3] = ch == 0 ? 1.0f : 0.0f; // opaque: the three alphas sum to 1
    }
    // The check: every code of every channel (in changing combinations) and
    // random pixels give the exact road's bits.
    std::mt19937 random(12345u);
    const size_t checks = codes + 4096;
    // In batches of `codes` pixels (the byte buffer's size).
    std::vector<float> exact(size_t(codes) * 4), fused(size_t(codes) * 4);
    for (size_t start = 0; start < checks; start += codes) {
        const size_t n = std::min<size_t>(codes, checks - start);
        for (size_t i = 0; i < n; ++i) {
            const size_t k = start + i;
            uint32_t r, g, b;
            if (k < codes) {
                r = uint32_t(k);
                g = uint32_t((k * 7919u + 13u) % codes);
                b = uint32_t((k * 104729u + 101u) % codes);
            } else {
                r = random() % codes;
                g = random() % codes;
                b = random() % codes;
            }
            pixelOf(bytes.data() + i * stride, r, g, b);
        }
        converter_.read(bytes.data(), working.data(), n);
        transform_->convert(working.data(), exact.data(), n);
        read(bytes.data(), fused.data(), n);
        if (std::memcmp(exact.data(), fused.data(), n * 4 * sizeof(float)) != 0)
            return false;
    }
    if (channels_.bytes == 1 && channels_.stride == 4)
        buildMeans();
    return true;
}

void SourceTables::buildMeans()
{
    // Entry s of a channel: the converted pixel of that channel alone at the
    // mean code s / 4, as a float pixel of the source's space.
    constexpr uint32_t kBlock = 4;
    const uint32_t sums = kBlock * 255 + 1;
    means_.assign(size_t(sums) * 3 * 4, 0.0f);
    std::vector<float> pixels(size_t(sums) * 4);
    for (int ch = 0; ch < 3; ++ch) {
        std::fill(pixels.begin(), pixels.end(), 0.0f);
        for (uint32_t v = 0; v < sums; ++v) {
            pixels[size_t(v) * 4 + size_t(ch)] = float(v) / float(sums - 1);
            pixels[size_t(v) * 4 + 3] = 1.0f;
        }
        float* e = means_.data() + size_t(ch) * sums * 4;
        transform_->convert(pixels.data(), e, sums);
        for (uint32_t v = 0; v < sums; ++v)
            e[size_t(v) * 4 + 3] = ch == 0 ? 1.0f : 0.0f; // opaque: the three alphas sum to 1
    }
}

void SourceTables::readMeans(const uint16_t* sums, const uint8_t* smooth, size_t count, float* out) const noexcept
{
    const size_t entries = 4 * 255 + 1;
    const float* tr = means_.data();
    const float* tg = tr + entries * 4;
    const float* tb = tg + entries * 4;
    const size_t oR = size_t(channels_.offset[0]), oG = size_t(channels_.offset[1]), oB = size_t(channels_.offset[2]);
    for (size_t i = 0; i < count; ++i) {
        if (!smooth[i])
            continue;
        const uint16_t* q = sums + i * 4;
        const px4 v = (loadEntry(tr + size_t(q[oR]) * 4) + loadEntry(tg + size_t(q[oG]) * 4)) + loadEntry(tb + size_t(q[oB]) * 4);
        std::memcpy(out + i * 4, &v, sizeof v);
    }
}

void SourceTables::readExact(const uint8_t* pixel, float* out, size_t count) const noexcept
{
    converter_.read(pixel, out, count);
    transform_->convert(out, out, count);
}

namespace {

/// A source pixel's codes and whether its alpha is partial.
struct Codes {
    uint32_t r, g, b;
    bool partial;
};

/// 8-bit codes at fixed byte positions of a 4-byte pixel (A < 0: no alpha
/// stored): one load, the codes taken out by constant shifts.
template<int R, int G, int B, int A>
struct WordCodes {
    static uint32_t at(uint32_t v, int position) noexcept { return (v >> (8 * position)) & 0xFFu; }
    Codes operator()(const uint8_t* p) const noexcept
    {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::big)
            v = __builtin_bswap32(v); // byte k of memory at bits 8k
        return { at(v, R), at(v, G), at(v, B), A >= 0 && at(v, A) != 0xFFu };
    }
};

/// Any other layout the tables serve.
template<bool Alpha>
struct AnyCodes {
    const SourceChannels& c;
    Codes operator()(const uint8_t* p) const noexcept
    {
        if (c.bytes == 1)
            return { p[c.offset[0]], p[c.offset[1]], p[c.offset[2]], Alpha && p[c.offset[3]] != 0xFFu };
        return { c.code(p, 0), c.code(p, 1), c.code(p, 2), Alpha && c.code(p, 3) != c.maxCode() };
    }
};

} // namespace

template<class Decode, class Emit>
void SourceTables::tableRuns(const uint8_t* pixel, size_t count, const Decode& decode, Emit&& emit) const noexcept
{
    const size_t stride = channels_.stride;
    const uint32_t codes = channels_.maxCode() + 1;
    const float* tr = entries_.data();
    const float* tg = tr + size_t(codes) * 4;
    const float* tb = tg + size_t(codes) * 4;
    // Partial alpha goes through the exact road in runs of at most this many pixels.
    constexpr size_t kExactRun = 64;
    float exact[kExactRun * 4];
    size_t i = 0;
    while (i < count) {
        // Opaque pixels through the tables, one vector per pixel, until one
        // of partial alpha; a run of those then takes the exact road.
        size_t j = i;
        for (; j < count; ++j) {
            const Codes c = decode(pixel + j * stride);
            if (c.partial)
                break;
            emit(j, (loadEntry(tr + size_t(c.r) * 4) + loadEntry(tg + size_t(c.g) * 4)) + loadEntry(tb + size_t(c.b) * 4));
        }
        i = j;
        while (j < count && j - i < kExactRun && decode(pixel + j * stride).partial)
            ++j;
        if (j > i) {
            readExact(pixel + i * stride, exact, j - i);
            for (size_t k = i; k < j; ++k)
                emit(k, loadEntry(exact + (k - i) * 4));
        }
        i = j;
    }
}

template<class Emit>
void SourceTables::dispatchRuns(const uint8_t* pixel, size_t count, Emit&& emit) const noexcept
{
    const SourceChannels& c = channels_;
    if (c.bytes == 1 && c.stride == 4) {
        const int o[4] = { c.offset[0], c.offset[1], c.offset[2], c.offset[3] };
        auto is = [&](int r, int g, int b, int a) { return o[0] == r && o[1] == g && o[2] == b && o[3] == a; };
        if (is(0, 1, 2, 3))
            return tableRuns(pixel, count, WordCodes<0, 1, 2, 3>(), emit);
        if (is(1, 2, 3, 0))
            return tableRuns(pixel, count, WordCodes<1, 2, 3, 0>(), emit);
        if (is(2, 1, 0, 3))
            return tableRuns(pixel, count, WordCodes<2, 1, 0, 3>(), emit);
        if (is(3, 2, 1, 0))
            return tableRuns(pixel, count, WordCodes<3, 2, 1, 0>(), emit);
        if (is(0, 1, 2, -1))
            return tableRuns(pixel, count, WordCodes<0, 1, 2, -1>(), emit);
        if (is(1, 2, 3, -1))
            return tableRuns(pixel, count, WordCodes<1, 2, 3, -1>(), emit);
        if (is(2, 1, 0, -1))
            return tableRuns(pixel, count, WordCodes<2, 1, 0, -1>(), emit);
        if (is(3, 2, 1, -1))
            return tableRuns(pixel, count, WordCodes<3, 2, 1, -1>(), emit);
    }
    if (c.offset[3] >= 0)
        tableRuns(pixel, count, AnyCodes<true> { c }, emit);
    else
        tableRuns(pixel, count, AnyCodes<false> { c }, emit);
}

void SourceTables::read(const uint8_t* pixel, float* out, size_t count) const noexcept
{
    dispatchRuns(pixel, count, [out](size_t j, px4 v) { std::memcpy(out + j * 4, &v, sizeof v); });
}

void SourceTables::accumulate(const uint8_t* pixel, float* sums, size_t count) const noexcept
{
    // Each pixel, as `read` gives it, added straight into its sum: the adds
    // of a row read and then summed, without the row.
    dispatchRuns(pixel, count, [sums](size_t j, px4 v) {
        const px4 s = loadEntry(sums + j * 4) + v;
        std::memcpy(sums + j * 4, &s, sizeof s);
    });
}

std::shared_ptr<const SourceTables> SourceTables::forSource(const pixfmt::Layout& layout, const cg::ColorTransform& transform)
{
    SourceChannels channels;
    if (!SourceChannels::describe(layout, &channels) || !transform.isMatrixPath())
        return nullptr;
    auto converter = pixfmt::RowConverter::forLayout(layout);
    if (!converter)
        return nullptr;
    TableCache& cache = tableCache();
    {
        std::lock_guard guard(cache.lock);
        for (const CachedTables& e : cache.entries)
            if (e.transform.get() == &transform && e.layout == layout)
                return e.tables;
    }
    auto made = std::make_shared<SourceTables>(
        channels, *converter, fnd::Ref<const cg::ColorTransform>::retain(&transform));
    std::shared_ptr<const SourceTables> tables = made->build() ? std::move(made) : nullptr;
    std::optional<CachedTables> evicted; // freed after the lock is let go
    {
        std::lock_guard guard(cache.lock);
        for (const CachedTables& e : cache.entries)
            if (e.transform.get() == &transform && e.layout == layout)
                return e.tables; // made by another thread meanwhile
        if (cache.entries.size() >= kCachedTables) {
            evicted = std::move(cache.entries.front());
            cache.entries.erase(cache.entries.begin());
        }
        cache.entries.push_back(
            { fnd::Ref<const cg::ColorTransform>::retain(&transform), layout, tables });
    }
    return tables;
}

} // namespace ci::detail
