#pragma once
// NSObject(PFXModuleAdditions): finding the host's interface modules by
// key-value coding. A module answers "submodules" (an array or a set) and
// "identifier" (compared with isEqual); a window's tree hangs from its
// "windowController"'s "rootModule". Objects that lack a key count as
// having no value for it; a tree that loops back is searched once per module.
// Threads: the caller's; the modules' own rules hold.

#include "fnd/Object.hpp"
#include "fnd/Value.hpp"

namespace PFXModuleAdditions {

/// Depth first in the order of the submodules: a submodule with the
/// identifier, else a match below it; nil when none. The receiver itself is
/// not compared.
fnd::Value submoduleWithIdentifier(const fnd::Value& module, const fnd::Value& identifier);
/// The window controller's root module; nil without either.
fnd::Value moduleForWindow(const fnd::Value& window);

} // namespace PFXModuleAdditions
