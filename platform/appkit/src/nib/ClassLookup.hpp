#pragma once
// The one place where the kit turns a class, or a class name, into the class
// that is made: the poser installed for it, if any. Cells, nib objects and
// panels are created through it.
// Threads: any thread (the registries take their own locks).

#include "fnd/ClassInfo.hpp"

#include <string_view>

namespace appkit::detail {

/// The class made for `cls` (its poser, else itself).
const fnd::ClassInfo& effectiveClass(const fnd::ClassInfo& cls);
/// The class made for a registered name; null when no class has the name.
const fnd::ClassInfo* effectiveClassNamed(std::string_view name);

} // namespace appkit::detail
