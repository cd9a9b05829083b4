#pragma once
// Test support for the open and save panel: the restyled save panel
// installed (step 11) over a jumper bundle that serves the built bundle's
// resources in the kit bundle's place, everything put back at the end; a
// fixture folder under $TMPDIR; finding views and their centres.

#include "ProInterface/install/ProSystemPanels.hpp"
#include "ProInterface/jumper/JumperBundle.hpp"
#include "ProInterface/savepanel/NSProSavePanel.hpp"
#include "appkit/Hooks.hpp"
#include "appkit/NavView.hpp"
#include "appkit/SavePanel.hpp"
#include "bantek/Bantek.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/UserDefaults.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tenebreltest {

class InstalledSavePanel {
public:
    InstalledSavePanel()
    {
        built_ = appkit::ResourceBundle::forBundle(fnd::Bundle::bundleWithPath(fnd::String(TENEBREL_BUNDLE_PATH)));
        previousBundleForClass_ = appkit::hooks::bundleForClass().replace([this](const fnd::ClassInfo* cls) {
            return cls == &tenebrel::ProSystemPanels::staticClass() ? built_ : previousBundleForClass_(cls);
        });
        jumper_ = tenebrel::ProSystemPanels::appKitJumperBundle();
        tenebrel::NSProJumperBundle::install();
        previousKitBundle_ = appkit::hooks::kitBundle().replace([jumper = jumper_] { return fnd::Ref<appkit::ResourceBundle>(jumper); });
        installed_ = tenebrel::NSProSavePanel::install();
    }
    ~InstalledSavePanel()
    {
        appkit::hooks::kitBundle().replace(previousKitBundle_);
        tenebrel::NSProJumperBundle::resetForTesting();
        tenebrel::ProSystemPanels::resetForTesting();
        appkit::hooks::bundleForClass().replace(previousBundleForClass_);
        appkit::ClassPosing::resetForTesting(appkit::SavePanel::staticClass());
        appkit::ClassPosing::resetForTesting(appkit::NavScopeButton::staticClass());
        fnd::UserDefaults::standard().removePersistentDomainForName(bantek::Bantek::defaultsDomainName());
    }
    InstalledSavePanel(const InstalledSavePanel&) = delete;
    InstalledSavePanel& operator=(const InstalledSavePanel&) = delete;
    bool installed() const noexcept { return installed_; }
    const fnd::Ref<tenebrel::NSProJumperBundle>& jumper() const noexcept { return jumper_; }

private:
    fnd::Ref<appkit::ResourceBundle> built_;
    fnd::Ref<tenebrel::NSProJumperBundle> jumper_;
    std::function<fnd::Ref<appkit::ResourceBundle>(const fnd::ClassInfo*)> previousBundleForClass_;
    std::function<fnd::Ref<appkit::ResourceBundle>()> previousKitBundle_;
    bool installed_ = false;
};

/// Sets the kit's look congruency (1: Aqua congruency, which gives the large metrics).
inline void setLookCongruency(long congruency)
{
    fnd::UserDefaults::standard().setPersistentDomain(
        *fnd::Dictionary::create({ { fnd::Value(fnd::String(bantek::kLookCongruencyKey)), fnd::Value(int64_t(congruency)) } }),
        bantek::Bantek::defaultsDomainName());
}

/// A folder under $TMPDIR, removed at the end (made readable again first).
class FixtureFolder {
public:
    explicit FixtureFolder(const std::string& name)
        : root_(std::filesystem::temp_directory_path() / ("navpanel-" + std::to_string(getpid()) + "-" + name))
    {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~FixtureFolder()
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_,
                 std::filesystem::directory_options::skip_permission_denied, ignored))
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        for (const auto& path : restore_)
            std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(root_, ignored);
    }
    FixtureFolder(const FixtureFolder&) = delete;
    FixtureFolder& operator=(const FixtureFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return root_; }
    fnd::String string() const { return fnd::String(root_.string()); }
    std::string file(const std::string& name, const std::string& text = "x") const
    {
        std::ofstream(root_ / name, std::ios::binary) << text;
        return (root_ / name).string();
    }
    std::string folder(const std::string& name) const
    {
        std::filesystem::create_directories(root_ / name);
        return (root_ / name).string();
    }
    /// A folder nobody may read (its permissions are put back at the end).
    std::string unreadableFolder(const std::string& name)
    {
        const std::string path = folder(name);
        std::filesystem::permissions(path, std::filesystem::perms::none);
        restore_.push_back(path);
        return path;
    }

private:
    std::filesystem::path root_;
    std::vector<std::string> restore_;
};

/// The centre of `view` in its window's base coordinates.
inline fnd::Point centreInWindow(const appkit::View& view)
{
    const fnd::Rect b = view.bounds();
    return view.convertPointToView({ b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2 }, nullptr);
}

/// The base coordinates of a point in `view`.
inline fnd::Point inWindow(const appkit::View& view, fnd::Point point) { return view.convertPointToView(point, nullptr); }

} // namespace tenebreltest
