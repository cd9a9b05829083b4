#pragma once
// Slider (NSSlider) and SliderCell: a linear slider (horizontal when wider
// than high) or a circular dial. The value lies in [minValue, maxValue];
// tick marks divide the track evenly and, with allowsTickMarkValuesOnly,
// the value snaps to the nearest. Dragging sets the value from the point
// (continuous cells send the action on every drag, others on release).
// The dial maps angles counter-clockwise from minimumValueAngle (degrees,
// 0 at the right, 90 at the top) over a full turn to the value range.
// `_scFlags` bits: 0x20 tick marks on the leading side (above, or left),
// 0x8 while the knob is pressed.
// Threads: the thread of its window.

#include "appkit/Control.hpp"

namespace appkit {

enum SliderType : int { NSLinearSlider = 0, NSCircularSlider = 1 };
enum TickMarkPosition : int { NSTickMarkBelow = 0, NSTickMarkAbove = 1, NSTickMarkLeft = 1, NSTickMarkRight = 0 };
enum SliderFlagBits : uint32_t { kSliderFlagKnobPressed = 0x8, kSliderFlagTicksLeading = 0x20 };

struct SliderLook {
    static constexpr double knobSize = 14;
    static constexpr double trackThickness = 4;
    static constexpr double tickLength = 4;
};

class SliderCell : public ActionCell {
    APPKIT_CLASS(SliderCell, ActionCell)
    bool initTextCell(const fnd::String& text) override;
    double minValue() const noexcept { return min_; }
    void setMinValue(double v);
    double maxValue() const noexcept { return max_; }
    void setMaxValue(double v);
    void setObjectValue(const fnd::Value& value) override;
    SliderType sliderType() const noexcept { return type_; }
    void setSliderType(SliderType type) noexcept { type_ = type; }
    double minimumValueAngle() const noexcept { return minAngle_; }
    void setMinimumValueAngle(double degrees) noexcept { minAngle_ = degrees; }
    long numberOfTickMarks() const noexcept { return numberOfTickMarks_; }
    void setNumberOfTickMarks(long count) noexcept { numberOfTickMarks_ = count < 0 ? 0 : count; }
    TickMarkPosition tickMarkPosition() const noexcept;
    void setTickMarkPosition(TickMarkPosition position) noexcept;
    bool allowsTickMarkValuesOnly() const noexcept { return tickValuesOnly_; }
    void setAllowsTickMarkValuesOnly(bool v) noexcept { tickValuesOnly_ = v; }
    double tickMarkValueAtIndex(long index) const;
    double closestTickMarkValueToValue(double value) const;
    /// The private flag word (SliderFlagBits).
    uint32_t scFlags() const noexcept { return scFlags_; }

    bool isVertical(const fnd::Rect& frame) const noexcept { return frame.size.height > frame.size.width; }
    fnd::Rect trackRectForBounds(const fnd::Rect& frame) const;
    fnd::Rect knobRectForBounds(const fnd::Rect& frame) const;
    fnd::Rect rectOfTickMarkAtIndex(long index, const fnd::Rect& frame) const;
    /// The value at a point of the frame (clamped; snapped when asked).
    double valueForPoint(fnd::Point point, const fnd::Rect& frame) const;

    void drawWithFrame(const fnd::Rect& frame, View& view) override;
    bool startTrackingAt(fnd::Point point, View& view) override;
    bool continueTracking(fnd::Point last, fnd::Point current, View& view) override;
    void stopTracking(fnd::Point last, fnd::Point current, View& view, bool mouseIsUp) override;
    bool initWithCoder(fnd::Coder& coder) override;
    SliderCell() = default;

protected:
    void copyInto(Cell& into) const override;

private:
    void trackTo(fnd::Point point, View& view);
    double min_ = 0, max_ = 1;
    SliderType type_ = NSLinearSlider;
    double minAngle_ = 0;
    long numberOfTickMarks_ = 0;
    bool tickValuesOnly_ = false;
    uint32_t scFlags_ = 0;
};

class Slider : public Control {
    APPKIT_CLASS(Slider, Control)
    static fnd::Ref<Slider> create(const fnd::Rect& frame);
    SliderCell* sliderCell() const { return dynamic_cast<SliderCell*>(cell()); }
    void mouseDown(Event& event) override;
    Slider() = default;
};

} // namespace appkit
