#pragma once
// NSProColor: the kit's named colours of the dark look. Each colour is made
// once per process and kept (the same object for every call). A name the
// kit does not know answers null with one log line naming it.
// Threads: any (the table is built once, then only read).

#include "appkit/Color.hpp"

#include <string_view>
#include <vector>

namespace bantek {

struct NSProColor {
    /// The kit's colour of that name (e.g. "toolbarSeparatorItemColor"); null (logged) when unknown.
    static fnd::Ref<appkit::Color> colorNamed(std::string_view name);
    /// Every name the kit knows, in table order.
    static std::vector<std::string_view> colorNames();

    // The colours the panels use most, by name.
    static fnd::Ref<appkit::Color> controlTextColor();
    static fnd::Ref<appkit::Color> controlTextShadowColor();
    static fnd::Ref<appkit::Color> disabledControlTextColor();
    static fnd::Ref<appkit::Color> controlBackgroundColor();
    static fnd::Ref<appkit::Color> windowBackgroundColor();
    static fnd::Ref<appkit::Color> separatorColor();
    static fnd::Ref<appkit::Color> toolbarSeparatorItemColor();
    static fnd::Ref<appkit::Color> toolbarConfigPanelDefaultBorderColor();
};

/// The kit's system colour of that name (NSProNamedSystemColor): NSProColor::colorNamed.
fnd::Ref<appkit::Color> NSProNamedSystemColor(std::string_view name);

} // namespace bantek
