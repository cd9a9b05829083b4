// Entry point of every test executable. Before any test runs it points HOME,
// the XDG folders, the runtime folder and FND_LOCAL_ROOT at a fresh temporary
// folder, so that no test reads or writes the real home or system folders,
// and forgets the session bus (a test that needs one starts its own).
// The machine's colour profiles are replaced by an empty folder and
// fontconfig sees only the fonts of scripts/packages.txt, so that packages
// installed beside ours change no result. The folder is removed when the
// executable ends.

#include "testing/TestFontConfig.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

class TemporaryHome final : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumtest-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        ASSERT_NE(made, nullptr) << "cannot make a temporary home";
        root_ = made;
        const std::pair<const char*, const char*> folders[] = {
            { "HOME", "home" }, { "XDG_CONFIG_HOME", "config" }, { "XDG_CACHE_HOME", "cache" },
            { "XDG_DATA_HOME", "data" }, { "XDG_RUNTIME_DIR", "run" }, { "FND_LOCAL_ROOT", "local" },
            { "TMPDIR", "tmp" },
        };
        for (const auto& [variable, leaf] : folders) {
            auto folder = root_ / leaf;
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            ::setenv(variable, folder.c_str(), 1);
        }
        // No session bus but one a test starts itself: the runtime folder
        // above holds none, and the user's own is forgotten.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        auto profiles = root_ / "icc-system";
        std::filesystem::create_directories(profiles);
        ::setenv("PLATFORM_ICC_SYSTEM_PATH", profiles.c_str(), 1);
        writeFontConfiguration();
    }

    void TearDown() override
    {
        std::error_code ignored;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }

private:
    void writeFontConfiguration()
    {
        const std::string file = lumtest::writeFontConfiguration(root_);
        if (!file.empty())
            ::setenv("FONTCONFIG_FILE", file.c_str(), 1);
    }

    std::filesystem::path root_;
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TemporaryHome);
    return RUN_ALL_TESTS();
}
