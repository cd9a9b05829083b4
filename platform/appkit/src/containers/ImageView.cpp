// Image views: scaling and centring.

#include "appkit/ImageView.hpp"

#include "appkit/Image.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>

// Draws an image centred in the view, scaled by the chosen mode. imageRect works out the target
// from the image and bounds sizes, and drawRect paints into it.
APPKIT_DEFINE_CLASS(appkit::ImageView, "NSImageView", nullptr)

namespace appkit {

fnd::Ref<ImageView> ImageView::create(const fnd::Rect& frame)
{
    auto view = ClassPosing::allocate<ImageView>();
    if (!view)
        return nullptr;
    return view->initWithFrame(frame) ? view : nullptr;
}

void ImageView::setImage(fnd::Ref<Image> image) { image_ = std::move(image), setNeedsDisplay(true); }
void ImageView::setImageScaling(ImageScaling s) { scaling_ = s, setNeedsDisplay(true); }

fnd::Rect ImageView::imageRect() const
{
    if (!image_)
        return {};
    const fnd::Size s = image_->size(), b = bounds().size;
    // Also keeps the ratios below from dividing by zero.
    if (s.width <= 0 || s.height <= 0)
        return {};
    double w = s.width, h = s.height;
    if (scaling_ == NSImageScaleAxesIndependently) {
        w = b.width, h = b.height;
    } else if (scaling_ != NSImageScaleNone) {
        // The smaller ratio keeps the whole image in view: 200 by 100 in a 100 by 100 view gives
        // 0.5, so 100 by 50 at 0, 25.
        double f = std::min(b.width / s.width, b.height / s.height);
        if (scaling_ == NSImageScaleProportionallyDown)
            f = std::min(1.0, f);
        w = s.width * f, h = s.height * f;
    }
    // An unscaled image larger than the view gets a negative origin and overhangs equally on both
    // sides.
    return fnd::makeRect((b.width - w) / 2, (b.height - h) / 2, w, h);
}

void ImageView::drawRect(const fnd::Rect&)
{
    const fnd::Rect r = imageRect();
    if (image_ && r.size.width > 0 && r.size.height > 0)
        image_->drawInRect(r, fnd::Rect {}, 2, 1);
}

} // namespace appkit
