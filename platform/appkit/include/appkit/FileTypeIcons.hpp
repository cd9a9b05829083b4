#pragma once
// iconForFileType (NSWorkspace iconForFileType:): a document icon for a file
// type ("jpg", ".JPG", "public.jpeg"). There is no icon theme here: every
// type gets the kit's drawn document icon (32 by 32, a page with a folded
// corner), made once and shared.
// Threads: the main thread (drawing).

#include "appkit/Image.hpp"

namespace appkit {

fnd::Ref<Image> iconForFileType(const fnd::String& fileType);

} // namespace appkit
