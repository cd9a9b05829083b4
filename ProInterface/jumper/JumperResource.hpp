#pragma once
// The jumper bundle's resource records: a registered bundle resource (its
// served type) and a registered system image (the jumper bundle holding it).
// nameInCurrentLook is computed at every lookup from the kit's current state:
//   look prefix  "<look name>_" for a look of the kit's table (scanned from its
//                second entry), "UnknownLook_" for any other look;
//   nib suffix   "ClassicLarge" when the kit disables the panels, else
//                "AquaCongruency" under the application's Aqua congruency,
//                else empty.
// Threads: main thread only.

#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

namespace tenebrel {

class NSProJumperBundle;

/// The nib type of this platform's nib files ("<name>.nib.plist").
inline constexpr std::string_view kNibResourceType = "nib.plist";

/// The look prefix of the kit's current look.
fnd::String currentLookPrefix();
/// The nib suffix of the kit's current state.
fnd::String currentNibSuffix();

class NSProJumperResource {
public:
    NSProJumperResource(fnd::String name, bool variesWithLook) : name_(std::move(name)), variesWithLook_(variesWithLook) { }
    virtual ~NSProJumperResource() = default;
    const fnd::String& name() const noexcept { return name_; }
    bool variesWithLook() const noexcept { return variesWithLook_; }
    /// The name, with the look prefix in front when it varies with the look.
    virtual fnd::String nameInCurrentLook() const;

private:
    fnd::String name_;
    bool variesWithLook_;
};

class NSProJumperBundleResource final : public NSProJumperResource {
public:
    NSProJumperBundleResource(fnd::String name, fnd::String newType, bool variesWithLook)
        : NSProJumperResource(std::move(name), variesWithLook), newType_(std::move(newType))
    {
    }
    const fnd::String& newType() const noexcept { return newType_; }
    /// A nib: the name followed by the nib suffix (whatever variesWithLook says).
    fnd::String nameInCurrentLook() const override;

private:
    fnd::String newType_;
};

class NSProSystemImageResource final : public NSProJumperResource {
public:
    NSProSystemImageResource(fnd::String name, bool variesWithLook, fnd::Ref<NSProJumperBundle> jumper);
    ~NSProSystemImageResource() override;
    const fnd::Ref<NSProJumperBundle>& proJumperBundle() const noexcept { return jumper_; }

private:
    fnd::Ref<NSProJumperBundle> jumper_;
};

} // namespace tenebrel
