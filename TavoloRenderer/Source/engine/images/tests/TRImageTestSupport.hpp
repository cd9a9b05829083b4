#pragma once
// Fixtures of the image supply's tests: pictures written at test time with
// the image I/O library, an asset manager answering from a table, and a
// scratch folder under $TMPDIR.

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "pixfmt/PixelFormat.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trimagetest {

/// A fresh folder under $TMPDIR.
inline std::string scratchFolder(const std::string& name)
{
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder = std::filesystem::path(tmp ? tmp : "/tmp") / ("trimages-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.string();
}

/// Writes a width × height picture: horizontal red ramp, vertical green
/// ramp, blue 64; with alpha a PNG whose right half is half transparent,
/// else a JPEG (quality 0.95). True when written.
inline bool writePicture(const std::string& path, int width, int height, bool alpha)
{
    size_t rowBytes = size_t(width) * 4;
    auto bitmap = cg::Context::createBitmap(nullptr, size_t(width), size_t(height), 8, rowBytes,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        alpha ? uint32_t(pixfmt::kAlphaPremultipliedFirst) : uint32_t(pixfmt::kAlphaNoneSkipFirst));
    if (!bitmap)
        return false;
    const int step = std::max(1, width / 32);
    for (int x = 0; x < width; x += step)
        for (int y = 0; y < height; y += std::max(1, height / 32)) {
            double a = alpha && x >= width / 2 ? 0.5 : 1.0;
            bitmap->setRGBFillColor(double(x) / width, double(y) / height, 0.25, a);
            bitmap->fillRect(cg::Rect { { double(x), double(y) }, { double(step), double(std::max(1, height / 32)) } });
        }
    auto image = bitmap->createImage();
    auto data = fnd::Data::createMutable();
    auto destination = iio::ImageDestination::createWithData(data, alpha ? iio::kUTTypePNG : iio::kUTTypeJPEG, 1);
    if (!image || !destination)
        return false;
    auto properties = fnd::Dictionary::createMutable({ { fnd::String(iio::kCGImageDestinationLossyCompressionQuality), 0.95 } });
    destination->addImage(image, fnd::Value(properties));
    if (!destination->finalize())
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data->bytes()), std::streamsize(data->length()));
    return bool(out);
}

/// Sets a file's modification time to `seconds` since the epoch (and `nanoseconds`).
inline bool setModificationTime(const std::string& path, time_t seconds, long nanoseconds = 0)
{
    struct timespec times[2] = { { 0, UTIME_OMIT }, { seconds, nanoseconds } };
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

/// Answers from a table by working path; unknown paths: size zero, not a movie.
class TableAssetManager final : public MediaManagementProtocol {
public:
    struct Entry {
        fnd::Size resolution;
        bool movie = false;
        double start = 0, stop = 0;
    };
    void set(const std::string& path, Entry entry)
    {
        std::lock_guard lock(mMutex);
        mEntries[path] = entry;
    }
    bool isSupportedMovie(fnd::Object* asset) override { return lookUp(asset).movie; }
    fnd::Size resolutionForAsset(fnd::Object* asset) override
    {
        resolutionQuestions.fetch_add(1);
        return lookUp(asset).resolution;
    }
    double startTimeForAsset(fnd::Object* asset) override { return lookUp(asset).start; }
    double stopTimeForAsset(fnd::Object* asset) override { return lookUp(asset).stop; }
    fnd::Value attributeForAssetForKey(fnd::Object*, const fnd::String&) override { return {}; }
    std::atomic<int> resolutionQuestions { 0 };

private:
    Entry lookUp(fnd::Object* asset)
    {
        std::optional<fnd::String> path = MediaWorkingPathOfAsset(asset);
        std::lock_guard lock(mMutex);
        auto found = path ? mEntries.find(path->str()) : mEntries.end();
        return found == mEntries.end() ? Entry {} : found->second;
    }
    std::mutex mMutex;
    std::map<std::string, Entry> mEntries;
};

} // namespace trimagetest
