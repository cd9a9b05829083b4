#pragma once
// What the proxy factory needs of an adjustment description to work its
// geometry into a proxy: its rotation, the proxy size for a view size, and
// the straighten and crop applied to a Core Image image. The render
// pipeline, which owns descriptions, installs these at load; until it does,
// proxies with geometry are not rendered.
// Threads: installed and read under a lock; the functions must be callable
// from any thread.

#include "ostrite/core/geometry/DGGeometry.hpp"

#include "fnd/Ref.hpp"

#include <cstdint>

namespace ci {
class Image;
}
class DGKeyDescription;

struct DGProxyGeometryRendering {
    /// The description's rotation in degrees.
    int64_t (*rotation)(const DGKeyDescription& description) = nullptr;
    /// proxySizeForViewSize:masterSize:.
    DGSize_st (*proxySizeForViewSize)(const DGKeyDescription& description, DGSize_st viewSize, DGSize_st masterSize)
        = nullptr;
    /// processImageWithGeometryWithoutRotation:masterSize:proxySize:renderType:.
    fnd::Ref<ci::Image> (*processImageWithGeometryWithoutRotation)(const DGKeyDescription& description,
        const fnd::Ref<ci::Image>& image, DGSize_st masterSize, DGSize_st proxySize, int32_t renderType)
        = nullptr;

    bool complete() const noexcept { return rotation && proxySizeForViewSize && processImageWithGeometryWithoutRotation; }
};

void DGSetProxyGeometryRendering(const DGProxyGeometryRendering& rendering);
DGProxyGeometryRendering DGProxyGeometryRenderingHooks();
