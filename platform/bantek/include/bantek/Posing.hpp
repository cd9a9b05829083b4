#pragma once
// The kit's class posing and method replacement, over the application kit's
// registry and hook slots.
//   proPoseAsClass(poser, platform): from now on `poser` is made wherever the
//     platform class is asked for, by class or by name. False (logged by the
//     application kit) when refused: a poser not derived from the class, or a
//     platform class of which an instance was already made.
//   setImp(imp, selector, className, classMethod): installs `imp` in the slot
//     of that name and answers the previous implementation; empty (logged)
//     for a name without a slot.
// Threads: main thread only.

#include "appkit/ClassPosing.hpp"
#include "appkit/Hooks.hpp"

namespace bantek {

bool proPoseAsClass(const fnd::ClassInfo& poser, const fnd::ClassInfo& platformClass);
/// The same by platform class name; false (logged) when no such class exists.
bool proPoseAsClassNamed(const fnd::ClassInfo& poser, std::string_view platformClassName);

appkit::Implementation setImp(
    appkit::Implementation imp, std::string_view selector, std::string_view className, bool classMethod);

} // namespace bantek
