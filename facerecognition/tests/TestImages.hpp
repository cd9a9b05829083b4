#pragma once
// Small images for the face library's tests, made from pixel functions.
#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include <cstdint>
#include <functional>
#include <vector>

namespace frmtest {

/// A grey image (one byte a pixel) of `width` × `height` whose pixel (x, y), origin top left, is `value(x, y)`.
inline fnd::Ref<cg::Image> grayImage(size_t width, size_t height, const std::function<uint8_t(size_t, size_t)>& value)
{
    std::vector<uint8_t> bytes(width * height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            bytes[y * width + x] = value(x, y);
    return cg::Image::create(width, height, 8, 8, width, cg::ColorSpace::createDeviceGray(), 0,
        cg::DataProvider::createWithData(fnd::Data::create(std::move(bytes))), nullptr, false,
        cg::kCGRenderingIntentDefault);
}

/// An opaque device-RGB image (A, R, G, B bytes) whose pixel (x, y) is `rgb(x, y)` as 0xRRGGBB.
inline fnd::Ref<cg::Image> rgbImage(size_t width, size_t height, const std::function<uint32_t(size_t, size_t)>& rgb)
{
    std::vector<uint8_t> bytes(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            uint32_t c = rgb(x, y);
            uint8_t* p = &bytes[(y * width + x) * 4];
            p[0] = 255;
            p[1] = uint8_t(c >> 16);
            p[2] = uint8_t(c >> 8);
            p[3] = uint8_t(c);
        }
    return cg::Image::create(width, height, 8, 32, width * 4, cg::ColorSpace::createDeviceRGB(), 2,
        cg::DataProvider::createWithData(fnd::Data::create(std::move(bytes))), nullptr, false,
        cg::kCGRenderingIntentDefault);
}

} // namespace frmtest
