// Sliders and dials: values, ticks, geometry, tracking.

#include "appkit/Slider.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/View.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// Registers SliderCell as the cell class for Slider, whose mouseDown reaches it through
// sliderCell().
void setUpSlider(fnd::ClassBuilder<appkit::Slider>& c)
{
    appkit::Control::setCellClassFor(c.info(), appkit::SliderCell::staticClass());
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::SliderCell, "NSSliderCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::Slider, "NSSlider", setUpSlider)

namespace appkit {

// Ignores the text: a slider starts at its minimum and sends its action while the knob moves. The
// value goes straight to the base class, since min_ needs no clamping.
bool SliderCell::initTextCell(const fnd::String&)
{
    Cell::initTextCell(fnd::String());
    Cell::setObjectValue(fnd::Value(min_));
    setContinuous(true);
    return true;
}

// A non-finite limit is ignored. Setting the current value again brings it into the new range:
// with value 3 and maximum 10, raising the minimum to 5 moves the value to 5. setMaxValue works
// the same way.
void SliderCell::setMinValue(double v)
{
    if (std::isfinite(v))
        min_ = v;
    setObjectValue(fnd::Value(doubleValue()));
}

void SliderCell::setMaxValue(double v)
{
    if (std::isfinite(v))
        max_ = v;
    setObjectValue(fnd::Value(doubleValue()));
}

// Every value set through this override ends up finite and in range, and on a tick if only ticks
// are allowed. Clamping comes before snapping, so the nearest tick is sought from a value already
// in range.
void SliderCell::setObjectValue(const fnd::Value& value)
{
    double v = value.doubleValue();
    if (!std::isfinite(v))
        v = min_;
    // The minimum may be greater than the maximum, which gives a reversed slider. std::clamp needs
    // its bounds in order, hence the sorting.
    const double lo = std::min(min_, max_), hi = std::max(min_, max_);
    v = std::clamp(v, lo, hi);
    if (tickValuesOnly_ && numberOfTickMarks_ > 0)
        v = closestTickMarkValueToValue(v);
    Cell::setObjectValue(fnd::Value(v));
}

TickMarkPosition SliderCell::tickMarkPosition() const noexcept
{
    return (scFlags_ & kSliderFlagTicksLeading) ? NSTickMarkAbove : NSTickMarkBelow;
}

// The side is one bit of scFlags_, which also holds the pressed state, so only that bit is
// changed.
void SliderCell::setTickMarkPosition(TickMarkPosition position) noexcept
{
    if (position == NSTickMarkAbove)
        scFlags_ |= kSliderFlagTicksLeading;
    else
        scFlags_ &= ~uint32_t(kSliderFlagTicksLeading);
}

// Spreads the ticks evenly with one at each end: from 0 to 10 with 5 ticks, index 3 gives 0 + 10 *
// 3 / 4 = 7.5. Indexes out of range use the nearest end, and fewer than two ticks give the
// minimum, which avoids dividing by zero.
double SliderCell::tickMarkValueAtIndex(long index) const
{
    if (numberOfTickMarks_ <= 1)
        return min_;
    index = std::clamp(index, 0L, numberOfTickMarks_ - 1);
    return min_ + (max_ - min_) * double(index) / double(numberOfTickMarks_ - 1);
}

double SliderCell::closestTickMarkValueToValue(double value) const
{
    // Either condition would leave no usable step to divide by. A lone tick counts as the minimum;
    // otherwise the value comes back unchanged.
    if (numberOfTickMarks_ <= 1 || max_ == min_)
        return numberOfTickMarks_ == 1 ? min_ : value;
    // From 0 to 10 with 5 ticks the step is 2.5, so 6 is 2.4 steps, rounds to tick 2 and gives 5.
    // In a reversed range both the step and the distance are negative, so the quotient still
    // counts ticks from min_.
    const double step = (max_ - min_) / double(numberOfTickMarks_ - 1);
    return tickMarkValueAtIndex(static_cast<long>(std::lround((value - min_) / step)));
}

// The track stops half a knob short of each end, so the knob's centre can travel its whole length
// without the knob leaving the frame. Frames shorter than a knob get a length of 0, not a negative
// one.
fnd::Rect SliderCell::trackRectForBounds(const fnd::Rect& f) const
{
    const double k = SliderLook::knobSize / 2, t = SliderLook::trackThickness;
    if (isVertical(f))
        return fnd::makeRect(f.origin.x + (f.size.width - t) / 2, f.origin.y + k, t, std::max(0.0, f.size.height - 2 * k));
    return fnd::makeRect(f.origin.x + k, f.origin.y + (f.size.height - t) / 2, std::max(0.0, f.size.width - 2 * k), t);
}

// Turns the value into a fraction of the range and places the knob there; valueForPoint does the
// reverse. An empty range puts the knob at the start.
fnd::Rect SliderCell::knobRectForBounds(const fnd::Rect& f) const
{
    const double k = SliderLook::knobSize;
    const double span = max_ - min_;
    const double fraction = span == 0 ? 0 : (doubleValue() - min_) / span;
    if (type_ == NSCircularSlider) {
        // A dial's knob is half size and circles inside the rim. The range covers a full turn from
        // minAngle_, so minimum and maximum share one position; from 0 to 100 with a start angle
        // of 0, the value 25 sits at 90 degrees.
        const double r = std::min(f.size.width, f.size.height) / 2 - k / 2;
        const double angle = (minAngle_ + fraction * 360) * std::numbers::pi / 180;
        const double cx = f.origin.x + f.size.width / 2 + r * std::cos(angle);
        const double cy = f.origin.y + f.size.height / 2 + r * std::sin(angle);
        return fnd::makeRect(cx - k / 4, cy - k / 4, k / 2, k / 2);
    }
    const fnd::Rect track = trackRectForBounds(f);
    if (isVertical(f))
        return fnd::makeRect(f.origin.x + (f.size.width - k) / 2, track.origin.y + fraction * track.size.height - k / 2, k, k);
    return fnd::makeRect(track.origin.x + fraction * track.size.width - k / 2, f.origin.y + (f.size.height - k) / 2, k, k);
}

fnd::Rect SliderCell::rectOfTickMarkAtIndex(long index, const fnd::Rect& f) const
{
    if (index < 0 || index >= numberOfTickMarks_)
        return {};
    const fnd::Rect track = trackRectForBounds(f);
    // A single tick goes in the middle, which also avoids dividing by zero. The others follow the
    // track, not the frame, so they line up with the knob's centre.
    const double fraction = numberOfTickMarks_ == 1 ? 0.5 : double(index) / double(numberOfTickMarks_ - 1);
    const bool leading = scFlags_ & kSliderFlagTicksLeading;
    const double l = SliderLook::tickLength;
    if (isVertical(f)) {
        const double x = leading ? f.origin.x : f.origin.x + f.size.width - l;
        // Moving back by 0.5 centres the one-point line on its position.
        return fnd::makeRect(x, track.origin.y + fraction * track.size.height - 0.5, l, 1);
    }
    const double y = leading ? f.origin.y + f.size.height - l : f.origin.y;
    return fnd::makeRect(track.origin.x + fraction * track.size.width - 0.5, y, 1, l);
}

double SliderCell::valueForPoint(fnd::Point p, const fnd::Rect& f) const
{
    double fraction;
    if (type_ == NSCircularSlider) {
        const double dx = p.x - (f.origin.x + f.size.width / 2), dy = p.y - (f.origin.y + f.size.height / 2);
        double degrees = std::atan2(dy, dx) * 180 / std::numbers::pi - minAngle_;
        // atan2 gives -180 to 180 and the start angle may push that further. fmod keeps the sign,
        // so 360 is added and the remainder taken again, giving 0 up to but not including 360: -90
        // becomes 270, a fraction of 0.75.
        degrees = std::fmod(std::fmod(degrees, 360) + 360, 360);
        fraction = degrees / 360;
    } else {
        const fnd::Rect track = trackRectForBounds(f);
        // A track of no length gives the minimum. Points beyond the ends are clamped, so dragging
        // past the track holds the knob at its end.
        fraction = isVertical(f) ? (track.size.height > 0 ? (p.y - track.origin.y) / track.size.height : 0)
                                 : (track.size.width > 0 ? (p.x - track.origin.x) / track.size.width : 0);
        fraction = std::clamp(fraction, 0.0, 1.0);
    }
    double v = min_ + fraction * (max_ - min_);
    if (tickValuesOnly_ && numberOfTickMarks_ > 0)
        v = closestTickMarkValueToValue(v);
    return v;
}

void SliderCell::drawWithFrame(const fnd::Rect& f, View&)
{
    // This stroke colour serves both the dial's ring and the knob's outline; the later calls
    // change only the fill. Disabled sliders get a paler line.
    Color::colorWithCalibratedWhite(isEnabled() ? 0.55 : 0.75, 1)->setStroke();
    if (type_ == NSCircularSlider) {
        const double side = std::min(f.size.width, f.size.height) - 1;
        const fnd::Rect dial = fnd::makeRect(f.origin.x + (f.size.width - side) / 2, f.origin.y + (f.size.height - side) / 2, side, side);
        // A corner radius of half the side turns the square into a circle. The side is one point
        // short, leaving room for the outline.
        auto ring = BezierPath::bezierPathWithRoundedRect(dial, side / 2, side / 2);
        Color::colorWithCalibratedWhite(0.93, 1)->setFill();
        ring->fill();
        ring->stroke();
    } else {
        Color::colorWithCalibratedWhite(0.8, 1)->setFill();
        NSRectFill(trackRectForBounds(f));
    }
    Color::colorWithCalibratedWhite(0.4, 1)->setFill();
    for (long i = 0; i < numberOfTickMarks_; ++i)
        NSRectFill(rectOfTickMarkAtIndex(i, f));
    const fnd::Rect knob = knobRectForBounds(f);
    auto path = BezierPath::bezierPathWithRoundedRect(knob, knob.size.width / 2, knob.size.height / 2);
    Color::colorWithCalibratedWhite((scFlags_ & kSliderFlagKnobPressed) ? 0.7 : 1.0, 1)->setFill();
    path->fill();
    path->stroke();
}

// Shared by the press and each drag step. The value is stored before the action goes out, so the
// target of a continuous slider reads the new one.
void SliderCell::trackTo(fnd::Point point, View& view)
{
    setObjectValue(fnd::Value(valueForPoint(point, view.bounds())));
    view.setNeedsDisplay(true);
    if (isContinuous())
        if (auto* control = dynamic_cast<Control*>(&view))
            control->sendAction(action(), target());
}

// The press itself counts as a move: the knob goes to the pointer at once, and a continuous slider
// sends its action already here.
bool SliderCell::startTrackingAt(fnd::Point point, View& view)
{
    scFlags_ |= kSliderFlagKnobPressed;
    trackTo(point, view);
    return true;
}

bool SliderCell::continueTracking(fnd::Point, fnd::Point current, View& view)
{
    trackTo(current, view);
    return true;
}

void SliderCell::stopTracking(fnd::Point, fnd::Point current, View& view, bool mouseIsUp)
{
    scFlags_ &= ~uint32_t(kSliderFlagKnobPressed);
    // Takes the release point as the final value. If tracking ends without a release, the value
    // from the last step stays. No action is sent here; mouseDown does that for sliders that
    // aren't continuous.
    if (mouseIsUp)
        setObjectValue(fnd::Value(valueForPoint(current, view.bounds())));
    view.setNeedsDisplay(true);
}

bool SliderCell::initWithCoder(fnd::Coder& coder)
{
    if (!Cell::initWithCoder(coder))
        return false;
    // Missing and non-finite numbers both fall back to the default, so limits and angle are always
    // finite.
    auto number = [&](std::string_view key, double fallback) {
        const double v = coder.containsValueForKey(key) ? coder.decodeDouble(key) : fallback;
        return std::isfinite(v) ? v : fallback;
    };
    min_ = number("minValue", 0);
    max_ = number("maxValue", 1);
    minAngle_ = number("minimumValueAngle", 0);
    type_ = coder.decodeInt32("sliderType") == 1 ? NSCircularSlider : NSLinearSlider;
    setNumberOfTickMarks(std::clamp<long>(coder.decodeInt32("numberOfTickMarks"), 0, 10000));
    tickValuesOnly_ = coder.decodeBool("allowsTickMarkValuesOnly");
    setContinuous(coder.containsValueForKey("continuous") ? coder.decodeBool("continuous") : true);
    // Must come after the limits and tick settings, because setObjectValue clamps and snaps
    // against them. Without a stored value the slider starts at its minimum.
    setObjectValue(fnd::Value(number("value", min_)));
    return coder.error() == nullptr;
}

void SliderCell::copyInto(Cell& into) const
{
    Cell::copyInto(into);
    if (auto* s = dynamic_cast<SliderCell*>(&into)) {
        // Assigns the fields directly, because the limit setters would clamp the value against a
        // half-copied range.
        s->min_ = min_, s->max_ = max_, s->type_ = type_, s->minAngle_ = minAngle_;
        s->numberOfTickMarks_ = numberOfTickMarks_, s->tickValuesOnly_ = tickValuesOnly_, s->scFlags_ = scFlags_;
    }
}

fnd::Ref<Slider> Slider::create(const fnd::Rect& frame)
{
    auto slider = ClassPosing::allocate<Slider>();
    if (!slider)
        return nullptr;
    return slider->initWithFrame(frame) ? slider : nullptr;
}

void Slider::mouseDown(Event& event)
{
    auto* cell = sliderCell();
    if (!cell || !isEnabled())
        return;
    // Keeps the slider alive while tracking and its actions run, since a target may release it.
    fnd::Ref<Slider> keep = fnd::Ref<Slider>::retain(this);
    cell->trackMouse(event, bounds(), *this, true);
    // A continuous slider has already sent its action from trackTo; the others send it once, after
    // tracking ends.
    if (!cell->isContinuous())
        sendAction(action(), target());
}

} // namespace appkit
