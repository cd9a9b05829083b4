#pragma once
// DGLabeledImage: an engine image with a text label drawn into its pixels
// (a band along the bottom with the text in it), over a Core Graphics copy
// of the labelled image. The label lives only in the pixels.
// Ownership and threads: as DGImage.

#include "ostrite/core/image/DGImage.hpp"

class DGLabeledImage : public DGImage {
    FND_CLASS(DGLabeledImage, DGImage)
public:
    /// initWithImage:label: the labelled copy of `image` with `image`'s
    /// rotation; `image` itself when it has no Core Graphics form.
    static fnd::Ref<DGImage> createWithImage(DGImage& image, const fnd::String& label);

protected:
    DGLabeledImage() = default;
    ~DGLabeledImage() override = default;
    fnd::Ref<DGImage> allocateImageOfSameClass() const override;
};
