#pragma once
// The sliders picker's colour-scale sliders in the dark look:
//   NSProColorScaleSlider      decodes its cell as NSProColorScaleSliderCell
//   NSProColorScaleSliderCell  the kit knob facet turned by the tick marks,
//                              a three-ring border around the track, tick
//                              marks in colorPanelScaleSliderTickColor
// Threads: main thread.

#include "appkit/ColorPanel.hpp"
#include "bantek/Theme.hpp"

#include <array>

namespace tenebrel {

/// The knob facet (element 43) and its part in rendition keys.
inline constexpr int kSliderKnobElement = 43;
inline constexpr int kSliderKnobPart = 35;
inline constexpr std::string_view kSliderCellIsDrawingTrackKey = "NSProSliderCellIsDrawingTrack";

class NSProColorScaleSliderCell final : public appkit::ColorScaleSliderCell, public bantek::RenditionKeySource {
    APPKIT_CLASS(NSProColorScaleSliderCell, appkit::ColorScaleSliderCell)
    /// _knobDirectionForCell:: 0 without tick marks; else vertical 4 / 5 and
    /// horizontal 2 / 3 by whether bit 0x20 of _scFlags is set / clear.
    static int knobDirectionForCell(const NSProColorScaleSliderCell& cell);
    static fnd::Ref<appkit::Color> tickColor();
    void updateRenditionKey(bantek::RenditionKey& key, bool* getFocus, const fnd::Dictionary* userInfo) const override;
    /// _currentThemeStateInView:.
    int currentThemeStateInView(const appkit::View& view) const;
    /// _bezelRectForTrackRect:inView:.
    fnd::Rect bezelRectForTrackRect(const fnd::Rect& track) const;
    /// One line of the border: its rectangle and kit colour name.
    struct BorderLine {
        fnd::Rect rect;
        std::string_view colour;
    };
    /// The twelve lines of _drawBorderForTrackRect: (outer, middle, inner ring; top, bottom, two sides).
    std::array<BorderLine, 12> borderLinesForTrackRect(const fnd::Rect& track) const;
    void drawBorderForTrackRect(const fnd::Rect& track);
    void drawCustomTrackWithTrackRect(const fnd::Rect& track, appkit::View& view) override;
    /// The knob image's origin for a knob rectangle and image size.
    fnd::Point knobOrigin(const fnd::Rect& knob, fnd::Size image) const;
    void drawKnob(const fnd::Rect& knob) override;
    void drawWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    NSProColorScaleSliderCell() = default;
};

class NSProColorScaleSlider final : public appkit::ColorScaleSlider {
    APPKIT_CLASS(NSProColorScaleSlider, appkit::ColorScaleSlider)
    /// The archived "NSColorScaleSliderCell" decodes as NSProColorScaleSliderCell (this slider's cell only).
    bool initWithCoder(fnd::Coder& coder) override;
    NSProColorScaleSlider() = default;
};

} // namespace tenebrel
