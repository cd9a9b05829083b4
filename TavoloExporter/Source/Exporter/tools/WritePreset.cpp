// Writes the settings bytes of a named export preset to a file: the
// exporter bundle's preset resources are made at build time from them.

#include "media/ExportSettings.hpp"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s preset-name output-file\n", argv[0]);
        return 2;
    }
    const auto bytes = media::exportPresetBytes(argv[1]);
    if (!bytes) {
        std::fprintf(stderr, "no preset named %s\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    return out.good() ? 0 : 1;
}
