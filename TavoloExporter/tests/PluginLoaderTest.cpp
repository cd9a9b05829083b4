// The plug-in loader over bundles built beside the tests: the first level
// of a folder only, the extension in any case, Info.plist before code, the
// registration checks and their log lines, exporters made by identifier,
// and folders or links others could have changed refused.

#include "TavoloExporter/Source/Exporter/plugins/TELoader.hpp"

#include "fnd/ClassInfo.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

bool logged(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::vector<std::string> identifiers(const TELoader& loader)
{
    std::vector<std::string> out;
    if (const auto array = loader.exporterIdentifiers())
        for (size_t i = 0; i < array->count(); ++i)
            out.push_back(array->objectAtIndex(i).asString().str());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(PluginLoader, AFolderScanLoadsOnlyRealPluginsAtItsFirstLevel)
{
    const std::string folder = TE_TEST_PLUGINS;
    auto loader = TELoader::create();
    lumtest::LogCapture log;
    loader->loadPluginsInFolder(fnd::String(folder));
    const auto lines = log.lines();

    EXPECT_EQ(identifiers(*loader), (std::vector<std::string> { "com.test.alpha", "com.test.upper" }));
    // The first registration of an identifier is kept.
    const auto alpha = loader->exporterWithIdentifier(fnd::String("com.test.alpha"));
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->objectClass().name(), "AlphaPluginExporter");
    EXPECT_EQ(alpha->description(), fnd::String("com.test.alpha"));
    EXPECT_TRUE(logged(lines, "plugin com.test.alpha is already registered"));

    // Without the flag, or with it NO, nothing of the bundle runs.
    EXPECT_TRUE(logged(lines, "plugin at path " + folder + "/No.tavoloPlugin is not a real Tavolo Exporter plugin"));
    EXPECT_TRUE(logged(lines, "plugin at path " + folder + "/Keyless.tavoloPlugin is not a real Tavolo Exporter plugin"));
    EXPECT_FALSE(fnd::ClassRegistry::shared().classNamed("NoPlugin"));
    EXPECT_FALSE(fnd::ClassRegistry::shared().classNamed("KeylessPlugin"));
    // Neither a bundle in a subfolder nor one of another extension is looked at.
    EXPECT_FALSE(fnd::ClassRegistry::shared().classNamed("NestedPlugin"));
    EXPECT_FALSE(fnd::ClassRegistry::shared().classNamed("OtherPlugin"));

    EXPECT_TRUE(logged(lines, "class ObjectPluginObject does not inherit from TEPlugin"));
    EXPECT_TRUE(logged(lines, "plugin at path " + folder + "/Bare.tavoloPlugin does not conform to TEPluginRegistration protocol"));
    EXPECT_TRUE(logged(lines, "loaded exporter plugin at path " + folder + "/Alpha.tavoloPlugin"));
}

TEST(PluginLoader, RegistrationRules)
{
    auto loader = TELoader::create();
    EXPECT_FALSE(loader->exporterIdentifiers());
    {
        lumtest::LogCapture log;
        EXPECT_FALSE(loader->exporterWithIdentifier(fnd::String("nothing")));
        EXPECT_TRUE(log.lines().empty());
    }
    lumtest::LogCapture log;
    loader->registerExporterClass(nullptr, fnd::String("x"));
    loader->registerExporterClass(&fnd::Object::staticClass(), fnd::String("y"));
    loader->registerExporterClass(&TEPlugin::staticClass(), fnd::String("base"));
    loader->loadPluginAtPath(fnd::String());
    loader->loadPluginAtPath(fnd::String("/no/such/Thing.tavoloPlugin"));
    EXPECT_TRUE(logged(log.lines(), "cannot register nil class for identifier x"));
    EXPECT_TRUE(logged(log.lines(), "does not inherit from TEPlugin"));
    EXPECT_TRUE(logged(log.lines(), "invalid plugin path"));
    EXPECT_TRUE(logged(log.lines(), "could not load plugin at path /no/such/Thing.tavoloPlugin"));
    EXPECT_EQ(identifiers(*loader), (std::vector<std::string> { "base" }));
    EXPECT_TRUE(loader->exporterWithIdentifier(fnd::String("base")));
}

TEST(PluginLoader, FoldersAndLinksOthersCouldChangeAreRefused)
{
    const fs::path root = fs::temp_directory_path() / ("te-plugins-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // A group-writable folder holding a copy of a real plug-in.
    const fs::path shared = root / "shared";
    fs::create_directories(shared);
    fs::copy(fs::path(TE_TEST_PLUGINS) / "Upper.TAVOLOPLUGIN", shared / "Copy.tavoloPlugin", fs::copy_options::recursive);
    fs::permissions(shared, fs::perms::group_write, fs::perm_options::add);
    // A safe folder whose entry links out of it.
    const fs::path linking = root / "linking";
    fs::create_directories(linking);
    fs::create_directory_symlink(fs::path(TE_TEST_PLUGINS) / "Alpha.tavoloPlugin", linking / "Link.tavoloPlugin");

    auto loader = TELoader::create();
    lumtest::LogCapture log;
    loader->loadPluginsInFolder(fnd::String(shared.string()));
    loader->loadPluginAtPath(fnd::String((shared / "Copy.tavoloPlugin").string()));
    loader->loadPluginsInFolder(fnd::String(linking.string()));
    EXPECT_FALSE(loader->exporterIdentifiers());
    EXPECT_TRUE(logged(log.lines(), "may be written by others"));
    EXPECT_TRUE(logged(log.lines(), "lies outside its folder"));
    fs::remove_all(root);
}
