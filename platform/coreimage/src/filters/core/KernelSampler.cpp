// Samplers: an image with filter, wrap, blur, colour space and definition options.

#include "ci/KernelSampler.hpp"

#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"

#include <cmath>

// Turns an image and a dictionary of options into what a kernel reads as its image argument. The
// factory parses the options once, applies any blur there and then, and keeps two images: the
// source as given and the one to be sampled. The definition and the extent are answered from the
// source, while the argument passes on the sampled image with the parsed modes and colour space.
FND_DEFINE_CLASS_NAMED(ci::KernelSampler, "CISampler", nullptr)

namespace ci {

fnd::Ref<KernelSampler> KernelSampler::samplerWithImage(fnd::Ref<Image> image)
{
    return samplerWithImage(std::move(image), fnd::Value());
}

// Gives null for a null image, a refused blur or a blur that yields no image. Every other bad
// option is logged and leaves the member's default in place.
fnd::Ref<KernelSampler> KernelSampler::samplerWithImage(
    fnd::Ref<Image> image, const fnd::Value& options)
{
    if (!image)
        return nullptr;
    auto s = fnd::Ref<KernelSampler>::adopt(new KernelSampler());
    s->image_ = std::move(image);
    if (options.hasValue()) {
        auto dict = options.asDictionary();
        if (!dict) {
            fnd::log("sampler options are not a dictionary; defaults used");
        } else {
            bool ok = true;
            dict->forEach([&](const fnd::Value& key, const fnd::Value& value) {
                std::string_view k = key.asString().utf8();
                if (k == kCISamplerFilterMode) {
                    std::string_view v = value.asString().utf8();
                    if (v == kCISamplerFilterNearest)
                        s->filter_ = SamplerFilter::Nearest;
                    else if (v == kCISamplerFilterLinear)
                        s->filter_ = SamplerFilter::Linear;
                    else
                        fnd::log("sampler filter mode \"%s\" unknown; linear used", v);
                } else if (k == kCISamplerWrapMode) {
                    std::string_view v = value.asString().utf8();
                    if (v == kCISamplerWrapClamp)
                        s->wrap_ = SamplerWrap::Clamp;
                    else if (v == kCISamplerWrapBlack)
                        s->wrap_ = SamplerWrap::Black;
                    else
                        fnd::log("sampler wrap mode \"%s\" unknown; black used", v);
                } else if (k == kCISamplerBlur) {
                    double b = value.doubleValue();
                    // Zero is accepted and means no blur; the upper bound of 1e4 is itself
                    // allowed. NaN and infinity are refused here, before they can reach the
                    // Gaussian.
                    if (!value.isNumber() || !std::isfinite(b) || b < 0 || b > 1e4) {
                        fnd::log("sampler blur refused");
                        // The callback goes on to return true, so the remaining options are still
                        // read; the sampler is refused once the walk is over.
                        ok = false;
                    } else {
                        s->blur_ = b;
                    }
                } else if (k == kCISamplerColorSpace) {
                    // A value that is present but of another type is logged, whereas an empty one
                    // silently leaves the space unset.
                    if (auto space = value.as<cg::ColorSpace>())
                        s->space_ = std::move(space);
                    else if (value.hasValue())
                        fnd::log("sampler colour space is not a colour space; ignored");
                } else if (k == kCISamplerDefinition) {
                    // Either a ready shape or a vector of exactly four numbers, read as a
                    // rectangle, replaces the image's own definition.
                    if (auto shape = value.as<FilterShape>())
                        s->override_ = std::move(shape);
                    else if (auto v = value.as<Vector>(); v && v->count() == 4)
                        s->override_ = FilterShape::shapeWithRect(v->CGRectValue());
                    else
                        fnd::log("sampler definition is not a shape; ignored");
                } else {
                    fnd::log("sampler option \"%s\" unknown; ignored", k);
                }
                return true;
            });
            if (!ok)
                return nullptr;
        }
    }
    // Must follow the option walk, because the blur is known only then. Without a blur both
    // members refer to the same image.
    s->sampled_ = s->blur_ > 0 ? s->image_->imageByGaussianBlur(s->blur_) : s->image_;
    if (!s->sampled_)
        return nullptr;
    return s;
}

fnd::Ref<FilterShape> KernelSampler::definition() const
{
    if (override_)
        return override_;
    // Taken from the unblurred image, so a blur does not widen the definition.
    return FilterShape::shapeWithRect(image_->definition());
}

cg::Rect KernelSampler::extent() const { return image_->extent(); }

Sampler KernelSampler::argument() const { return Sampler { sampled_, filter_, wrap_, space_ }; }

} // namespace ci
