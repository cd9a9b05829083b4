#pragma once
// Fixtures of the coreimage tests: providers that record their requests,
// random bitmaps, and rendering to floats.

#include "ci/Context.hpp"
#include "ci/Image.hpp"
#include "ci/RenderSettings.hpp"
#include "fnd/Dictionary.hpp"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

namespace citest {

/// A provider of RGBA16 pixels given by a function of grid position; records every request.
class RecordingProvider final : public fnd::Object, public ci::ImageProvider {
public:
    struct Request {
        size_t x, y, w, h, rowBytes;
        bool zeroed;
    };
    using PixelFunction = std::function<void(size_t gx, size_t gy, uint16_t* rgba)>;
    explicit RecordingProvider(PixelFunction f) : f_(std::move(f)) { }
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h,
        const fnd::Value&) override
    {
        bool zeroed = true;
        auto* bytes = static_cast<uint8_t*>(data);
        for (size_t i = 0; i < rowBytes * h; ++i)
            zeroed &= bytes[i] == 0;
        {
            std::lock_guard lock(lock_);
            requests_.push_back({ x, y, w, h, rowBytes, zeroed });
        }
        if (hook)
            hook();
        for (size_t r = 0; r < h; ++r)
            for (size_t c = 0; c < w; ++c)
                f_(x + c, y + r, reinterpret_cast<uint16_t*>(bytes + r * rowBytes + c * 8));
    }
    std::vector<Request> requests() const
    {
        std::lock_guard lock(lock_);
        return requests_;
    }
    std::function<void()> hook; ///< runs inside each callback (set before rendering)

private:
    PixelFunction f_;
    mutable std::mutex lock_;
    std::vector<Request> requests_;
};

inline fnd::Value tileOptions(size_t tile)
{
    return fnd::Value(fnd::Dictionary::create({ { fnd::Value(ci::kCIImageProviderTileSize), fnd::Value(int64_t(tile)) } }));
}

/// An 8-bit RGBA provider of `bytes` (w × h, top row first).
class RGBA8BytesProvider final : public fnd::Object, public ci::ImageProvider {
public:
    RGBA8BytesProvider(std::vector<uint8_t> bytes, size_t w) : bytes_(std::move(bytes)), w_(w) { }
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h, const fnd::Value&) override
    {
        for (size_t r = 0; r < h; ++r)
            std::memcpy(static_cast<uint8_t*>(data) + r * rowBytes, bytes_.data() + ((y + r) * w_ + x) * 4, w * 4);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t w_;
};

/// Premultiplied random RGBA8 bytes, top row first.
inline fnd::Ref<fnd::Data> randomRGBA8(std::mt19937& rng, size_t w, size_t h)
{
    std::vector<uint8_t> b(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) {
        uint8_t a = uint8_t(rng() % 256);
        for (int c = 0; c < 3; ++c)
            b[i * 4 + size_t(c)] = uint8_t(a ? rng() % (a + 1u) : 0);
        b[i * 4 + 3] = a;
    }
    return fnd::Data::create(std::move(b));
}

/// Renders [x0, x0 + w) × [y0, y0 + h) as floats, rows of increasing y (the memory order flipped back).
inline std::vector<float> renderFloats(ci::Context& context, const ci::Image& image, int64_t x0, int64_t y0, int64_t w,
    int64_t h, bool* ok = nullptr)
{
    std::vector<float> mem(size_t(w * h * 4), -7.0f);
    bool r = context.render(image, mem.data(), size_t(w) * 16, fnd::makeRect(double(x0), double(y0), double(w), double(h)),
        ci::kCIFormatRGBAf, nullptr);
    if (ok)
        *ok = r;
    std::vector<float> out(mem.size());
    for (int64_t y = 0; y < h; ++y)
        std::copy_n(mem.begin() + (h - 1 - y) * w * 4, w * 4, out.begin() + y * w * 4);
    return out;
}

/// Restores the default thread count and sizes when a test ends.
struct SettingsGuard {
    ~SettingsGuard()
    {
        ci::setRenderThreadCount(0);
        ci::setRenderTileSize(0, 0);
        ci::setRenderRegionSize(0);
    }
};

} // namespace citest
