#pragma once
// DGCursor: a cursor as the engine hands it to the host: a square ARGB image
// (8 bits a component, premultiplied, row 0 the top row) and the hot spot
// within it, in points from the image's top-left corner. The host wraps it
// in its platform's cursor object.
// Ownership: holds its image. Threads: immutable; share freely.

#include "cg/Image.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

class DGCursor final : public fnd::Object {
    FND_CLASS(DGCursor, fnd::Object)

    DGCursor() = default;
    static fnd::Ref<DGCursor> initWithImage(fnd::Ref<cg::Image> image, fnd::Point hotSpot);

    const fnd::Ref<cg::Image>& image() const noexcept { return image_; }
    fnd::Point hotSpot() const noexcept { return hotSpot_; }

private:
    fnd::Ref<cg::Image> image_;
    fnd::Point hotSpot_ {};
};
