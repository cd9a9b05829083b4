// Movie frames as images: pixels copied (and turned) into BGRA8, movie keys.

#include "TavoloRenderer/Source/engine/images/TRMovieFrames.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/AffineTransform.hpp"
#include "ipc/SharedFrames.hpp"
#include "media/Movie.hpp"
#include "media/VideoDecode.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Turns raw movie frame memory into images and keeps the counts that let several live images share
// one server buffer. A display matrix is reduced to signed unit steps, and the copy uses those
// steps to place pixels in a new, tightly packed block that the image then owns. Server replies go
// through a field check first, and the mapping functions rely on its bounds when they multiply row
// bytes by height. Mappings are counted by buffer name, so a successful retain has to be paired
// with one release.
int signOf(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

} // namespace

// Keeps the signs and drops the magnitudes, so a matrix scaling by 2 gives the same turn as one
// scaling by 1. With m12 = -1, m21 = 1 and a zero diagonal the result is a = 0, b = 1, c = -1, d =
// 0, a quarter turn.
std::optional<TRFrameTurn> TRFrameTurn::ofTransform(const fnd::AffineRecord& t)
{
    // The matrix's entries: a = m11, b = -m12, c = -m21, d = m22.
    const TRFrameTurn turn { signOf(t.m11), signOf(-t.m12), signOf(-t.m21), signOf(t.m22) };
    // A half turn passes here as well, with a = -1 and d = -1.
    const bool mirrorOrNone = turn.b == 0 && turn.c == 0 && turn.a != 0 && turn.d != 0;
    const bool quarter = turn.a == 0 && turn.d == 0 && turn.b != 0 && turn.c != 0;
    if (!mirrorOrNone && !quarter)
        return std::nullopt;
    return turn;
}

fnd::Ref<qc::Image> TRMovieFrameImageCopy(const uint8_t* base, size_t rowBytes, int width, int height,
    TRFramePixels pixels, const TRFrameTurn& turn, std::function<void()> released)
{
    // Rows may be longer than their pixels, as padding is skipped through rowBytes, but not
    // shorter. A refusal still runs `released`, which gives back what the caller holds for an
    // image that is never made.
    if (!base || width < 1 || height < 1 || width > ipc::kMaxFrameSide || height > ipc::kMaxFrameSide
        || rowBytes < size_t(width) * 4) {
        if (released)
            released();
        return nullptr;
    }
    const int outWidth = turn.swapsSides() ? height : width;
    const int outHeight = turn.swapsSides() ? width : height;
    const size_t outRow = size_t(outWidth) * 4;
    auto* out = static_cast<uint8_t*>(std::malloc(outRow * size_t(outHeight)));
    if (!out) {
        if (released)
            released();
        return nullptr;
    }
    // A step of -1 runs from 0 down to 1 - side; the offsets lift that back to start at 0. For a 4
    // × 3 frame with b = 1 and c = -1, offX is 2 and offY is 0, so pixel (1, 0) lands at (2, 1) in
    // a picture 3 wide and 4 high.
    const int offX = (turn.a < 0 ? width - 1 : 0) + (turn.c < 0 ? height - 1 : 0);
    const int offY = (turn.b < 0 ? width - 1 : 0) + (turn.d < 0 ? height - 1 : 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = base + size_t(y) * rowBytes;
        for (int x = 0; x < width; ++x, from += 4) {
            const int tx = turn.a * x + turn.c * y + offX;
            const int ty = turn.b * x + turn.d * y + offY;
            uint8_t* to = out + size_t(ty) * outRow + size_t(tx) * 4;
            if (pixels == TRFramePixels::BGRA8) {
                std::memcpy(to, from, 3);
            } else { // pad, R, G, B
                // Source bytes 0, 10, 20, 30 come out as 30, 20, 10, 255.
                to[0] = from[3];
                to[1] = from[2];
                to[2] = from[1];
            }
            to[3] = 255;
        }
    }
    fnd::Ref<qc::PixelBuffer> buffer = qc::PixelBuffer::wrap(out, outRow, outWidth, outHeight,
        qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), false, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        [out, released = std::move(released)] {
            std::free(out);
            if (released)
                released();
        });
    return buffer ? qc::Image::withPixelBuffer(std::move(buffer)) : nullptr;
}

std::optional<TRFrameReply> TRCheckFrameReply(const fnd::Dictionary& reply, std::string* why)
{
    auto refuse = [&](const char* reason) {
        *why = reason;
        return std::nullopt;
    };
    const fnd::Value name = reply.objectForKey(fnd::Value("name"));
    const fnd::Value size = reply.objectForKey(fnd::Value("size"));
    const fnd::Value rowBytes = reply.objectForKey(fnd::Value("rowBytes"));
    const fnd::Value width = reply.objectForKey(fnd::Value("width"));
    const fnd::Value height = reply.objectForKey(fnd::Value("height"));
    if (!name.isString() || !ipc::isFrameSegmentName(name.asString().utf8()))
        return refuse("its buffer name is not 30 hexadecimal digits");
    if (!size.isInteger() || !rowBytes.isInteger() || !width.isInteger() || !height.isInteger())
        return refuse("its size, rowBytes, width or height is missing or no integer");
    const int64_t s = size.integerValue(), r = rowBytes.integerValue(), w = width.integerValue(), h = height.integerValue();
    // Bounding h here matters for the product below: with r at most 2^20 and h at most 2^14, r * h
    // stays within 2^34. A 1920 × 1080 frame needs rowBytes of at least 7680 and, at that, a size
    // of at least 8294400.
    if (w < 1 || h < 1 || w > ipc::kMaxFrameSide || h > ipc::kMaxFrameSide)
        return refuse("its sides are outside 1...16384");
    // r is bounded before the product so that it cannot overflow.
    if (r < 4 * w || r > (int64_t(1) << 20) || s < 1 || r * h > s)
        return refuse("its rowBytes and height do not fit its size");
    TRFrameReply checked;
    // The transform may be absent, but one of the wrong type refuses the whole reply.
    if (const fnd::Value t = reply.objectForKey(fnd::Value("affineTransform"))) {
        const auto transform = t.as<fnd::AffineTransform>();
        if (!transform)
            return refuse("its affine transform is not one");
        checked.affineTransform = transform->transformStruct();
    }
    checked.name = name.asString().utf8();
    checked.size = size_t(s);
    checked.rowBytes = size_t(r);
    checked.width = int(w);
    checked.height = int(h);
    return checked;
}

const TRMappedFrameBuffer* TRServerMovie::retainMapping(
    const TRFrameReply& reply, const std::function<std::unique_ptr<TRMappedFrameBuffer>()>& open)
{
    auto found = mappings.find(reply.name);
    if (found != mappings.end()) {
        // Measured against the real mapping, not the size the reply claims. A refusal leaves the
        // count as it was, so the caller must not release.
        if (found->second.mapping->size() < reply.rowBytes * size_t(reply.height))
            return nullptr;
        ++found->second.retainCount;
        return found->second.mapping.get();
    }
    std::unique_ptr<TRMappedFrameBuffer> mapped = open();
    if (!mapped || mapped->size() < reply.rowBytes * size_t(reply.height))
        return nullptr;
    // The entry is made after `open` has succeeded, so a failure leaves no empty entry behind.
    Mapping& entry = mappings[reply.name];
    entry.mapping = std::move(mapped);
    entry.retainCount = 1;
    return entry.mapping.get();
}

bool TRServerMovie::releaseMapping(std::string_view name, std::unique_ptr<TRMappedFrameBuffer>* unmapped)
{
    auto found = mappings.find(name);
    if (found == mappings.end())
        return false;
    if (found->second.retainCount > 1) {
        --found->second.retainCount;
        return true;
    }
    *unmapped = std::move(found->second.mapping);
    mappings.erase(found);
    return true;
}

std::string TRNextMovieKey()
{
    // fetch_add gives the value before the addition, so the first key is "1". Relaxed order is
    // enough because the keys need to be distinct and order no other memory.
    static std::atomic<uint64_t> counter { 0 };
    return std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

// Defined here because destroying the session's unique_ptr needs its complete type, which the
// header only forward declares.
TRInProcessMovie::~TRInProcessMovie() = default;
TRServerMovie::~TRServerMovie() = default;
