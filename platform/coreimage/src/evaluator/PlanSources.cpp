// Executing a render plan: reading source pixels, and the per-render source
// cache that fetches each provider tile or Core Graphics image once.

#include "platform/coreimage/src/evaluator/PlanImpl.hpp"
#include "platform/coreimage/src/evaluator/PlanRunSupport.hpp"

#include "cg/AccessSession.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cstring>

namespace ci::detail {

SourceEntry* Plan::Impl::sourceBytes(const PlanNode& n, int index, int64_t tile)
{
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
                entry->rowBytes = *src.layout.bytesPerRow(tw);
                entry->bytes.assign(entry->rowBytes * th, 0);
                src.providerCallbacks->provideImageData(entry->bytes.data(), entry->rowBytes, gx, gy, tw, th, src.userInfo);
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
                        entry->bytes.assign(total, 0);
                        size_t got = 0;
                        while (got < total) {
                            size_t r = session->getBytes(entry->bytes.data() + got, total - got);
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
    return entry;
}

void Plan::Impl::readSource(const PlanNode& n, int index, int64_t x, int64_t y, size_t count, float* out)
{
    const Node& src = *n.node;
    std::memset(out, 0, count * 4 * sizeof(float));
    int64_t w = int64_t(src.width), h = int64_t(src.height);
    int64_t a = std::max<int64_t>(x, 0), e = std::min<int64_t>(x + int64_t(count), w);
    if (y < 0 || y >= h || a >= e)
        return;
    size_t gy = size_t(h - 1 - y);
    size_t bpp = src.layout.bytesPerPixel();
    if (n.op == Op::Bitmap) {
        n.converter->read(src.data->bytes() + gy * src.rowBytes + size_t(a) * bpp, out + (a - x) * 4, size_t(e - a));
        return;
    }
    if (n.op == Op::CGBytes) {
        SourceEntry* s = sourceBytes(n, index, 0);
        const uint8_t* base = s->direct ? s->direct : s->bytes.data();
        n.converter->read(base + gy * s->rowBytes + size_t(a) * bpp, out + (a - x) * 4, size_t(e - a));
        return;
    }
    size_t tsx = src.tileSize ? src.tileSize : src.width, tsy = src.tileSize ? src.tileSize : src.height;
    size_t across = (src.width + tsx - 1) / tsx;
    size_t ty = gy / tsy, rowInTile = gy - ty * tsy;
    for (size_t tx = size_t(a) / tsx; tx * tsx < size_t(e); ++tx) {
        SourceEntry* s = sourceBytes(n, index, int64_t(ty * across + tx));
        size_t c0 = std::max(size_t(a), tx * tsx), c1 = std::min(size_t(e), (tx + 1) * tsx);
        n.converter->read(s->bytes.data() + rowInTile * s->rowBytes + (c0 - tx * tsx) * bpp, out + (int64_t(c0) - x) * 4,
            c1 - c0);
    }
}

} // namespace ci::detail
