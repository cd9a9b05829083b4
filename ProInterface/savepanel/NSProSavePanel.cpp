// NSProSavePanel: install, side record, outlets and the frame.

#include "ProInterface/savepanel/NSProSavePanel.hpp"

#include "ProInterface/install/ProSystemPanels.hpp"
#include "ProInterface/navigation/NavView.hpp"
#include "appkit/Color.hpp"
#include "appkit/Geometry.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Fonts.hpp"
#include "bantek/Posing.hpp"
#include "fnd/Log.hpp"

#include <optional>
#include <unordered_map>

// Poses as the platform's save panel and adjusts its content, buttons and metrics. A static
// initialiser registers the install function, which redirects resources and installs the
// navigation view before posing. While the content view is built, the overridden setters park the
// expansion button and a new name field cell in one shared record, and initContentView applies
// them once the inherited build is done. Data that lasts as long as a panel sits in a table keyed
// by its address, made on first access and erased in the dealloc helper.
APPKIT_DEFINE_CLASS(tenebrel::NSProSavePanelNameFieldCell, "_NSProSavePanelNameFieldCell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProSavePanelFrame, "NSProSavePanelFrame", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProSavePanel, "NSProSavePanel", nullptr)

namespace tenebrel {
namespace {

struct SavePanelSideRecord {
    appkit::View* unexpandedSeparator = nullptr; // not retained
    double cachedCenterX = 0;
};

// Keyed by the panel's address; main thread only, as the panels are.
std::unordered_map<const void*, SavePanelSideRecord>& savePanelSideTable()
{
    // Never deleted, so a panel torn down during exit still finds the table.
    static auto* table = new std::unordered_map<const void*, SavePanelSideRecord>();
    return *table;
}

// The subscript makes a zeroed record when there is none, so reading creates one too. References
// stay valid while other panels are added, as the map does not move its elements.
SavePanelSideRecord& sideRecord(const NSProSavePanel& panel) { return savePanelSideTable()[&panel]; }

// What _initContentView hands over while the content is built.
struct TransientState {
    fnd::Ref<appkit::Button> expansionButton;
    fnd::Ref<NSProSavePanelNameFieldCell> nameFieldCell;
};

// One record serves the whole process, so only one panel's content can be under construction at a
// time.
TransientState& transient()
{
    static auto* state = new TransientState();
    return *state;
}

// The constant exists for its initialiser, which registers the panel during static initialisation.
const bool kRegistered = [] {
    ProSystemPanels::registerPanelInstall(11, "NSProSavePanel", &NSProSavePanel::install);
    return true;
}();

const char* const kEjectImages[] = { "NSNavEjectButton.normal", "NSNavEjectButton.normalSelected", "NSNavEjectButton.rollover",
    "NSNavEjectButton.pressed" };

} // namespace

bool NSProSavePanel::install()
{
    fnd::Ref<NSProJumperBundle> jumper = ProSystemPanels::appKitJumperBundle();
    if (!jumper)
        return false;
    // A failure here costs only the restyled browser, so it is logged and does not affect the
    // result.
    if (!NSProNavView::install())
        fnd::log("NSProSavePanel: the navigation view's install failed; the panel goes on without it");
    jumper->jumpResource(fnd::String(appkit::kNavPanelContentNibName), fnd::String(kNibResourceType));
    for (const char* image : kEjectImages)
        jumper->jumpSystemImage(fnd::String(image), true);
    // Posing comes last, so the nib and images are already redirected when panels start to be made
    // as this class.
    return bantek::proPoseAsClass(staticClass(), appkit::SavePanel::staticClass());
}

// The default is read on the first call only, so a later change has no effect in this process, and
// the log entry appears at most once.
bool NSProSavePanel::debugLayout()
{
    static const bool on = [] {
        const bool value = bantek::Bantek::boolForDefaultsKey(fnd::String(kSavePanelDebugLayoutKey));
        if (value)
            bantek::Bantek::logInvocationOfMethod("_debugLayout", fnd::String(kSavePanelDebugLayoutKey));
        return value;
    }();
    return on;
}

// Looks the address up without the subscript, so asking does not create a record.
bool NSProSavePanel::hasSideRecordForTesting(const void* panel) { return savePanelSideTable().contains(panel); }

// Adds the large metrics bit for the Aqua look and returns the mask unchanged for others.
// contentMargins uses the same function, so margins and frame agree on the metrics.
uint32_t NSProSavePanelFrame::frameStyleMask(uint32_t styleMask)
{
    if (bantek::Bantek::lookCongruencyForObject(nullptr) == bantek::kAquaLookCongruency)
        styleMask |= uint32_t(bantek::kLargeMetricsWindowMask);
    return styleMask;
}

const fnd::ClassInfo& NSProSavePanel::frameViewClassForStyleMask(uint32_t) const { return NSProSavePanelFrame::staticClass(); }

bool NSProSavePanel::initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer,
    appkit::Screen* screen)
{
    if (!SavePanel::initWithContentRect(contentRect, styleMask, backing, defer, screen))
        return false;
    setBackgroundColor(nullptr);
    if (auto* frame = dynamic_cast<bantek::NSProWindowFrame*>(frameView()))
        frame->setResizeIndicatorSize(bantek::NSProWindowFrame::kSmallResizeIndicator);
    return true;
}

// Asks the current look and not the window's own style mask.
bool NSProSavePanel::hasLargeMetricsMask() const
{
    return bantek::Bantek::lookCongruencyForObject(nullptr) == bantek::kAquaLookCongruency;
}

bantek::EdgeMargins NSProSavePanel::contentMargins() const
{
    return bantek::NSProAppearance::contentMarginsInWindow(NSProSavePanelFrame::frameStyleMask(styleMask()));
}

void NSProSavePanel::initContentView()
{
    TransientState& state = transient();
    // Clears what setter calls outside a build may have left, so this panel cannot pick up another
    // one's button or cell.
    state = TransientState {};
    SavePanel::initContentView(); // calls setNameField and setExpansionButton
    // The cell is exchanged only now, when the inherited build has finished with the field.
    // Formatter and text are taken from the field first, because they would be lost with the old
    // cell.
    if (appkit::TextField* field = nameField(); field && state.nameFieldCell) {
        if (appkit::Cell* old = field->cell())
            state.nameFieldCell->setFormatter(fnd::Ref<fnd::Formatter>::retain(old->formatter()));
        state.nameFieldCell->setStringValue(field->stringValue());
        field->setCell(state.nameFieldCell);
    }
    // The qualified call goes past this class's override, which would only park the button again.
    // A null button is passed on as well.
    SavePanel::setExpansionButton(state.expansionButton);
    // Drops the shared record's references, so it does not keep this panel's button and cell
    // alive.
    state = TransientState {};

    appkit::PopUpButton* popUp = directoryPopUp();
    if (hasLargeMetricsMask()) {
        if (popUp) {
            const fnd::Rect before = popUp->frame();
            // Only the fitted height is wanted; the width from before is put back on the next
            // line.
            popUp->sizeToFit();
            popUp->setFrameSize({ before.size.width, popUp->frame().size.height });
        }
        if (appkit::Button* button = expansionButton())
            button->sizeToFit();
    } else {
        if (popUp)
            popUp->setFrameSize({ popUp->frame().size.width, savepanel::kSmallDirectoryPopUpHeight });
        setMinSize(contentRectForFrameRect(fnd::makeRect(0, 0, savepanel::kMinFrameWidth, savepanel::kMinFrameHeight), styleMask()).size);
    }
}

// Prepares a restyled cell with the settings of the present one but leaves it off the field;
// initContentView puts it on. If the cell cannot be made, or the field is null, the inherited
// setter still runs and no exchange follows.
void NSProSavePanel::setNameField(fnd::Ref<appkit::TextField> field)
{
    if (field) {
        auto cell = fnd::dynamicRefCast<NSProSavePanelNameFieldCell>(
            appkit::ClassPosing::allocate(NSProSavePanelNameFieldCell::staticClass()));
        if (cell && cell->initTextCell(fnd::String())) {
            if (appkit::Cell* model = field->cell())
                cell->takeSettingsFrom(*model); // _setInstance:toMatch:
            transient().nameFieldCell = cell;
        }
    }
    SavePanel::setNameField(std::move(field));
}

// Only parks the button. The inherited setter gets it from initContentView, so a call outside that
// method does not reach the panel by itself.
void NSProSavePanel::setExpansionButton(fnd::Ref<appkit::Button> button) { transient().expansionButton = std::move(button); }

void NSProSavePanel::setMessageTextField(fnd::Ref<appkit::TextField> field)
{
    SavePanel::setMessageTextField(field);
    if (!field)
        return;
    field->setEditable(false);
    field->setFont(bantek::NSProFont::textFont());
    field->setBackgroundColor(appkit::Color::yellowColor());
    // The kit's light text colour would not read on yellow.
    if (auto* cell = dynamic_cast<bantek::NSProTextFieldCell*>(field->cell()))
        cell->setTextColor(appkit::Color::blackColor());
}

// The panel does not own the separator, so whoever does must keep it alive while it is in use
// here.
void NSProSavePanel::setUnexpandedSeparator(appkit::View* separator) { sideRecord(*this).unexpandedSeparator = separator; }

appkit::View* NSProSavePanel::unexpandedSeparator() const { return sideRecord(*this).unexpandedSeparator; }

void NSProSavePanel::setPrompt(const fnd::String& prompt)
{
    SavePanel::setPrompt(prompt);
    // Runs after the inherited setter, so the buttons are configured with the new prompt.
    configureButtons();
}

void NSProSavePanel::setNameFieldLabel(const fnd::String& label)
{
    SavePanel::setNameFieldLabel(label);
    if (appkit::TextField* field = nameFieldLabel()) {
        field->sizeToFit();
        // Rounds the fitted frame outwards to whole points: from x 20, a width of 61.3 becomes 62.
        // The layout below then works with the new size.
        field->setFrame(appkit::NSIntegralRect(field->frame()));
    }
    layoutViewsVerticallyAndResize();
}

void NSProSavePanel::setLocationTemporary(bool temporary)
{
    // Taken before the inherited call, which may change the frame. A panel at x 100 and 600 wide
    // stores 400; passing false leaves the stored value alone.
    if (temporary)
        setCachedCenterX(frame().origin.x + frame().size.width / 2);
    SavePanel::setLocationTemporary(temporary);
}

double NSProSavePanel::cachedCenterX() const { return sideRecord(*this).cachedCenterX; }

void NSProSavePanel::setCachedCenterX(double x) { sideRecord(*this).cachedCenterX = x; }

void NSProSavePanel::bonafiedDeallocHelper()
{
    SavePanel::bonafiedDeallocHelper();
    // Erased after the inherited clean-up, since any accessor it reached would create the record
    // again. Without the erase, a later panel at the same address would start with this one's
    // separator and centre.
    savePanelSideTable().erase(this);
}

} // namespace tenebrel
