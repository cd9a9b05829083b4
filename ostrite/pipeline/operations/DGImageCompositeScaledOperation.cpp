// The scaled image composite.

#include "ostrite/pipeline/operations/DGImageCompositeScaledOperation.hpp"

#include "corwick/files/XTFile.hpp"
#include "fnd/ClassInfo.hpp"
#include "cg/Geometry.hpp"
#include "fnd/AffineTransform.hpp"
#include "fnd/Log.hpp"
#include "iio/ImageSource.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>

namespace {

// Lays an image file over the photo, scaled relative to it and placed by an anchor from 1 to 9.
// processImage checks the inputs, compositeImage screens and loads the file, placement works out
// the target rectangle, and the filter joins the two images. When a check or the loading fails,
// the photo comes back unchanged. Opacity is kept in the filter, while path, scale and anchor are
// fields of the operation, so copy has to carry over both.
constexpr float kCompositeMinScale = 0.000001f;
constexpr float kCompositeMinSide = 2.0f;
constexpr float kCompositeMaxSide = 1073741824.0f; // 2^30

bool compositeSideFits(double side)
{
    // NaN fails both comparisons and is turned away too. The lower limit also keeps zero out of
    // the later divisions by the overlay's sides.
    return side >= kCompositeMinSide && side <= kCompositeMaxSide;
}

void setUpDGImageCompositeScaledOperationClass(fnd::ClassBuilder<DGImageCompositeScaledOperation>& builder)
{
    using Op = DGImageCompositeScaledOperation;
    // Opacity is not registered here; access to it by key goes through the undefined-key methods
    // below, which pass it to the filter.
    builder
        .property(std::string(kDGOperationImageCompositeScaled_InputCompositeImagePath),
            &Op::inputCompositeImagePath, &Op::setInputCompositeImagePath)
        .property(std::string(kDGOperationImageCompositeScaled_InputScale), &Op::inputScale, &Op::setInputScale)
        .property(std::string(kDGOperationImageCompositeScaled_InputRectPointLocation), &Op::inputRectPointLocation,
            &Op::setInputRectPointLocation);
}

} // namespace

FND_DEFINE_CLASS(DGImageCompositeScaledOperation, setUpDGImageCompositeScaledOperationClass)

DGImageCompositeScaledOperation::DGImageCompositeScaledOperation()
{
    filter_ = dgMakeOperationFilter(kDGFilter_ImageComposite, "DGImageCompositeScaledOperation");
}

fnd::Ref<DGImageCompositeScaledOperation> DGImageCompositeScaledOperation::create()
{
    auto operation = fnd::make<DGImageCompositeScaledOperation>();
    // Without its filter the operation is not made, so callers must be ready for null.
    return operation->init() ? operation : nullptr;
}

bool DGImageCompositeScaledOperation::init()
{
    if (!filter_)
        return false;
    // Defaults come after the filter check because the opacity key is passed to a filter only when
    // there is one.
    setDefaults();
    return true;
}

fnd::Ref<fnd::Dictionary> DGImageCompositeScaledOperation::attributes() const
{
    // Built once, by whichever instance asks first, so the localised name stays as it was at that
    // moment.
    static const fnd::Ref<fnd::Dictionary> all = [this] {
        return fnd::Dictionary::create({
            { fnd::Value(kDGOperationClassName), fnd::Value(kDGOperationClassName_ImageCompositeScaled) },
            { fnd::Value(kDGOperationIdentifier), fnd::Value(kDGOperationIdentifier_ImageCompositeScaled) },
            { fnd::Value(kDGOperationDisplayName),
                fnd::Value(localizedStringFor(kDGOperationClassName_ImageCompositeScaled)) },
        });
    }();
    return all;
}

std::vector<fnd::String> DGImageCompositeScaledOperation::inputKeys() const
{
    return { fnd::String(kDGOperationImageCompositeScaled_InputCompositeImagePath),
        fnd::String(kDGOperationImageCompositeScaled_InputOpacity), fnd::String(kDGOperationImageCompositeScaled_InputScale),
        fnd::String(kDGOperationImageCompositeScaled_InputRectPointLocation) };
}

void DGImageCompositeScaledOperation::setInputCompositeImagePath(const fnd::Value& path)
{
    // An empty value is accepted and clears the path, which turns the overlay off. A value of
    // another type leaves the earlier path in place.
    if (path.hasValue() && !path.isString()) {
        fnd::log("DGImageCompositeScaledOperation: composite path %@ is not a string; ignored", path);
        return;
    }
    path_ = path;
}

void DGImageCompositeScaledOperation::setNilValueForKey(std::string_view key)
{
    // A float cannot hold nil, so a nil scale becomes 1; nil for another key changes nothing.
    if (key == kDGOperationImageCompositeScaled_InputScale)
        scale_ = 1.0f;
}

fnd::Value DGImageCompositeScaledOperation::valueForUndefinedKey(std::string_view key) const
{
    if (filter_ && key == kDGOperationImageCompositeScaled_InputOpacity)
        return filter_->valueForKey(key);
    return DGOperation::valueForUndefinedKey(key);
}

void DGImageCompositeScaledOperation::setValueForUndefinedKey(const fnd::Value& value, std::string_view key)
{
    if (filter_ && key == kDGOperationImageCompositeScaled_InputOpacity)
        filter_->setValue(value, key);
    else
        DGOperation::setValueForUndefinedKey(value, key);
}

fnd::Ref<ci::Image> DGImageCompositeScaledOperation::compositeImage() const
{
    const std::string path(path_.asString().utf8());
    std::error_code error;
    // The error_code form reports a missing or unreachable path as false instead of throwing, and
    // directories are turned away here as well.
    if (!std::filesystem::is_regular_file(path, error)) {
        fnd::log("DGImageCompositeScaledOperation: \"%s\" is not a regular file; not laid over", path);
        return nullptr;
    }
    // The size from the file's header, before any pixel is decoded.
    fnd::Ref<iio::ImageSource> source = iio::ImageSource::createWithURL(path);
    fnd::Ref<fnd::Dictionary> properties = source ? source->copyPropertiesAtIndex(0).asDictionary() : nullptr;
    const fnd::Value width = properties ? properties->objectForKey(fnd::Value("PixelWidth")) : fnd::Value();
    const fnd::Value height = properties ? properties->objectForKey(fnd::Value("PixelHeight")) : fnd::Value();
    // If the properties could not be read, both values are empty, so an unreadable file fails this
    // same test.
    if (!width.isNumber() || !height.isNumber() || !compositeSideFits(width.doubleValue())
        || !compositeSideFits(height.doubleValue())) {
        fnd::log("DGImageCompositeScaledOperation: \"%s\" is no image of a size that can be laid over", path);
        return nullptr;
    }
    Ostrite* facade = Ostrite::sharedInstance();
    fnd::Ref<XTFile> file = XTFile::fileWithPath(path_.asString());
    fnd::Ref<DGImage> image = facade && file ? facade->imageForFile(file.get()) : nullptr;
    return image ? image->CIImage() : nullptr;
}

DGRect_st DGImageCompositeScaledOperation::placement(
    const DGRect_st& photo, float cw, float ch, float s, int32_t anchor)
{
    const float bw = static_cast<float>(photo.size.width);
    const float bh = static_cast<float>(photo.size.height);
    // Each fitted side keeps the overlay's proportions: fittedHeight goes with a width of bw * s,
    // fittedWidth with a height of bh * s.
    const float fittedHeight = ch * (bw * s) / cw;
    const float fittedWidth = cw * (bh * s) / ch;
    float w = 0, h = 0;
    // The photo's longer side times s sets the size, unless the overlay's other side would then
    // reach the photo's; in that case the shorter side times s sets it. With s at 0.5 on a 3000 ×
    // 2000 photo, a 400 × 200 overlay becomes 1500 × 750. A 100 × 400 overlay would be 6000 high,
    // so it becomes 250 × 1000. A square photo takes the second branch.
    if (bw > bh) {
        if (bh > fittedHeight)
            w = bw * s, h = fittedHeight;
        else
            w = fittedWidth, h = bh * s;
    } else {
        if (bw > fittedWidth)
            w = fittedWidth, h = bh * s;
        else
            w = bw * s, h = fittedHeight;
    }
    // Rounding up keeps a tiny overlay at least one pixel on each side: 0.3 becomes 1, where a
    // plain cast would give 0.
    const DGRect_st size { { 0, 0 }, { static_cast<uint64_t>(std::ceil(w)), static_cast<uint64_t>(std::ceil(h)) } };
    return DGRectAlignWithRect(size, anchor, photo, anchor);
}

fnd::Ref<ci::Image> DGImageCompositeScaledOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    // These tests come before any file access, so an operation without a path never touches the
    // disk.
    if (!image || !filter_ || scale_ < kCompositeMinScale || scale_ > 1.0f || anchor_ < 1 || anchor_ > 9
        || !path_.isString() || path_.asString().isEmpty())
        return image;
    fnd::Ref<ci::Image> overlay = compositeImage();
    if (!overlay)
        return image;
    const cg::Rect overlayExtent = overlay->extent();
    const float cw = static_cast<float>(overlayExtent.size.width);
    const float ch = static_cast<float>(overlayExtent.size.height);
    // The loaded image is measured again, as its extent need not match the size in the file's
    // header, and cw and ch are divisors from here on.
    if (!compositeSideFits(cw) || !compositeSideFits(ch))
        return image;
    const cg::Rect photoExtent = image->extent();
    const cg::Rect integral = cg::rectIntegral(photoExtent);
    // The target fields are unsigned, so a negative side is raised to 0 before the cast.
    const DGRect_st photo { { static_cast<int64_t>(integral.origin.x), static_cast<int64_t>(integral.origin.y) },
        { static_cast<uint64_t>(std::max(0.0, integral.size.width)), static_cast<uint64_t>(std::max(0.0, integral.size.height)) } };
    const DGRect_st placed = placement(photo, cw, ch, scale_, anchor_);
    const double wi = static_cast<double>(placed.size.width), hi = static_cast<double>(placed.size.height);
    // Width and height have separate factors so that the overlay fills the rounded-up size: 1500 ×
    // 750.2 ends as 1500 × 751. The crop rectangle starts at 0, 0, so cropping has to come before
    // the move to the placed origin.
    fnd::Ref<ci::Image> scaled = overlay->imageByApplyingTransform(fnd::affineMakeScale(wi / cw, hi / ch))
                                     ->imageByCroppingToRect(fnd::makeRect(0, 0, wi, hi))
                                     ->imageByApplyingTransform(fnd::affineMakeTranslation(
                                         static_cast<double>(placed.origin.x), static_cast<double>(placed.origin.y)));
    filter_->setValue(fnd::Value(image), "inputBackgroundImage");
    filter_->setValue(fnd::Value(scaled), "inputImage");
    fnd::Ref<ci::Image> result = filter_->outputImage();
    // Cleared after the output is taken, so the filter holds on to neither image between renders.
    filter_->setValue(fnd::Value(), "inputBackgroundImage");
    filter_->setValue(fnd::Value(), "inputImage");
    return result;
}

fnd::Ref<fnd::Object> DGImageCompositeScaledOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGImageCompositeScaledOperation>(DGOperation::copy());
    if (!copied)
        return nullptr;
    // The copied filter brings the opacity with it. With a shared one, a new opacity on either
    // operation would change both.
    copied->filter_ = filter_ ? fnd::dynamicRefCast<ci::Filter>(filter_->copy()) : nullptr;
    copied->path_ = path_;
    copied->scale_ = scale_;
    copied->anchor_ = anchor_;
    return copied;
}
