#pragma once
// The entry a catalogue stores for a library bundle: a new mutable
// dictionary with the description's entries, then those under
// "_LOCALIZABLE_" of the localized description, and the keys every kind
// adds ("version" from "CFBundleVersion", "thumbnail").

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"

namespace tpcatalogue {

/// The bundle's "CFBundleVersion" (nil when absent).
fnd::Value bundleVersion(const TCEffectLibraryBundle& bundle);
/// The description's entries, then the localized ones.
fnd::Ref<fnd::Dictionary> mergedBundleDescription(const TCEffectLibraryBundle& bundle);
/// "%@/Contents/Resources/%@" of the bundle path and "Icon.tiff".
fnd::String thumbnailPath(const TCEffectLibraryBundle& bundle);
/// "%@/Contents/Resources/" of the bundle path.
fnd::String resourcePath(const TCEffectLibraryBundle& bundle);

} // namespace tpcatalogue
