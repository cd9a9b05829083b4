// Progress indicators: state and a flat bar or spinner.

#include "appkit/ProgressIndicator.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// Keeps the state of a progress display and draws it as a flat bar or a ring of spokes. Setters
// store a value and request a redraw, and drawRect works from the stored state alone. Value
// changes pass through setDoubleValue, which holds the value between the two limits. No timer runs
// here: starting or stopping the animation just flips a flag that drawRect reads.
void setUpProgressIndicator(fnd::ClassBuilder<appkit::ProgressIndicator>& c)
{
    using appkit::ProgressIndicator;
    c.property("doubleValue", &ProgressIndicator::doubleValue, &ProgressIndicator::setDoubleValue);
    c.method("startAnimation:", [](ProgressIndicator& p, std::span<const fnd::Value>) { p.startAnimation(); return fnd::Value(); });
    c.method("stopAnimation:", [](ProgressIndicator& p, std::span<const fnd::Value>) { p.stopAnimation(); return fnd::Value(); });
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::ProgressIndicator, "NSProgressIndicator", setUpProgressIndicator)

namespace appkit {

fnd::Ref<ProgressIndicator> ProgressIndicator::create(const fnd::Rect& frame)
{
    auto view = ClassPosing::allocate<ProgressIndicator>();
    if (!view)
        return nullptr;
    return view->initWithFrame(frame) ? view : nullptr;
}

void ProgressIndicator::setStyle(ProgressIndicatorStyle style) { style_ = style, setNeedsDisplay(true); }
void ProgressIndicator::setIndeterminate(bool v) { indeterminate_ = v, setNeedsDisplay(true); }
void ProgressIndicator::setDoubleValue(double v)
{
    // Ordering the limits first keeps clamp valid even when the minimum is above the maximum. NaN
    // and infinities fall back to the minimum.
    value_ = std::isfinite(v) ? std::clamp(v, std::min(min_, max_), std::max(min_, max_)) : min_;
    setNeedsDisplay(true);
}
// A limit that is not finite is ignored. The current value is then clamped again: with value 80,
// lowering the maximum to 50 makes it 50.
void ProgressIndicator::setMinValue(double v) { if (std::isfinite(v)) min_ = v; setDoubleValue(value_); }
void ProgressIndicator::setMaxValue(double v) { if (std::isfinite(v)) max_ = v; setDoubleValue(value_); }
void ProgressIndicator::startAnimation(fnd::Object*) { animating_ = true, setNeedsDisplay(true); }
void ProgressIndicator::stopAnimation(fnd::Object*) { animating_ = false, setNeedsDisplay(true); }
void ProgressIndicator::setDisplayedWhenStopped(bool v) { displayedWhenStopped_ = v, setNeedsDisplay(true); }

void ProgressIndicator::drawRect(const fnd::Rect&)
{
    // Draws nothing at all, not even the background, once stopped with this setting off.
    if (!animating_ && !displayedWhenStopped_)
        return;
    const fnd::Rect b = bounds();
    if (style_ == NSProgressIndicatorSpinningStyle) {
        // Eight spokes around the centre, the first dark when animating.
        const double r = std::min(b.size.width, b.size.height) / 2;
        const fnd::Point c { b.size.width / 2, b.size.height / 2 };
        for (int i = 0; i < 8; ++i) {
            // Steps of 45 degrees, with spoke 0 pointing along the positive x axis.
            const double a = i * std::numbers::pi / 4;
            auto spoke = BezierPath::bezierPath();
            // For a 32 by 32 view r is 16, so each spoke runs from 7.2 to 14.4 from the centre.
            spoke->moveToPoint({ c.x + 0.45 * r * std::cos(a), c.y + 0.45 * r * std::sin(a) });
            spoke->lineToPoint({ c.x + 0.9 * r * std::cos(a), c.y + 0.9 * r * std::sin(a) });
            spoke->setLineWidth(std::max(1.0, r / 6));
            Color::colorWithCalibratedWhite(animating_ && i == 0 ? 0.2 : 0.6, 1)->setStroke();
            spoke->stroke();
        }
        return;
    }
    Color::colorWithCalibratedWhite(0.85, 1)->setFill();
    NSRectFill(b);
    // Equal limits would divide by zero below, so the bar then stays empty.
    if (!indeterminate_ && max_ != min_) {
        Color::keyboardFocusIndicatorColor()->setFill();
        // With limits 0 and 100, value 25 and width 200, the filled part is 50 wide.
        NSRectFill(fnd::makeRect(0, 0, b.size.width * (value_ - min_) / (max_ - min_), b.size.height));
    }
    // The border comes last so the fill does not cover it.
    Color::colorWithCalibratedWhite(0.55, 1)->setFill();
    NSFrameRect(b);
}

} // namespace appkit
