#pragma once
// The classes that a private panel's interface file names for its parts.
// The platform's panels build their content as their nibs lay it out; a
// plug-in that brings its own copy of such a nib names its own classes for
// some parts (subclasses of the platform's). This table is that naming: the
// plug-in registers, per nib, a class in place of a platform class, and the
// panel makes each part of the class the table answers (through class
// posing). Parts are named by their nib ids (the outlet names). A class that
// does not derive from the part's platform class is refused.
// Ownership: entries live for the process (or until cleared).
// Threads: any; one mutex guards the table.

#include "fnd/ClassInfo.hpp"

#include <string_view>

namespace appkit {

/// In nib `nib`, the part `part` (of `platformClass`) is made as `cls`; false (logged) when refused.
bool setNibClass(std::string_view nib, std::string_view part, const fnd::ClassInfo& platformClass, const fnd::ClassInfo& cls);
/// The class of the part `part` of `nib`: the registered one, else `platformClass`.
const fnd::ClassInfo& nibClass(std::string_view nib, std::string_view part, const fnd::ClassInfo& platformClass);
/// Tests only: forgets the entries of `nib`.
void clearNibClassesForTesting(std::string_view nib);

} // namespace appkit
