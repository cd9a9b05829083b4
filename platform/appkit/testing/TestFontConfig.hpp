#pragma once
// The tests' fontconfig configuration (testing/TestFontConfig.hpp) in a
// temporary folder, set as FONTCONFIG_FILE at static initialisation, for the
// programs that do not run the test main (the fuzzers). The folder is removed
// when the process ends.

#include "testing/TestFontConfig.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace appkit::testing {

inline std::string writeTestFontConfig()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fontconfig-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return {};
    const std::filesystem::path folder = pattern;
    const std::string file = lumtest::writeFontConfiguration(folder);
    if (!file.empty())
        ::setenv("FONTCONFIG_FILE", file.c_str(), 1);
    static struct Remove {
        std::filesystem::path path;
        ~Remove()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remove { folder };
    return file;
}

/// The configuration file every test of the process uses.
inline const std::string& testFontConfig()
{
    static const std::string file = writeTestFontConfig();
    return file;
}

} // namespace appkit::testing
