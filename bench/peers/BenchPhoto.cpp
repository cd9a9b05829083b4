// The benchmarks' photo: written once per machine through the image I/O
// library, kept in tmpfs.

#include "BenchPhoto.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

namespace peers {

// Sky and ground gradients with texture: something for the sharpen to find.
const std::string& benchPhoto()
{
    // The static's initialiser runs once per process, and other threads calling meanwhile wait for
    // it. It returns the path of an existing photo or creates the photo first.
    static const std::string path = [] {
        const std::filesystem::path root
            = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        const std::string p = (root / "lum-bench-6000x4000-q90.jpg").string();
        std::error_code error;
        // For a missing file file_size returns the largest value, which is above 0, so the error
        // has to be tested too. An empty file is made again.
        if (std::filesystem::file_size(p, error) > 0 && !error)
            return p;
        std::vector<uint8_t> pixels(kPhotoWidth * kPhotoHeight * 3);
        // A fixed seed gives the same pixels on each run.
        uint32_t seed = 7;
        for (size_t y = 0; y < kPhotoHeight; ++y)
            for (size_t x = 0; x < kPhotoWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // The blocks add 0 to 24 and the seed's top three bits 0 to 7, so texture is at
                // most 31. The largest channel value is then 199 + 31 = 230, and no byte wraps.
                const int texture = int((x / 17 + y / 29) % 5) * 6 + int(seed >> 29);
                uint8_t* p = pixels.data() + (y * kPhotoWidth + x) * 3;
                p[0] = uint8_t((x * 200) / kPhotoWidth + texture);
                p[1] = uint8_t((y * 180) / kPhotoHeight + texture);
                p[2] = uint8_t(120 + texture * 2);
            }
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
        auto image = cg::Image::create(kPhotoWidth, kPhotoHeight, 8, 24, kPhotoWidth * 3,
            cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0, provider, nullptr, false,
            cg::kCGRenderingIntentDefault);
        // The process id keeps two processes from writing to one partial file. It sits in the same
        // folder, so the rename stays within one file system.
        const std::string partial = p + "." + std::to_string(::getpid());
        auto destination = iio::ImageDestination::createWithURL(partial, iio::kUTTypeJPEG, 1);
        auto options = fnd::Dictionary::createMutable();
        options->setObject(fnd::Value(0.9), fnd::Value(fnd::String(iio::kCGImageDestinationLossyCompressionQuality)));
        destination->addImage(image, fnd::Value(options));
        if (!destination->finalize()) {
            std::fprintf(stderr, "writing the bench JPEG failed\n");
            std::abort();
        }
        // Only a finished file gets the final name, so other processes never find a half-written
        // photo there.
        std::filesystem::rename(partial, p);
        return p;
    }();
    return path;
}

} // namespace peers
