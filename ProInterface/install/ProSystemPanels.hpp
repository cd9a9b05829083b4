#pragma once
// ProSystemPanels: the entry class of the Tenebrel bundle (never
// instantiated). A loader loads the bundle on the main thread before the
// application's first panel and sends the class method "install" once (the
// class's named factory of signature void()).
//
// Install order: 1 the jumper bundle's install; 2 the platform jumper bundle
// takes the place of the kit's bundle ("NSPrivateKitClassForFindingBundle" and
// the kit-bundle slot); 3-7 the customisation sheet, the space, flexible-space
// and separator items and the alert; 8 the kit switch: when it disables the
// panels the install ends; 9-11 the colour, font and save panels.
// Steps 3-7 and 9-11 run the install functions registered for their step
// (registerPanelInstall; the panels' own sources register theirs). A step
// that fails (its function answers false, or none is registered for a step
// that needs one) is logged in one line naming the step, and the install
// goes on with the next: a host must never crash at load. A kit bundle that
// cannot be found leaves a jumper bundle that answers only what is registered
// with it (logged). Off the main thread the install is refused whole (logged).
// Threads: main thread only.

#include "ProInterface/jumper/JumperBundle.hpp"

#include <functional>
#include <string_view>

/// The exported version of the bundle.
extern "C" __attribute__((visibility("default"))) const double TenebrelVersionNumber;
extern "C" __attribute__((visibility("default"))) const unsigned char TenebrelVersionString[];

namespace tenebrel {

class ProSystemPanels final : public fnd::Object {
    FND_CLASS(ProSystemPanels, fnd::Object)
    /// One panel's install: true when it took effect.
    using PanelInstall = std::function<bool()>;

    /// The entry point: installSystemPanels.
    static void install();
    /// Runs the install order (see above).
    static void installSystemPanels();
    /// The jumper bundle in the kit bundle's place (made on first use).
    static fnd::Ref<NSProJumperBundle> appKitJumperBundle();

    /// Sets the install of step 3-7 or 9-11 (`name` is the class it installs).
    static void registerPanelInstall(int step, std::string_view name, PanelInstall install);
    /// Tests only: forgets the jumper bundle and puts the kit-bundle slot back.
    static void resetForTesting();

private:
    ProSystemPanels() = default;
};

} // namespace tenebrel
