#pragma once
// Image-only buttons of the font effects row. A glyph button's cell draws
// its image (the alternate image while on or pressed) at its natural size at
// the frame's top-left, and nothing else: no bezel, no title. The button's
// set-up replaces a nib button's cell by a glyph cell that keeps the image,
// alternate image, button type, target and action, and fits its frame to the
// image.
// Threads: main thread.

#include "appkit/Button.hpp"

namespace tenebrel {

class NSProFontEffectsBoxGlyphButtonCell final : public appkit::ButtonCell {
    APPKIT_CLASS(NSProFontEffectsBoxGlyphButtonCell, appkit::ButtonCell)
    /// initForArchivedCell:: a glyph cell with the other cell's image,
    /// alternate image, button type, target and action.
    bool initForArchivedCell(const appkit::ButtonCell& archived);
    /// The image's size (zero without an image).
    fnd::Size cellSizeForBounds(const fnd::Rect& bounds) const override;
    /// Bit 0x1 (on) or 0x2 (pressed) of the cell flags.
    bool shouldDrawAlternateImage() const noexcept;
    /// The alternate image (when it should and has one) or the image, composited
    /// source-over at x 0 with its top edge on the frame's top edge.
    void drawWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    void drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    NSProFontEffectsBoxGlyphButtonCell() = default;
};

class NSProFontEffectsBoxGlyphPopUpButton final : public appkit::Button {
    APPKIT_CLASS(NSProFontEffectsBoxGlyphPopUpButton, appkit::Button)
    /// Puts a glyph cell made from the current cell in its place and fits the
    /// frame to its image (the frame stays when there is no image).
    void awakeFromNib();
    NSProFontEffectsBoxGlyphPopUpButton() = default;
};

} // namespace tenebrel
