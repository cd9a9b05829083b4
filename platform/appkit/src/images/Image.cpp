// Images: representations, the named-image registry, focus, drawing.

#include "appkit/Image.hpp"

#include "appkit/Geometry.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Hooks.hpp"
#include "appkit/ResourceBundle.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

// Gathers bitmap reps under one size in points and draws the one with the most pixels, scaled to
// fit. Images can be registered by name in a process-wide, mutex-guarded table that holds strong
// references, which imageNamed consults before the application bundle and the system hook. Between
// lockFocus and unlockFocus, drawing lands in a rep's pixels. The context that was current before
// is kept on a per-thread stack, so the two calls must pair up on the same thread, in nested
// order.
FND_DEFINE_CLASS_NAMED(appkit::Image, "NSImage", nullptr)

namespace appkit {
namespace {

// Holds strong references: a registered image stays alive until it is renamed or its name is
// cleared.
struct NamedImages {
    std::mutex mutex;
    // std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, fnd::Ref<Image>, std::less<>> byName;
};

// Allocated once and never deleted, so the table can still be used while static objects are
// destroyed at exit.
NamedImages& namedImages()
{
    static auto* images = new NamedImages();
    return *images;
}

// The context stack of lockFocus, per thread (focus nests).
thread_local std::vector<fnd::Ref<GraphicsContext>> tImageFocusSaved;

} // namespace

// Negative, infinite and NaN dimensions become 0.
fnd::Ref<Image> Image::initWithSize(fnd::Size size)
{
    auto image = fnd::Ref<Image>::adopt(new Image());
    image->size_ = { std::isfinite(size.width) ? std::max(0.0, size.width) : 0.0,
        std::isfinite(size.height) ? std::max(0.0, size.height) : 0.0 };
    return image;
}

fnd::Ref<Image> Image::initWithData(const fnd::Data& data)
{
    auto rep = BitmapImageRep::initWithData(data);
    if (!rep)
        return nullptr;
    // The empty size makes addRepresentation take over the size of the rep.
    auto image = initWithSize({});
    image->addRepresentation(std::move(rep));
    return image;
}

fnd::Ref<Image> Image::initWithContentsOfFile(std::string_view path)
{
    auto data = fnd::Data::dataWithContentsOfFile(fnd::String(path));
    return data ? initWithData(*data) : nullptr;
}

// Looks in the registry, then the main bundle, then the system hook. An empty name gives null.
fnd::Ref<Image> Image::imageNamed(std::string_view name)
{
    if (name.empty())
        return nullptr;
    {
        NamedImages& images = namedImages();
        // Held for this block only: setName below locks the same mutex, which is not recursive.
        std::lock_guard<std::mutex> hold(images.mutex);
        auto it = images.byName.find(name);
        if (it != images.byName.end())
            return it->second;
    }
    // The application's resources, read without the lock; the image found is
    // registered under the name, unless another thread registered one first.
    if (auto app = ResourceBundle::mainBundle()) {
        if (auto image = app->imageForResource(fnd::String(name))) {
            // False means that another thread took the name in the meantime; its image is
            // returned, so that callers share one. Should that name have been dropped again before
            // the second lookup, the search goes on to the system images.
            if (image->setName(name))
                return image;
            NamedImages& images = namedImages();
            std::lock_guard<std::mutex> hold(images.mutex);
            auto it = images.byName.find(name);
            if (it != images.byName.end())
                return it->second;
        }
    }
    // Last, the system images, through their hook (not cached: a replacement
    // may answer by the current look).
    return hooks::findSystemImageNamed()(fnd::String(name));
}

fnd::Ref<Image> Image::imageNamed(std::string_view name, const ResourceBundle* bundle)
{
    if (!bundle)
        return imageNamed(name);
    return bundle->imageForResource(fnd::String(name));
}

// Registers the image under the name, or only unregisters it when the name is empty. Returns false
// and changes nothing if a different image holds the name; setting the image's present name again
// succeeds.
bool Image::setName(std::string_view name)
{
    NamedImages& images = namedImages();
    std::lock_guard<std::mutex> hold(images.mutex);
    if (!name.empty()) {
        auto it = images.byName.find(name);
        if (it != images.byName.end() && it->second.get() != this)
            return false;
    }
    // Must come before name_ changes, since the old name is the key of the entry to remove.
    if (!name_.isEmpty())
        images.byName.erase(std::string(name_.str()));
    name_ = fnd::String(name);
    if (!name.empty())
        images.byName[std::string(name)] = fnd::Ref<Image>::retain(this);
    return true;
}

Image::~Image() = default;

// The first rep gives its size to an image that has none. Later reps leave the size alone, so a
// 64-pixel rep can serve a 32-point image.
void Image::addRepresentation(fnd::Ref<BitmapImageRep> rep)
{
    if (!rep)
        return;
    if (size_.width == 0 && size_.height == 0)
        size_ = rep->size();
    reps_.push_back(std::move(rep));
}

void Image::removeRepresentation(const BitmapImageRep& rep)
{
    reps_.erase(std::remove_if(reps_.begin(), reps_.end(), [&](const auto& r) { return r.get() == &rep; }), reps_.end());
}

// The largest pixel count wins: 32×32 (1024) beats 16×16 (256), and on a tie the rep added first
// stays. The pointer is borrowed from reps_ and is null when there are no reps.
BitmapImageRep* Image::bestRepresentationForDevice() const
{
    BitmapImageRep* best = nullptr;
    for (const auto& rep : reps_)
        if (!best || rep->pixelsWide() * rep->pixelsHigh() > best->pixelsWide() * best->pixelsHigh())
            best = rep.get();
    return best;
}

// Makes the best rep the drawing target, creating a transparent one if the image has none.
void Image::lockFocus()
{
    // Rounded up so that a fractional size is fully covered: 10.5 × 20 points need 11 × 20 pixels.
    const auto w = long(std::ceil(size_.width)), h = long(std::ceil(size_.height));
    BitmapImageRep* rep = bestRepresentationForDevice();
    if (!rep) {
        if (w <= 0 || h <= 0)
            return;
        auto own = BitmapImageRep::initWithBitmapDataPlanes(nullptr, w, h, 8, 4, true, false,
            NSCalibratedRGBColorSpace, 0, 32);
        if (!own)
            return;
        rep = own.get();
        addRepresentation(std::move(own));
    }
    auto context = GraphicsContext::graphicsContextWithBitmapImageRep(*rep);
    if (!context)
        return;
    // Points of the image onto the rep's pixels.
    context->graphicsPort().scaleCTM(double(rep->pixelsWide()) / std::max(size_.width, 1e-9),
        double(rep->pixelsHigh()) / std::max(size_.height, 1e-9));
    // Pushes null when no context is current, so that unlockFocus still finds one entry to pop for
    // this call.
    tImageFocusSaved.push_back(GraphicsContext::currentContext()
            ? fnd::Ref<GraphicsContext>::retain(GraphicsContext::currentContext())
            : nullptr);
    focus_ = context;
    GraphicsContext::setCurrentContext(context.get());
}

void Image::unlockFocus()
{
    // An unfocused image whose lockFocus gave up has no focus_, and must not pop an entry that
    // belongs to another image.
    if (!focus_)
        return;
    focus_ = nullptr;
    fnd::Ref<GraphicsContext> previous;
    if (!tImageFocusSaved.empty()) {
        previous = std::move(tImageFocusSaved.back());
        tImageFocusSaved.pop_back();
    }
    // `previous` holds its reference until the function ends, so the context is alive while it is
    // made current again.
    GraphicsContext::setCurrentContext(previous.get());
}

// Draws the fromRect part of the image, in the image's points, stretched over rect. An empty
// fromRect means the whole image.
void Image::drawInRect(const fnd::Rect& rect, const fnd::Rect& fromRect, int operation, double fraction) const
{
    GraphicsContext* context = GraphicsContext::currentContext();
    BitmapImageRep* rep = bestRepresentationForDevice();
    // Written as !(fraction > 0) so that NaN is turned away along with zero and negative values.
    if (!context || !rep || NSIsEmptyRect(rect) || size_.width <= 0 || size_.height <= 0 || !(fraction > 0))
        return;
    const fnd::Rect whole = fnd::makeRect(0, 0, size_.width, size_.height);
    const fnd::Rect from = NSIsEmptyRect(fromRect) ? whole : NSIntersectionRect(fromRect, whole);
    if (NSIsEmptyRect(from))
        return;
    auto image = rep->CGImage();
    if (!image)
        return;
    cg::Context& port = context->graphicsPort();
    // No return may come between this and restoreGState, or the clip, alpha and flip would leak
    // into later drawing.
    port.saveGState();
    port.clipToRect(rect);
    port.setCompositeOperation(operation);
    // Multiplies the alpha already set on the context: 0.5 within 0.5 draws at 0.25.
    port.setAlpha(std::min(1.0, fraction) * port.getAlpha());
    const double sx = rect.size.width / from.size.width, sy = rect.size.height / from.size.height;
    // Maps y to 2 × origin + height − y, which swaps the edges of rect: with origin 10 and height
    // 20, 10 and 30 change places.
    if (flipped_) {
        // Upside down within the destination.
        port.translateCTM(0, rect.origin.y * 2 + rect.size.height);
        port.scaleCTM(1, -1);
    }
    // Draws the whole image, placed so that the wanted part falls on rect, and leaves the rest to
    // the clip. Taking (50, 0, 50, 50) of a 100×50 image into (10, 10, 100, 100) scales by 2 and
    // draws at (-90, 10), 200×100; the right half then starts at x = 10.
    port.drawImage(fnd::makeRect(rect.origin.x - from.origin.x * sx, rect.origin.y - from.origin.y * sy,
                       size_.width * sx, size_.height * sy),
        *image);
    port.restoreGState();
}

// Gives the destination the size of the source part, so that a part lying within the image is
// drawn unscaled.
void Image::drawAtPoint(fnd::Point point, const fnd::Rect& fromRect, int operation, double fraction) const
{
    const fnd::Size size = NSIsEmptyRect(fromRect) ? size_ : fromRect.size;
    drawInRect(fnd::makeRect(point.x, point.y, size.width, size.height), fromRect, operation, fraction);
}

void Image::compositeToPoint(fnd::Point point, int operation, double fraction) const
{
    drawAtPoint(point, {}, operation, fraction);
}

void Image::dissolveToPoint(fnd::Point point, double fraction) const
{
    drawAtPoint(point, {}, cg::kCGCompositeSourceOver, fraction);
}

// Encodes the largest rep only; null when the image has none.
fnd::Ref<fnd::Data> Image::TIFFRepresentation() const
{
    BitmapImageRep* rep = bestRepresentationForDevice();
    return rep ? rep->TIFFRepresentation() : nullptr;
}

// Copies the reps' pixels as well. The name stays with the original, because the registry maps a
// name to one image.
fnd::Ref<fnd::Object> Image::copy() const
{
    auto image = initWithSize(size_);
    image->flipped_ = flipped_;
    image->scalesWhenResized_ = scalesWhenResized_;
    for (const auto& rep : reps_)
        if (auto repCopy = fnd::dynamicRefCast<BitmapImageRep>(rep->copy()))
            image->reps_.push_back(std::move(repCopy));
    return image;
}

} // namespace appkit
