#pragma once
// NSProSystemTheme and NSProThemeFacet: the kit's theme, whose facets are
// the look's drawn parts, named by an element, a part and two dimensions
// (the element picks the kind of part, the dimensions a variant: minus in
// place of plus, a selected disclosure triangle, a colour picker's icon).
// A facet draws through a rendition key (theme size, part, direction,
// value, state, tint, variant) that its owner, a kit cell, may adjust
// before it draws (updateRenditionKey). Its image is one layer cut into nine
// slices by the facet's insets (slice 1 the top middle, 4 the centre):
// drawInFrame stretches the edges and centre and keeps the corners; a
// slice alone is imageForSlice.
// The flat look draws every facet as a rounded plate with a one-pixel rim,
// its grey by theme state (lighter when its value is on, tinted by the
// key's tint), with the glyph of its element: a plus or minus (26), a
// disclosure triangle (6), a grabber (32), a checkbox tick (43 with value 1).
// The label colour (42) is a flat swatch of the key's tint, edge to edge
// without a rim, so that any of its slices tiles without seams.
// Ownership: facets are made once per (theme, element, part, dimensions) and
// kept; each keeps the renditions it has drawn. Threads: any; the kept
// facets and renditions are shared under one lock, drawing goes to the
// calling thread's current graphics context.

#include "bantek/PSDImageRef.hpp"
#include "fnd/Dictionary.hpp"

#include <compare>
#include <map>

namespace bantek {

/// Theme states of a rendition key (proThemeState answers one of them).
enum ProThemeState : int {
    kProThemeStateNormal = 0,
    kProThemeStateRollover = 1,
    kProThemeStatePressed = 2,
    kProThemeStateInactive = 3,
    kProThemeStateDisabled = 4,
};

struct RenditionKey {
    int themeSize = 0;
    int themePart = 0;
    int themeDirection = 0;
    int themeValue = 0;
    int themeState = kProThemeStateNormal;
    int themeTint = 0;
    int themeVariant = 0;
    auto operator<=>(const RenditionKey&) const = default;
};

/// What adjusts a facet's key before it draws for it (kit cells).
class RenditionKeySource {
public:
    virtual ~RenditionKeySource() = default;
    /// updateRenditionKey:getFocus:userInfo:: adjusts `key`; stores through
    /// `getFocus` (when not null) whether a focus ring is drawn.
    virtual void updateRenditionKey(RenditionKey& key, bool* getFocus, const fnd::Dictionary* userInfo) const = 0;
};

class NSProSystemTheme;

class NSProThemeFacet final : public fnd::Object {
    FND_CLASS(NSProThemeFacet, fnd::Object)
    int element() const noexcept { return element_; }
    int part() const noexcept { return part_; }
    int dimension1() const noexcept { return dimension1_; }
    int dimension2() const noexcept { return dimension2_; }
    const NSProSystemTheme& theme() const noexcept { return *theme_; }

    /// The facet's own key: its part, every other field 0.
    RenditionKey renditionKey() const;
    /// The size of the facet's image (points = pixels).
    fnd::Size naturalSize() const;
    /// The insets that cut the image into nine slices.
    EdgeMargins sliceInsets() const;

    /// imageForState:: the whole facet with the key's state `state`.
    fnd::Ref<appkit::Image> imageForState(int state) const;
    /// imageForSlice:withKeyAdjustment:: slice 0-8 drawn with `key`; null for
    /// a slice outside 0-8 or an empty one.
    fnd::Ref<appkit::Image> imageForSlice(int slice, const RenditionKey& key) const;

    /// drawInFrame:owner:userInfo:: the facet's key adjusted by the owner
    /// (when given), the nine slices in `frame`, a focus ring when the owner asks.
    void drawInFrame(const fnd::Rect& frame, const RenditionKeySource* owner, const fnd::Dictionary* userInfo) const;
    /// drawInFrame:alpha:isFocused:: with the facet's own key.
    void drawInFrame(const fnd::Rect& frame, double alpha, bool focused) const;
    /// _drawSlice:inFrame:withKeyAdjustment:: one slice stretched into `frame`.
    void drawSlice(int slice, const fnd::Rect& frame, const RenditionKey& key) const;

    NSProThemeFacet() = default;

private:
    friend class NSProSystemTheme;
    /// The facet drawn with `key` (made on first use and kept).
    const ProPSDImageRef* rendition(const RenditionKey& key) const;
    void drawKeyed(const fnd::Rect& frame, const RenditionKey& key, double alpha, bool focused) const;
    int element_ = 0, part_ = 0, dimension1_ = 0, dimension2_ = 0;
    const NSProSystemTheme* theme_ = nullptr;
    mutable std::map<RenditionKey, fnd::Ref<ProPSDImageRef>> renditions_;
};

class NSProSystemTheme final : public fnd::Object {
    FND_CLASS(NSProSystemTheme, fnd::Object)
    /// The kit's system theme (kept for the process).
    static const NSProSystemTheme& systemTheme();
    /// facetWithElement:part:fromTheme: (dimensions 0). A null theme is the system theme.
    static fnd::Ref<NSProThemeFacet> facetWithElement(int element, int part, const NSProSystemTheme* theme);
    /// facetWithElement:part:dimension1:dimension2:fromTheme:.
    static fnd::Ref<NSProThemeFacet> facetWithElement(
        int element, int part, int dimension1, int dimension2, const NSProSystemTheme* theme);

    NSProSystemTheme() = default;
};

} // namespace bantek
