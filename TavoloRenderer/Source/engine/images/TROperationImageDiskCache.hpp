#pragma once
// TROperationImageDiskCache: writes one picture of the picture cache
// (TRPictureCache.hpp): the first image of the source file drawn scaled into
// the operation's size, 8 bits per component, alpha premultiplied first,
// in sRGB (the renderer's working space, so reading it back converts no
// colours); PNG when the source has an alpha channel, else JPEG at
// quality 0.9; then its stamp. Both go through temporary files and renames.
// The source's size and modification time are read before the source is, so
// a file modified meanwhile leaves a stale stamp and is written again later.
// Queue priority very low. When the source cannot be read nothing is
// written.
// Errors: a picture that is not written is logged with its source path and the
// cause; nothing partial is left (files are renamed into place).
// Ownership: reference counted; holds its paths.
// Threads: main() runs on the image manager's cache queue.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"

#include "fnd/Operation.hpp"
#include "fnd/Ref.hpp"

#include <string>

class TR_EXPORT TROperationImageDiskCache final : public fnd::Operation {
public:
    /// operationWithOriginalPath:size:andDestinationPath:.
    static fnd::Ref<TROperationImageDiskCache> operationWithOriginalPath(
        std::string originalPath, TRFloatSize size, std::string destinationPath);
    void main() override;
    /// The work of main(); false when nothing was written.
    bool writePicture();

    const std::string& originalPath() const noexcept { return mOriginalPath; }
    const std::string& destinationPath() const noexcept { return mDestinationPath; }
    TRFloatSize size() const noexcept { return mSize; }

private:
    TROperationImageDiskCache(std::string originalPath, TRFloatSize size, std::string destinationPath);
    const std::string mOriginalPath;
    const TRFloatSize mSize;
    const std::string mDestinationPath;
};
