#pragma once
// The built Tenebrel bundle's own resources (its nibs and images) served
// through a jumper bundle in the kit bundle's place, as the install does,
// for the unit tests that do not load the bundle. The registrations and the
// kit-bundle slot are put back at the end.

#include "ProInterface/alert/AlertMetrics.hpp"
#include "ProInterface/alert/NSProAlert.hpp"
#include "ProInterface/jumper/JumperBundle.hpp"
#include "ProInterface/jumper/JumperResource.hpp"
#include "appkit/Hooks.hpp"
#include "fnd/Bundle.hpp"

namespace tenebreltest {

class BuiltBundleResources {
public:
    BuiltBundleResources()
    {
        auto resources = appkit::ResourceBundle::forBundle(fnd::Bundle::bundleWithPath(fnd::String(TENEBREL_BUNDLE_PATH)));
        jumper_ = tenebrel::NSProJumperBundle::bundleJumping(appkit::kitBundle(), resources);
        tenebrel::NSProJumperBundle::install();
        const fnd::String nib(tenebrel::kNibResourceType);
        jumper_->jumpResource(fnd::String(tenebrel::kAlertPanelNibName), nib);
        jumper_->jumpResource(fnd::String("NSToolbarConfigPanel"), nib);
        jumper_->jumpSystemImage(fnd::String(tenebrel::kAlertLayoutDebugImageName));
        previous_ = appkit::hooks::kitBundle().replace([jumper = jumper_] { return fnd::Ref<appkit::ResourceBundle>(jumper); });
    }
    ~BuiltBundleResources()
    {
        appkit::hooks::kitBundle().replace(previous_);
        tenebrel::NSProJumperBundle::resetForTesting();
    }
    BuiltBundleResources(const BuiltBundleResources&) = delete;
    BuiltBundleResources& operator=(const BuiltBundleResources&) = delete;

    const fnd::Ref<tenebrel::NSProJumperBundle>& jumper() const noexcept { return jumper_; }

private:
    fnd::Ref<tenebrel::NSProJumperBundle> jumper_;
    std::function<fnd::Ref<appkit::ResourceBundle>()> previous_;
};

} // namespace tenebreltest
