#pragma once
// WatermarkInfo: what the general image maker draws over a thumbnail: the
// face's outline from its four corners (unit coordinates of the drawn image,
// origin top left) and, when a string is set, one coloured band of text per
// line. Internal to the library; the library never makes one itself.
// Ownership: the colour and string are retained. Threads: confined.
#include "cg/Color.hpp"
#include "cg/Context.hpp"
#include "cg/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include <optional>

class WatermarkInfo : public fnd::Object {
public:
    static fnd::Ref<WatermarkInfo> create() { return fnd::Ref<WatermarkInfo>::adopt(new WatermarkInfo()); }

    /// Colour of the text bands; null for the default (white 0.5 at alpha 0.75).
    const fnd::Ref<cg::Color>& bannerColor() const noexcept { return bannerColor_; }
    void setBannerColor(fnd::Ref<cg::Color> v) noexcept { bannerColor_ = std::move(v); }
    /// Banner text, one band per line; nil for no banner.
    const std::optional<fnd::String>& string() const noexcept { return string_; }
    void setString(std::optional<fnd::String> v) { string_ = std::move(v); }
    cg::Point faceUnitTopLeft() const noexcept { return topLeft_; }
    void setFaceUnitTopLeft(cg::Point v) noexcept { topLeft_ = v; }
    cg::Point faceUnitTopRight() const noexcept { return topRight_; }
    void setFaceUnitTopRight(cg::Point v) noexcept { topRight_ = v; }
    cg::Point faceUnitBottomLeft() const noexcept { return bottomLeft_; }
    void setFaceUnitBottomLeft(cg::Point v) noexcept { bottomLeft_ = v; }
    cg::Point faceUnitBottomRight() const noexcept { return bottomRight_; }
    void setFaceUnitBottomRight(cg::Point v) noexcept { bottomRight_ = v; }

private:
    WatermarkInfo() = default;
    fnd::Ref<cg::Color> bannerColor_;
    std::optional<fnd::String> string_;
    cg::Point topLeft_ {}, topRight_ {}, bottomLeft_ {}, bottomRight_ {};
};

namespace frm::detail {
/// Draws the outline and banner of `watermark` over the image drawn into
/// (0, 0, width, height) of `context`, in the context's current frame.
void drawWatermark(cg::Context& context, double width, double height, const WatermarkInfo& watermark);
} // namespace frm::detail
