// The kit's layered images: PNG layers and nine slices.

#include "bantek/PSDImageRef.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>

// Loads a folder of equally sized image layers described by a property list, and cuts them into a
// three by three grid of slices. Loading is all or nothing: the image is handed out only after the
// layers and insets have passed their checks, and a failure logs a reason and yields null. The
// slice methods rely on those checks, since they do their arithmetic on the stored size and insets
// without testing them again.
FND_DEFINE_CLASS_NAMED(bantek::ProPSDImageRef, "ProPSDImageRef", nullptr)

namespace bantek {
namespace {

fnd::Ref<ProPSDImageRef> refuse(const fnd::String& folder, std::string_view why)
{
    fnd::log("ProPSDImageRef: refused %@: %s", folder, why);
    return nullptr;
}

// A non-negative integral inset; empty otherwise.
std::optional<double> inset(const fnd::Dictionary& insets, std::string_view key)
{
    const fnd::Value value = insets.objectForKey(fnd::Value(fnd::String(key)));
    // Booleans are turned away separately, so a true in the list is not taken for an inset of 1.
    if (!value.isNumber() || value.isBool())
        return std::nullopt;
    const double v = value.doubleValue();
    // 3 passes, while 2.5, -1 and NaN come back empty; NaN fails the first comparison.
    return v >= 0 && v == std::floor(v) && v < 1e6 ? std::optional<double>(v) : std::nullopt;
}

} // namespace

fnd::Ref<ProPSDImageRef> ProPSDImageRef::createWithContentsOfFolder(const fnd::String& folder)
{
    const std::filesystem::path root(folder.str());
    const fnd::Value description = fnd::plist::readFile(fnd::String((root / "Layers.plist").string()));
    fnd::Ref<fnd::Dictionary> info = description.asDictionary();
    if (!info)
        return refuse(folder, "no readable Layers.plist");
    fnd::Ref<fnd::Array> names = info->objectForKey(fnd::Value(fnd::String("layers"))).asArray();
    fnd::Ref<fnd::Dictionary> insets = info->objectForKey(fnd::Value(fnd::String("sliceInsets"))).asDictionary();
    if (!names || names->count() == 0 || !insets)
        return refuse(folder, "no layers or no slice insets");
    auto image = fnd::make<ProPSDImageRef>();
    for (size_t i = 0; i < names->count(); ++i) {
        const fnd::Value name = names->objectAtIndex(i);
        // A name with a directory part differs from its own filename: "sub/a.png" gives "a.png"
        // and is refused.
        if (!name.isString() || name.asString().isEmpty()
            || std::filesystem::path(name.asString().str()).filename().string() != name.asString().str())
            return refuse(folder, "a layer name that is not a file name");
        fnd::Ref<fnd::Data> data = fnd::Data::dataWithContentsOfFile(fnd::String((root / name.asString().str()).string()));
        fnd::Ref<appkit::BitmapImageRep> rep = data ? appkit::BitmapImageRep::initWithData(*data) : nullptr;
        if (!rep)
            return refuse(folder, "a layer that cannot be read");
        if (!rep->hasAlpha())
            return refuse(folder, "a layer without alpha");
        // The first layer fixes the size that the later ones must match, because one set of slice
        // rectangles serves them all.
        if (i == 0) {
            image->width_ = rep->pixelsWide();
            image->height_ = rep->pixelsHigh();
        } else if (rep->pixelsWide() != image->width_ || rep->pixelsHigh() != image->height_) {
            return refuse(folder, "layers of different sizes");
        }
        image->layers_.push_back(std::move(rep));
    }
    auto top = inset(*insets, "top"), left = inset(*insets, "left"), bottom = inset(*insets, "bottom"), right = inset(*insets, "right");
    if (!top || !left || !bottom || !right)
        return refuse(folder, "slice insets that are not whole numbers of pixels");
    // Insets that exactly fill the image are allowed and leave a middle column or row of zero
    // size.
    if (*left + *right > image->width_ || *top + *bottom > image->height_)
        return refuse(folder, "slice insets larger than the image");
    image->insets_ = { *top, *left, *bottom, *right };
    return image;
}

// Slices are numbered 0 to 8 from the top left, row by row, in pixels with y growing downward; any
// other number gives an empty rectangle.
fnd::Rect ProPSDImageRef::sliceRect(int slice) const
{
    if (slice < 0 || slice > 8)
        return {};
    // For a width of 20 with left 6 and right 4, xs is 0, 6, 16, 20. Slice 5 is column 2, row 1,
    // so it starts at x 16 and is 4 wide.
    const double xs[] = { 0, insets_.left, width_ - insets_.right, double(width_) };
    const double ys[] = { 0, insets_.top, height_ - insets_.bottom, double(height_) };
    const int column = slice % 3, row = slice / 3;
    return fnd::makeRect(xs[column], ys[row], xs[column + 1] - xs[column], ys[row + 1] - ys[row]);
}

fnd::Ref<appkit::Image> ProPSDImageRef::createImageFromSliceAtLayer(int slice, size_t layer) const
{
    const fnd::Rect r = sliceRect(slice);
    // An out-of-range slice also ends here, since its rectangle is empty.
    if (layer >= layers_.size() || r.size.width <= 0 || r.size.height <= 0)
        return nullptr;
    const auto& source = *layers_[layer];
    const long w = long(r.size.width), h = long(r.size.height);
    // Null planes make the new bitmap provide its own storage, at four 8-bit samples per pixel, so
    // the cut shares no pixels with the layer.
    auto cut = appkit::BitmapImageRep::initWithBitmapDataPlanes(
        nullptr, w, h, 8, 4, true, false, "NSCalibratedRGBColorSpace", w * 4, 32);
    if (!cut)
        return nullptr;
    // Copied row by row because the source rows span the whole layer, while the cut's rows hold
    // just w pixels; each side steps by its own bytesPerRow.
    for (long y = 0; y < h; ++y)
        std::memcpy(cut->bitmapData() + y * cut->bytesPerRow(),
            source.bitmapData() + (long(r.origin.y) + y) * source.bytesPerRow() + long(r.origin.x) * 4, size_t(w) * 4);
    auto image = appkit::Image::initWithSize({ double(w), double(h) });
    image->addRepresentation(cut);
    return image;
}

} // namespace bantek
