// The install order of the system panels and the platform jumper bundle.

#include "ProInterface/install/ProSystemPanels.hpp"

#include "appkit/Hooks.hpp"
#include "bantek/Bantek.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Log.hpp"
#include "fnd/Thread.hpp"

#include <array>
#include <map>

namespace {
// The class method "install", which a loader sends to the principal class.
void setUpProSystemPanels(fnd::ClassBuilder<tenebrel::ProSystemPanels>& c)
{
    c.namedFactory<void()>("install", [] { tenebrel::ProSystemPanels::install(); });
}
} // namespace

FND_DEFINE_CLASS_NAMED(tenebrel::ProSystemPanels, "ProSystemPanels", setUpProSystemPanels)

extern "C" __attribute__((visibility("default"))) const double TenebrelVersionNumber = 883.0;
extern "C" __attribute__((visibility("default"))) const unsigned char TenebrelVersionString[]
    = "@(#)PROGRAM:Tenebrel  PROJECT:Bantek-883\n";

namespace tenebrel {
namespace {

// The identifier of the kit's own resource bundle ("AppKit.bundle").
constexpr std::string_view kAppKitBundleIdentifier = "org.lumetra.AppKit";
constexpr std::string_view kPrivateKitClassForFindingBundle = "NSPrivateKitClassForFindingBundle";

// The step number joins this table to the functions given to registerPanelInstall. The name here
// is used in the log line when no function is registered; a registered step is logged under the
// name it was registered with.
struct PanelStep {
    int step;
    std::string_view name;
    bool installedWhenDisabled;
};
// Installed in table order. The entries marked true must stay ahead of those marked false, because
// the loop in installSystemPanels ends at the first false entry when the kit disables the panels.
// Number 8 is absent because that step is the switch itself.
constexpr std::array kPanelSteps {
    PanelStep { 3, "NSProToolbarConfigPanel", true },
    PanelStep { 4, "NSProToolbarSpaceItem", true },
    PanelStep { 5, "NSProToolbarFlexibleSpaceItem", true },
    PanelStep { 6, "NSProToolbarSeparatorItem", true },
    PanelStep { 7, "NSProAlert", true },
    PanelStep { 9, "NSProColorPanel", false },
    PanelStep { 10, "NSProFontPanel", false },
    PanelStep { 11, "NSProSavePanel", false },
};

// previousKitBundle doubles as the mark that the kit-bundle slot has been replaced: while it is
// empty, the slot is still to be taken over.
struct PanelsState {
    fnd::Ref<NSProJumperBundle> jumper;
    std::function<fnd::Ref<appkit::ResourceBundle>()> previousKitBundle;
    std::map<int, std::pair<std::string, ProSystemPanels::PanelInstall>> installs;
};

// Built on the first call, so a registration made during static initialisation of another source
// already finds it.
PanelsState& panels()
{
    static auto* state = new PanelsState(); // lives for the process
    return *state;
}

void runPanelStep(const PanelStep& step)
{
    auto entry = panels().installs.find(step.step);
    if (entry == panels().installs.end()) {
        fnd::log("ProSystemPanels: install step %d (%s): not built into this bundle; going on", step.step, step.name);
        return;
    }
    if (!entry->second.second())
        fnd::log("ProSystemPanels: install step %d (%s) failed; going on", step.step, entry->second.first);
}

// Step 2: the platform jumper bundle answers for the kit's own bundle.
void jumpKitBundle()
{
    // Made while the slot still holds its earlier function, since making the jumper bundle can
    // fall back on appkit::kitBundle().
    fnd::Ref<NSProJumperBundle> jumper = ProSystemPanels::appKitJumperBundle();
    jumper->jumpClassNamed(fnd::String(kPrivateKitClassForFindingBundle));
    // A second install must not replace the slot again: it would save the redirecting lambda as
    // the previous function, and the kit's own lookup would be lost.
    if (!panels().previousKitBundle) {
        panels().previousKitBundle = appkit::hooks::kitBundle().replace([] {
            return fnd::Ref<appkit::ResourceBundle>(ProSystemPanels::appKitJumperBundle());
        });
        if (!panels().previousKitBundle)
            fnd::log("ProSystemPanels: install step 2 (_kitBundle) failed; the kit's own lookups are not redirected");
    }
}

} // namespace

void ProSystemPanels::install() { installSystemPanels(); }

void ProSystemPanels::installSystemPanels()
{
    if (!fnd::Thread::isMainThread()) {
        // Posing and the hooks take effect on the main thread only: refuse
        // the whole install rather than leave half of it in place.
        fnd::log("ProSystemPanels: install refused off the main thread; nothing is installed");
        return;
    }
    NSProJumperBundle::install();
    jumpKitBundle();
    for (const PanelStep& step : kPanelSteps) {
        // The switch is not asked for steps 3 to 7. It is asked before each of 9, 10 and 11, and a
        // true answer ends the whole loop, not just that step.
        if (!step.installedWhenDisabled && bantek::Bantek::shouldDisableProSystemPanels())
            return; // step 8: the kit keeps the platform's own colour, font and save panels
        runPanelStep(step);
    }
}

fnd::Ref<NSProJumperBundle> ProSystemPanels::appKitJumperBundle()
{
    PanelsState& state = panels();
    if (state.jumper)
        return state.jumper;
    // Asks past the redirection, so a bundle registered for this class name cannot be taken for
    // the plug-in's own.
    fnd::Ref<appkit::ResourceBundle> plugIn = NSProJumperBundle::realBundleForClass(&ProSystemPanels::staticClass());
    fnd::Ref<appkit::ResourceBundle> kit
        = appkit::ResourceBundle::forBundle(fnd::Bundle::bundleWithIdentifier(fnd::String(kAppKitBundleIdentifier)));
    // Once the slot is replaced, its function is the lambda that calls this very method, so the
    // saved function is asked directly instead.
    if (!kit)
        kit = state.previousKitBundle ? state.previousKitBundle() : appkit::kitBundle();
    if (!kit)
        fnd::log("ProSystemPanels: the application kit bundle \"%s\" was not found; its own resources stay unanswered",
            kAppKitBundleIdentifier);
    // A null kit is passed on as it is; the jumper bundle tests for a missing jumped bundle in
    // each method that forwards.
    state.jumper = NSProJumperBundle::bundleJumping(std::move(kit), std::move(plugIn));
    return state.jumper;
}

void ProSystemPanels::registerPanelInstall(int step, std::string_view name, PanelInstall install)
{
    // A later registration for the same step replaces the earlier one. A number that is not in
    // kPanelSteps is stored but not run.
    panels().installs[step] = { std::string(name), std::move(install) };
}

void ProSystemPanels::resetForTesting()
{
    // The registered panel installs are kept. The class registry of NSProJumperBundle also keeps
    // its own reference to the jumper bundle until that class is reset.
    PanelsState& state = panels();
    if (state.previousKitBundle)
        appkit::hooks::kitBundle().replace(state.previousKitBundle);
    state.previousKitBundle = nullptr;
    state.jumper = nullptr;
}

} // namespace tenebrel
