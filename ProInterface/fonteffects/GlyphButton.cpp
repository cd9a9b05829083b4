// Image-only glyph buttons of the font effects row.

#include "ProInterface/fonteffects/GlyphButton.hpp"

#include "appkit/Image.hpp"
#include "appkit/ClassPosing.hpp"

APPKIT_DEFINE_CLASS(tenebrel::NSProFontEffectsBoxGlyphButtonCell, "NSProFontEffectsBoxGlyphButtonCell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProFontEffectsBoxGlyphPopUpButton, "NSProFontEffectsBoxGlyphPopUpButton", nullptr)

namespace tenebrel {
namespace {

/// NSCompositeSourceOver.
constexpr int kCompositeSourceOver = 2;

} // namespace

bool NSProFontEffectsBoxGlyphButtonCell::initForArchivedCell(const appkit::ButtonCell& archived)
{
    if (!initTextCell(fnd::String()))
        return false;
    setButtonType(archived.buttonType());
    setImage(archived.image());
    setAlternateImage(archived.alternateImage());
    setTarget(archived.target());
    setAction(archived.action());
    setState(archived.state());
    return true;
}

fnd::Size NSProFontEffectsBoxGlyphButtonCell::cellSizeForBounds(const fnd::Rect&) const
{
    return image() ? image()->size() : fnd::Size {};
}

bool NSProFontEffectsBoxGlyphButtonCell::shouldDrawAlternateImage() const noexcept
{
    return (cFlags() & (appkit::kCellFlagStateOn | appkit::kCellFlagHighlighted)) != 0;
}

void NSProFontEffectsBoxGlyphButtonCell::drawWithFrame(const fnd::Rect& frame, appkit::View& view) { drawInteriorWithFrame(frame, view); }

void NSProFontEffectsBoxGlyphButtonCell::drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    const fnd::Ref<appkit::Image>& shown = shouldDrawAlternateImage() && alternateImage() ? alternateImage() : image();
    if (!shown)
        return;
    // Upright, its top edge on the frame's top edge, at x 0 (in a flipped
    // view that is the point {0, y + image height} as the image's bottom-left).
    const double height = shown->size().height;
    const double y = view.isFlipped() ? frame.origin.y : frame.origin.y + frame.size.height - height;
    shown->compositeToPoint({ 0, y }, kCompositeSourceOver);
}

void NSProFontEffectsBoxGlyphPopUpButton::awakeFromNib()
{
    const auto* archived = buttonCell();
    if (!archived || dynamic_cast<const NSProFontEffectsBoxGlyphButtonCell*>(archived))
        return;
    auto glyph = appkit::ClassPosing::allocate<NSProFontEffectsBoxGlyphButtonCell>();
    if (!glyph || !glyph->initForArchivedCell(*archived))
        return;
    setCell(glyph);
    if (glyph->image()) // without an image the nib's frame stays
        sizeToFit();
}

} // namespace tenebrel
