// DGImage scaling: the Lanczos switch and CIImageScaled.

#include "ostrite/core/image/detail/DGImageScaling.hpp"

#include "ostrite/core/image/DGImage.hpp"

#include "ci/FilterRegistry.hpp"
#include "fnd/AffineTransform.hpp"
#include "fnd/BoxedValue.hpp"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace dgimage {

// An unset variable means on (1). "0", an empty value and text such as "off" or "-1" all read 0,
// which is off; "12abc" reads 12.
int lanczosSwitchForValue(const char* value)
{
    if (!value)
        return 1;
    // Leading decimal digits, saturated; none reads 0.
    long long n = 0;
    // The cast is needed because isdigit is undefined for negative char values.
    for (const char* p = value; *p && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        n = n * 10 + (*p - '0');
        // Tested after each digit, so n is at most INT_MAX before the next multiplication and long
        // long cannot overflow.
        if (n > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(n);
}

bool usesLanczosScaling(double sourceWidth, double sourceHeight, uint64_t targetWidth,
    uint64_t targetHeight, bool allowed, int lanczosSwitch)
{
    // Both sides must shrink to less than half. 4000 x 3000 to 1000 x 750 passes (2000 > 1000,
    // 1500 > 750), while 2000 x 1500 fails, because exactly half is not enough.
    return lanczosSwitch != 0 && allowed && sourceWidth * 0.5 > static_cast<double>(targetWidth)
        && sourceHeight * 0.5 > static_cast<double>(targetHeight);
}

} // namespace dgimage

namespace {

// The filter `name` with its defaults, `image` as "inputImage" and the given inputs;
// its output with the input image cleared again. Null when the filter is missing.
fnd::Ref<ci::Image> scalingFilterOutput(std::string_view name, const fnd::Ref<ci::Image>& image,
    std::initializer_list<std::pair<std::string_view, fnd::Value>> inputs)
{
    auto filter = ci::filterWithName(name);
    if (!filter)
        return nullptr;
    // Must come before the inputs are set, or the defaults would replace them.
    filter->setDefaults();
    filter->setValue(fnd::Value(image), "inputImage");
    for (const auto& [key, value] : inputs)
        filter->setValue(value, key);
    // Taken while the input is still set, since the output is built from it.
    auto output = filter->outputImage();
    filter->setValue(fnd::Value(), "inputImage");
    return output;
}

fnd::Ref<ci::Image> scaleAndCrop(
    const fnd::Ref<ci::Image>& image, double sx, double sy, DGSize_st target)
{
    // Scaling leaves the origin in place, so an image that starts at (0, 0) still starts there
    // when the crop is applied.
    auto scaled = image->imageByApplyingTransform(fnd::affineMakeScale(sx, sy));
    return scaled ? scaled->imageByCroppingToRect(
               cg::Rect { { 0, 0 }, { double(target.width), double(target.height) } })
                  : nullptr;
}

} // namespace

int DGImage::lanczosSwitch()
{
    // The environment is read once, on the first call; later changes have no effect on the running
    // process.
    static const int value = dgimage::lanczosSwitchForValue(std::getenv("OSTRITE_USE_LANCZOS"));
    return value;
}

fnd::Ref<ci::Image> DGImage::CIImageScaled(
    const fnd::Ref<ci::Image>& image, DGSize_st target, bool lanczosScaling)
{
    if (!image)
        return nullptr;
    const cg::Rect extent = image->extent();
    // The negated comparisons also catch NaN sides. An image without usable extent, or an empty
    // target, returns the input unscaled.
    if (cg::rectIsNull(extent) || !(extent.size.width >= 1.0) || !(extent.size.height >= 1.0)
        || target.width < 1 || target.height < 1)
        return image;
    const int lanczos = lanczosSwitch();
    // Single precision, so the scaled extent may miss the target slightly; the loop at the end
    // corrects that.
    const float sx = static_cast<float>(target.width) / static_cast<float>(extent.size.width);
    const float sy = static_cast<float>(target.height) / static_cast<float>(extent.size.height);
    const cg::Rect cropRect { { 0, 0 }, { double(target.width), double(target.height) } };
    fnd::Ref<ci::Image> result;
    if (dgimage::usesLanczosScaling(extent.size.width, extent.size.height, target.width,
            target.height, lanczosScaling, lanczos)) {
        // Clamping repeats the edge pixels outwards without end, so the Lanczos filter does not
        // blend transparency into the border. The extent becomes infinite, which is why the crop
        // below is needed.
        auto clamped = scalingFilterOutput("CIAffineClamp", image,
            { { "inputTransform", fnd::Value(fnd::BoxedValue::valueWithAffine({})) } });
        // The scale is the vertical factor, and the aspect ratio turns it into the horizontal one.
        // For 4000 x 3000 to 1000 x 600, sy is 0.2 and sx 0.25, so the ratio is 1.25 and 0.2 *
        // 1.25 gives 0.25 again.
        auto scaled = clamped ? scalingFilterOutput("CILanczosScaleTransform", clamped,
                          { { "inputAspectRatio", fnd::Value(double(sx / sy)) },
                              { "inputScale", fnd::Value(double(sy)) } })
                              : nullptr;
        if (scaled)
            result = scaled->imageByCroppingToRect(cropRect);
    }
    // Reached when Lanczos was not chosen, and also when one of its filters is missing or gives no
    // output.
    if (!result)
        result = scaleAndCrop(image, sx, sy, target);
    // Correct the size until it is exact, at most ten times.
    for (int pass = 0; result && pass < 10; ++pass) {
        const cg::Rect e = result->extent();
        if (e.size.width == double(target.width) && e.size.height == double(target.height))
            break;
        // The sides are divisors below, so a null or empty extent ends the correction with what
        // there is.
        if (cg::rectIsNull(e) || !(e.size.width > 0) || !(e.size.height > 0))
            break;
        // Cropping can only cut, so a result that is too small has to be scaled again: 999 wide
        // for a target of 1000 is scaled by 1000 / 999.
        result = scaleAndCrop(result, double(target.width) / e.size.width,
            double(target.height) / e.size.height, target);
    }
    return result;
}
