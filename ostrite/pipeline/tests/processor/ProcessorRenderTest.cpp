// A photo rendered on the processor through the started engine never brings
// up the graphics stack: neither the drawing contexts of the render factory
// nor the facade ask for the graphics-card test, so EGL stays closed. Its own
// program, so that no earlier test in the process has opened the display.

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/Data.hpp"
#include "gl/Display.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageRenderRequest.hpp"
#include "ostrite/core/tests/fixtures/FacadeTestEngine.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGWhiteBalanceOperation.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds a small synthetic JPEG in a temporary folder, renders a 160 by 120 extent of it with a
// white balance through the shared test engine, and then asks whether the display was opened. The
// file feeds the master request, which the render request takes together with the description
// before the engine is called. The pixel check comes first, because a closed display proves
// nothing unless a picture was really rendered. A folder that cannot be made comes back as an
// empty path, which stops the test.
std::filesystem::path freshFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/processorRenderXXXXXX";
    return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

// Returns false when the image or the destination cannot be created, otherwise whatever finalising
// the file reports.
bool writeJPEG(const std::string& path, size_t w, size_t h)
{
    std::vector<uint8_t> pixels(w * h * 3);
    // The ramp rises by 2 or 3 per sample and wraps at 256: sample 109 is 254 and sample 110 is 0.
    // Neighbouring samples therefore differ, which gives the later blankness check something to
    // find.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t((i * 7) / 3);
    auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
    // Rows are packed without padding, so the stride must be w * 3 to match the vector; 320 pixels
    // make 960 bytes.
    auto image = cg::Image::create(w, h, 8, 24, w * 3,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0, provider, nullptr, false,
        cg::kCGRenderingIntentDefault);
    auto destination = iio::ImageDestination::createWithURL(path, iio::kUTTypeJPEG, 1);
    if (!image || !destination)
        return false;
    destination->addImage(image, {});
    return destination->finalize();
}

TEST(ProcessorRender, APhotoRenderedOnTheProcessorLeavesTheGraphicsStackClosed)
{
    const std::filesystem::path folder = freshFolder();
    ASSERT_FALSE(folder.empty());
    const std::string path = (folder / "photo.jpg").string();
    ASSERT_TRUE(writeJPEG(path, 320, 240));
    auto file = XTFile::fileWithPath(fnd::String(path));

    fnd::Ref<DGColorSpace> space = DGImageIORequest::colorSpaceForFile(file.get(), kDGFormatARGB8);
    auto master = DGImageIORequest::createWithKey(
        DGFileKey::createWithFile(file.get(), DGSize_st {}, kDGFormatARGB8, 0, 0, space.get()),
        file.get(), DGSize_st {}, 0, std::nullopt, nullptr, nullptr);
    auto description = DGMutableDescription::create();
    auto balance = DGWhiteBalanceOperation::create();
    balance->setEnabled(true);
    balance->setInputTemperature(5000);
    description->addOperation(balance);
    auto render = DGImageRenderRequest::createWithKey(DGImageKey::createWithExtent(
        DGMakeRect(0, 0, 160, 120), 0, kDGFormatARGB8, space.get(), 0));
    render->setMasterImageRequest(master.get());
    render->setRenderDescription(description.get());

    fnd::Ref<DGImage> image = facadetest::engine().imageForRequest(render);
    ASSERT_TRUE(image);
    // Starting from zeros means that a buffer left unwritten has equal pixels and fails the count
    // below.
    std::vector<uint8_t> pixels(160 * 120 * 4, 0);
    const DGRect_st whole = image->extent();
    ASSERT_TRUE(image->provideImageData(pixels.data(), 160 * 4, &whole));
    // Compares the second byte of each later pixel with that of the first; one difference is
    // enough.
    size_t distinct = 0;
    for (size_t i = 4; i < pixels.size(); i += 4)
        distinct += pixels[i + 1] != pixels[1];
    EXPECT_GT(distinct, 0u) << "the render is blank";

    // This has to follow both the render and the reading of its pixels, since either could do the
    // work that opens a display. As an EXPECT it lets the folder be removed even when it fails.
    EXPECT_FALSE(gl::Display::wasOpened());
    std::filesystem::remove_all(folder);
}

} // namespace
