// Images of files through the facade: decoded by the image library, scaled
// when a size is given, nil for what is not an image.

#include "fixtures/FacadeTestEngine.hpp"

#include "ostrite/core/image/DGImage.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/Data.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Exercises the facade's image loading against real files on disk. The fixture gives a test its
// own temporary folder, where writeImage encodes a generated pattern through the image library and
// hands back a file object for it. The tests pass such files to the started engine and look at the
// size of the image that comes back, or at its absence for a null file, a missing path or
// undecodable content. The folder goes away with its contents at tear-down.
class OstriteFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string. An empty TMPDIR counts as unset and falls back to /tmp.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/facadeFilesXXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // An RGB8 pattern written by the image library as `type`.
    fnd::Ref<XTFile> writeImage(const std::string& name, size_t width, size_t height, std::string_view type)
    {
        // Rows are packed without padding, which must agree with the 24 bits per pixel and the row
        // length of width * 3 given below: 40 by 30 takes 3600 bytes in rows of 120.
        std::vector<uint8_t> pixels(width * height * 3);
        // The bytes climb and wrap at 256: indexes 0, 1 and 2 give 0, 3 and 7, and index 71 gives
        // 257, stored as 1.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t((i * 29) >> 3);
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
        auto image = cg::Image::create(width, height, 8, 24, width * 3,
            cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0, provider, nullptr, false,
            cg::kCGRenderingIntentDefault);
        const std::string path = (folder_ / name).string();
        auto destination = iio::ImageDestination::createWithURL(path, type, 1);
        EXPECT_TRUE(destination);
        destination->addImage(image);
        // The file is complete only once finalize has succeeded, so this comes before the path is
        // handed out.
        EXPECT_TRUE(destination->finalize());
        return XTFile::fileWithPath(fnd::String(path));
    }

    std::filesystem::path folder_;
};

} // namespace

TEST_F(OstriteFiles, ImageOfAFileAtItsSizeOrScaled)
{
    Ostrite& facade = facadetest::startedEngine();
    struct Case {
        const char* name;
        std::string_view type;
    };
    for (const Case& c : { Case { "pattern.jpg", iio::kUTTypeJPEG }, Case { "pattern.png", iio::kUTTypePNG } }) {
        SCOPED_TRACE(c.name);
        fnd::Ref<XTFile> file = writeImage(c.name, 40, 30, c.type);
        fnd::Ref<DGImage> whole = facade.imageForFile(file.get());
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->size().width, 40u);
        EXPECT_EQ(whole->size().height, 30u);
        // Half of each side, so the proportions of the 40 by 30 source are kept.
        fnd::Ref<DGImage> scaled = facade.imageForFile(file.get(), DGSize_st { 20, 15 });
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->size().width, 20u);
        EXPECT_EQ(scaled->size().height, 15u);
    }
}

TEST_F(OstriteFiles, WhatIsNotAnImageGivesNil)
{
    Ostrite& facade = facadetest::startedEngine();
    EXPECT_FALSE(facade.imageForFile(nullptr));
    EXPECT_FALSE(facade.imageForFile(XTFile::fileWithPath(fnd::String((folder_ / "missing.jpg").string())).get()));
    // The name promises a JPEG while the content is plain text, so the content has to decide.
    const std::string text = (folder_ / "notes.jpg").string();
    std::ofstream(text, std::ios::binary) << "not an image at all";
    EXPECT_FALSE(facade.imageForFile(XTFile::fileWithPath(fnd::String(text)).get()));
    // A truncated JPEG: the header and nothing else.
    const std::string truncated = (folder_ / "truncated.jpg").string();
    // The length is passed because the fifth byte is zero: built from the literal alone, the
    // string would end after four bytes.
    std::ofstream(truncated, std::ios::binary) << std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
    EXPECT_FALSE(facade.imageForFile(XTFile::fileWithPath(fnd::String(truncated)).get()));
}
