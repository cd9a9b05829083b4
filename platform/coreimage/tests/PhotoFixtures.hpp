#pragma once
// The fixture photographs of the coreimage tests: the files that
// scripts/fetch-photo-fixtures puts into LUM_PHOTO_FIXTURES, decoded here
// (libjpeg, libpng) into opaque RGBA8 bytes, grey ones spread to three
// channels. Where a file is absent (no fixtures on this machine) a textured
// photograph generated from its name stands in, so the tests run everywhere.
// Threads: any thread; nothing is shared.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace citest {

struct Photo {
    std::string name;
    size_t width = 0, height = 0;
    std::vector<uint8_t> rgba; ///< width × height × 4, top row first, alpha 255
    bool generated = false;    ///< made here, the fixture being absent
};

/// The photograph `name` (a file name of the fixture folder), decoded; a
/// generated stand-in of 512 × 384 when the file is absent or unreadable.
Photo fixturePhoto(const std::string& name);

} // namespace citest
