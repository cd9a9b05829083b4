#pragma once
// NSProFont: the kit's fonts. The kit's text, label and list fonts are made
// once per process and kept; the sized ones are the kit's system face at
// that size.
// Threads: any.

#include "appkit/Font.hpp"

namespace bantek {

struct NSProFont {
    /// Point sizes of the kit's shared fonts.
    static constexpr double kTextFontSize = 11;
    static constexpr double kLabelFontSize = 10;
    static constexpr double kListFontSize = 11;

    /// Text of controls and fields.
    static fnd::Ref<appkit::Font> textFont();
    /// Labels (toolbar item labels among them).
    static fnd::Ref<appkit::Font> labelFont();
    /// Rows of lists, browsers and outlines.
    static fnd::Ref<appkit::Font> listFont();
    static fnd::Ref<appkit::Font> labelFontOfSize(double size);
    static fnd::Ref<appkit::Font> systemFontOfSize(double size);
};

} // namespace bantek
