#pragma once
// The base of the built-in filters over one image that build their output
// from image-graph operations (no kernel of their own).
// Threads: one thread at a time per instance.

#include "platform/coreimage/src/filters/builtin/FilterFamilies.hpp"

namespace ci::builtin {

class ImageOperationFilter : public Filter {
    FND_CLASS(ImageOperationFilter, Filter)
    fnd::Ref<Image> outputImage() const override
    {
        auto image = inputImage.as<Image>();
        return image ? operate(image) : nullptr;
    }
    fnd::Ref<fnd::Dictionary> customAttributes() const override
    {
        auto d = fnd::Dictionary::createMutable();
        d->setObject(fnd::Value(imageInputAttributes()), fnd::Value(kCIInputImageKey));
        addAttributes(*d);
        return d;
    }

    fnd::Value inputImage;

protected:
    virtual fnd::Ref<Image> operate(const fnd::Ref<Image>& image) const = 0;
    virtual void addAttributes(fnd::Dictionary& attributes) const = 0;
};

} // namespace ci::builtin
