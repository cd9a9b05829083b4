#pragma once
// File metadata through Exiv2: the "{Exif}", "{TIFF}" and "{GPS}" properties
// and the orientation of image 0, the EXIF thumbnail's bytes, and metadata written
// into an encoded file. Exiv2 is initialised once per process; each call
// makes its own Exiv2 image object, and no Exiv2 exception leaves here.
// Threads: any; calls share nothing but the one-time initialisation.

#include "SourceBytes.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace iio::detail {

/// Adds "{GPS}", "{Exif}", "{TIFF}" and "Orientation" (when the file has them) to `into`.
void readMetadata(const SourceBytes& bytes, fnd::Dictionary& into);
/// The EXIF (IFD1) thumbnail when it is a JPEG starting with SOI, else null.
fnd::Ref<fnd::Data> exifThumbnailBytes(const SourceBytes& bytes);
/// Writes the "{Exif}", "{TIFF}" and "{IPTC}" dictionaries of `metadata` (and a
/// top-level "Orientation") into the encoded file in `file`; false with a message.
bool writeMetadata(std::vector<uint8_t>& file, const fnd::Value& metadata, std::string& error);

} // namespace iio::detail
