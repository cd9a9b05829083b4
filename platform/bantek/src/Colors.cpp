// The kit's named colours: one table, each colour made on first use and kept.

#include "bantek/Colors.hpp"

#include "fnd/Log.hpp"

#include <array>

namespace bantek {
namespace {

// Keeps the dark look's palette as constant numbers under string names and turns them into colour
// objects. The first lookup that finds a name builds the objects for the whole table at once, and
// later lookups hand out the same ones. Table and objects are parallel arrays joined by index. The
// public lookup by name logs an unknown name, while the fixed accessors go straight to the silent
// search.
struct NamedColour {
    std::string_view name;
    double red, green, blue, alpha;
};

// Puts one white level into all three channels. The second number is the alpha, 1 when left out,
// so grey("controlTextShadowColor", 0, 0.6) is black at 60 percent opacity.
constexpr NamedColour grey(std::string_view name, double white, double alpha = 1) { return { name, white, white, white, alpha }; }

// The flat dark look: light text on dark greys, one blue for selections.
constexpr std::array kColours {
    grey("controlTextColor", 0.88),
    grey("controlTextShadowColor", 0, 0.6),
    grey("disabledControlTextColor", 0.5),
    grey("controlBackgroundColor", 0.19),
    grey("windowBackgroundColor", 0.24),
    grey("backgroundColor", 0.24),
    grey("separatorColor", 0.12),
    grey("finalPaneSeparatorColor", 0.12),
    grey("fontPanelOuterSeparatorColor", 0.12),
    grey("bezelFillColor", 0.16),
    grey("controlHighlightColor", 0.36),
    NamedColour { "selectedControlColor", 0.20, 0.36, 0.60, 1 },
    NamedColour { "alternateSelectedControlColor", 0.22, 0.42, 0.72, 1 },
    grey("alternateSelectedControlTextColor", 1),
    grey("secondarySelectedControlColor", 0.34),
    NamedColour { "selectedTextBackgroundColor", 0.22, 0.42, 0.72, 1 },
    grey("focusedColor", 1),
    grey("listBorderSideOuterColor", 0.10),
    grey("listBorderSideInnerColor", 0.15),
    grey("listBorderBottomInnerColor", 0.17),
    grey("toolbarSeparatorItemColor", 0.8),
    grey("toolbarConfigPanelDefaultBorderColor", 0.45),
    grey("navPanelSidebarActiveBackgroundColor", 0.21),
    grey("navPanelSidebarInactiveBackgroundColor", 0.23),
    grey("navPanelSidebarGroupTitleTextColor", 0.62),
    grey("navPanelSidebarGroupTitleHighlightedTextColor", 0.85),
    grey("navPanelSidebarInactiveGroupTitleTextColor", 0.5),
    grey("navPanelSidebarSelectedRowTextColor", 1),
    grey("navPanelSidebarSelectedRowTextShadowColor", 0, 0.5),
    grey("navPanelScopeButtonNormalEnabledTextColor", 0.85),
    grey("navPanelScopeButtonNormalDisabledTextColor", 0.5),
    grey("navPanelScopeButtonNormalTextShadowColor", 0, 0.6),
    grey("navPanelScopeButtonHighlightEnabledTextColor", 1),
    grey("navPanelScopeButtonHighlightDisabledTextColor", 0.6),
    grey("navPanelScopeButtonHighlightTextShadowColor", 0, 0.7),
    grey("navPanelScopeBarGradientTop", 0.31),
    grey("navPanelScopeBarGradientBottom", 0.24),
    NamedColour { "navPanelSidebarHighlightColorActiveKeyStart", 0.28, 0.48, 0.78, 1 },
    NamedColour { "navPanelSidebarHighlightColorActiveKeyEnd", 0.18, 0.36, 0.64, 1 },
    NamedColour { "navPanelSidebarHighlightColorActiveKeyBacking", 0.14, 0.30, 0.56, 1 },
    grey("navPanelSidebarHighlightColorInactiveKeyStart", 0.46),
    grey("navPanelSidebarHighlightColorInactiveKeyEnd", 0.38),
    grey("navPanelSidebarHighlightColorInactiveKeyBacking", 0.34),
    grey("navPanelSidebarHighlightColorNonKeyStart", 0.40),
    grey("navPanelSidebarHighlightColorNonKeyEnd", 0.33),
    grey("navPanelSidebarHighlightColorNonKeyBacking", 0.30),
    grey("colorPanelScaleSliderBorderColor1", 0.10),
    grey("colorPanelScaleSliderBorderColor2", 0.30),
    grey("colorPanelScaleSliderBorderColor3", 0.45),
    grey("colorPanelScaleSliderTickColor", 0.7),
    grey("colorPanelNameListBorderColor", 0.12),
    grey("colorPanelNameListBorderPatchColor", 0.19),
};

// The colour objects, made once (any thread may ask first).
const std::array<fnd::Ref<appkit::Color>, kColours.size()>& colourObjects()
{
    // The language runs this initialiser once even when several threads arrive together, and the
    // others wait for it. The array is never freed, so the colours can still be used while the
    // process shuts down.
    static const auto* objects = [] {
        auto* made = new std::array<fnd::Ref<appkit::Color>, kColours.size()>();
        // Object i must come from table row i, because known() finds the index in the table and
        // uses it in this array.
        for (size_t i = 0; i < kColours.size(); ++i) {
            const NamedColour& c = kColours[i];
            (*made)[i] = appkit::Color::colorWithCalibratedRed(c.red, c.green, c.blue, c.alpha);
        }
        return made;
    }();
    return *objects;
}

// Compares names exactly, upper and lower case included, and answers null for a miss without
// logging; colorNamed adds the log line.
fnd::Ref<appkit::Color> known(std::string_view name)
{
    // The first row with the name wins, so a second row with the same name would never be reached.
    for (size_t i = 0; i < kColours.size(); ++i)
        if (kColours[i].name == name)
            return colourObjects()[i];
    return nullptr;
}

} // namespace

fnd::Ref<appkit::Color> NSProColor::colorNamed(std::string_view name)
{
    fnd::Ref<appkit::Color> colour = known(name);
    // The log line is written at every failed lookup, not just the first, and the caller still
    // receives null and has to check for it.
    if (!colour)
        fnd::log("Bantek: no colour named %@", fnd::String(name));
    return colour;
}

std::vector<std::string_view> NSProColor::colorNames()
{
    // The views point at the string literals of the constant table, so they stay valid after the
    // vector is gone. The order is that of the table.
    std::vector<std::string_view> names;
    for (const NamedColour& c : kColours)
        names.push_back(c.name);
    return names;
}

// This accessor and those after it answer null, with no log line, if their name is missing from
// the table. Callers such as NSProBrowser::drawRect use the result without a check, so a row and
// its accessor have to be renamed together.
fnd::Ref<appkit::Color> NSProColor::controlTextColor() { return known("controlTextColor"); }
fnd::Ref<appkit::Color> NSProColor::controlTextShadowColor() { return known("controlTextShadowColor"); }
fnd::Ref<appkit::Color> NSProColor::disabledControlTextColor() { return known("disabledControlTextColor"); }
fnd::Ref<appkit::Color> NSProColor::controlBackgroundColor() { return known("controlBackgroundColor"); }
fnd::Ref<appkit::Color> NSProColor::windowBackgroundColor() { return known("windowBackgroundColor"); }
fnd::Ref<appkit::Color> NSProColor::separatorColor() { return known("separatorColor"); }
fnd::Ref<appkit::Color> NSProColor::toolbarSeparatorItemColor() { return known("toolbarSeparatorItemColor"); }
fnd::Ref<appkit::Color> NSProColor::toolbarConfigPanelDefaultBorderColor()
{
    return known("toolbarConfigPanelDefaultBorderColor");
}

// Shares colorNamed's behaviour, including the log line and the null for an unknown name.
fnd::Ref<appkit::Color> NSProNamedSystemColor(std::string_view name) { return NSProColor::colorNamed(name); }

} // namespace bantek
