#pragma once
// The fonts of a library root: its "Fonts" folder activated for this
// process, then each font a bundle of the root requires and the process does
// not have (by PostScript name) logged once per loading of the root.

#include "fnd/String.hpp"

#include <vector>

namespace tpeffects {

void activateFontsAndReportMissing(
    const fnd::String& root, const std::vector<fnd::String>& requiredFonts);

} // namespace tpeffects
