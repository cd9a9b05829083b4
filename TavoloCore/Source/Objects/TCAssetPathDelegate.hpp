#pragma once
// TCAssetPathDelegate: resolves photo-library asset paths (those beginning
// "pixora://" or "lumetra://") for a montage's assets. The producer's
// document implements it for the host.
// Ownership: the montage does not retain its delegate; the delegate must
// outlive its use by the montage or be cleared first.
// Threads: an asset asks its delegate while it holds its own monitor, from
// whatever thread asked the asset (the renderer's image supply asks from its
// own threads). An implementation must therefore not wait for another thread
// that may be asking the same asset, and should answer quickly.

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <optional>

class TCAssetPathDelegate {
public:
    virtual ~TCAssetPathDelegate() = default;

    /// The absolute file path of the library asset, or none.
    virtual std::optional<fnd::String> absolutePathForAssetPath(const fnd::String& assetPath) = 0;
    /// The path of a version of the asset fit for `size` (width and height,
    /// in pixels), or none.
    virtual std::optional<fnd::String> absolutePathForAssetPath(const fnd::String& assetPath, fnd::Size size) = 0;
    /// An image of the asset at `size`, whose one reference passes to the
    /// caller, or null. The model treats the image as an opaque handle.
    virtual fnd::Ref<fnd::Object> retainedCGImageForAssetPath(const fnd::String& assetPath, fnd::Size size) = 0;
};
