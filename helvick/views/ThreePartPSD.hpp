#pragma once
// ThreePartPSD: three-part and nine-part pieces cut from the layers of a UI
// kit layered image and drawn with NSImage(DrawInRect). Slices of a layer
// form a 3 × 3 grid numbered row by row from 1 (top left) to 9 (bottom
// right); 5 is the centre. Cut images are cached by layer and slice ("%ld,%ld")
// for the object's life; a slice the kit cannot cut is not cached and is
// asked for again next time.
// The kit's layered-image class is final, so the object holds one rather
// than deriving from it.
// Ownership: holds the layered image and the cut images.
// Threads: the cache has no lock: one drawing thread at a time.

#include "bantek/PSDImageRef.hpp"

#include "appkit/Image.hpp"
#include "appkit/View.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"

namespace helvick {

class ThreePartPSD final : public fnd::Object {
    FND_CLASS(ThreePartPSD, fnd::Object)
    /// Null for a null layered image.
    static fnd::Ref<ThreePartPSD> create(fnd::Ref<bantek::ProPSDImageRef> layers);

    const bantek::ProPSDImageRef& layers() const noexcept { return *layers_; }
    /// The slice's image, cut once; null when the kit gives none (a bad layer or slice, an empty slice).
    appkit::Image* imageForLayer(long layer, long slice);

    /// The slice stretched into the frame, source over.
    void drawLayer(long layer, long slice, const fnd::Rect& frame, const appkit::View& view);
    void drawLayer(long layer, long slice, const fnd::Rect& frame, bool flipped, int height);
    /// The slice tiled over the frame, source over.
    void tileLayer(long layer, long slice, const fnd::Rect& frame, const appkit::View& view);
    void tileLayer(long layer, long slice, const fnd::Rect& frame, bool flipped, int height);
    /// Three slices as a three-part image (the middle stretched); a left or
    /// middle slice below 0 and a right slice not above 0 are left out.
    void drawLayer(long layer, long leftSlice, long middleSlice, long rightSlice, const fnd::Rect& frame,
        const appkit::View& view, int operation = 2);
    void drawLayer(long layer, long leftSlice, long middleSlice, long rightSlice, const fnd::Rect& frame, bool flipped,
        int height, int operation);
    /// The frame's border from the eight outer slices; the centre is not drawn.
    void drawLayerEdges(long layer, const fnd::Rect& frame, const appkit::View& view);
    void drawLayerEdges(long layer, const fnd::Rect& frame, bool flipped, int height);

    /// How many images the kit has cut for this object (each once).
    size_t cutCount() const noexcept { return cuts_; }

private:
    ThreePartPSD() = default;
    fnd::Size sliceSize(long layer, long slice);
    fnd::Ref<bantek::ProPSDImageRef> layers_;
    fnd::Ref<fnd::Dictionary> m_cache; // made on first use
    size_t cuts_ = 0;
};

} // namespace helvick
