// Test support: PNG files through iio and the golden comparer.

#include "platform/appkit/testing/Golden.hpp"

#include "cg/Context.hpp"
#include "cg/DataProvider.hpp"
#include "fnd/Data.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace appkit::testing {

std::vector<uint8_t> rgbaPixels(const cg::Image& image)
{
    const size_t w = image.width(), h = image.height();
    // Drawing into a fresh sRGB bitmap brings images of differing formats to one layout. Rows are
    // exactly w * 4 bytes, without padding, so a single memcpy takes them all. The last argument
    // asks for premultiplied alpha stored last, which the loop below undoes.
    auto context = cg::Context::createBitmap(nullptr, w, h, 8, w * 4, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 1);
    if (!context || !context->drawImage(fnd::makeRect(0, 0, double(w), double(h)), image))
        return {};
    std::vector<uint8_t> out(w * h * 4);
    std::memcpy(out.data(), context->data(), out.size());
    // Unpremultiplied, so that colours compare as stored in the file.
    for (size_t i = 0; i < out.size(); i += 4) {
        // Alpha 0 would divide by zero, and at 255 the premultiplied and straight values are the
        // same.
        const unsigned a = out[i + 3];
        if (a == 0 || a == 255)
            continue;
        // Adding a / 2 rounds to nearest: a stored 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        // The cap at 255 covers a colour value larger than its alpha.
        for (size_t k = 0; k < 3; ++k)
            out[i + k] = uint8_t(std::min(255u, (out[i + k] * 255u + a / 2) / a));
    }
    return out;
}

bool writePNG(const cg::Image& image, const std::string& path)
{
    auto destination = iio::ImageDestination::createWithURL(path, iio::kUTTypePNG, 1);
    if (!destination)
        return false;
    // The caller keeps its own reference, so the image is retained here, not adopted.
    destination->addImage(fnd::Ref<cg::Image>::retain(const_cast<cg::Image*>(&image)));
    return destination->finalize();
}

fnd::Ref<cg::Image> readImage(const std::string& path)
{
    auto source = iio::ImageSource::createWithURL(path);
    return source ? source->createImageAtIndex(0) : nullptr;
}

ImageDifference compareImages(const cg::Image& a, const cg::Image& b, int tolerance)
{
    ImageDifference d;
    d.sameSize = a.width() == b.width() && a.height() == b.height();
    if (!d.sameSize)
        return d;
    const auto pa = rgbaPixels(a), pb = rgbaPixels(b);
    // Pixels that could not be read count as a size mismatch. Otherwise 0 pixels beyond out of 0
    // compared would satisfy the golden rule and pass.
    if (pa.size() != pb.size() || pa.empty()) {
        d.sameSize = false;
        return d;
    }
    d.pixels = pa.size() / 4;
    for (size_t i = 0; i < pa.size(); i += 4) {
        int worst = 0;
        // Alpha counts as a channel too, and a pixel counts once however many channels differ:
        // deltas 1, 3, 0, 0 make worst 3, which at tolerance 2 adds one to `beyond`.
        for (size_t k = 0; k < 4; ++k)
            worst = std::max(worst, std::abs(int(pa[i + k]) - int(pb[i + k])));
        d.maxDelta = std::max(d.maxDelta, worst);
        d.beyond += worst > tolerance;
    }
    return d;
}

::testing::AssertionResult matchesGolden(const cg::Image& actual, const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name + ".png";
    const char* update = std::getenv("APPKIT_UPDATE_GOLDEN");
    // Only the exact value "1" rewrites. It returns before the comparison, so the test passes with
    // whatever was drawn.
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(folder);
        if (!writePNG(actual, path))
            return ::testing::AssertionFailure() << "cannot write the golden " << path;
        return ::testing::AssertionSuccess() << "golden rewritten";
    }
    auto golden = readImage(path);
    if (!golden)
        return ::testing::AssertionFailure() << "no golden image " << path << " (APPKIT_UPDATE_GOLDEN=1 writes it)";
    const ImageDifference d = compareImages(actual, *golden);
    // The 0.1 % limit in whole numbers: 10 000 pixels allow 10 beyond the tolerance, while an
    // image under 1000 pixels allows none.
    if (d.sameSize && d.beyond * 1000 <= d.pixels)
        return ::testing::AssertionSuccess();
    const char* out = std::getenv("APPKIT_GOLDEN_FAILURES");
    const std::string dir = out ? out : std::filesystem::temp_directory_path().string();
    const std::string actualPath = dir + "/" + name + ".actual.png";
    writePNG(actual, actualPath);
    auto failure = ::testing::AssertionFailure();
    failure << name << ": ";
    // Returning here also protects the loop below, which indexes both buffers by the size of the
    // first.
    if (!d.sameSize)
        return failure << "size " << actual.width() << "x" << actual.height() << " against " << golden->width() << "x"
                       << golden->height() << "; actual in " << actualPath;
    // A difference image: black where equal, the difference scaled up elsewhere.
    const auto pa = rgbaPixels(actual), pb = rgbaPixels(*golden);
    auto diff = fnd::Data::dataWithLength(pa.size());
    uint8_t* p = diff->mutableBytes();
    for (size_t i = 0; i < pa.size(); i += 4) {
        // A delta of 3 shows as 24, and 32 or more saturates at 255. Alpha differences are not
        // drawn: the output is made opaque, so a pixel that differs in alpha alone stays black.
        for (size_t k = 0; k < 3; ++k)
            p[i + k] = uint8_t(std::min(255, 8 * std::abs(int(pa[i + k]) - int(pb[i + k]))));
        p[i + 3] = 255;
    }
    auto diffImage = cg::Image::create(actual.width(), actual.height(), 8, 32, actual.width() * 4,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), pixfmt::kAlphaLast,
        cg::DataProvider::createWithData(std::move(diff)), nullptr, false, cg::kCGRenderingIntentDefault);
    const std::string diffPath = dir + "/" + name + ".diff.png";
    if (diffImage)
        writePNG(*diffImage, diffPath);
    // The 2 in the message is the default tolerance of compareImages, used above; change them
    // together.
    return failure << d.beyond << " of " << d.pixels << " pixels differ by more than 2 (largest " << d.maxDelta
                   << "); actual in " << actualPath << ", difference in " << diffPath;
}

} // namespace appkit::testing
