// The kit's theme: facets made once per name, renditions drawn on first use.

#include "bantek/Theme.hpp"

#include "ThemeRendering.hpp"
#include "bantek/Drawing.hpp"

#include "appkit/GraphicsContext.hpp"

#include <algorithm>
#include <mutex>
#include <tuple>

FND_DEFINE_CLASS_NAMED(bantek::NSProThemeFacet, "NSProThemeFacet", nullptr)
FND_DEFINE_CLASS_NAMED(bantek::NSProSystemTheme, "NSProSystemTheme", nullptr)

namespace bantek {
namespace {

using FacetKey = std::tuple<const NSProSystemTheme*, int, int, int, int>;

// The facets made so far and the renditions they drew, kept for the process.
// One lock guards both maps; nothing is drawn or allocated while it is held,
// so two threads asking for the same new entry may both make it and the
// first one stored is kept.
std::mutex& themeLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}

std::map<FacetKey, fnd::Ref<NSProThemeFacet>>& facets()
{
    static auto* made = new std::map<FacetKey, fnd::Ref<NSProThemeFacet>>();
    return *made;
}

// A slice's rectangle in image points (y up from the image's bottom).
fnd::Rect sliceFromRect(const ProPSDImageRef& image, int slice)
{
    const fnd::Rect r = image.sliceRect(slice);
    return fnd::makeRect(r.origin.x, double(image.pixelsHigh()) - (r.origin.y + r.size.height), r.size.width, r.size.height);
}

// The three column (or row) edges of a nine-slice drawing across `length`
// from `origin`; the insets shrink in proportion when they do not fit.
std::array<double, 4> cuts(double origin, double length, double first, double last)
{
    if (first + last > length && first + last > 0) {
        const double scale = length / (first + last);
        first *= scale;
        last *= scale;
    }
    return { origin, origin + first, origin + length - last, origin + length };
}

} // namespace

RenditionKey NSProThemeFacet::renditionKey() const
{
    RenditionKey key;
    key.themePart = part_;
    return key;
}

fnd::Size NSProThemeFacet::naturalSize() const { return facetNaturalSize(element_); }

EdgeMargins NSProThemeFacet::sliceInsets() const { return facetSliceInsets(element_, part_); }

const ProPSDImageRef* NSProThemeFacet::rendition(const RenditionKey& key) const
{
    {
        std::lock_guard<std::mutex> guard(themeLock());
        auto found = renditions_.find(key);
        if (found != renditions_.end())
            return found->second.get();
    }
    fnd::Ref<ProPSDImageRef> drawn = renderFacet({ element_, part_, dimension1_, dimension2_ }, key);
    std::lock_guard<std::mutex> guard(themeLock());
    return renditions_.emplace(key, std::move(drawn)).first->second.get();
}

fnd::Ref<appkit::Image> NSProThemeFacet::imageForState(int state) const
{
    RenditionKey key = renditionKey();
    key.themeState = state;
    const ProPSDImageRef* drawn = rendition(key);
    if (!drawn)
        return nullptr;
    auto image = appkit::Image::initWithSize({ double(drawn->pixelsWide()), double(drawn->pixelsHigh()) });
    image->addRepresentation(drawn->layer(0));
    return image;
}

fnd::Ref<appkit::Image> NSProThemeFacet::imageForSlice(int slice, const RenditionKey& key) const
{
    const ProPSDImageRef* drawn = rendition(key);
    return drawn ? drawn->createImageFromSliceAtLayer(slice, 0) : nullptr;
}

void NSProThemeFacet::drawSlice(int slice, const fnd::Rect& frame, const RenditionKey& key) const
{
    const ProPSDImageRef* drawn = rendition(key);
    if (!drawn || slice < 0 || slice > 8)
        return;
    const fnd::Rect from = sliceFromRect(*drawn, slice);
    if (from.size.width <= 0 || from.size.height <= 0)
        return;
    drawn->layerImage(0)->drawInRect(frame, from, 2, 1);
}

void NSProThemeFacet::drawKeyed(const fnd::Rect& frame, const RenditionKey& key, double alpha, bool focused) const
{
    const ProPSDImageRef* drawn = rendition(key);
    if (!drawn || frame.size.width <= 0 || frame.size.height <= 0)
        return;
    const EdgeMargins& in = drawn->sliceInsets();
    // Rows run from the top slice (0-2) down; y grows upward.
    const auto xs = cuts(frame.origin.x, frame.size.width, in.left, in.right);
    const auto ys = cuts(frame.origin.y, frame.size.height, in.bottom, in.top);
    if (focused)
        NSProStartNormalFocusRing();
    const auto& whole = drawn->layerImage(0);
    for (int slice = 0; slice < 9; ++slice) {
        const int column = slice % 3, row = 2 - slice / 3;
        const fnd::Rect to = fnd::makeRect(xs[column], ys[row], xs[column + 1] - xs[column], ys[row + 1] - ys[row]);
        const fnd::Rect from = sliceFromRect(*drawn, slice);
        if (to.size.width > 0 && to.size.height > 0 && from.size.width > 0 && from.size.height > 0)
            whole->drawInRect(to, from, 2, alpha);
    }
    if (focused)
        NSProEndFocusRing();
}

void NSProThemeFacet::drawInFrame(const fnd::Rect& frame, const RenditionKeySource* owner, const fnd::Dictionary* userInfo) const
{
    RenditionKey key = renditionKey();
    bool focus = false;
    if (owner)
        owner->updateRenditionKey(key, &focus, userInfo);
    drawKeyed(frame, key, 1, focus);
}

void NSProThemeFacet::drawInFrame(const fnd::Rect& frame, double alpha, bool focused) const
{
    drawKeyed(frame, renditionKey(), alpha, focused);
}

const NSProSystemTheme& NSProSystemTheme::systemTheme()
{
    static const fnd::Ref<NSProSystemTheme> theme = fnd::make<NSProSystemTheme>();
    return *theme;
}

fnd::Ref<NSProThemeFacet> NSProSystemTheme::facetWithElement(int element, int part, const NSProSystemTheme* theme)
{
    return facetWithElement(element, part, 0, 0, theme);
}

fnd::Ref<NSProThemeFacet> NSProSystemTheme::facetWithElement(
    int element, int part, int dimension1, int dimension2, const NSProSystemTheme* theme)
{
    // A facet asked for with no theme is the system theme's.
    const NSProSystemTheme* from = theme ? theme : &systemTheme();
    const FacetKey name { from, element, part, dimension1, dimension2 };
    {
        std::lock_guard<std::mutex> guard(themeLock());
        auto found = facets().find(name);
        if (found != facets().end())
            return found->second;
    }
    auto facet = fnd::make<NSProThemeFacet>();
    facet->element_ = element;
    facet->part_ = part;
    facet->dimension1_ = dimension1;
    facet->dimension2_ = dimension2;
    facet->theme_ = from;
    std::lock_guard<std::mutex> guard(themeLock());
    return facets().emplace(name, std::move(facet)).first->second;
}

} // namespace bantek
