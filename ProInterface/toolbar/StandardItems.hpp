#pragma once
// The standard space, flexible-space and separator items of the dark look,
// each posed for its platform class at install (steps 4 to 6), and the
// separator's view: a dashed line (1 on, 2 off) centred in its bounds,
// limited to a centred 32 points in the customisation palette, in the kit's
// separator colour at alpha 0.4 in the palette and 0.75 in a toolbar.

#include "appkit/Toolbar.hpp"

namespace tenebrel {

/// The theme facet whose slice 1 is the space items' palette image.
inline constexpr int kPaletteFacetElement = 33;
inline constexpr int kPaletteFacetPart = 30;

class NSProToolbarSpaceItem final : public appkit::ToolbarSpaceItem {
    APPKIT_CLASS(NSProToolbarSpaceItem, appkit::ToolbarSpaceItem)
    static bool install();
    /// _paletteImage: slice 1 of the system theme's facet 33, part 30.
    static fnd::Ref<appkit::Image> paletteImage();
    /// The inherited set-up, then the palette image is the class's.
    void separatorFinishInit() override;
    NSProToolbarSpaceItem() = default;
};

class NSProToolbarFlexibleSpaceItem final : public appkit::ToolbarFlexibleSpaceItem {
    APPKIT_CLASS(NSProToolbarFlexibleSpaceItem, appkit::ToolbarFlexibleSpaceItem)
    static bool install();
    /// _paletteImage: slice 1 of facet 33, part 30, dimensions 1 and 0, asked with no theme.
    static fnd::Ref<appkit::Image> paletteImage();
    void separatorFinishInit() override;
    NSProToolbarFlexibleSpaceItem() = default;
};

class NSProToolbarSeparatorItem final : public appkit::ToolbarSeparatorItem {
    APPKIT_CLASS(NSProToolbarSeparatorItem, appkit::ToolbarSeparatorItem)
    static bool install();
    /// The inherited set-up, then the view becomes an NSProToolbarSeparator.
    void separatorFinishInit() override;
    NSProToolbarSeparatorItem() = default;
};

class NSProToolbarSeparator final : public appkit::ToolbarSeparator {
    APPKIT_CLASS(NSProToolbarSeparator, appkit::ToolbarSeparator)
    void drawRect(const fnd::Rect& dirtyRect) override;
    NSProToolbarSeparator() = default;
};

} // namespace tenebrel
