// Look-dependent names of the registered resources.

#include "ProInterface/jumper/JumperResource.hpp"

#include "ProInterface/jumper/JumperBundle.hpp"
#include "bantek/Bantek.hpp"
#include "fnd/Format.hpp"

namespace tenebrel {

// Works out the name under which a registered resource is sought at this moment. Nothing is
// cached: look, panel switch and congruency are read from the kit at each call, so a change shows
// at the next lookup. Nibs get the suffix from currentNibSuffix; other resources get the prefix
// from currentLookPrefix if they vary with the look.
fnd::String currentLookPrefix()
{
    const bantek::LookRecord* current = bantek::Bantek::currentSystemThemeLook();
    // Entry 0 is the platform's own look: the scan starts at the second entry.
    for (const bantek::LookRecord* const* look = bantek::gThemeLookRefs + 1; *look; ++look)
        if (*look == current)
            return fnd::format("%s_", (*look)->name);
    return fnd::String("UnknownLook_");
}

fnd::String currentNibSuffix()
{
    if (bantek::Bantek::shouldDisableProSystemPanels())
        return fnd::String("ClassicLarge");
    if (bantek::Bantek::lookCongruencyForObject(nullptr) == bantek::kAquaLookCongruency)
        return fnd::String("AquaCongruency");
    return fnd::String();
}

fnd::String NSProJumperResource::nameInCurrentLook() const
{
    return variesWithLook_ ? fnd::format("%@%@", currentLookPrefix(), name_) : name_;
}

fnd::String NSProJumperBundleResource::nameInCurrentLook() const
{
    // Tests the served type, not the type asked for, so a resource registered under another type
    // but served as a nib also gets the suffix.
    if (newType_ == fnd::String(kNibResourceType) || newType_ == fnd::String("nib"))
        return fnd::format("%@%@", name(), currentNibSuffix());
    return NSProJumperResource::nameInCurrentLook();
}

NSProSystemImageResource::NSProSystemImageResource(fnd::String name, bool variesWithLook, fnd::Ref<NSProJumperBundle> jumper)
    : NSProJumperResource(std::move(name), variesWithLook), jumper_(std::move(jumper))
{
}

// Defined here, where NSProJumperBundle is a complete type; the header only declares it, and
// destroying the record releases a reference to it.
NSProSystemImageResource::~NSProSystemImageResource() = default;

} // namespace tenebrel
