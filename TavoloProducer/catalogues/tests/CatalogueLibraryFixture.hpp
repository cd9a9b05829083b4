#pragma once
// A small effect library written at test time into two roots under the
// test's temporary home: the user root ($XDG_DATA_HOME/WendlowSlideshow) and
// the machine-wide one ($FND_LOCAL_ROOT/share/WendlowSlideshow), as the
// catalogues' default roots find them.

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "appkit/FontManager.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/PropertyList.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace cattest {

namespace fs = std::filesystem;
using fnd::Dictionary;
using fnd::String;
using fnd::Value;

inline fnd::Ref<Dictionary> dict(std::initializer_list<std::pair<Value, Value>> entries)
{
    return Dictionary::create(entries);
}
inline Value dictValue(std::initializer_list<std::pair<Value, Value>> entries)
{
    return Value(fnd::Ref<fnd::Object>(Dictionary::create(entries)));
}
inline Value array(std::initializer_list<Value> values)
{
    return Value(fnd::Ref<fnd::Object>(fnd::Array::create(values)));
}

inline void writePlist(const fs::path& path, const Value& value)
{
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(fnd::plist::writeFile(path.string(), value, fnd::plist::Format::XML, false));
}

inline void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

/// <root>/<kind folder>/<id>.<ext> with its description, a localized file
/// (its "_LOCALIZABLE_" entries) and an Info.plist with "CFBundleVersion".
inline fs::path writeBundle(const fs::path& root, const TCEffectLibraryBundleKind& kind,
    const std::string& id, const Value& description, const Value& localizable = Value(),
    const std::string& version = "")
{
    auto bundle = root / kind.folder / (id + "." + kind.extension);
    auto resources = bundle / "Contents" / "Resources";
    writePlist(resources / (std::string(kind.descriptionResource) + ".plist"), description);
    writePlist(resources / "LocalizedDescription.plist",
        dictValue(
            { { String("_LOCALIZABLE_"), localizable.isNil() ? dictValue({}) : localizable } }));
    if (!version.empty())
        writePlist(bundle / "Contents" / "Info.plist",
            dictValue({ { String("CFBundleVersion"), String(version) } }));
    return bundle;
}

class CatalogueLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto folders = TCEffectLibrary::libraryFolders();
        ASSERT_EQ(folders.size(), 2u);
        user_ = fs::path(folders[0].str());
        local_ = fs::path(folders[1].str());
        // The home is the process's: each test starts from empty roots.
        fs::remove_all(user_);
        fs::remove_all(local_);
        fs::create_directories(user_);
        fs::create_directories(local_);
    }
    // The catalogues activate a root's fonts for the process's life; the
    // tests take them back, so that each leaves the process as it found it.
    void TearDown() override
    {
        for (const auto& root : { user_, local_ })
            appkit::FontManager::sharedFontManager().deactivateFontsInFolder(
                (root / "Fonts").string());
    }
    std::vector<String> roots() const
    {
        return { String(user_.string()), String(local_.string()) };
    }
    std::vector<String> userRoot() const { return { String(user_.string()) }; }

    fs::path user_, local_;
};

} // namespace cattest
