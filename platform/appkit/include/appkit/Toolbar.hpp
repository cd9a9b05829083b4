#pragma once
// Toolbar (NSToolbar) and its items: the skeleton the restyled toolbars
// override. A toolbar has an identifier, a delegate (not retained) that makes
// items by identifier ("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:")
// and lists the default and allowed identifiers ("toolbarDefaultItemIdentifiers:",
// "toolbarAllowedItemIdentifiers:", each answering an array of strings), a
// window, a metrics record (the platform's default until set) and flag bits.
// Creation goes through the class registry, so posers of the toolbar and of
// the standard items take their places; the classes a toolbar asks for
// (toolbarViewClass, an item's toolbarButtonClass) are virtuals asked during
// creation.
// Standard identifiers: "NSToolbarSpaceItem", "NSToolbarFlexibleSpaceItem",
// "NSToolbarSeparatorItem" make the standard item classes of those names.
// Ownership: the toolbar owns its items; items own their views.
// Threads: the main thread.

#include "appkit/ClassPosing.hpp"
#include "appkit/Color.hpp"
#include "appkit/Image.hpp"
#include "appkit/PrivateFunctions.hpp"
#include "appkit/View.hpp"
#include "fnd/Array.hpp"

#include <optional>
#include <vector>

namespace appkit {

class ToolbarView;
class Window;

inline constexpr std::string_view NSToolbarSpaceItemIdentifier = "NSToolbarSpaceItem";
inline constexpr std::string_view NSToolbarFlexibleSpaceItemIdentifier = "NSToolbarFlexibleSpaceItem";
inline constexpr std::string_view NSToolbarSeparatorItemIdentifier = "NSToolbarSeparatorItem";

/// Window style bit of the classic large metrics.
inline constexpr uint32_t NSClassicLargeWindowMask = 0x20000;

class ToolbarItem : public fnd::Object {
    APPKIT_CLASS(ToolbarItem, fnd::Object)
    /// An item of the class posed for the identifier's standard class, or a plain item.
    static fnd::Ref<ToolbarItem> create(const fnd::String& identifier);
    virtual bool initWithItemIdentifier(const fnd::String& identifier);

    const fnd::String& itemIdentifier() const noexcept { return identifier_; }
    const fnd::String& label() const noexcept { return label_; }
    void setLabel(const fnd::String& label) { label_ = label; }
    const fnd::Ref<Image>& image() const noexcept { return image_; }
    void setImage(fnd::Ref<Image> image) { image_ = std::move(image); }
    const fnd::Ref<View>& view() const noexcept { return view_; }
    void setView(fnd::Ref<View> view) { view_ = std::move(view); }
    fnd::Size minSize() const noexcept { return minSize_; }
    void setMinSize(fnd::Size size) noexcept { minSize_ = size; }
    /// The image shown for the item in the customisation palette.
    const fnd::Ref<Image>& paletteImage() const noexcept { return paletteImage_; }
    void setPaletteImage(fnd::Ref<Image> image) { paletteImage_ = std::move(image); }
    /// A standard item: the set-up of its view and palette image (after init).
    virtual void separatorFinishInit() { }
    /// The button class of an item with an image (a ToolbarButton).
    virtual const fnd::ClassInfo& toolbarButtonClass() const;

    ToolbarItem() = default;

private:
    fnd::String identifier_, label_;
    fnd::Ref<Image> image_, paletteImage_;
    fnd::Ref<View> view_;
    fnd::Size minSize_ { 32, 32 };
};

class ToolbarSpaceItem : public ToolbarItem {
    APPKIT_CLASS(ToolbarSpaceItem, ToolbarItem)
    ToolbarSpaceItem() = default;
};
class ToolbarFlexibleSpaceItem : public ToolbarItem {
    APPKIT_CLASS(ToolbarFlexibleSpaceItem, ToolbarItem)
    ToolbarFlexibleSpaceItem() = default;
};
/// Its view is a ToolbarSeparator (made by separatorFinishInit).
class ToolbarSeparatorItem : public ToolbarItem {
    APPKIT_CLASS(ToolbarSeparatorItem, ToolbarItem)
    void separatorFinishInit() override;
    ToolbarSeparatorItem() = default;
};

/// The separator item's view ("_NSToolbarSeparator"): a line, dimmer in a palette.
class ToolbarSeparator : public View {
    APPKIT_CLASS(ToolbarSeparator, View)
    bool inPalette() const noexcept { return inPalette_; }
    void setInPalette(bool inPalette) noexcept { inPalette_ = inPalette; }
    void drawRect(const fnd::Rect& dirtyRect) override;
    ToolbarSeparator() = default;

private:
    bool inPalette_ = false;
};

class Toolbar : public fnd::Object {
    APPKIT_CLASS(Toolbar, fnd::Object)
    /// A toolbar of the class posed for "NSToolbar" (or `cls`, a subclass).
    static fnd::Ref<Toolbar> create(const fnd::String& identifier);
    static fnd::Ref<Toolbar> create(const fnd::ClassInfo& cls, const fnd::String& identifier);
    virtual bool initWithIdentifier(const fnd::String& identifier);

    const fnd::String& identifier() const noexcept { return identifier_; }
    fnd::Object* delegate() const noexcept { return delegate_; }
    void setDelegate(fnd::Object* delegate) noexcept { delegate_ = delegate; }

    const std::vector<fnd::Ref<ToolbarItem>>& items() const noexcept { return items_; }
    /// Makes the item (delegate first, then the standard items) and inserts it; false when none.
    bool insertItemWithItemIdentifier(const fnd::String& identifier, size_t index);
    /// Replaces the items by those of the identifiers (_loadInitialItemIdentifiers:requireImmediateLoad:).
    void loadInitialItemIdentifiers(const std::vector<fnd::String>& identifiers, bool requireImmediateLoad);
    /// The delegate's default and allowed identifiers (empty when it answers none).
    std::vector<fnd::String> defaultItemIdentifiers() const;
    std::vector<fnd::String> allowedItemIdentifiers() const;

    Window* window() const noexcept { return window_; }
    /// The window the toolbar's view is in (_setToolbarViewWindow:).
    virtual void setToolbarViewWindow(Window* window) { window_ = window; }
    /// The view class made for the toolbar (_toolbarViewClass).
    virtual const fnd::ClassInfo& toolbarViewClass() const;
    /// The layout metrics (_metrics): the toolbar's record, else the platform's default.
    virtual const ToolbarMetrics& metrics();
    bool hasMetricsRecord() const noexcept { return metrics_.has_value(); }
    void setMetrics(std::optional<ToolbarMetrics> metrics) { metrics_ = metrics; }

    unsigned long flags() const noexcept { return flags_; }
    void setFlags(unsigned long flags) noexcept { flags_ = flags; }

    bool showsBaselineSeparator() const noexcept { return showsBaseline_; }
    void setShowsBaselineSeparator(bool shows) noexcept { showsBaseline_ = shows; }
    bool drawsBackground() const noexcept { return drawsBackground_; }
    const fnd::Ref<Color>& backgroundColor() const noexcept { return background_; }
    void setBackgroundColor(fnd::Ref<Color> colour);
    long displayMode() const noexcept { return displayMode_; }
    void setDisplayMode(long mode) noexcept { displayMode_ = mode; }
    long sizeMode() const noexcept { return sizeMode_; }
    void setSizeMode(long mode) noexcept { sizeMode_ = mode; }
    bool autosavesConfiguration() const noexcept { return autosaves_; }
    void setAutosavesConfiguration(bool autosaves) noexcept { autosaves_ = autosaves; }
    bool sendsDelegateNotifications() const noexcept { return notifies_; }
    void setSendsDelegateNotifications(bool notifies) noexcept { notifies_ = notifies; }
    bool autovalidates() const noexcept { return autovalidates_; }
    void setAutovalidates(bool v) noexcept { autovalidates_ = v; }
    /// The toolbar's window has the classic large style bit.
    bool isInClassicLargeWindow() const;
    /// Reads the saved configuration (_loadFromUDIfNecessary); headless there is none.
    virtual void loadFromUDIfNecessary() { }
    /// Whether the display-mode sheet offers small icons.
    virtual bool allowSmallIcons() const { return true; }
    /// Toolbar layout debugging (frames round item viewers); off.
    static bool isItemLayoutDebugEnabled() { return false; }

    Toolbar() = default;

private:
    fnd::Ref<ToolbarItem> makeItem(const fnd::String& identifier);
    fnd::String identifier_;
    fnd::Object* delegate_ = nullptr;
    std::vector<fnd::Ref<ToolbarItem>> items_;
    Window* window_ = nullptr;
    std::optional<ToolbarMetrics> metrics_;
    unsigned long flags_ = 0;
    bool showsBaseline_ = true, drawsBackground_ = true, autosaves_ = false, notifies_ = true, autovalidates_ = true;
    fnd::Ref<Color> background_;
    long displayMode_ = 0, sizeMode_ = 0;
};

} // namespace appkit
