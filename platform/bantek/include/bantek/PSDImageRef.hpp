#pragma once
// ProPSDImageRef: a layered image of the kit's own format, cut into nine
// slices by insets. On disk it is a folder holding one PNG per layer (8-bit
// RGBA, all of one size) and "Layers.plist":
//   <dict>
//     <key>layers</key> <array><string>base.png</string> ...</array>   (bottom first)
//     <key>sliceInsets</key> <dict> top, left, bottom, right (pixels) </dict>
//   </dict>
// Slices are numbered 0 to 8 row by row from the top left (4 the centre).
// A folder that breaks the format (a missing or unreadable layer, layers of
// different sizes, insets that do not fit) is refused with one log line.
// Ownership: the layers are read once and kept. Threads: any; immutable.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Image.hpp"
#include "bantek/Appearance.hpp"

#include <vector>

namespace bantek {

class ProPSDImageRef final : public fnd::Object {
    FND_CLASS(ProPSDImageRef, fnd::Object)
    /// The layered image in `folder`; null (logged) when it breaks the format.
    static fnd::Ref<ProPSDImageRef> createWithContentsOfFolder(const fnd::String& folder);

    size_t layerCount() const noexcept { return layers_.size(); }
    long pixelsWide() const noexcept { return width_; }
    long pixelsHigh() const noexcept { return height_; }
    const EdgeMargins& sliceInsets() const noexcept { return insets_; }
    /// The slice's rectangle in pixels, origin at the top left; empty for a bad index.
    fnd::Rect sliceRect(int slice) const;
    /// createImageFromSlice:AtLayer: a new image of that slice of that layer;
    /// null for a bad slice or layer or an empty slice.
    fnd::Ref<appkit::Image> createImageFromSliceAtLayer(int slice, size_t layer) const;

    ProPSDImageRef() = default;

private:
    std::vector<fnd::Ref<appkit::BitmapImageRep>> layers_;
    long width_ = 0, height_ = 0;
    EdgeMargins insets_;
};

} // namespace bantek
