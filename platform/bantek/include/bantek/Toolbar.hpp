#pragma once
// NSProToolbar and NSProToolbarItem: the kit's toolbar and items. A plug-in
// may attach one category of overrides per class (as a category replaces a
// class's methods at load); without one they behave as the kit's toolbar.
// The delegate's custom layout metrics are asked with
// "toolbarCustomLayoutMetrics:" (a dictionary of the keys of
// bantek/ToolbarMetricKeys.hpp).
// Threads: the main thread; attach at load, before the first toolbar.

#include "appkit/Toolbar.hpp"
#include "fnd/Dictionary.hpp"

#include <functional>

namespace bantek {

class NSProToolbar;

/// Kit switch: toolbar item layout debugging.
inline constexpr std::string_view kItemLayoutDebugKey = "NSProToolbar.itemLayoutDebug";

/// Overrides of NSProToolbar's private methods; an empty member keeps the kit's.
struct NSProToolbarCategory {
    std::function<const fnd::ClassInfo&(const NSProToolbar&)> toolbarViewClass;
    std::function<const appkit::ToolbarMetrics&(NSProToolbar&)> metrics;
    std::function<void(NSProToolbar&, appkit::Window*)> setToolbarViewWindow;
};

class NSProToolbar : public appkit::Toolbar {
    APPKIT_CLASS(NSProToolbar, appkit::Toolbar)
    static fnd::Ref<NSProToolbar> create(const fnd::String& identifier);
    /// The kit's initialiser; the background is the kit's window background colour.
    bool initWithIdentifier(const fnd::String& identifier) override;
    /// Attaches the plug-in's overrides (the last attached wins).
    static void attachCategory(NSProToolbarCategory category);

    const fnd::ClassInfo& toolbarViewClass() const override;
    const appkit::ToolbarMetrics& metrics() override;
    void setToolbarViewWindow(appkit::Window* window) override;

    /// The kit's own answers, past the category.
    const fnd::ClassInfo& kitToolbarViewClass() const { return Toolbar::toolbarViewClass(); }
    const appkit::ToolbarMetrics& kitMetrics() { return Toolbar::metrics(); }
    void kitSetToolbarViewWindow(appkit::Window* window) { Toolbar::setToolbarViewWindow(window); }

    /// _isItemLayoutDebugEnabled: the kit switch kItemLayoutDebugKey (frames round item viewers).
    static bool isItemLayoutDebugEnabled();

    /// The delegate's "toolbarCustomLayoutMetrics:"; null without a delegate that answers it.
    fnd::Ref<fnd::Dictionary> customMetrics() const;

    NSProToolbar() = default;
};

/// Overrides of NSProToolbarItem's private methods.
struct NSProToolbarItemCategory {
    std::function<const fnd::ClassInfo&(const appkit::ToolbarItem&)> toolbarButtonClass;
};

class NSProToolbarItem : public appkit::ToolbarItem {
    APPKIT_CLASS(NSProToolbarItem, appkit::ToolbarItem)
    /// A kit item with the identifier; null for an empty one.
    static fnd::Ref<NSProToolbarItem> create(const fnd::String& identifier);
    static void attachCategory(NSProToolbarItemCategory category);
    const fnd::ClassInfo& toolbarButtonClass() const override;
    NSProToolbarItem() = default;
};

} // namespace bantek
