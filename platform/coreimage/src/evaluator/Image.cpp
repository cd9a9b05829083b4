// Image nodes: argument checks, extents and the node records.

#include "ci/Image.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "platform/coreimage/src/evaluator/Node.hpp"

#include <algorithm>
#include <cmath>

// Builds the graph that a render later evaluates. Each factory checks its arguments, fills a node
// with its kind, parameters and extent, and hands it to make, which wraps it in a new image.
// Operations on an image keep that image as an input of the new node, so the graph runs from the
// result back to its sources and images can be shared between graphs. No pixels are computed here.
// Refused arguments give null, mostly after a log line.
FND_DEFINE_CLASS_NAMED(ci::Image, "CIImage", nullptr)

namespace ci {

namespace {

constexpr size_t kImageMaxSide = size_t(1) << 20;
constexpr double kBlurMaxSigma = 1000;
constexpr double kLanczosMinScale = 1.0 / 1024, kLanczosMaxScale = 1024;

// Answers false in every case, which lets sourceSizeOK log and fail in one statement; factories
// that answer an image return null after it.
bool rejectImage(const char* what)
{
    fnd::log("ci::Image: %s", what);
    return false;
}

bool finiteRect(const cg::Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height);
}

// Logs its own refusal, so callers return null without another message.
bool sourceSizeOK(size_t w, size_t h)
{
    if (w == 0 || h == 0 || w > kImageMaxSide || h > kImageMaxSide)
        return rejectImage("source size out of range");
    return true;
}

} // namespace

Image::Image(std::unique_ptr<detail::Node> node) : node_(std::move(node)) { }
Image::~Image() = default;

fnd::Ref<Image> Image::make(std::unique_ptr<detail::Node> node)
{
    return fnd::Ref<Image>::adopt(new Image(std::move(node)));
}

cg::Rect Image::extent() const noexcept { return node_->extent; }

fnd::Ref<Image> Image::imageWithImageProvider(fnd::Ref<fnd::Object> provider, size_t w, size_t h, Format format,
    fnd::Ref<cg::ColorSpace> space, const fnd::Value& options)
{
    // A cast across the class hierarchy: it gives null when the object is missing or does not
    // implement the provider callbacks.
    auto* callbacks = dynamic_cast<ImageProvider*>(provider.get());
    auto layout = layoutForFormat(format);
    if (!callbacks || !layout || !pixfmt::RowConverter::forLayout(*layout)) {
        rejectImage("provider without callbacks or unsupported format");
        return nullptr;
    }
    if (!sourceSizeOK(w, h))
        return nullptr;
    auto node = std::make_unique<detail::Node>();
    node->kind = detail::NodeKind::Provider;
    node->extent = fnd::makeRect(0, 0, double(w), double(h));
    node->width = w;
    node->height = h;
    node->format = format;
    node->layout = *layout;
    node->space = std::move(space);
    node->provider = std::move(provider);
    // A plain pointer into the object that node->provider holds, so it stays valid as long as the
    // node keeps that reference.
    node->providerCallbacks = callbacks;
    if (auto dict = options.asDictionary()) {
        fnd::Value tile = dict->objectForKey(fnd::Value(kCIImageProviderTileSize));
        double t = tile.doubleValue();
        // A size that is not finite or is below 1 leaves the node's default. Others are capped at
        // the largest side and lose their fraction: 256.7 becomes 256.
        if (std::isfinite(t) && t >= 1)
            node->tileSize = size_t(std::min<double>(t, double(kImageMaxSide)));
        node->userInfo = dict->objectForKey(fnd::Value(kCIImageProviderUserInfo));
    }
    return make(std::move(node));
}

fnd::Ref<Image> Image::imageWithBitmapData(fnd::Ref<fnd::Data> data, size_t bytesPerRow, cg::Size size, Format format,
    fnd::Ref<cg::ColorSpace> space)
{
    auto layout = layoutForFormat(format);
    if (!data || !layout || !pixfmt::RowConverter::forLayout(*layout)) {
        rejectImage("bitmap without data or with an unsupported format");
        return nullptr;
    }
    // Written as a negated condition so that a NaN side, for which every comparison is false, is
    // refused too. It also makes the conversion to size_t safe from negative values.
    if (!(size.width >= 1 && size.height >= 1 && size.width <= double(kImageMaxSide)
            && size.height <= double(kImageMaxSide))) {
        rejectImage("bitmap size out of range");
        return nullptr;
    }
    size_t w = size_t(size.width), h = size_t(size.height);
    auto tight = layout->bytesPerRow(w);
    // The last row needs only its tight bytes. With 40 tight bytes, 48 bytes per row and 3 rows, 2
    // × 48 + 40 = 136 bytes suffice: (136 - 40) / 48 = 2 passes, while 135 bytes give 1 and fail.
    // Dividing avoids an overflowing product, and bytesPerRow is not zero once it has passed the
    // test against `tight`. When the data is shorter than `tight` the subtraction wraps, and the
    // last test refuses it.
    if (!tight || bytesPerRow < *tight || (h - 1) > (data->length() - *tight) / bytesPerRow
        || data->length() < *tight) {
        rejectImage("bitmap rows do not fit its data");
        return nullptr;
    }
    auto node = std::make_unique<detail::Node>();
    node->kind = detail::NodeKind::Bitmap;
    node->extent = fnd::makeRect(0, 0, double(w), double(h));
    node->width = w;
    node->height = h;
    node->format = format;
    node->layout = *layout;
    node->space = std::move(space);
    node->data = std::move(data);
    node->rowBytes = bytesPerRow;
    return make(std::move(node));
}

fnd::Ref<Image> Image::imageWithCGImage(fnd::Ref<cg::Image> image)
{
    // A missing image or an unsupported layout is refused without a log line; only the size check
    // logs.
    if (!image || !pixfmt::RowConverter::forLayout(image->layout()) || !sourceSizeOK(image->width(), image->height()))
        return nullptr;
    auto node = std::make_unique<detail::Node>();
    node->kind = detail::NodeKind::CGImage;
    node->extent = fnd::makeRect(0, 0, double(image->width()), double(image->height()));
    node->width = image->width();
    node->height = image->height();
    node->layout = image->layout();
    node->space = image->colorSpace();
    node->rowBytes = image->bytesPerRow();
    // Moved last, because the lines above still read the size, layout, colour space and row bytes
    // from `image`.
    node->cgImage = std::move(image);
    return make(std::move(node));
}

// A constant colour covers the whole plane, so its extent is infinite and a crop is needed to
// bound it.
fnd::Ref<Image> Image::imageWithColor(float r, float g, float b, float a, fnd::Ref<cg::ColorSpace> space)
{
    if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b) || !std::isfinite(a)) {
        rejectImage("colour with non-finite components");
        return nullptr;
    }
    auto node = std::make_unique<detail::Node>();
    node->kind = detail::NodeKind::Constant;
    node->extent = kRectInfinite;
    float alpha = std::clamp(a, 0.0f, 1.0f);
    // Stored premultiplied by the clamped alpha. The colour components are not clamped: red 2 with
    // alpha 0.5 is stored as 1, and red 2 with alpha 1.5 as 2 with alpha 1.
    node->color = { r * alpha, g * alpha, b * alpha, alpha };
    node->space = std::move(space);
    return make(std::move(node));
}

fnd::Ref<Image> Image::imageByApplyingTransform(const cg::AffineTransform& t) const
{
    const double m[6] = { t.m11, t.m12, t.m21, t.m22, t.tX, t.tY };
    for (double v : m)
        if (!std::isfinite(v) || std::fabs(v) > 1e12) {
            rejectImage("transform with non-finite or huge entries");
            return nullptr;
        }
    if (!fnd::affineInverted(t)) {
        rejectImage("singular transform");
        return nullptr;
    }
    auto node = std::make_unique<detail::Node>();
    node->kind = detail::NodeKind::Transform;
    node->transform = t;
    const cg::Rect& e = node_->extent;
    // Null and infinite extents are special values rather than measurable rectangles, so they pass
    // through unchanged instead of having their corners transformed.
    node->extent = cg::rectIsNull(e) || rectIsInfinite(e) ? e : fnd::affineTransformRect(t, e);
    // The cast only serves the reference count: the new node keeps this image as its input and
    // does not change it.
    node->inputs.push_back(fnd::Ref<Image>::retain(const_cast<Image*>(this)));
    return make(std::move(node));
}

fnd::Ref<Image> Image::imageByCroppingToRect(const cg::Rect& rect) const
{
    cg::Rect r = cg::rectStandardize(rect);
    // The infinite rectangle is let through as a crop that does not cut, although it may fail the
    // finite test.
    if (!finiteRect(r) && !rectIsInfinite(r)) {
        rejectImage("crop rectangle not finite");
        return nullptr;
    }
    auto node = std::make_unique<detail::Node>();
    node->kind = detail::NodeKind::Crop;
    node->rect = r;
    node->extent = rectIntersect(node_->extent, r);
    node->inputs.push_back(fnd::Ref<Image>::retain(const_cast<Image*>(this)));
    return make(std::move(node));
}

fnd::Ref<Image> Image::imageByClampingToExtent() const
{
    auto node = std::make_unique<detail::Node>();
    node->kind = detail::NodeKind::Clamp;
    const cg::Rect& e = node_->extent;
    // Clamping gives every point of the plane a value taken from the image, so the extent becomes
    // infinite. An empty image has nothing to extend, and its result is null.
    node->extent = cg::rectIsEmpty(e) ? cg::kRectNull : kRectInfinite;
    node->inputs.push_back(fnd::Ref<Image>::retain(const_cast<Image*>(this)));
    return make(std::move(node));
}

fnd::Ref<Image> Image::imageByLanczosScale(double scale, double aspectRatio) const
{
    // The aspect ratio acts on the width alone: scale 0.5 with aspect ratio 2 gives 1 across and
    // 0.5 down. The limits apply to these two products, not to the arguments, and the negated test
    // also refuses NaN.
    double sx = scale * aspectRatio, sy = scale;
    if (!(sx >= kLanczosMinScale && sx <= kLanczosMaxScale && sy >= kLanczosMinScale && sy <= kLanczosMaxScale)) {
        rejectImage("Lanczos scale out of range");
        return nullptr;
    }
    auto node = std::make_unique<detail::Node>();
    node->kind = detail::NodeKind::Lanczos;
    node->scaleX = sx;
    node->scaleY = sy;
    const cg::Rect& e = node_->extent;
    node->extent = cg::rectIsNull(e) || rectIsInfinite(e) ? e : fnd::affineTransformRect(fnd::affineMakeScale(sx, sy), e);
    node->inputs.push_back(fnd::Ref<Image>::retain(const_cast<Image*>(this)));
    return make(std::move(node));
}

fnd::Ref<Image> Image::imageByGaussianBlur(double sigma) const
{
    if (!(sigma >= 0 && sigma <= kBlurMaxSigma)) {
        rejectImage("blur radius out of range");
        return nullptr;
    }
    // No blur needs no node: the caller gets this same image with one more reference.
    if (sigma == 0)
        return fnd::Ref<Image>::retain(const_cast<Image*>(this));
    auto node = std::make_unique<detail::Node>();
    node->kind = detail::NodeKind::Blur;
    node->sigma = sigma;
    const cg::Rect& e = node_->extent;
    // The extent grows by three sigmas on each side, rounded up to whole units. Sigma 2.5 gives
    // ceil(7.5) = 8, so a 100 × 50 image at the origin becomes 116 × 66 starting at (-8, -8).
    double grow = std::ceil(3 * sigma);
    node->extent = cg::rectIsNull(e) || rectIsInfinite(e)
        ? e
        : fnd::makeRect(e.origin.x - grow, e.origin.y - grow, e.size.width + 2 * grow, e.size.height + 2 * grow);
    node->inputs.push_back(fnd::Ref<Image>::retain(const_cast<Image*>(this)));
    return make(std::move(node));
}

// Only records the space in a node with an unchanged extent; colours are not touched until the
// graph is evaluated.
fnd::Ref<Image> Image::imageByTaggingWithColorSpace(fnd::Ref<cg::ColorSpace> space) const
{
    auto node = std::make_unique<detail::Node>();
    node->kind = detail::NodeKind::ToWorking;
    node->space = std::move(space);
    node->extent = node_->extent;
    node->inputs.push_back(fnd::Ref<Image>::retain(const_cast<Image*>(this)));
    return make(std::move(node));
}

// The counterpart of imageByTaggingWithColorSpace, differing only in the node kind and so in the
// direction of the conversion.
fnd::Ref<Image> Image::imageByConvertingWorkingSpaceToColorSpace(fnd::Ref<cg::ColorSpace> space) const
{
    auto node = std::make_unique<detail::Node>();
    node->kind = detail::NodeKind::FromWorking;
    node->space = std::move(space);
    node->extent = node_->extent;
    node->inputs.push_back(fnd::Ref<Image>::retain(const_cast<Image*>(this)));
    return make(std::move(node));
}

// Checks the arguments against the kernel's declared kinds by position, and splits them up: images
// become inputs of the node, sampler settings go to `samplers`, and the other values stay in
// `args`.
fnd::Ref<Image> Image::imageByApplyingKernel(const fnd::Ref<Kernel>& kernel, std::vector<KernelArgument> args,
    const ApplyOptions& options)
{
    if (!kernel || args.size() != kernel->argumentKinds().size()) {
        rejectImage("kernel arguments do not match");
        return nullptr;
    }
    auto node = std::make_unique<detail::Node>();
    node->kind = detail::NodeKind::Kernel;
    for (size_t i = 0; i < args.size(); ++i) {
        auto& a = args[i];
        if (a.kind != kernel->argumentKinds()[i] || (a.kind == KernelArgumentKind::Sampler && !a.sampler.image)) {
            rejectImage("kernel argument of the wrong kind");
            return nullptr;
        }
        for (size_t k = 0; k < a.count && k < 4; ++k)
            if (!std::isfinite(a.values[k])) {
                rejectImage("kernel argument not finite");
                return nullptr;
            }
        if (a.kind == KernelArgumentKind::Sampler) {
            // The index is the place the image takes in `inputs` on the next line, so the record
            // must be added first. For arguments sampler, number, sampler the two records hold 0
            // and 1, not the argument positions 0 and 2.
            node->samplers.push_back({ a.sampler.filter, a.sampler.wrap, a.sampler.colorSpace, node->inputs.size() });
            node->inputs.push_back(a.sampler.image);
            // Its settings and image are now held by the node, so the argument is emptied and
            // `args` keeps no second reference to the image. The entry itself stays, which leaves
            // the argument positions as the kernel declares them.
            a.sampler = {};
        }
    }
    if (options.definition && !finiteRect(*options.definition) && !rectIsInfinite(*options.definition)) {
        rejectImage("definition not finite");
        return nullptr;
    }
    // Without a definition the kernel's result is taken to cover the whole plane; the extents of
    // the sampled images do not limit it.
    node->extent = options.definition ? cg::rectStandardize(*options.definition) : kRectInfinite;
    node->kernel = kernel;
    node->args = std::move(args);
    node->roi = kernel->roiFunction();
    node->options = options;
    return make(std::move(node));
}

} // namespace ci
