#pragma once
// The reference evaluator of the tests: one thread, one pixel at a time,
// recursive over the image graph, no stages, no fusion, double precision
// where the evaluator uses float. It shares only the weight tables (Gaussian,
// box and Lanczos) and the colour transforms with the evaluator.

#include "cg/ColorSpace.hpp"
#include "ci/Image.hpp"

#include <array>
#include <unordered_map>
#include <vector>

namespace citest {

class ReferenceEvaluator {
public:
    explicit ReferenceEvaluator(fnd::Ref<cg::ColorSpace> working) : working_(std::move(working)) { }
    /// Working pixel (x, y) of `image` (premultiplied RGBA).
    std::array<double, 4> pixel(const ci::Image& image, int64_t x, int64_t y);
    /// Pixels of [x0, x0 + w) × [y0, y0 + h), rows of increasing y, 4 floats per pixel.
    std::vector<float> render(const ci::Image& image, int64_t x0, int64_t y0, int64_t w, int64_t h);

private:
    struct Key {
        const void* node;
        int pass;
        int64_t x, y;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept
        {
            return std::hash<const void*>()(k.node) ^ (size_t(k.pass) * 0x9E3779B97F4A7C15ull)
                ^ (size_t(k.x) * 0x100000001B3ull) ^ (size_t(k.y) * 0xC2B2AE3D27D4EB4Full);
        }
    };
    using Px = std::array<double, 4>;
    Px compute(const ci::Image& image, int64_t x, int64_t y);
    Px pass(const ci::Image& image, int pass, int64_t x, int64_t y);
    Px converted(const Px& p, const cg::ColorSpace* from, const cg::ColorSpace* to);
    Px samplerValue(const ci::Image& kernelImage, size_t sampler, int64_t x, int64_t y);
    Px sourcePixel(const ci::Image& image, int64_t x, int64_t y);

    fnd::Ref<cg::ColorSpace> working_;
    std::unordered_map<Key, Px, KeyHash> memo_;
    std::unordered_map<const void*, std::vector<uint8_t>> sources_;
};

} // namespace citest
