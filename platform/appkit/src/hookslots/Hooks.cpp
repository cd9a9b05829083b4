// The hook slots with the kit's own behaviour as their first functions.

#include "appkit/Hooks.hpp"

#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/Image.hpp"
#include "appkit/ResourceBundle.hpp"
#include "fnd/Log.hpp"
#include "fnd/Thread.hpp"

#include <dlfcn.h>
#include <filesystem>

namespace appkit {

// Defines the replaceable hook slots and the kit's default behaviour for each, along with the
// check that decides whether a slot may be replaced. Each accessor builds its slot on first use
// and returns the same one from then on. Some defaults call other slots, not fixed functions, so
// replacing the kit bundle or the class lookup also changes the results that depend on it. A
// refused replacement is logged with its reason.
bool detail::mayReplaceHook(std::string_view slot, bool replacementIsEmpty)
{
    const char* refusal = nullptr;
    if (!fnd::Thread::isMainThread())
        refusal = "hooks are replaced on the main thread only";
    else if (replacementIsEmpty)
        refusal = "the replacement is empty";
    if (refusal)
        fnd::log("Hooks: refused to replace \"%s\": %s", slot, refusal);
    return refusal == nullptr;
}

namespace {

// The folder "AppKit.bundle" beside this library, as an install lays it out.
fnd::Ref<ResourceBundle> kitBundleBesideLibrary()
{
    Dl_info info {};
    // The address of this very function identifies the library it was loaded from, wherever that
    // is installed.
    if (!dladdr(reinterpret_cast<void*>(&kitBundleBesideLibrary), &info) || !info.dli_fname)
        return nullptr;
    std::error_code error;
    const auto folder = std::filesystem::path(info.dli_fname).parent_path() / "AppKit.bundle";
    // The overload with an error code reports a missing or unreadable folder as false instead of
    // throwing.
    if (!std::filesystem::is_directory(folder, error))
        return nullptr;
    return ResourceBundle::forBundle(fnd::Bundle::bundleWithPath(fnd::String(folder.string())));
}

fnd::Ref<Color> fileLabelColor(long index)
{
    // The file labels' colours, in label order (index 0: no label).
    static const double kFileLabelColours[7][3] = {
        { 0.66, 0.66, 0.66 }, // grey
        { 0.70, 0.86, 0.34 }, // green
        { 0.76, 0.55, 0.86 }, // purple
        { 0.35, 0.66, 0.98 }, // blue
        { 0.98, 0.89, 0.33 }, // yellow
        { 0.98, 0.40, 0.37 }, // red
        { 0.98, 0.68, 0.30 }, // orange
    };
    if (index < 1 || index > 7)
        return nullptr;
    // Label 1 uses row 0 (grey) and label 7 uses row 6 (orange); the check above keeps 0 and
    // anything out of range from reaching the table.
    const double* rgb = kFileLabelColours[index - 1];
    return Color::colorWithCalibratedRed(rgb[0], rgb[1], rgb[2], 1);
}

fnd::Ref<fnd::Dictionary> previewFontAttributes(fnd::Ref<Color> colour)
{
    return fnd::Dictionary::create({ { fnd::Value("NSFont"), fnd::Value(Font::systemFontOfSize(11)) },
        { fnd::Value("NSColor"), fnd::Value(std::move(colour)) } });
}

} // namespace

namespace hooks {

Hook<BundleForClass>& bundleForClass()
{
    // The slot is allocated once and not deleted, so it stays usable while other static objects
    // are destroyed at exit.
    static auto* slot = new Hook<BundleForClass>("bundleForClass", [](const fnd::ClassInfo* cls) {
        return cls ? ResourceBundle::forBundle(fnd::Bundle::bundleForClass(*cls)) : nullptr;
    });
    return *slot;
}

Hook<FindSystemImageNamed>& findSystemImageNamed()
{
    static auto* slot = new Hook<FindSystemImageNamed>("findSystemImageNamed", [](const fnd::String& name) {
        // The first call gets the slot and the second runs its present function, so a replaced kit
        // bundle is searched for images too. Without a bundle the answer is null.
        fnd::Ref<ResourceBundle> kit = kitBundle()();
        return kit ? kit->imageForResource(name) : nullptr;
    });
    return *slot;
}

Hook<ColorPanelBundleForClass>& colorPanelBundleForClass()
{
    // Looks up the bundleForClass slot at each call, so a replacement there also takes effect here
    // until this slot gets its own.
    static auto* slot = new Hook<ColorPanelBundleForClass>(
        "colorPanelBundleForClass", [](const fnd::ClassInfo* cls) { return bundleForClass()(cls); });
    return *slot;
}

Hook<NodeLabelPatternColor>& nodeLabelPatternColor()
{
    // The default goes by the index alone; the object is there for replacements that need it.
    static auto* slot = new Hook<NodeLabelPatternColor>(
        "nodeLabelPatternColor", [](fnd::Object&, long index) { return fileLabelColor(index); });
    return *slot;
}

Hook<PreviewFontAttribute>& previewValueFontAttribute()
{
    // Asks for the colour at each call instead of storing it, so the dictionary is built with the
    // colour as it is then.
    static auto* slot = new Hook<PreviewFontAttribute>(
        "previewValueFontAttribute", [](fnd::Object&) { return previewFontAttributes(Color::controlTextColor()); });
    return *slot;
}

Hook<PreviewFontAttribute>& previewLabelFontAttribute()
{
    static auto* slot = new Hook<PreviewFontAttribute>("previewLabelFontAttribute",
        [](fnd::Object&) { return previewFontAttributes(Color::disabledControlTextColor()); });
    return *slot;
}

Hook<KitBundle>& kitBundle()
{
    static auto* slot = new Hook<KitBundle>("kitBundle", [] {
        // The static also keeps a null result, so a bundle that appears beside the library after
        // the first call is not picked up.
        static const fnd::Ref<ResourceBundle> installed = kitBundleBesideLibrary(); // looked for once
        return installed;
    });
    return *slot;
}

} // namespace hooks
} // namespace appkit
