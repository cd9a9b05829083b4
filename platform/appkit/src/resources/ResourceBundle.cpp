/*
 * Finds images, nibs and localized strings in bundles through one ResourceBundle interface. The
 * base class builds the image and nib lookups on the virtual pathForResource, and the adapter here
 * answers that from a foundation bundle. forBundle hands out one shared adapter per bundle, while
 * the lookups for a class's bundle and the kit's own bundle go through replaceable hooks.
 */
#include "appkit/ResourceBundle.hpp"

#include "appkit/Hooks.hpp"

#include <map>
#include <mutex>

FND_DEFINE_CLASS_NAMED(appkit::ResourceBundle, "LumResourceBundle", nullptr)

namespace appkit::detail {
// Stands for the kit in bundleForClass lookups; never instantiated.
class PrivateKitClassForFindingBundle final : public fnd::Object {
    FND_CLASS(PrivateKitClassForFindingBundle, fnd::Object)
};
} // namespace appkit::detail
FND_DEFINE_CLASS_NAMED(appkit::detail::PrivateKitClassForFindingBundle, "NSPrivateKitClassForFindingBundle", nullptr)

namespace appkit {
namespace {

// The adapter of an fnd::Bundle: every question goes to the bundle.
class FoundationBundleResources final : public ResourceBundle {
public:
    explicit FoundationBundleResources(fnd::Ref<fnd::Bundle> bundle) : bundle_(std::move(bundle)) { }

    fnd::String pathForResource(
        const fnd::String& name, const fnd::String& type, const fnd::String& subdirectory) const override
    {
        return bundle_->pathForResource(name, type, subdirectory);
    }
    fnd::String localizedStringForKey(
        const fnd::String& key, const fnd::String& value, const fnd::String& table) const override
    {
        return bundle_->localizedStringForKey(key, value, table);
    }
    fnd::String bundlePath() const override { return bundle_->bundlePath(); }
    fnd::String bundleIdentifier() const override { return bundle_->bundleIdentifier(); }
    fnd::Ref<fnd::Bundle> bundle() const override { return bundle_; }
    fnd::String description() const override { return bundle_->description(); }

private:
    fnd::Ref<fnd::Bundle> bundle_;
};

// The order matters: pathForImageResource tries these from first to last, so a png is preferred to
// a tiff of the same name.
constexpr std::string_view kImageResourceTypes[] = { "png", "tiff", "tif", "jpg", "jpeg", "gif", "bmp" };

bool hasImageResourceExtension(const fnd::String& name)
{
    const std::string lower = name.lowercaseString().str();
    // At least one character must precede the dot. For "a.png" the length 5 exceeds 3 + 1 and
    // index 5 - 3 - 1 = 1 is the dot, so it matches; ".png" has length 4 and does not. Case is
    // ignored, as the name was lowercased.
    for (std::string_view type : kImageResourceTypes)
        if (lower.size() > type.size() + 1 && lower.ends_with(type) && lower[lower.size() - type.size() - 1] == '.')
            return true;
    return false;
}

} // namespace

fnd::Ref<ResourceBundle> ResourceBundle::forBundle(const fnd::Ref<fnd::Bundle>& bundle)
{
    if (!bundle)
        return nullptr;
    // Bundles live for the process, so their adapters may too (one each).
    static std::mutex lock;
    static auto* adapters = new std::map<const fnd::Bundle*, fnd::Ref<ResourceBundle>>();
    // Made before the lock is taken, on every call; when the map already has an adapter for this
    // bundle, the new one is dropped and the stored one returned.
    fnd::Ref<ResourceBundle> made = fnd::make<FoundationBundleResources>(bundle);
    std::lock_guard<std::mutex> hold(lock);
    return adapters->try_emplace(bundle.get(), std::move(made)).first->second;
}

fnd::Ref<ResourceBundle> ResourceBundle::mainBundle() { return forBundle(fnd::Bundle::mainBundle()); }

fnd::String ResourceBundle::pathForImageResource(const fnd::String& name) const
{
    if (name.isEmpty())
        return {};
    // A name that carries an image extension is looked up as it stands, with no other type tried.
    // A name such as "photo.v2" does not count as having one and goes through the list below.
    if (hasImageResourceExtension(name))
        return pathForResource(name, fnd::String());
    for (std::string_view type : kImageResourceTypes) {
        fnd::String path = pathForResource(name, fnd::String(type));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

fnd::String ResourceBundle::pathForNibResource(const fnd::String& name) const
{
    // The type is "nib.plist", so callers pass the bare nib name. An empty name gives an empty
    // path without asking the bundle.
    return name.isEmpty() ? fnd::String() : pathForResource(name, fnd::String("nib.plist"));
}

// The hook is fetched on each call, so a replacement takes effect at the next lookup.
fnd::Ref<ResourceBundle> bundleForClass(const fnd::ClassInfo* cls) { return hooks::bundleForClass()(cls); }

const fnd::ClassInfo& privateKitClassForFindingBundle() { return detail::PrivateKitClassForFindingBundle::staticClass(); }
fnd::Ref<ResourceBundle> kitBundle() { return hooks::kitBundle()(); }

} // namespace appkit
