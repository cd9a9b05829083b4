#pragma once
// ResourceBundle: where the kit finds resources (files by name and type,
// images, nibs, localized strings). The kit asks through this interface, so a
// bundle that stands in for another (a plug-in's redirection of the kit's
// own resources) answers the same questions. forBundle adapts an fnd::Bundle;
// mainBundle is the application's; bundleForClass and kitBundle go through
// the replaceable hooks of appkit/Hooks.hpp.
// Nib files are the kit's own readable property lists: "<name>.nib.plist".
// Ownership: adapters are shared; a bundle lives for the process.
// Threads: thread-safe (an fnd::Bundle takes its own lock).

#include "fnd/Bundle.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

namespace appkit {

class Image;

class ResourceBundle : public fnd::Object {
    FND_CLASS(ResourceBundle, fnd::Object)
    /// The adapter of an fnd::Bundle (one per bundle); null for null.
    static fnd::Ref<ResourceBundle> forBundle(const fnd::Ref<fnd::Bundle>& bundle);
    /// The application's resources: the adapter of fnd::Bundle::mainBundle().
    static fnd::Ref<ResourceBundle> mainBundle();

    /// The file's path, "" when not found (an empty type: the name is the file name).
    virtual fnd::String pathForResource(
        const fnd::String& name, const fnd::String& type, const fnd::String& subdirectory = {}) const
        = 0;
    /// The text for the key from "<table>.strings"; `value`, or the key, when missing.
    virtual fnd::String localizedStringForKey(
        const fnd::String& key, const fnd::String& value, const fnd::String& table) const
        = 0;
    /// The folder of the bundle ("" when it has none).
    virtual fnd::String bundlePath() const = 0;
    virtual fnd::String bundleIdentifier() const = 0;
    /// The underlying bundle, null for a bundle that is not a folder of its own.
    virtual fnd::Ref<fnd::Bundle> bundle() const { return nullptr; }

    /// An image file named `name`: the name as given when it has an image
    /// extension, else the first of png, tiff, tif, jpg, jpeg, gif, bmp; "" when none.
    virtual fnd::String pathForImageResource(const fnd::String& name) const;
    /// The nib "<name>.nib.plist"; "" when none.
    virtual fnd::String pathForNibResource(const fnd::String& name) const;
    /// The image read from pathForImageResource (named `name`, unregistered); null when none.
    fnd::Ref<Image> imageForResource(const fnd::String& name) const;
};

/// +[NSBundle bundleForClass:] through its hook: by default the adapter of the
/// bundle that loaded the class (the main bundle for the program's classes);
/// null for a null class.
fnd::Ref<ResourceBundle> bundleForClass(const fnd::ClassInfo* cls);
/// The kit's private class "NSPrivateKitClassForFindingBundle", by which the
/// kit asks bundleForClass for its own bundle.
const fnd::ClassInfo& privateKitClassForFindingBundle();
/// -[NSApplication _kitBundle] through its hook: the kit's own resources
/// (by default "AppKit.bundle" beside the kit library; null when not installed).
fnd::Ref<ResourceBundle> kitBundle();

} // namespace appkit
