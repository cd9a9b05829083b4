// The layout table: files of many layouts written by ImageMagick and libtiff's
// tools (tests/layouts/make-layouts), each decoded here and compared with the
// pixels those libraries decode, committed beside it as 16-bit straight RGBA.

#include "cg/AccessSession.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "pixfmt/PixelFormat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace layout_table {

std::vector<uint8_t> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Working pixels (premultiplied RGBA floats, grey as Y, Y, Y) of a decoded image.
std::vector<float> decodedWorking(const cg::Image& image)
{
    auto converter = pixfmt::RowConverter::forLayout(image.layout());
    auto session = cg::AccessSession::create(image.dataProvider());
    if (!converter || !session)
        return {};
    std::vector<uint8_t> row(image.bytesPerRow());
    std::vector<float> out(image.width() * image.height() * 4);
    for (size_t y = 0; y < image.height(); ++y) {
        size_t got = 0;
        while (got < row.size()) {
            const size_t n = session->getBytes(row.data() + got, row.size() - got);
            if (n == 0)
                return {};
            got += n;
        }
        converter->read(row.data(), out.data() + y * image.width() * 4, image.width());
    }
    return out;
}

// The reference: big-endian 16-bit straight RGBA, premultiplied here.
std::vector<float> referenceWorking(const std::vector<uint8_t>& bytes)
{
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        float v[4];
        for (int c = 0; c < 4; ++c)
            v[c] = float((bytes[i + 2 * c] << 8) | bytes[i + 2 * c + 1]) / 65535.0f;
        for (int c = 0; c < 3; ++c)
            out[i / 2 + c] = v[c] * v[3];
        out[i / 2 + 3] = v[3];
    }
    return out;
}

TEST(ImageSourceLayouts, DecodeEqualsTheReferenceLibraries)
{
    const std::filesystem::path folder = IIO_LAYOUTS_DIR;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (const auto ext = entry.path().extension(); ext == ".png" || ext == ".tif" || ext == ".jpg")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 40u);
    // One lambda per file, so that a failed assertion ends only that file's checks.
    auto check = [](const std::filesystem::path& file) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        const auto bytes = fileBytes(file);
        auto source = iio::ImageSource::createWithData(fnd::Data::create(bytes.data(), bytes.size()));
        ASSERT_TRUE(source);
        ASSERT_EQ(source->status(), iio::kCGImageStatusComplete);
        auto image = source->createImageAtIndex(0);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width(), 13u);
        ASSERT_EQ(image->height(), 37u);
        // 16-bit files stay 16-bit.
        const bool sixteen = name.find("16") != std::string::npos;
        EXPECT_EQ(image->layout().bitsPerComponent, sixteen ? 16 : 8);
        // Files with an orientation tag are decoded as stored and report the tag.
        int orientation = 1;
        if (const auto at = name.find("-o"); at != std::string::npos)
            orientation = name[at + 2] - '0';
        auto props = source->copyPropertiesAtIndex(0).asDictionary();
        ASSERT_TRUE(props);
        EXPECT_EQ(props->objectForKey(fnd::Value(iio::kCGImagePropertyOrientation)).integerValue(), orientation);

        const auto got = decodedWorking(*image);
        auto refPath = file;
        refPath += ".rgba";
        const auto want = referenceWorking(fileBytes(refPath));
        ASSERT_EQ(got.size(), want.size());
        // One step of the file's depth (JPEG: the decoders' rounding may differ by one more).
        const float step = sixteen ? 1.5f / 65535.0f : (file.extension() == ".jpg" ? 2.5f : 1.5f) / 255.0f;
        size_t bad = 0;
        size_t first = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (std::fabs(got[i] - want[i]) > step && bad++ == 0)
                first = i;
        EXPECT_EQ(bad, 0u) << "first at pixel " << first / 4 << " (" << (first / 4) % 13 << ", " << (first / 4) / 13
                           << ") channel " << first % 4 << ": " << got[first] << " against " << want[first];
    };
    for (const auto& file : files)
        check(file);
}

} // namespace layout_table
