/*
 * Lays out a throwaway bundle on disk for as long as one object lives. The constructor builds the
 * folder tree and property list, the write methods add files under the resources folder, and the
 * destructor deletes the tree. Every path derives from the one root path the object holds.
 */
#pragma once
// Bundle folders under $TMPDIR for the panels' tests: Info.plist with an
// identifier, Resources with text files, nibs and PNGs (written by the kit's
// own encoder) of a chosen width. Removed at the end.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/ResourceBundle.hpp"
#include "fnd/Bundle.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tenebreltest {

class TemporaryBundle {
public:
    // The process id keeps parallel test runs apart. Within one process, bundles alive together
    // need different names, or they would share a folder.
    explicit TemporaryBundle(const std::string& name)
        : root_(std::filesystem::temp_directory_path() / ("tenebrel-" + std::to_string(getpid()) + "-" + name + ".bundle"))
    {
        std::filesystem::remove_all(root_);
        // Also creates Contents on the way, which must exist before the stream below can open
        // Info.plist.
        std::filesystem::create_directories(resources());
        std::ofstream(root_ / "Contents/Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
               "<string>org.lumetra.tests."
            << name << "</string></dict></plist>";
    }
    ~TemporaryBundle() { std::filesystem::remove_all(root_); }
    // A copy would delete the same folder a second time, while the other object still used it.
    TemporaryBundle(const TemporaryBundle&) = delete;
    TemporaryBundle& operator=(const TemporaryBundle&) = delete;

    std::filesystem::path resources() const { return root_ / "Contents/Resources"; }
    std::string write(const std::string& file, const std::string& text = "x") const
    {
        std::ofstream(resources() / file) << text;
        return (resources() / file).string();
    }
    void writePNG(const std::string& file, long width) const
    {
        // Four samples of 8 bits make 32 bits a pixel, so a width of 5 needs rows of 20 bytes. The
        // height stays at 2.
        auto rep = appkit::BitmapImageRep::initWithBitmapDataPlanes(
            nullptr, width, 2, 8, 4, true, false, "NSCalibratedRGBColorSpace", width * 4, 32);
        auto png = rep->representationUsingType(appkit::NSPNGFileType);
        std::ofstream(resources() / file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->bytes()), static_cast<std::streamsize>(png->length()));
    }
    fnd::Ref<appkit::ResourceBundle> resourceBundle() const
    {
        return appkit::ResourceBundle::forBundle(fnd::Bundle::bundleWithPath(fnd::String(root_.string())));
    }

private:
    std::filesystem::path root_;
};

} // namespace tenebreltest
