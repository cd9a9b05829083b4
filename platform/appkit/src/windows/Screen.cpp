// Screens: the configured list.

#include "appkit/Screen.hpp"

#include "fnd/ClassInfo.hpp"

#include <cmath>
#include <mutex>

FND_DEFINE_CLASS_NAMED(appkit::Screen, "NSScreen", nullptr)

namespace appkit {
namespace {

struct ScreenList {
    std::mutex mutex;
    std::vector<fnd::Ref<Screen>> screens;
};

ScreenList& screenList()
{
    // Allocated once and not destroyed, so the list still works for code that runs during process
    // exit.
    static auto* list = new ScreenList();
    return *list;
}

} // namespace

Screen::Screen(const ScreenConfiguration& config) : config_(config)
{
    // Written as a negated comparison so that NaN is caught along with zero and negatives; the
    // scale kept is then positive and finite.
    if (!(config_.backingScaleFactor > 0) || !std::isfinite(config_.backingScaleFactor))
        config_.backingScaleFactor = 1;
}

void Screen::setScreens(const std::vector<ScreenConfiguration>& screens)
{
    std::vector<fnd::Ref<Screen>> made;
    // The screens are built before the lock is taken. Callers that hold screens from the old list
    // keep them.
    for (const auto& config : screens)
        made.push_back(fnd::Ref<Screen>::adopt(new Screen(config)));
    ScreenList& list = screenList();
    std::lock_guard<std::mutex> hold(list.mutex);
    list.screens = std::move(made);
}

std::vector<fnd::Ref<Screen>> Screen::screens()
{
    ScreenList& list = screenList();
    std::lock_guard<std::mutex> hold(list.mutex);
    // An empty list gains a default screen here, so the result has at least one entry and
    // mainScreen can take the front.
    if (list.screens.empty())
        list.screens.push_back(fnd::Ref<Screen>::adopt(new Screen(ScreenConfiguration {})));
    return list.screens;
}

fnd::Ref<Screen> Screen::mainScreen() { return screens().front(); }

fnd::Rect Screen::pixelBounds() const noexcept
{
    const double s = config_.backingScaleFactor;
    // Origin and size are both scaled: a 1440 by 900 frame at scale 2 measures 2880 by 1800
    // pixels.
    return fnd::makeRect(config_.frame.origin.x * s, config_.frame.origin.y * s, config_.frame.size.width * s,
        config_.frame.size.height * s);
}

double Screen::dotsPerInch() const noexcept
{
    const double mm = config_.physicalSizeMillimetres.width;
    // An unknown physical width gives 72. Otherwise 2880 pixels across 508 mm, which is 20 inches,
    // gives 144.
    if (!(mm > 0) || !std::isfinite(mm))
        return 72;
    return pixelBounds().size.width / (mm / 25.4);
}

fnd::Ref<fnd::Dictionary> Screen::deviceDescription() const
{
    return fnd::Dictionary::create({ { fnd::Value("NSScreenNumber"), fnd::Value(uint64_t(config_.displayID)) },
        { fnd::Value("NSDeviceResolution"), fnd::Value(dotsPerInch()) } });
}

} // namespace appkit
