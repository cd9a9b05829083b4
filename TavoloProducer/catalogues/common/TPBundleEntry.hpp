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
/// Sets "version" (removed when the bundle has none) and "thumbnail".
void addVersionAndThumbnail(fnd::Dictionary& entry, const TCEffectLibraryBundle& bundle);
/// The entry of a bundle holding a composition: the merged description with
/// its version, thumbnail and, when the bundle has it, "patchPath". Null when
/// the description's "patchName" does not name a composition inside the bundle.
fnd::Ref<fnd::Dictionary> compositionBundleEntry(const TCEffectLibraryBundle& bundle);

} // namespace tpcatalogue
