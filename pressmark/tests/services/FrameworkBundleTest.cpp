// The framework bundle as a host run from the build tree finds it, without
// PRESSMARK_FRAMEWORK_PATH: beside the library, with its version and build
// (which the User-Agent of every order request carries), its service list
// and the services' icons.

#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/coordinator/PSOrderCoordinator.hpp"
#include "pressmark/services/PressmarkBundleLoader.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"

#include "cg/Image.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace fnd;

TEST(PressmarkFrameworkBundle, FoundBesideTheLibraryWithVersionServicesAndIcons)
{
    pmtest::ScopedEnv unset("PRESSMARK_FRAMEWORK_PATH", nullptr);
    Ref<Bundle> framework = ISFrameworkBundle();
    ASSERT_TRUE(framework);
    const std::filesystem::path folder(std::string(framework->bundlePath().utf8()));
    EXPECT_EQ(folder.filename(), "Pressmark.framework");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "Contents/Resources/Pressmark.plist")) << folder;

    EXPECT_EQ(PSOrderCoordinator::frameworkUserAgent().utf8(),
        "Calbrine " PRESSMARK_TEST_VERSION " (" PRESSMARK_TEST_BUILD_VERSION ")");

    ASSERT_EQ(PressmarkBundleLoader::services()->count(), 4u);
    for (int tag : { 5001, 5002 }) {
        Ref<cg::Image> icon = PressmarkBundleLoader::imageForServiceWithTag(tag);
        ASSERT_TRUE(icon) << tag;
        EXPECT_EQ(icon->width(), 32u) << tag;
        EXPECT_EQ(icon->height(), 32u) << tag;
    }
}
