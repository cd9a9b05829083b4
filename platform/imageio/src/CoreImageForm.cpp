// Image files as Core Image images over their decoder-backed CG images.

#include "iio/CoreImageForm.hpp"

#include "fnd/Log.hpp"
#include "iio/ImageSource.hpp"

#include <string>

namespace iio {

fnd::Ref<ci::Image> imageWithContentsOfURL(std::string_view path, const fnd::Value& options)
{
    auto source = ImageSource::createWithURL(path, options);
    fnd::Ref<cg::Image> image = source ? source->createImageAtIndex(0, options) : nullptr;
    if (!image) {
        fnd::log("iio::imageWithContentsOfURL: no image in %s", std::string(path).c_str());
        return nullptr;
    }
    return ci::Image::imageWithCGImage(std::move(image));
}

} // namespace iio
