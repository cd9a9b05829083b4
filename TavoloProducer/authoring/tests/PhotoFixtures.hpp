#pragma once
// The thirty photographs of the authoring tests: the fixture files that
// scripts/fetch-photo-fixtures puts into LUM_PHOTO_FIXTURES or, where any of
// them is absent, photographs written here by imageio (landscape, portrait,
// square and wide gradients). A table gives each its capture time, keywords
// and place over three years; the faces the face library finds in the two
// face photographs (astronaut.png, messi5.jpg) are their regions of
// interest, two stand-in regions on generated photographs. Two further
// fixtures (retina.jpg, smarties.png) serve tests that add photographs.
// Ownership: the photographs written here belong to the caller's folder.
// Threads: the test's.

#include "AuthoringDocumentFixture.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "facerecognition/tests/RecordingDelegate.hpp"
#include "fnd/Data.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace phototest {

namespace fs = std::filesystem;

/// One row of the table: the capture time, keywords and place of a photograph.
struct Row {
    const char* fixture; ///< the fixture photograph's file name
    const char* when; ///< "YYYY-MM-DD HH:MM", UTC
    std::vector<std::string> keywords;
    double latitude, longitude, altitude;
};

// Three years: a summer trip in 2021 taken within minutes, a city weekend in
// 2022, winter and spring days in 2023, and a few single days between.
inline const Row kTable[] = {
    { "astronaut.png", "2021-06-12 10:02", { "portrait" }, 45.07, 7.68, 240 },
    { "rocket.jpg", "2021-06-12 10:03", { "launch" }, 45.07, 7.68, 240 },
    { "moon.png", "2021-06-12 10:03", { "sky" }, 45.07, 7.68, 240 },
    { "hubble_deep_field.jpg", "2021-06-12 10:04", { "sky" }, 45.07, 7.68, 240 },
    { "coffee.png", "2021-06-12 10:04", { "breakfast" }, 45.07, 7.68, 240 },
    { "chelsea.png", "2021-08-03 18:20", { "cat" }, 41.90, 12.49, 21 },
    { "camera.png", "2021-11-21 09:15", { "street" }, 41.90, 12.49, 21 },
    { "coins.png", "2022-02-14 12:00", { "market" }, 48.85, 2.35, 35 },
    { "building.jpg", "2022-05-07 11:10", { "city" }, 52.52, 13.40, 34 },
    { "home.jpg", "2022-05-07 11:40", { "city" }, 52.52, 13.40, 34 },
    { "leuvenA.jpg", "2022-05-07 15:05", { "city", "square" }, 52.52, 13.40, 34 },
    { "leuvenB.jpg", "2022-05-07 15:06", { "city", "square" }, 52.52, 13.40, 34 },
    { "board.jpg", "2022-05-08 09:30", { "city" }, 52.52, 13.40, 34 },
    { "stuff.jpg", "2022-05-08 09:31", { "city" }, 52.52, 13.40, 34 },
    { "messi5.jpg", "2022-07-19 20:45", { "football" }, 40.41, -3.70, 667 },
    { "basketball1.png", "2022-07-19 21:10", { "sport" }, 40.41, -3.70, 667 },
    { "aero1.jpg", "2022-09-02 14:00", { "flight" }, 59.33, 18.06, 28 },
    { "aero3.jpg", "2022-09-02 14:01", { "flight" }, 59.33, 18.06, 28 },
    { "motorcycle_left.png", "2023-01-15 08:00", { "garage" }, 50.08, 14.43, 235 },
    { "motorcycle_right.png", "2023-01-15 08:00", { "garage" }, 50.08, 14.43, 235 },
    { "grass.png", "2023-04-02 16:30", { "garden" }, 38.72, -9.14, 50 },
    { "gravel.png", "2023-04-02 16:31", { "garden" }, 38.72, -9.14, 50 },
    { "brick.png", "2023-04-02 16:33", { "garden" }, 38.72, -9.14, 50 },
    { "apple.jpg", "2023-04-02 17:00", { "fruit", "garden" }, 38.72, -9.14, 50 },
    { "orange.jpg", "2023-04-02 17:01", { "fruit", "garden" }, 38.72, -9.14, 50 },
    { "fruits.jpg", "2023-04-02 17:02", { "fruit" }, 38.72, -9.14, 50 },
    { "butterfly.jpg", "2023-06-20 11:11", { "garden" }, 38.72, -9.14, 50 },
    { "squirrel_cls.jpg", "2023-06-20 11:12", { "garden" }, 38.72, -9.14, 50 },
    { "baboon.jpg", "2023-10-05 13:00", { "zoo" }, 45.07, 7.68, 240 },
    { "HappyFish.jpg", "2023-10-05 13:20", { "zoo" }, 45.07, 7.68, 240 },
};
inline constexpr size_t kPhotos = std::size(kTable);
static_assert(kPhotos == 30);
inline const std::set<std::string> kFacePhotographs = { "astronaut.png", "messi5.jpg" };
/// Fixtures outside the table, for tests that add photographs to a show.
inline constexpr const char* kExtraFixtures[] = { "retina.jpg", "smarties.png" };

/// A photograph written by imageio: a gradient of the given size, as PNG.
inline bool writeGeneratedPhoto(const std::string& path, size_t width, size_t height, unsigned tint)
{
    std::vector<uint8_t> pixels(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(y * width + x) * 4];
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = uint8_t(tint * 37);
            p[3] = 255;
        }
    auto image = cg::Image::create(width, height, 8, 32, width * 4,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), pixfmt::kAlphaNoneSkipLast,
        cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels))), nullptr, false,
        cg::kCGRenderingIntentDefault);
    auto destination = iio::ImageDestination::createWithURL(path, iio::kUTTypePNG, 1);
    if (!image || !destination)
        return false;
    destination->addImage(image);
    return destination->finalize();
}

/// The faces the face library finds in `image`, in fractions of the image.
inline std::vector<fnd::Rect> facesIn(const fnd::Ref<cg::Image>& image)
{
    auto manager = FaceRecognitionManager::createWithKit(facekit::openCVKit());
    frmtest::RecordingDelegate delegate(*manager);
    void* photo = reinterpret_cast<void*>(0x1);
    delegate.images[photo] = image;
    void* userInfo = nullptr;
    testing::internal::CaptureStdout();
    manager->detectFacesInPhoto(photo, &userInfo, 0x1, &delegate, nullptr);
    testing::internal::GetCapturedStdout();
    std::vector<fnd::Rect> faces;
    if (delegate.written.empty() || !delegate.written[0])
        return faces;
    for (const auto& face : *delegate.written[0]) {
        const cg::Rect unit = face->faceUnitRect();
        faces.push_back(
            fnd::makeRect(unit.origin.x, unit.origin.y, unit.size.width, unit.size.height));
    }
    return faces;
}

/// A photograph on disk: its path, its decoded size and its regions.
struct Photograph {
    std::string path;
    fnd::Size size;
    std::vector<fnd::Rect> faces;
    bool facePhotograph = false;
};

/// Whether every photograph of the table is in `fixtures`.
inline bool fixturesPresent(const fs::path& fixtures)
{
    return std::all_of(std::begin(kTable), std::end(kTable),
        [&](const Row& row) { return fs::is_regular_file(fixtures / row.fixture); });
}

/// A photograph of `path` with its decoded size; the faces found when it is
/// a face photograph (two stand-in regions when `standInFaces`).
inline void readPhotograph(Photograph& photo, bool standInFaces)
{
    auto source = iio::ImageSource::createWithURL(photo.path);
    ASSERT_TRUE(source) << photo.path;
    auto image = source->createImageAtIndex(0);
    ASSERT_TRUE(image) << photo.path;
    photo.size = fnd::makeSize(double(image->width()), double(image->height()));
    if (photo.facePhotograph)
        photo.faces = standInFaces ? std::vector<fnd::Rect> { fnd::makeRect(0.2, 0.3, 0.2, 0.3),
            fnd::makeRect(0.45, 0.3, 0.2, 0.3) }
                                   : facesIn(image);
}

/// Generated photograph `i` in `folder`: landscape, portrait, square and
/// wide in turn, as a camera roll has them.
inline std::string generatedPhotoPath(const fs::path& folder, size_t i)
{
    return (folder / ("photo-" + std::to_string(i) + ".png")).string();
}

/// The photographs of the table in its order: the fixtures when all are
/// present (`usesFixtures`), else photographs written into `generated`.
inline void loadPhotographs(const fs::path& fixtures, const fs::path& generated,
    std::vector<Photograph>& photos, bool& usesFixtures)
{
    usesFixtures = fixturesPresent(fixtures);
    photos.clear();
    for (size_t i = 0; i < kPhotos; ++i) {
        Photograph photo;
        photo.facePhotograph = kFacePhotographs.count(kTable[i].fixture) > 0;
        if (usesFixtures) {
            photo.path = (fixtures / kTable[i].fixture).string();
        } else {
            static const size_t shapes[][2]
                = { { 120, 90 }, { 90, 120 }, { 100, 100 }, { 160, 90 } };
            photo.path = generatedPhotoPath(generated, i);
            ASSERT_TRUE(
                writeGeneratedPhoto(photo.path, shapes[i % 4][0], shapes[i % 4][1], unsigned(i)));
        }
        // Generated photographs hold no faces; two regions stand in.
        ASSERT_NO_FATAL_FAILURE(readPhotograph(photo, !usesFixtures));
        photos.push_back(photo);
    }
}

/// Extra photograph `k` (0, 1, ...): a fixture of kExtraFixtures while
/// there is one and the fixtures are used, else one written into `generated`.
inline void extraPhotograph(size_t k, const fs::path& fixtures, const fs::path& generated,
    bool usesFixtures, Photograph& photo)
{
    photo = Photograph {};
    const bool fixture = usesFixtures && k < std::size(kExtraFixtures)
        && fs::is_regular_file(fixtures / kExtraFixtures[k]);
    if (fixture) {
        photo.path = (fixtures / kExtraFixtures[k]).string();
    } else {
        photo.path = generatedPhotoPath(generated, kPhotos + k);
        ASSERT_TRUE(writeGeneratedPhoto(photo.path, 140, 90, unsigned(kPhotos + k)));
    }
    ASSERT_NO_FATAL_FAILURE(readPhotograph(photo, false));
}

/// The document facts of table row `i` for `photo`: capture time, keywords,
/// place and faces, with the resolution left to the files.
inline authtest::Photo factsOf(size_t i, const Photograph& photo)
{
    // The place whole: an altitude left to the files would make the place
    // of a photograph with its own GPS depend on what the asset cache has
    // read of it so far.
    return authtest::Photo { photo.path, kTable[i].when, kTable[i].keywords, kTable[i].latitude,
        kTable[i].longitude, kTable[i].altitude, std::nullopt, photo.faces };
}

/// A folder under the temporary directory, removed with everything in it.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& name)
    {
        std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const noexcept { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

} // namespace phototest
