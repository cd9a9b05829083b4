#pragma once
// ProgressIndicator (NSProgressIndicator): a bar (determinate or not) or a
// spinner. startAnimation and stopAnimation record the state (no timer:
// animations end at once); a stopped spinner with displayedWhenStopped NO
// draws nothing.
// Threads: the thread of its window.

#include "appkit/View.hpp"

namespace appkit {

enum ProgressIndicatorStyle : int { NSProgressIndicatorBarStyle = 0, NSProgressIndicatorSpinningStyle = 1 };

class ProgressIndicator : public View {
    APPKIT_CLASS(ProgressIndicator, View)
    static fnd::Ref<ProgressIndicator> create(const fnd::Rect& frame);
    /// Also "style", "indeterminate", "minValue", "maxValue", "value", "displayedWhenStopped".
    bool initWithCoder(fnd::Coder& coder) override;
    ProgressIndicatorStyle style() const noexcept { return style_; }
    void setStyle(ProgressIndicatorStyle style);
    bool isIndeterminate() const noexcept { return indeterminate_; }
    void setIndeterminate(bool v);
    double doubleValue() const noexcept { return value_; }
    /// Clamped to [minValue, maxValue].
    void setDoubleValue(double v);
    double minValue() const noexcept { return min_; }
    void setMinValue(double v);
    double maxValue() const noexcept { return max_; }
    void setMaxValue(double v);
    bool isAnimating() const noexcept { return animating_; }
    void startAnimation(fnd::Object* sender = nullptr);
    void stopAnimation(fnd::Object* sender = nullptr);
    bool isDisplayedWhenStopped() const noexcept { return displayedWhenStopped_; }
    void setDisplayedWhenStopped(bool v);
    void drawRect(const fnd::Rect& dirty) override;
    ProgressIndicator() = default;

private:
    ProgressIndicatorStyle style_ = NSProgressIndicatorBarStyle;
    bool indeterminate_ = true, animating_ = false, displayedWhenStopped_ = true;
    double value_ = 0, min_ = 0, max_ = 100;
};

} // namespace appkit
