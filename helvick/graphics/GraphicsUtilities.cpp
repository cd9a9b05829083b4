// Sizes under rotation and file types from extensions.

#include "helvick/graphics/GraphicsUtilities.hpp"

#include "fnd/Path.hpp"

namespace GraphicsUtilities {

// Works out, without touching shared state, how a size changes under rotation and which bitmap
// type a path's extension names. A negative angle gets one turn added, so -90 is handled as 270
// and swaps the sides.
fnd::Size adjustSizeForRotation(fnd::Size size, int degrees)
{
    int d = degrees < 0 ? degrees + 360 : degrees;
    if (d == 90 || d == 270)
        return { size.height, size.width };
    return size;
}

int fileTypeFromPath(const fnd::String& path)
{
    struct TypeExtension {
        int type;
        const char* extension;
    };
    static constexpr TypeExtension kTypeExtensionMap[] = {
        { TIFF, "tiff" }, { TIFF, "tif" }, { BMP, "bmp" }, { GIF, "gif" }, { JPEG, "jpg" }, { JPEG, "jpeg" }, { PNG, "png" },
    };
    fnd::String extension = fnd::path::pathExtension(path);
    for (const TypeExtension& entry : kTypeExtensionMap)
        if (extension == entry.extension)
            return entry.type;
    // A path without an extension ends here too, so a caller cannot tell it from a real TIFF path.
    return TIFF;
}

} // namespace GraphicsUtilities
