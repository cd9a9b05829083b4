// The font panel's install, set-up, layouts and drag rules in the dark look.

#include "ProInterface/fontpanel/NSProFontPanel.hpp"

#include "ProInterface/fonteffects/NSProFontEffectsBox.hpp"
#include "ProInterface/fontpanel/FontPanelParts.hpp"
#include "ProInterface/install/ProSystemPanels.hpp"
#include "appkit/Application.hpp"
#include "appkit/PrivateFunctions.hpp"
#include "appkit/ScrollView.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Fonts.hpp"
#include "bantek/Posing.hpp"
#include "fnd/Array.hpp"
#include "fnd/Log.hpp"
#include "fnd/UserDefaults.hpp"

#include <cmath>
#include <map>

// Puts the dark font panel in the platform panel's place and lays it out. Installing redirects the
// nib and poses as the platform class; the nib then gets this look's view classes, and set-up
// swaps buttons and cells before it wires targets, reads the defaults and runs the first layout.
// The regular layout is computed without touching a view, then applied, with the labels placed
// last from the lists' frames. Rows are written to the pasteboard when a drag starts and read back
// from it for a removal. The segmented control and the sizes sheet are kept in data shared by the
// process.
APPKIT_DEFINE_CLASS(tenebrel::NSProFontPanel, "NSProFontPanel", nullptr)
FND_DEFINE_CLASS_NAMED(tenebrel::NSProFontPanelSubclassData, "_NSProFontPanelSubclassData", nullptr)

namespace tenebrel {
namespace {

constexpr std::string_view kFontPanelNib = "NSFontPanel";
constexpr std::string_view kFontPanelImages[] = { "NSProFontPanelActionButton", "NSProFontPanelActionButtonPressed",
    "NSProFontPanelBlurEffect", "NSProFontPanelOffsetEffect", "NSProFontPanelOpacityEffect", "NSProFontPanelPaperColor",
    "NSProFontPanelShadowEffect", "NSProFontPanelShadowEffectPressed", "NSProFontPanelStrikeEffect",
    "NSProFontPanelStrikeEffectPressed", "NSProFontPanelTextColor", "NSProFontPanelUnderlineEffect",
    "NSProFontPanelUnderlineEffectPressed" };
/// The plus and minus facet (element 26, part 70; the minus is first dimension 1).
constexpr int kPlusMinusElement = 26;
constexpr int kPlusMinusPart = 70;

// The lambda runs during static initialisation and registers the install; the bool only gives that
// call an initializer to run in.
const bool kFontPanelInstallRegistered = [] {
    ProSystemPanels::registerPanelInstall(10, "NSProFontPanel", &NSProFontPanel::install);
    return true;
}();

fnd::Ref<NSProFontPanelSubclassData>& subclassDataSlot()
{
    // Never deleted, so the data is not released during static destruction at exit, when objects
    // it relies on may be gone. It is handed out by reference because resetForTesting clears it.
    static auto* slot = new fnd::Ref<NSProFontPanelSubclassData>(); // lives for the process
    return *slot;
}

// The panel places the scroll view around a list, not the list itself, so the layouts read and set
// that frame. A list without a scroll view reads as the zero rectangle, and setScrollFrame leaves
// it alone.
fnd::Rect frameOfScroll(appkit::TableView* list)
{
    appkit::View* scroll = appkit::FontPanel::enclosingScrollView(list);
    return scroll ? scroll->frame() : fnd::Rect {};
}

void setScrollFrame(appkit::TableView* list, const fnd::Rect& frame)
{
    if (appkit::View* scroll = appkit::FontPanel::enclosingScrollView(list))
        scroll->setFrame(frame);
}

// Whether a colour is one of the kit's named system colours (made once and kept).
bool isKitNamedColour(const appkit::Color* colour)
{
    if (!colour)
        return false;
    // Compares identity, not components: a user's colour that merely looks like a kit colour is
    // not taken for one.
    for (std::string_view name : bantek::NSProColor::colorNames())
        if (bantek::NSProColor::colorNamed(name).get() == colour)
            return true;
    return false;
}

std::string defaultsText(std::string_view key)
{
    // A value that is not a string reads as empty text, for which both defaults parsers return
    // their default settings.
    const fnd::Value value = fnd::UserDefaults::standard().objectForKey(fnd::String(key));
    return value.isString() ? value.asString().str() : std::string();
}

// The sizes sheet's list: the panel's sizes.
class SizesSheetList final : public appkit::TableViewDataSource {
public:
    long numberOfRowsInTableView(appkit::TableView&) override { return long(appkit::FontPanel::standardSizes().size()); }
    fnd::Value objectValueForTableColumn(appkit::TableView&, appkit::TableColumn*, long row) override
    {
        const auto& sizes = appkit::FontPanel::standardSizes();
        // A row outside the sizes gives an empty value. The cast drops a fraction, so a size of
        // 10.5 would be listed as 10.
        return row >= 0 && size_t(row) < sizes.size() ? fnd::Value(fnd::String(std::to_string(long(sizes[size_t(row)])))) : fnd::Value();
    }
};

SizesSheetList& sizesSheetList()
{
    static auto* list = new SizesSheetList(); // lives for the process, as the sheet does
    return *list;
}

} // namespace

// Works in the box's coordinates with y upwards. The three wide lists share the bottom B and the
// height L; the size column is fixed to the right edge, and the others divide the width left of
// it. The result depends on the input and constants alone, so it can be checked without a window.
RegularLayout regularLayout(const RegularLayoutInput& in, double collectionButtonsWidth)
{
    RegularLayout out;
    const double Wb = in.box.width, Hb = in.box.height;
    const double G = NSProFontPanel::kPerceivedGutter, C = NSProFontPanel::kColumnGutter, P = NSProFontPanel::kElementPadding;
    const double B = in.searchFieldHeight + in.margins.bottom + in.controlMargin - 1;
    // With the effects hidden the lists take the strip's room and 6 points more: hiding a strip of
    // 55 makes L grow by 61.
    double E = -6;
    if (in.effectsShown) {
        out.effectsBox = fnd::makeRect(0, Hb - in.effectsHeight, Wb, in.effectsHeight);
        E = in.effectsHeight;
    }
    // L is what remains between B and the label row. With a box height of 400, B 40, a strip of 55
    // and 20 for the label with its margins, L is 285; the lists end at y 325, and 20 and 55 fill
    // the rest.
    const double L = Hb - (NSProFontPanel::kTableLabelTopMargin + NSProFontPanel::kTableLabelBottomMargin + in.familyLabelHeight) - (E + B);
    // In a box 500 wide the field runs from 435 to 489, the size list from 434 to 475, and the
    // slider box starts at 479. The list gives up the field's height and the padding, since the
    // field stands above it.
    out.sizeField = fnd::makeRect(Wb - 65, B + L - 1 - in.sizeFieldHeight, 54, in.sizeFieldHeight);
    out.sizeList = fnd::makeRect(out.sizeField.origin.x - 1, B, 41, L - in.sizeFieldHeight - P);
    out.sizeSliderBox = fnd::makeRect(out.sizeList.origin.x + 45, B - 2, in.sizeSliderBoxWidth, out.sizeList.size.height + 3);
    const double n = in.collectionsHidden ? 2 : 3;
    const double sfx = out.sizeField.origin.x;
    // Each of the n columns is followed by a column gutter. Rounding down keeps the widths whole,
    // and r is what that leaves over: 500 points for three columns give w 166 and r 2, and the
    // face list takes the 2 to become 168 wide.
    const double w = std::floor((sfx - (n * C + G)) / n);
    const double r = sfx - G - n * (w + C);
    out.collectionList = fnd::makeRect(G, B, w, L);
    // With the collections hidden the family column starts at the left gutter. The search field
    // goes with it, as it is placed from x1 as well, one point in on each side.
    const double x1 = in.collectionsHidden ? G : G + w + C;
    out.searchField = fnd::makeRect(x1 + 1, in.margins.bottom, w - 2, in.searchFieldHeight);
    // Without a face list the family list runs on to one column gutter before the size list. A
    // face frame is still computed; resizeContentsOfMainBox hides that list.
    const double wf = in.hasFaceList ? w : out.sizeList.origin.x - (x1 + C);
    out.familyList = fnd::makeRect(x1, B, wf, L);
    out.faceList = fnd::makeRect(x1 + wf + C, B, wf + std::trunc(r), L);
    out.buttonsShown = !in.collectionsHidden;
    out.collectionButtons = { in.margins.left - 1, in.margins.bottom - 2 };
    out.actionButton = { out.collectionButtons.x + collectionButtonsWidth + 4, in.margins.bottom - 1 };
    return out;
}

bool NSProFontPanel::install()
{
    // The system images are redirected only once the class poses, so after a failed pose the
    // platform's panel keeps its own images.
    fnd::Ref<NSProJumperBundle> jumper = ProSystemPanels::appKitJumperBundle();
    jumper->jumpResource(fnd::String(kFontPanelNib), fnd::String(kNibResourceType));
    if (!bantek::proPoseAsClass(staticClass(), appkit::FontPanel::staticClass()))
        return false;
    for (std::string_view image : kFontPanelImages)
        jumper->jumpSystemImage(fnd::String(image), true);
    return true;
}

// Made on first use and shared by all panels of the process. After resetForTesting the next call
// makes a new one, without buttons or sheet from before.
NSProFontPanelSubclassData& NSProFontPanel::subclassData()
{
    fnd::Ref<NSProFontPanelSubclassData>& slot = subclassDataSlot();
    if (!slot)
        slot = fnd::make<NSProFontPanelSubclassData>();
    return *slot;
}

void NSProFontPanel::resetForTesting()
{
    appkit::FontPanel::resetSharedFontPanelForTesting();
    subclassDataSlot() = nullptr;
    appkit::ClassPosing::resetForTesting(appkit::FontPanel::staticClass());
}

const fnd::ClassInfo& NSProFontPanel::frameViewClassForStyleMask(uint32_t) const { return bantek::NSProWindowFrame::staticClass(); }

bool NSProFontPanel::initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer,
    appkit::Screen* screen)
{
    if (!FontPanel::initWithContentRect(contentRect, styleMask, backing, defer, screen))
        return false;
    setBackgroundColor(nullptr);
    // The kit's text fields draw no colour of their own: the preview box's
    // control background shows through them.
    if (preview)
        preview->setDrawsBackground(false);
    if (previewCaption) {
        previewCaption->setDrawsBackground(false);
        previewCaption->setFont(bantek::NSProFont::labelFont());
        // Only the fitted height is kept, so the font must be set first. The width then becomes
        // the superview's: with 300 there and a fitted height of 14, the frame is (0, 7, 300, 14).
        previewCaption->sizeToFit();
        const double width = previewCaption->superview() ? previewCaption->superview()->bounds().size.width : previewCaption->frame().size.width;
        previewCaption->setFrame(fnd::makeRect(0, 7, width, previewCaption->frame().size.height));
    }
    return true;
}

const fnd::ClassInfo& NSProFontPanel::nibClassNamed(std::string_view platformName) const
{
    // Platform class names from the nib on the left, this look's on the right. The views are
    // static strings, so nothing in the map can dangle.
    static const std::map<std::string_view, std::string_view> restyled {
        { "NSFontPanelSplitView", "NSProFontPanelSplitView" },
        { "NSFontPanelPreviewBackground", "NSProFontPanelPreviewBackground" },
        { "NSFontPanelTableView", "NSProFontPanelTableView" },
        { "NSFontEffectsBox", "NSProFontEffectsBox" },
        { "NSColorWell", "NSProFontEffectsColorWell" },
        { "NSFontEffectsBoxGlyphButton", "NSProFontEffectsBoxGlyphPopUpButton" },
    };
    auto found = restyled.find(platformName);
    // The lookup honours posing, so a class that poses as one of these is used instead. A name
    // outside the map, or one whose class is not registered, falls through to the platform's
    // choice.
    if (found != restyled.end())
        if (const fnd::ClassInfo* cls = appkit::ClassPosing::effectiveClassNamed(found->second))
            return *cls;
    return FontPanel::nibClassNamed(platformName);
}

void NSProFontPanel::setup()
{
    auto* split = dynamic_cast<NSProFontPanelSplitView*>(mainSplitView);
    // 1. The action button becomes an image pop-up with the extras menu.
    if (auto* nibAction = dynamic_cast<appkit::Button*>(actionButton)) {
        // The new pop-up gets the menu of extrasPopup itself, not a copy; extrasPopup is hidden
        // later, in modifiedSuperSetup. If the swap fails, actionButton still names the nib's
        // button.
        fnd::Ref<appkit::Menu> menu = extrasPopup ? fnd::Ref<appkit::Menu>::retain(extrasPopup->menu()) : nullptr;
        if (appkit::PopUpButton* popUp = NSProFontPanelImagePopUpButtonCell::createImagePopupFromNibButton(
                *nibAction, menu, this, fnd::Selector("_openExtrasPopup:"), { -1, 0 }))
            actionButton = popUp;
    }
    // Assigned after the swap, because the nib's button has by then left its superview.
    if (split)
        split->actionButton = dynamic_cast<appkit::Button*>(actionButton);
    // 2. The search field's placeholder.
    if (searchField)
        if (auto* cell = dynamic_cast<appkit::TextFieldCell*>(searchField->cell()))
            cell->setPlaceholderString(appkit::NXKitString(fnd::String("Common"), fnd::String("Search")));
    // 3. The kit's segmented control in place of the two collection buttons, and the lists.
    for (appkit::Button** button : { &addCollectionButton, &removeCollectionButton })
        if (*button) {
            (*button)->removeFromSuperview();
            *button = nullptr;
        }
    // The width matters to the layout: the action button is placed after it, so a control of 46
    // puts that button 50 points to the right of the control's origin.
    auto control = appkit::SegmentedControl::create(fnd::makeRect(0, 0, 46, 20));
    auto cell = appkit::ClassPosing::allocate<bantek::NSProSegmentedCell>();
    if (cell && cell->initTextCell(fnd::String()))
        control->setCell(cell);
    // The kit's cell goes in before the count, since AppKit keeps the segments in the cell.
    // setupCollectionButtons also looks for this cell type and sets no facets without it.
    control->setSegmentCount(2);
    // The box holds the control from here on, which keeps the split view's bare pointer valid.
    // This step needs regularModeBox to be connected.
    regularModeBox->addSubview(control);
    if (split)
        split->collectionButtons = control.get();
    setupCollectionButtons(*control);
    for (appkit::TableView* list : { familyList, faceList, sizeList, mainCollectionList })
        if (list)
            setupTableView(*list);
    // The labels in the kit's label font and text colour.
    for (appkit::TextField* label : { collectionLabel, familyLabel, faceLabel, sizeLabel })
        if (auto cell = appkit::ClassPosing::allocate<bantek::NSProTextFieldCell>(); label && cell && cell->initTextCell(label->stringValue())) {
            // A label's text lives in its cell, so the new cell was made with the old string; a
            // bare one would blank the label.
            cell->setFont(bantek::NSProFont::labelFont());
            label->setCell(cell);
        }
    // Comes last because its layout pass reads the label heights, the segmented control's width
    // and the lists prepared above.
    modifiedSuperSetup();
}

void NSProFontPanel::setupCollectionButtons(appkit::SegmentedControl& control)
{
    if (auto* cell = dynamic_cast<bantek::NSProSegmentedCell*>(control.segmentedCell())) {
        cell->setThemeImageSource(bantek::NSProSystemTheme::facetWithElement(kPlusMinusElement, kPlusMinusPart, nullptr), 0);
        cell->setThemeImageSource(bantek::NSProSystemTheme::facetWithElement(kPlusMinusElement, kPlusMinusPart, 1, 0, nullptr), 1);
        // Momentary segments spring back after a click, so none stays selected and the same one
        // can be pressed again.
        cell->setTrackingMode(appkit::NSSegmentSwitchTrackingMomentary);
    }
    control.setTarget(this);
    control.setAction(fnd::Selector("collectionButtonPressed:"));
    // Stored for resizeContentsOfMainBox, which places the control and hides it along with the
    // collections.
    subclassData().setCollectionButtons(&control);
}

void NSProFontPanel::setupTableView(appkit::TableView& list)
{
    // Only the first column gets the kit's cell, so a list must have its column before it comes
    // here; without one just the spacing changes. The cell draws no background, which lets the
    // list's own colour show.
    if (!list.tableColumns().empty()) {
        auto cell = appkit::ClassPosing::allocate<bantek::NSProTextFieldCell>();
        if (cell && cell->initTextCell(fnd::String())) {
            cell->setEditable(true);
            cell->setDrawsBackground(false);
            cell->setBordered(false);
            cell->setBezeled(false);
            cell->setEnabled(true);
            cell->setFont(bantek::NSProFont::listFont());
            list.tableColumns().front()->setDataCell(cell);
        }
    }
    list.setIntercellSpacing({ 2, list.intercellSpacing().height });
}

void NSProFontPanel::modifiedSuperSetup()
{
    // 4.1-4.4: drops, the split view, targets, the preview and the face list.
    if (mainCollectionList)
        mainCollectionList->registerForDraggedTypes(
            { fnd::String(appkit::NSFontPanelDescriptorsPboardType), fnd::String(appkit::NSFontPanelFamiliesPboardType) });
    // From here on the split view can tell mini mode, and its grabber follows.
    if (auto* split = dynamic_cast<NSProFontPanelSplitView*>(mainSplitView))
        split->panel = this;
    // The regular list and its mini-mode twin send the same action, so one handler serves both
    // modes. A list that is not connected is skipped.
    const std::pair<std::vector<appkit::TableView*>, const char*> targets[] = {
        { { familyList, mmFamilyList }, "_chooseFamily:" }, { { faceList, mmFaceList }, "_chooseFace:" },
        { { mainCollectionList, mmCollectionList }, "_chooseCollection:" }, { { sizeList, mmSizeList }, "_chooseSizeFromList:" } };
    for (const auto& [lists, action] : targets)
        for (appkit::TableView* list : lists)
            if (list)
                list->setTarget(this), list->setAction(fnd::Selector(action));
    if (sizeField)
        sizeField->setTarget(this), sizeField->setAction(fnd::Selector("_chooseSizeFromField:"));
    if (sizeSlider)
        sizeSlider->setTarget(this), sizeSlider->setAction(fnd::Selector("_chooseSizeFromSlider:"));
    if (preview)
        preview->setAlignment(appkit::NSCenterTextAlignment);
    if (faceList)
        faceList->setAllowsEmptySelection(true);

    // 4.5: the size slider's parameters.
    sliderParams_ = parseSizeSliderParams(defaultsText(kSizeSliderParamsKey));
    // The text "1 9 96" gives style 1, the range 9 to 96 and only the slider button on. "1 96 9"
    // is refused as a whole: the slider keeps its range, the style is 2 and both buttons go on.
    sizeStyle = sliderParams_.sizeStyle;
    if (sliderParams_.minimum && sliderParams_.maximum && sizeSlider && sizeSlider->sliderCell()) {
        sizeSlider->sliderCell()->setMinValue(*sliderParams_.minimum);
        sizeSlider->sliderCell()->setMaxValue(*sliderParams_.maximum);
    }
    // Buttons are only switched on here; one whose flag is false keeps the state it has.
    if (fixedListButton && sliderParams_.fixedListButtonOn)
        fixedListButton->setState(1);
    if (sliderButton && sliderParams_.sliderButtonOn)
        sliderButton->setState(1);
    // 4.6: effects shown unless the attributes say 0.
    const FontPanelAttributes attributes = parseFontPanelAttributes(defaultsText(kFontPanelAttributesKey));
    // The flag is set first and cleared only for a first value of 0, so unreadable text shows the
    // effects. Flag and hidden state change together because the layout goes by the flag alone: a
    // hidden box with the flag set would still take up room.
    fpFlags |= appkit::kFontPanelEffectsShown;
    if (!attributes.showEffects) {
        fpFlags &= ~uint32_t(appkit::kFontPanelEffectsShown);
        if (fontEffectsBox)
            fontEffectsBox->setHidden(true);
    }
    // 4.7-4.8.
    if (extrasPopup)
        extrasPopup->setHidden(true);
    changeSizeStyle(nullptr);
    positionLabels();
    resizeContentsOfMainBox();
    modeBoxSuperview = regularModeBox ? regularModeBox->superview() : modeBoxSuperview;
    // The collections must be loaded before the saved row is compared with their number below.
    reloadCollections();
    // 4.9: the preview.
    fontPanelPreviewHeight = fnd::UserDefaults::standard().doubleForKey(fnd::String(kFontPanelPreviewHeightKey));
    // The height is outside data: a negative value, an infinity or a NaN becomes 0, and the
    // preview then starts closed. The NaN needs the finiteness test, as it would pass the
    // comparison.
    if (!std::isfinite(fontPanelPreviewHeight) || fontPanelPreviewHeight < 0)
        fontPanelPreviewHeight = 0;
    togglePreview(fontPanelPreviewHeight != 0 ? 1 : 0);
    // 4.10: the saved collection row, when it exists.
    if (mainCollectionList) {
        const size_t rows = size_t(std::max(0L, mainCollectionList->numberOfRows()));
        // With five rows, "1, 3" selects row 3, while "1, 7" names no existing row and falls back
        // to row 0, as does a text without a row.
        const std::optional<size_t> row = collectionRowToSelect(attributes, rows);
        mainCollectionList->selectRowIndexes(fnd::IndexSet(row.value_or(0)), false);
    }
    // Selecting rows from code sends no action, so the selected collection is put into effect by
    // this call.
    chooseCollection(nullptr);
    if (regularModeBox)
        for (const fnd::Ref<appkit::View>& view : regularModeBox->subviews())
            view->setToolTip(fnd::String());
}

void NSProFontPanel::positionLabels()
{
    const double i = kTableLabelIndent;
    if (!inMiniMode) {
        // All labels share the collection list's top. That holds with the collections hidden too,
        // since the layout still gives the hidden list a frame of the same height.
        const fnd::Rect collection = frameOfScroll(mainCollectionList);
        const double y = collection.origin.y + collection.size.height + kTableLabelBottomMargin;
        const std::pair<appkit::TextField*, appkit::TableView*> labels[] = { { collectionLabel, mainCollectionList },
            { familyLabel, familyList }, { faceLabel, faceList } };
        for (auto [label, list] : labels)
            if (label)
                label->setFrameOrigin({ frameOfScroll(list).origin.x + i, y });
        // The size label goes by the field, which stands above the size list and one point to its
        // right; taking 1 off lines the label up with the list like the others.
        if (sizeLabel && sizeField)
            sizeLabel->setFrameOrigin({ sizeField->frame().origin.x + i - 1, y });
        return;
    }
    const fnd::Rect family = frameOfScroll(mmFamilyList);
    // In mini mode the lists share one height, so the family list's top serves all four labels,
    // which sit one point lower than that edge.
    const double y = family.origin.y + family.size.height - 1;
    const std::pair<appkit::TextField*, appkit::TableView*> labels[] = { { collectionLabel, mmCollectionList },
        { familyLabel, mmFamilyList }, { faceLabel, mmFaceList }, { sizeLabel, mmSizeList } };
    for (auto [label, list] : labels)
        if (label)
            label->setFrameOrigin({ frameOfScroll(list).origin.x + i + 2, y });
}

void NSProFontPanel::resizeContentsOfMainBox()
{
    if (!regularModeBox || !mainSplitView || mainSplitView->subviews().size() < 2)
        return;
    // The regular box fills the split view's second pane, at that pane's own origin. With fewer
    // than two panes there is nothing to fit it to, and the method returns without moving
    // anything.
    const fnd::Size second = mainSplitView->subviews()[1]->frame().size;
    regularModeBox->setFrame(fnd::Rect { {}, second });
    RegularLayoutInput in;
    in.box = second;
    in.margins = bantek::NSProAppearance::contentMarginsInWindow(styleMask());
    in.controlMargin = bantek::NSProAppearance::controlMarginsInView().bottom;
    // Heights come from the live views, so the layout follows their fonts; the fixed numbers serve
    // only when a view is not connected.
    in.searchFieldHeight = searchField ? searchField->frame().size.height : 22;
    in.familyLabelHeight = familyLabel ? familyLabel->frame().size.height : 16;
    in.effectsShown = (fpFlags & appkit::kFontPanelEffectsShown) && fontEffectsBox;
    in.effectsHeight = fontEffectsBox ? fontEffectsBox->frame().size.height : 0;
    in.sizeFieldHeight = sizeField ? sizeField->frame().size.height : 22;
    in.sizeSliderBoxWidth = sizeSliderBox ? sizeSliderBox->frame().size.width : kSliderBoxWidth;
    in.collectionsHidden = inHideCollectionsMode;
    in.hasFaceList = isFaceList();
    appkit::SegmentedControl* buttons = subclassData().collectionButtons();
    const RegularLayout out = regularLayout(in, buttons ? buttons->frame().size.width : 0);
    if (in.effectsShown)
        fontEffectsBox->setFrame(out.effectsBox);
    if (sizeField)
        sizeField->setFrame(out.sizeField);
    setScrollFrame(sizeList, out.sizeList);
    if (sizeSliderBox)
        sizeSliderBox->setFrame(out.sizeSliderBox);
    setScrollFrame(mainCollectionList, out.collectionList);
    // A hidden list still gets its frame, so showing it again needs no special case and
    // positionLabels can rely on it.
    if (appkit::View* scroll = enclosingScrollView(mainCollectionList))
        scroll->setHidden(inHideCollectionsMode);
    if (searchField)
        searchField->setFrame(out.searchField);
    setScrollFrame(familyList, out.familyList);
    setScrollFrame(faceList, out.faceList);
    if (appkit::View* scroll = enclosingScrollView(faceList))
        scroll->setHidden(!in.hasFaceList);
    // An accessory narrower than the content is centred on a whole point: 200 in 445 gives x 122,
    // not 122.5. A wider one stays where it is.
    if (accessoryView && accessoryView->frame().size.width < contentView()->frame().size.width) {
        fnd::Rect frame = accessoryView->frame();
        frame.origin.x = std::floor((contentView()->frame().size.width - frame.size.width) / 2);
        accessoryView->setFrame(frame);
        accessoryView->setNeedsDisplay(true);
    }
    // Tiled after the lists have moved, because the effects box places its shadow controls above
    // them.
    if (in.effectsShown)
        fontEffectsBox->tile();
    if (buttons) {
        buttons->setHidden(!out.buttonsShown);
        buttons->setFrameOrigin(out.collectionButtons);
    }
    if (actionButton) {
        actionButton->setHidden(!out.buttonsShown);
        actionButton->setFrameOrigin(out.actionButton);
    }
    positionLabels(); // the labels follow the lists they name
}

void NSProFontPanel::resizeContentsOfMiniMode()
{
    if (!miniModeBox || !mainSplitView || mainSplitView->subviews().size() < 2)
        return;
    appkit::View& second = *mainSplitView->subviews()[1];
    miniModeBox->setFrame(fnd::Rect { {}, second.frame().size });
    const bantek::EdgeMargins m = bantek::NSProAppearance::contentMarginsInWindow(styleMask());
    appkit::View* sizeScroll = enclosingScrollView(mmSizeList);
    // The size list's width and gap come off the shared width only while it shows, so the other
    // columns widen when it is hidden.
    const bool sizeShown = sizeScroll && !sizeScroll->isHidden();
    double usable = miniModeBox->frame().size.width - (m.left - 2) - (m.right - 2);
    if (sizeShown)
        usable -= sizeScroll->frame().size.width + 3;
    const double n = inHideCollectionsMode ? 2 : 3;
    // Each column carries a gap of 3. With 400 usable points and three columns, 391 / 3 rounds up
    // to 131, so the columns and gaps take 402; rounding up can pass the usable width by a point
    // or two.
    const double w = std::ceil((usable - 3 * n) / n);
    const double y = second.visibleRect().origin.y + 12;
    // The height is read from the collection list as it stands and given to all the lists; this
    // method never changes it.
    const double h = frameOfScroll(mmCollectionList).size.height;
    double x = m.left - 2;
    // Each call moves x past the list just placed, so the order of the calls is the order of the
    // columns from left to right.
    auto place = [&](appkit::TableView* list, double width) {
        setScrollFrame(list, fnd::makeRect(x, y, width, h));
        x += width + 3;
    };
    if (appkit::View* scroll = enclosingScrollView(mmCollectionList))
        scroll->setHidden(inHideCollectionsMode);
    if (!inHideCollectionsMode)
        place(mmCollectionList, w);
    // Without faces the family list covers two columns and the gap between them: 265 for a column
    // width of 131.
    place(mmFamilyList, isFaceList() ? w : 2 * w + 3);
    if (appkit::View* scroll = enclosingScrollView(mmFaceList))
        scroll->setHidden(!isFaceList());
    if (isFaceList())
        place(mmFaceList, w);
    place(mmSizeList, 56);
    positionLabels();
}

void NSProFontPanel::resizeContentsOfPreviewBox() { FontPanel::resizeContentsOfPreviewBox(); }

void NSProFontPanel::splitViewDidResizeSubviews(appkit::SplitView& split)
{
    // Other split views are ignored. Sizing the preview box can resize the panes and lead back
    // here, and the flag ends that loop at the first return.
    if (&split != mainSplitView || resizingAfterSplit_)
        return;
    resizingAfterSplit_ = true;
    FontPanel::splitViewDidResizeSubviews(split);
    resizeContentsOfPreviewBox();
    resizingAfterSplit_ = false;
}

void NSProFontPanel::collectionButtonPressed(appkit::Control& sender)
{
    auto* segments = dynamic_cast<appkit::SegmentedControl*>(&sender);
    // The first segment becomes tag 1; the second, no selection or another kind of control becomes
    // 0. It is set before the platform's handler runs, which is given nothing but the sender.
    sender.setTag(segments && segments->selectedSegment() == 0 ? 1 : 0);
    FontPanel::collectionButtonPressed(sender);
}

void NSProFontPanel::runSizesSheet(fnd::Object*)
{
    NSProFontPanelSubclassData& data = subclassData();
    // The sheet is built once and kept in the shared data. If a part of it cannot be made, nothing
    // is stored: no sheet opens, and the next call tries again.
    if (!data.sizesSheet()) {
        auto sheet = appkit::Panel::create(fnd::makeRect(0, 0, 200, 240), 1, 2, false);
        auto list = fnd::dynamicRefCast<appkit::TableView>(
            appkit::ClassPosing::allocate(nibClassNamed("NSFontPanelTableView")));
        if (sheet && list && list->initWithFrame(fnd::makeRect(20, 60, 160, 160))) {
            auto column = appkit::TableColumn::create(fnd::String("size"));
            column->setWidth(140);
            // The column is added before setupTableView, which puts the kit's cell only into a
            // column that exists.
            list->addTableColumn(column);
            setupTableView(*list);
            // The data source lives for the process, so the kept sheet can never outlast it.
            list->setDataSource(&sizesSheetList());
            auto scroll = appkit::ScrollView::create(fnd::makeRect(20, 60, 160, 160));
            scroll->setHasVerticalScroller(true);
            scroll->setDocumentView(list);
            sheet->contentView()->addSubview(scroll);
            auto add = appkit::ClassPosing::allocate<bantek::NSProButton>();
            auto remove = appkit::ClassPosing::allocate<bantek::NSProButton>();
            if (add && add->initWithFrame(fnd::makeRect(20, 32, 22, 20)) && remove && remove->initWithFrame(fnd::makeRect(44, 32, 22, 20))) {
                if (auto* cell = dynamic_cast<appkit::ButtonCell*>(add->cell()))
                    cell->setImage(bantek::NSProSystemTheme::facetWithElement(kPlusMinusElement, kPlusMinusPart, nullptr)->imageForState(0));
                if (auto* cell = dynamic_cast<appkit::ButtonCell*>(remove->cell()))
                    cell->setImage(
                        bantek::NSProSystemTheme::facetWithElement(kPlusMinusElement, kPlusMinusPart, 1, 0, nullptr)->imageForState(0));
                sheet->contentView()->addSubview(add);
                sheet->contentView()->addSubview(remove);
            }
            sheet->setBackgroundColor(bantek::NSProColor::windowBackgroundColor());
            data.setSizesSheet(sheet);
        }
    }
    if (appkit::Panel* sheet = data.sizesSheet())
        appkit::Application::sharedApplication().beginSheet(*sheet, *this, [](appkit::Window& s, long) { s.orderOut(); });
}

void NSProFontPanel::setAttributes(const fnd::Dictionary& attributes, bool isMultiple)
{
    const fnd::String colourKey(appkit::NSForegroundColorAttributeName);
    auto colour = attributes.objectForKey(colourKey).as<appkit::Color>();
    // Text drawn in one of the look's own colours carries no colour choice of its own, so such a
    // colour is left out. Others, and attributes without a colour, are passed on unchanged.
    if (!isKitNamedColour(colour.get())) {
        FontPanel::setAttributes(attributes, isMultiple);
        return;
    }
    // The caller's dictionary is left as it is; the platform gets a copy with all the other
    // entries.
    auto copy = fnd::Dictionary::createMutable();
    for (const auto& [key, value] : attributes)
        if (!(key.isString() && key.asString() == colourKey))
            copy->setObject(value, key);
    FontPanel::setAttributes(*copy, isMultiple);
}

// Puts the dragged rows on the pasteboard in one of three forms: collection names, family names,
// or an archive of font descriptors. Rows past the end of the data are skipped, and false, meaning
// no drag, is returned when none remain. A single built-in collection among the rows refuses the
// whole drag, even if the others could be dragged.
bool NSProFontPanel::writeRowsOfTableView(appkit::TableView& list, const fnd::IndexSet& rows, appkit::Pasteboard& pasteboard)
{
    std::vector<fnd::Ref<appkit::FontDescriptor>> descriptors;
    const std::vector<size_t> indexes = rows.indexes();
    switch (kindOfList(list)) {
    case ListKind::Collection: {
        auto names = fnd::Array::createMutable();
        for (size_t row : indexes) {
            if (row >= collectionNames().size())
                continue;
            // Built-in collections are never exposed.
            if (appkit::FontCollections::isBuiltInCollectionName(collectionNames()[row]))
                return false;
            names->addObject(fnd::Value(collectionNames()[row]));
        }
        if (names->count() == 0)
            return false;
        // Types are declared only when there is something to write, so a refused drag leaves the
        // pasteboard as it was; AppKit also wants the declaration before the data.
        pasteboard.declareTypes({ fnd::String(appkit::NSFontPanelCollectionsPboardType) }, this);
        return pasteboard.setPropertyList(fnd::Value(names), fnd::String(appkit::NSFontPanelCollectionsPboardType));
    }
    case ListKind::Family:
        // The flag decides how families travel: as descriptors they leave the switch and share the
        // archive code below with the faces, as names they are written here.
        if (fpFlags & appkit::kFontPanelFamiliesAsDescriptors) {
            const auto all = manager().fontDescriptorsForFamily(fnd::String(), currentCollectionName());
            for (size_t row : indexes)
                if (row < all.size())
                    descriptors.push_back(all[row]);
        } else {
            const std::vector<fnd::String> families = manager().familyNamesForCollection(currentCollectionName());
            auto names = fnd::Array::createMutable();
            for (size_t row : indexes)
                if (row < families.size())
                    names->addObject(fnd::Value(families[row]));
            if (names->count() == 0)
                return false;
            pasteboard.declareTypes({ fnd::String(appkit::NSFontPanelFamiliesPboardType) }, this);
            return pasteboard.setPropertyList(fnd::Value(names), fnd::String(appkit::NSFontPanelFamiliesPboardType));
        }
        break;
    case ListKind::Face: {
        const auto all = manager().fontDescriptorsForFamily(currentFamilyName(), currentCollectionName());
        for (size_t row : indexes)
            if (row < all.size())
                descriptors.push_back(all[row]);
        break;
    }
    default:
        return false;
    }
    if (descriptors.empty())
        return false;
    // The archive carries the selection's size when that is a positive number; otherwise 0 is
    // passed.
    double size = 0;
    if (selection) {
        const fnd::Value value = selection->objectForKey(fnd::String(appkit::NSFontSizeAttribute));
        if (value.isNumber() && value.doubleValue() > 0)
            size = value.doubleValue();
    }
    fnd::Ref<fnd::Data> archive = appkit::pasteboardArchiveForFontDescriptors(descriptors, size);
    if (!archive)
        return false;
    pasteboard.declareTypes({ fnd::String(appkit::NSFontPanelDescriptorsPboardType) }, this);
    return pasteboard.setData(*archive, fnd::String(appkit::NSFontPanelDescriptorsPboardType));
}

uint32_t NSProFontPanel::draggingSourceOperationMaskForTableView(appkit::TableView& list)
{
    switch (kindOfList(list)) {
    case ListKind::Collection:
        // A collection can only be deleted by a drag, never copied.
        return appkit::kFontPanelDragDelete;
    case ListKind::Family:
    case ListKind::Face: {
        fnd::Ref<fnd::Dictionary> attributes = manager().attributesForCollection(currentCollectionName());
        // Fonts can be copied out of a read-only collection but not deleted from it. A collection
        // without attributes counts as writable here; removeItemForTableView makes its own check
        // before it removes anything.
        const bool readOnly = attributes && attributes->objectForKey(fnd::String(appkit::NSFontPanelReadOnly)).boolValue();
        return readOnly ? appkit::kFontPanelDragCopy : appkit::kFontPanelDragCopy | appkit::kFontPanelDragDelete;
    }
    default:
        return 0;
    }
}

// Works from what writeRowsOfTableView put on the pasteboard, not from the list's present
// selection. True means that a removal was asked of the font manager, and the list plays its
// animation only on that answer.
bool NSProFontPanel::removeItemForTableView(appkit::TableView& list, appkit::Pasteboard& pasteboard, uint32_t operation)
{
    if (kindOfList(list) == ListKind::Collection) {
        const std::vector<fnd::String> names
            = appkit::stringsFromPropertyList(pasteboard.propertyListForType(fnd::String(appkit::NSFontPanelCollectionsPboardType)));
        if (names.empty() || !(operation & appkit::kFontPanelDragDelete))
            return false;
        for (const fnd::String& name : names)
            manager().removeCollection(name);
        // Removing collections shifts the rows, so the names are reloaded before the current
        // choice is applied again.
        reloadCollections();
        chooseCollection(nullptr);
        return true;
    }
    // Fonts are removed from the current collection alone, so there must be one, and it must not
    // be read-only.
    const fnd::String collection = currentCollectionName();
    if (collection.isEmpty() || manager().isReadOnly(collection))
        return false;
    std::vector<fnd::Ref<appkit::FontDescriptor>> descriptors;
    for (const fnd::String& family :
        appkit::stringsFromPropertyList(pasteboard.propertyListForType(fnd::String(appkit::NSFontPanelFamiliesPboardType))))
        descriptors.push_back(appkit::FontDescriptor::fontDescriptorWithFamily(family));
    // Family names come first; the archive is read only when there were none, since a drag writes
    // one form or the other. Each family name became a descriptor above, so one removal call
    // serves both forms.
    if (descriptors.empty())
        if (fnd::Ref<fnd::Data> archive = pasteboard.dataForType(fnd::String(appkit::NSFontPanelDescriptorsPboardType)))
            descriptors = appkit::fontDescriptorsFromPasteboardArchive(*archive, nullptr);
    if (descriptors.empty())
        return false;
    manager().removeFontDescriptors(descriptors, collection);
    // Choosing the collection again brings the family and face lists in line with what is left in
    // it.
    chooseCollection(nullptr);
    return true;
}

} // namespace tenebrel
