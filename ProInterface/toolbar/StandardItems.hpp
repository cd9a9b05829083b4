#pragma once
// The standard space, flexible-space and separator items of the dark look,
// each posed for its platform class at install (steps 4 to 6), and the
// separator's view: a dashed line (1 on, 2 off) centred in its bounds,
// limited to a centred 32 points in the customisation palette, in the kit's
// separator colour at alpha 0.4 in the palette and 0.75 in a toolbar.

#include "appkit/Toolbar.hpp"

namespace tenebrel {

class NSProToolbarSpaceItem final : public appkit::ToolbarSpaceItem {
    APPKIT_CLASS(NSProToolbarSpaceItem, appkit::ToolbarSpaceItem)
    static bool install();
    NSProToolbarSpaceItem() = default;
};

class NSProToolbarFlexibleSpaceItem final : public appkit::ToolbarFlexibleSpaceItem {
    APPKIT_CLASS(NSProToolbarFlexibleSpaceItem, appkit::ToolbarFlexibleSpaceItem)
    static bool install();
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

/// The kit's separator colour (toolbarSeparatorItemColor).
fnd::Ref<appkit::Color> toolbarSeparatorItemColor();

} // namespace tenebrel
