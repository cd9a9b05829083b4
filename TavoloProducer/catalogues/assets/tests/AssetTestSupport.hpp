#pragma once
// Fixture files for the asset manager's tests: JPEG photos written by
// imageio with EXIF dates, offsets and GPS, movies and songs written by the
// ffmpeg tool, all under a folder of $TMPDIR.
#include "fnd/Dictionary.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace assettest {

struct PhotoFacts {
    int width = 32;
    int height = 24;
    std::string dateTimeOriginal; ///< empty: no EXIF date
    std::string offsetTimeOriginal; ///< empty: none
    std::optional<double> latitude; ///< signed
    std::optional<double> longitude; ///< signed
    std::optional<double> altitude;
    /// EXIF pixel dimensions; none when 0.
    int exifWidth = 0;
    int exifHeight = 0;
};

/// Writes a JPEG through imageio; false when it could not.
bool writePhoto(const std::filesystem::path& path, const PhotoFacts& facts);

/// A fresh folder under $TMPDIR named after `name`.
std::filesystem::path freshFolder(const std::string& name);

/// Writes `dictionary` as a binary property list.
bool writePropertyList(const std::filesystem::path& path, const fnd::Dictionary& dictionary);

} // namespace assettest
