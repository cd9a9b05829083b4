// Plug-in icons from the plug-in's bundle (see KVWPluginIcons.hpp).

#include "publishing/base/KVWPluginIcons.hpp"

#include "cg/Image.hpp"
#include "fnd/Bundle.hpp"
#include "iio/ImageSource.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace publishing {
namespace {

std::mutex gIconsLock;

// Images by their file's path: a bundle's resources do not change while it is loaded.
std::map<std::string, fnd::Ref<fnd::Object>>& iconsByPath()
{
    static auto* icons = new std::map<std::string, fnd::Ref<fnd::Object>>; // never released
    return *icons;
}

} // namespace

fnd::Ref<fnd::Object> sizedPluginIcon(const fnd::ClassInfo& pluginClass, int64_t size, const std::array<const char*, 3>& names)
{
    if (size < 0 || size >= int64_t(names.size()))
        return nullptr;
    fnd::Ref<fnd::Bundle> bundle = fnd::Bundle::bundleForClass(pluginClass);
    const fnd::String path = bundle ? bundle->pathForResource(fnd::String(names[size_t(size)]), "png") : fnd::String();
    const std::string file(path.utf8());
    std::error_code error;
    if (file.empty() || !std::filesystem::is_regular_file(file, error))
        return nullptr;
    {
        std::lock_guard lock(gIconsLock);
        if (auto it = iconsByPath().find(file); it != iconsByPath().end())
            return it->second;
    }
    fnd::Ref<iio::ImageSource> source = iio::ImageSource::createWithURL(file);
    fnd::Ref<cg::Image> image = source ? source->createImageAtIndex(0) : nullptr;
    if (!image)
        return nullptr;
    std::lock_guard lock(gIconsLock);
    return iconsByPath().emplace(file, std::move(image)).first->second; // the first one read wins
}

} // namespace publishing
