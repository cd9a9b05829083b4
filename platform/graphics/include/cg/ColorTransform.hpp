#pragma once
// ColorTransform: converts working pixels (four floats per pixel: premultiplied
// R, G, B, A or Y, Y, Y, A, or opaque C, M, Y, K) from one colour space to
// another. Conversion runs on unpremultiplied values; alpha passes unchanged and
// alpha 0 gives 0, 0, 0, 0. Matrix/TRC pairs of the named spaces run on the
// library's own vectorised path (unbounded for linear spaces); everything else
// goes through the colour engine.
// Ownership: reference counted; shared from a process-wide bounded cache keyed
// by (source, destination, intent, black-point compensation).
// Threads: immutable; any thread, several at once.

#include "cg/ColorSpace.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>
#include <memory>

namespace cg {

namespace detail {
struct ColorTransformEngine;
}

class ColorTransform : public fnd::Object {
    FND_CLASS(ColorTransform, fnd::Object)
    /// Shared, from the process-wide bounded transform cache; null when no transform can be built.
    static fnd::Ref<ColorTransform> create(const ColorSpace& source, const ColorSpace& destination,
        ColorRenderingIntent intent, bool blackPointCompensation);
    /// Converts `count` working pixels; `source` may equal `destination`. A pixel's
    /// result does not depend on `count`.
    void convert(const float* source, float* destination, size_t count) const noexcept;
    /// Equal spaces: values pass unchanged, bit for bit.
    bool isIdentity() const noexcept;
    /// True when the transform runs on the library's own matrix/TRC path.
    bool isMatrixPath() const noexcept;
    /// Entries the process-wide transform cache keeps at most.
    static size_t cacheCapacity() noexcept;

    ~ColorTransform() override;

private:
    friend struct ColorTransformFactory;
    ColorTransform() = default;
    std::unique_ptr<detail::ColorTransformEngine> engine_;
    bool identity_ = false;
};

} // namespace cg
