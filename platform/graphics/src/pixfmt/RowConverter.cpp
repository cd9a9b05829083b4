// Row converters: pick the kernel of a layout once, then run it per row.

#include "RowKernels.hpp"

namespace pixfmt {

namespace {

// Which form runs each vectorised kernel, chosen by the conversion benchmarks.
constexpr bool kRowKernelUsesHighway[detail::kKernelCount] = {
    false,  // per-pixel
    true,   // Quad8
    true,   // Triple8
    true,   // Single8
    true,   // Quad16
    true,   // Triple16
    true,   // Single16
    true,   // QuadF
    true,   // TripleF
};

}  // namespace

std::optional<RowConverter> RowConverter::forLayout(const Layout& layout) noexcept {
    // Only layouts that describe() accepts have a converter.
    const auto described = Layout::describe(layout.model, layout.bitsPerComponent, layout.bitsPerPixel, layout.bitmapInfo);
    if (!described || !(*described == layout)) return std::nullopt;
    return RowConverter(layout, detail::makeRowPlan(layout));
}

void RowConverter::read(const void* source, float* destination, size_t count) const noexcept {
    if (count == 0) return;
    if (plan_.storage == 2)
        detail::readHalfRows(plan_, source, destination, count);
    else if (plan_.kernel == detail::kKernelPerPixel)
        detail::readPerPixel(plan_, source, destination, count);
    else if (kRowKernelUsesHighway[plan_.kernel])
        detail::readHighway(plan_, source, destination, count);
    else
        detail::readVector(plan_, source, destination, count);
}

void RowConverter::write(const float* source, void* destination, size_t count) const noexcept {
    if (count == 0) return;
    if (plan_.storage == 2)
        detail::writeHalfRows(plan_, source, destination, count);
    else if (plan_.kernel == detail::kKernelPerPixel)
        detail::writePerPixel(plan_, source, destination, count);
    else if (kRowKernelUsesHighway[plan_.kernel])
        detail::writeHighway(plan_, source, destination, count);
    else
        detail::writeVector(plan_, source, destination, count);
}

}  // namespace pixfmt
