#pragma once
// The metadata-index properties of one file, read from the file itself:
// kMDItemContentCreationDate (a picture's EXIF capture date, else the birth
// time, else the modification time), kMDItemContentModificationDate, and by
// kind: pictures' pixel size and GPS position (south and west negative,
// altitude below sea level negative), movies' and songs' duration, movies'
// frame size. Facts the file lacks are left out; nothing is logged.
// Threads: any.
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

namespace wd::detail {

fnd::Ref<fnd::Dictionary> spotlightPropertiesOfFile(const fnd::String& path, int mediaType);

} // namespace wd::detail
