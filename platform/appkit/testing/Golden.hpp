#pragma once
// Test support: images to and from PNG through iio, a pixel comparer, and
// golden images (a drawing compared with a checked-in PNG: at most 2 levels
// per channel, at most 0.1 % of the pixels beyond). APPKIT_UPDATE_GOLDEN=1
// rewrites the golden instead; a failed comparison writes the actual and a
// difference image into $APPKIT_GOLDEN_FAILURES (else $TMPDIR) and names them.

#include "cg/Image.hpp"
#include "fnd/Ref.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace appkit::testing {

/// Straight-alpha RGBA8 pixels of `image`, rows top first (empty when it cannot be read).
std::vector<uint8_t> rgbaPixels(const cg::Image& image);
bool writePNG(const cg::Image& image, const std::string& path);
fnd::Ref<cg::Image> readImage(const std::string& path);

struct ImageDifference {
    bool sameSize = false;
    size_t pixels = 0; ///< pixels compared
    size_t beyond = 0; ///< pixels with a channel differing by more than the tolerance
    int maxDelta = 0;
};
ImageDifference compareImages(const cg::Image& a, const cg::Image& b, int tolerance = 2);

/// `actual` against `folder`/`name`.png by the golden rule.
::testing::AssertionResult matchesGolden(const cg::Image& actual, const std::string& folder, const std::string& name);

} // namespace appkit::testing
