#pragma once
// Screen (NSScreen): configured values (there is no display). One main
// screen of 1440 × 900 points at scale 1 unless a host or test configures
// others. A physical size of 0 mm is kept as 0; the resolution derived from
// it then falls back to 72 dots per inch, never a division by zero.
// Threads: the list is guarded by a mutex; screens are immutable.

#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"

#include <cstdint>
#include <vector>

namespace appkit {

struct ScreenConfiguration {
    fnd::Rect frame = fnd::makeRect(0, 0, 1440, 900); ///< points, origin bottom left of the main screen
    fnd::Rect visibleFrame = fnd::makeRect(0, 0, 1440, 878); ///< the frame without the menu bar
    double backingScaleFactor = 1; ///< pixels per point (values not above 0 are taken as 1)
    fnd::Size physicalSizeMillimetres { 381, 238 };
    uint32_t displayID = 1;
};

class Screen final : public fnd::Object {
    FND_CLASS(Screen, fnd::Object)
    /// The first screen; never null.
    static fnd::Ref<Screen> mainScreen();
    static std::vector<fnd::Ref<Screen>> screens();
    /// Replaces the screens (an empty list restores the default one).
    static void setScreens(const std::vector<ScreenConfiguration>& screens);

    fnd::Rect frame() const noexcept { return config_.frame; }
    fnd::Rect visibleFrame() const noexcept { return config_.visibleFrame; }
    double backingScaleFactor() const noexcept { return config_.backingScaleFactor; }
    /// The frame in pixels.
    fnd::Rect pixelBounds() const noexcept;
    fnd::Size physicalSizeMillimetres() const noexcept { return config_.physicalSizeMillimetres; }
    /// Horizontal pixels per inch; 72 when the physical width is not above 0.
    double dotsPerInch() const noexcept;
    /// "NSScreenNumber" (the display id), "NSDeviceResolution" (dots per inch, a number).
    fnd::Ref<fnd::Dictionary> deviceDescription() const;

private:
    explicit Screen(const ScreenConfiguration& config);
    ScreenConfiguration config_;
};

} // namespace appkit
