#pragma once
// ImageView (NSImageView): draws an image scaled by its scaling rule
// (proportionally down 0, to fit 1, none 2, proportionally up or down 3)
// and placed by its alignment (centre by default).
// Threads: the thread of its window.

#include "appkit/View.hpp"

namespace appkit {

class Image;

enum ImageScaling : int {
    NSImageScaleProportionallyDown = 0,
    NSImageScaleAxesIndependently = 1,
    NSImageScaleNone = 2,
    NSImageScaleProportionallyUpOrDown = 3
};

class ImageView : public View {
    APPKIT_CLASS(ImageView, View)
    static fnd::Ref<ImageView> create(const fnd::Rect& frame);
    const fnd::Ref<Image>& image() const noexcept { return image_; }
    void setImage(fnd::Ref<Image> image);
    ImageScaling imageScaling() const noexcept { return scaling_; }
    void setImageScaling(ImageScaling s);
    bool isEditable() const noexcept { return editable_; }
    void setEditable(bool v) noexcept { editable_ = v; }
    /// Where the image is drawn in the bounds (empty without an image).
    fnd::Rect imageRect() const;
    void drawRect(const fnd::Rect& dirty) override;
    ImageView() = default;

private:
    fnd::Ref<Image> image_;
    ImageScaling scaling_ = NSImageScaleProportionallyDown;
    bool editable_ = false;
};

} // namespace appkit
