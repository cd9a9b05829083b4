// The shared font panel: its view tree, lists, choices and drag rules.

#include "appkit/FontPanel.hpp"

#include "appkit/Application.hpp"
#include "appkit/ClassPosing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/ScrollView.hpp"
#include "appkit/View.hpp"
#include "appkit/Window.hpp"
#include "fnd/Array.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>

namespace {
// The panel's action methods, as its controls name them.
void setUpFontPanel(fnd::ClassBuilder<appkit::FontPanel>& c)
{
    using Action = void (appkit::FontPanel::*)(fnd::Object*);
    // Each name must match the selector given to a control, as _chooseSizeFromField: does for the
    // size field in buildContents; the string is the only link between the two.
    const std::pair<const char*, Action> actions[] = { { "_chooseCollection:", &appkit::FontPanel::chooseCollection },
        { "_chooseFamily:", &appkit::FontPanel::chooseFamily }, { "_chooseFace:", &appkit::FontPanel::chooseFace },
        { "_chooseSizeFromList:", &appkit::FontPanel::chooseSizeFromList },
        { "_chooseSizeFromField:", &appkit::FontPanel::chooseSizeFromField },
        { "_chooseSizeFromSlider:", &appkit::FontPanel::chooseSizeFromSlider } };
    // The lambda copies the member pointer, since this table is gone once the function returns. A
    // call without arguments passes a null sender, which these six methods can take because they
    // ignore it.
    for (const auto& entry : actions)
        c.method(entry.first, [action = entry.second](appkit::FontPanel& panel, std::span<const fnd::Value> args) {
            (panel.*action)(args.empty() ? nullptr : args[0].as<fnd::Object>().get());
            return fnd::Value();
        });
    // The sender's tag decides what happens, so a sender that is missing or no Control is dropped.
    c.method("collectionButtonPressed:", [](appkit::FontPanel& panel, std::span<const fnd::Value> args) {
        if (auto* control = args.empty() ? nullptr : dynamic_cast<appkit::Control*>(args[0].as<fnd::Object>().get()))
            panel.collectionButtonPressed(*control);
        return fnd::Value();
    });
}
} // namespace

// Choices run down a chain: a collection fills families_, a family fills faces_, and the face with
// currentSize gives selectedFont, which showFont displays. The lists show these vectors through
// Lists, and the regular and mini lists of a kind share one vector. sendChangeFont tells the
// application after a choice of family, face or size. The part pointers are bare; the view tree
// owns the views.
APPKIT_DEFINE_CLASS(appkit::FontPanel, "NSFontPanel", setUpFontPanel)

namespace appkit {

// One data source and delegate for every list of the panel.
class FontPanel::Lists final : public TableViewDataSource, public TableViewDelegate {
public:
    explicit Lists(FontPanel& panel)
        : panel_(panel)
    {
    }
    long numberOfRowsInTableView(TableView& list) override
    {
        // A list and its mini twin have the same kind and so the same count, which must come from
        // the vector that valueForRow reads.
        switch (panel_.kindOfList(list)) {
        case ListKind::Collection:
            return long(panel_.collectionNames_.size());
        case ListKind::Family:
            return long(panel_.families_.size());
        case ListKind::Face:
            return long(panel_.faces_.size());
        case ListKind::Size:
            return long(standardSizes().size());
        case ListKind::None:
            break;
        }
        return 0;
    }
    fnd::Value objectValueForTableColumn(TableView& list, TableColumn*, long row) override { return panel_.valueForRow(list, row); }
    bool writeRowsWithIndexes(TableView& list, const fnd::IndexSet& rows, Pasteboard& pasteboard) override
    {
        return panel_.writeRowsOfTableView(list, rows, pasteboard);
    }
    uint32_t validateDrop(TableView& list, DraggingInfo& info, long row, TableViewDropOperation) override
    {
        // Only an existing collection row can take a drop. Read-only collections are turned away
        // later, in acceptDropOnCollectionRow.
        if (panel_.kindOfList(list) != ListKind::Collection || row < 0 || row >= long(panel_.collectionNames_.size()))
            return NSDragOperationNone;
        list.setDropRow(row, NSTableViewDropOn);
        // Families and descriptors are accepted, but the collections type is not, so one
        // collection cannot be dropped on another.
        const bool offered = info.draggingPasteboard()
                                 .availableTypeFromArray({ fnd::String(NSFontPanelFamiliesPboardType), fnd::String(NSFontPanelDescriptorsPboardType) })
                                 .has_value();
        return offered ? NSDragOperationCopy : NSDragOperationNone;
    }
    bool acceptDrop(TableView&, DraggingInfo& info, long row, TableViewDropOperation) override
    {
        return panel_.acceptDropOnCollectionRow(info.draggingPasteboard(), row);
    }
    void selectionDidChange(TableView& list) override
    {
        switch (panel_.kindOfList(list)) {
        case ListKind::Collection:
            panel_.chooseCollection(&list);
            break;
        case ListKind::Family:
            panel_.chooseFamily(&list);
            break;
        case ListKind::Face:
            panel_.chooseFace(&list);
            break;
        case ListKind::Size:
            panel_.chooseSizeFromList(&list);
            break;
        case ListKind::None:
            break;
        }
    }

private:
    FontPanel& panel_;
};

namespace {

constexpr double kPreviewHeight = 60;
constexpr double kLabelHeight = 16;

// The slot is allocated and not freed, so no static destructor tears the panel down at exit.
fnd::Ref<FontPanel>& sharedPanelSlot()
{
    static auto* panel = new fnd::Ref<FontPanel>();
    return *panel;
}

// The value of `row` of a list's selection, -1 when none.
long selectedRowOf(const TableView* list) { return list ? list->selectedRow() : -1; }

} // namespace

FontPanel::FontPanel() = default;
// lists_ goes away with the panel while a view may be held elsewhere, so the pointers back are
// cleared here. The split view's delegate is cleared only if it is still this panel.
FontPanel::~FontPanel()
{
    if (mainSplitView && mainSplitView->delegate() == this)
        mainSplitView->setDelegate(nullptr);
    for (TableView* list : allLists()) {
        list->setDataSource(nullptr);
        list->setTableDelegate(nullptr);
    }
}

// Makes the panel on the first call and keeps it in the slot, so later calls return the same one.
FontPanel& FontPanel::sharedFontPanel()
{
    fnd::Ref<FontPanel>& slot = sharedPanelSlot();
    if (!slot) {
        slot = ClassPosing::allocate<FontPanel>();
        if (!slot || !slot->initWithContentRect(kContentRect, kStyleMask, 2, false, nullptr))
            fnd::log("NSFontPanel: the shared font panel could not be made");
    }
    return *slot;
}

bool FontPanel::sharedFontPanelExists() { return bool(sharedPanelSlot()); }

// Drops the slot's reference, so the next sharedFontPanel call builds a new panel. References
// taken earlier may no longer be valid.
void FontPanel::resetSharedFontPanelForTesting() { sharedPanelSlot() = nullptr; }

// initWithContentRect allocates this class for the content view, so it must derive from View or
// the set-up fails.
const fnd::ClassInfo& FontPanel::frameViewClassForStyleMask(uint32_t) const { return View::staticClass(); }

bool FontPanel::initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer, Screen* screen)
{
    if (!Panel::initWithContentRect(contentRect, styleMask, backing, defer, screen))
        return false;
    // The frame view of the panel's class is the content view that holds the parts.
    const fnd::Rect bounds = fnd::makeRect(0, 0, contentRect.size.width, contentRect.size.height);
    auto frame = fnd::dynamicRefCast<View>(ClassPosing::allocate(frameViewClassForStyleMask(styleMask)));
    if (!frame || !frame->initWithFrame(bounds))
        return false;
    frame->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    setContentView(frame);
    setFloatingPanel(true);
    setMinSize({ 180, 100 });
    // The manager and lists_ must be in place before buildContents and setup: makeList hands
    // lists_ to the tables, and setup reads the collection names from the manager. A manager set
    // earlier is kept.
    if (!manager_)
        manager_ = fnd::Ref<FontCollections>::retain(&FontCollections::shared());
    lists_ = std::make_unique<Lists>(*this);
    buildContents();
    setup();
    return true;
}

// Falls back to View for an unknown name, so callers must check the type before they rely on more
// than View.
const fnd::ClassInfo& FontPanel::nibClassNamed(std::string_view platformName) const
{
    const fnd::ClassInfo* cls = ClassPosing::effectiveClassNamed(platformName);
    return cls ? *cls : View::staticClass();
}

// A part that cannot be allocated or set up becomes a plain View of the same frame. Callers that
// need a SplitView or TableView therefore cast the result and make their own when the cast fails.
fnd::Ref<View> FontPanel::makePart(std::string_view platformName, const fnd::Rect& frame) const
{
    auto view = fnd::dynamicRefCast<View>(ClassPosing::allocate(nibClassNamed(platformName)));
    if (!view || !view->initWithFrame(frame)) {
        fnd::log("NSFontPanel: the part %s could not be made", platformName);
        view = View::create(frame);
    }
    return view;
}

// Needs lists_ to exist. The slot is filled last, so a question the table asks while it is being
// wired finds kind None in kindOfList and gets 0 rows.
TableView* FontPanel::makeList(std::string_view platformName, View& into, const fnd::Rect& frame, TableView** slot)
{
    auto scroll = ScrollView::create(frame);
    scroll->setHasVerticalScroller(true);
    auto list = fnd::dynamicRefCast<TableView>(makePart(platformName, fnd::makeRect(0, 0, frame.size.width, frame.size.height)));
    if (!list)
        list = TableView::create(fnd::makeRect(0, 0, frame.size.width, frame.size.height));
    auto column = TableColumn::create(fnd::String("name"));
    column->setWidth(frame.size.width);
    list->addTableColumn(column);
    list->setDataSource(lists_.get());
    list->setTableDelegate(lists_.get());
    scroll->setDocumentView(list);
    into.addSubview(scroll);
    *slot = list.get();
    return list.get();
}

// Climbs from the list to the clip view and on to the scroll view, which is the one that layout
// must move. The result is null when the list is missing or sits elsewhere.
View* FontPanel::enclosingScrollView(View* list)
{
    View* clip = list ? list->superview() : nullptr;
    return clip ? dynamic_cast<ScrollView*>(clip->superview()) : nullptr;
}

// Leaves out null entries, so the destructor can use it even when initialisation stopped before
// buildContents.
std::vector<TableView*> FontPanel::allLists() const
{
    std::vector<TableView*> lists;
    for (TableView* list : { mainCollectionList, familyList, faceList, sizeList, mmCollectionList, mmFamilyList, mmFaceList, mmSizeList })
        if (list)
            lists.push_back(list);
    return lists;
}

void FontPanel::buildContents()
{
    View& content = *contentView();
    const fnd::Rect bounds = content.bounds();
    auto split = fnd::dynamicRefCast<SplitView>(makePart("NSFontPanelSplitView", bounds));
    if (!split)
        split = SplitView::create(bounds);
    mainSplitView = split.get();
    content.addSubview(split);

    auto previewBox = makePart("NSFontPanelPreviewBackground", fnd::makeRect(0, 0, bounds.size.width, kPreviewHeight));
    split->addSubview(previewBox);
    View& previewContent = dynamic_cast<Box*>(previewBox.get()) && dynamic_cast<Box*>(previewBox.get())->contentView()
        ? *dynamic_cast<Box*>(previewBox.get())->contentView()
        : *previewBox;
    auto previewField = TextField::create(fnd::makeRect(0, 16, bounds.size.width, kPreviewHeight - 20));
    previewField->setEditable(false);
    previewField->setStringValue(fnd::String("Sample Text"));
    previewContent.addSubview(previewField);
    preview = previewField.get();
    auto caption = TextField::labelWithString(fnd::String(), fnd::makeRect(0, 0, bounds.size.width, 14));
    previewContent.addSubview(caption);
    previewCaption = caption.get();

    // Height left for the mode boxes: with content 300 high and a divider of 8, this is 300 - 60 -
    // 8 = 232.
    const double lower = bounds.size.height - kPreviewHeight - split->dividerThickness();
    auto modeSuperview = View::create(fnd::makeRect(0, 0, bounds.size.width, lower));
    split->addSubview(modeSuperview);
    modeBoxSuperview = modeSuperview.get();
    split->adjustSubviews();
    split->setDelegate(this); // after the first layout: the mode boxes come below

    auto regular = View::create(modeSuperview->bounds());
    modeSuperview->addSubview(regular);
    regularModeBox = regular.get();
    // Both mode boxes fill the same area and one is shown at a time; checkMiniMode swaps them.
    auto mini = View::create(modeSuperview->bounds());
    mini->setHidden(true);
    modeSuperview->addSubview(mini);
    miniModeBox = mini.get();

    // The effects box sits at the top of the area. If the part is of another type, the panel goes
    // without effects, which is why the layout code tests fontEffectsBox.
    auto effects = fnd::dynamicRefCast<FontEffectsBox>(makePart("NSFontEffectsBox", fnd::makeRect(0, lower - FontEffectsBox::kHeight,
        bounds.size.width, FontEffectsBox::kHeight)));
    if (effects) {
        regular->addSubview(effects);
        fontEffectsBox = effects.get();
        effects->loadNibContents(*this);
        effects->awakeFromNib();
    }
    auto label = [&](const char* text, TextField** slot) {
        auto field = TextField::labelWithString(fnd::String(text), fnd::makeRect(0, 0, 80, kLabelHeight));
        regular->addSubview(field);
        *slot = field.get();
    };
    label("Collection", &collectionLabel);
    label("Family", &familyLabel);
    label("Typeface", &faceLabel);
    label("Size", &sizeLabel);
    // One provisional frame serves all eight lists, since resizeContentsOfMainBox and
    // resizeContentsOfMiniMode compute the real ones.
    const fnd::Rect list = fnd::makeRect(0, 30, 100, 100);
    makeList("NSFontPanelTableView", *regular, list, &mainCollectionList);
    makeList("NSFontPanelTableView", *regular, list, &familyList);
    makeList("NSFontPanelTableView", *regular, list, &faceList);
    makeList("NSFontPanelTableView", *regular, list, &sizeList);
    makeList("NSFontPanelTableView", *mini, list, &mmCollectionList);
    makeList("NSFontPanelTableView", *mini, list, &mmFamilyList);
    makeList("NSFontPanelTableView", *mini, list, &mmFaceList);
    makeList("NSFontPanelTableView", *mini, list, &mmSizeList);

    auto size = TextField::create(fnd::makeRect(0, 0, 54, 22));
    size->setEditable(true);
    size->setTarget(this);
    size->setAction(fnd::Selector("_chooseSizeFromField:"));
    regular->addSubview(size);
    sizeField = size.get();
    auto sliderBox = View::create(fnd::makeRect(0, 0, 12, 100));
    regular->addSubview(sliderBox);
    sizeSliderBox = sliderBox.get();
    auto slider = Slider::create(fnd::makeRect(0, 0, 12, 100));
    // The range runs from the first to the last entry of standardSizes, 9 to 288.
    slider->sliderCell()->setMinValue(9);
    slider->sliderCell()->setMaxValue(288);
    sliderBox->addSubview(slider);
    sizeSlider = slider.get();
    auto listBox = View::create(fnd::makeRect(0, 0, 10, 10));
    listBox->setHidden(true);
    regular->addSubview(listBox);
    editSizeListBox = listBox.get();
    auto sliderEditBox = View::create(fnd::makeRect(0, 0, 10, 10));
    sliderEditBox->setHidden(true);
    regular->addSubview(sliderEditBox);
    editSizeSliderBox = sliderEditBox.get();
    auto fixed = Button::create(fnd::makeRect(0, 0, 10, 10));
    fixed->setButtonType(NSSwitchButton);
    fixedListButton = fixed.get();
    listBox->addSubview(fixed);
    auto sliderChoice = Button::create(fnd::makeRect(0, 0, 10, 10));
    sliderChoice->setButtonType(NSSwitchButton);
    sliderButton = sliderChoice.get();
    listBox->addSubview(sliderChoice);
    auto search = SearchField::create(fnd::makeRect(0, 0, 100, 22));
    regular->addSubview(search);
    searchField = search.get();
    auto extras = PopUpButton::create(fnd::makeRect(0, 0, 30, 22), true);
    extras->addItemsWithTitles({ fnd::String(""), fnd::String("Add to Favorites"), fnd::String("Show Preview"),
        fnd::String("Show Effects"), fnd::String("Edit Sizes\u2026") });
    regular->addSubview(extras);
    extrasPopup = extras.get();
    auto action = Button::create(fnd::makeRect(0, 0, 30, 22));
    regular->addSubview(action);
    actionButton = action.get();
    if (!addCollectionButton) {
        auto add = Button::create(fnd::makeRect(0, 0, 22, 22));
        add->setTitle(fnd::String("+"));
        // The tag tells the two buttons apart, as they share an action: collectionButtonPressed
        // adds for 1 and removes for any other value.
        add->setTag(1);
        add->setTarget(this);
        add->setAction(fnd::Selector("collectionButtonPressed:"));
        regular->addSubview(add);
        addCollectionButton = add.get();
        auto remove = Button::create(fnd::makeRect(0, 0, 22, 22));
        remove->setTitle(fnd::String("-"));
        remove->setTag(0);
        remove->setTarget(this);
        remove->setAction(fnd::Selector("collectionButtonPressed:"));
        regular->addSubview(remove);
        removeCollectionButton = remove.get();
    }
}

void FontPanel::setup()
{
    // The kit's set-up: effects shown, the lists filled, the first collection chosen.
    fpFlags |= kFontPanelEffectsShown;
    // The names must be loaded before a row is selected, because currentCollectionName looks the
    // row up in them. Labels come last, as positionLabels reads the frames that the layout has
    // just set.
    reloadCollections();
    if (!collectionNames_.empty())
        mainCollectionList->selectRowIndexes(fnd::IndexSet(0), false);
    chooseCollection(nullptr);
    resizeContentsOfMainBox();
    positionLabels();
}

// Mini mode starts below the threshold and ends once the height reaches it. With a shown effects
// box 30 high the threshold is 102 + 30 = 132, so 131 switches to mini and 132 switches back; with
// effects hidden it is 102. Nothing is done when the current mode already fits.
void FontPanel::checkMiniMode(double contentHeight)
{
    const double threshold = 102 + ((fpFlags & kFontPanelEffectsShown) && fontEffectsBox ? fontEffectsBox->frame().size.height : 0);
    if (!inMiniMode && threshold > contentHeight) {
        inMiniMode = true;
        miniModeBox->setHidden(false);
        regularModeBox->setHidden(true);
        populateMiniMode();
        resizeContentsOfMiniMode();
    } else if (inMiniMode && contentHeight >= threshold) {
        inMiniMode = false;
        miniModeBox->setHidden(true);
        regularModeBox->setHidden(false);
        resizeContentsOfMainBox();
    }
}

// The y axis points up, so origin.y plus height is the top edge and the label rests on it. The
// size label goes over the field, which is the topmost part of its column.
void FontPanel::positionLabels()
{
    auto place = [](TextField* label, View* over) {
        if (label && over)
            label->setFrameOrigin({ over->frame().origin.x, over->frame().origin.y + over->frame().size.height });
    };
    place(collectionLabel, enclosingScrollView(mainCollectionList));
    place(familyLabel, enclosingScrollView(familyList));
    place(faceLabel, enclosingScrollView(faceList));
    place(sizeLabel, sizeField);
}

void FontPanel::resizeContentsOfMainBox()
{
    // The kit's layout: four columns under the effects box.
    const fnd::Size box = regularModeBox->frame().size;
    const double effects = (fpFlags & kFontPanelEffectsShown) && fontEffectsBox ? fontEffectsBox->frame().size.height : 0;
    if (fontEffectsBox) {
        fontEffectsBox->setHidden(!(fpFlags & kFontPanelEffectsShown));
        fontEffectsBox->setFrame(fnd::makeRect(0, box.height - fontEffectsBox->frame().size.height, box.width, fontEffectsBox->frame().size.height));
    }
    // The columns run from bottom to top: a box 300 high with effects of 30 gives top = 300 - 30 -
    // 16 - 4 = 250, so the lists are 220 high. The 16 is room for the labels.
    const double top = box.height - effects - kLabelHeight - 4, bottom = 30;
    // Of the width, 8 goes to each margin and 60 to the size column; the rest is split in three. A
    // box 316 wide gives 80 per column, with lists 76 wide at x = 8, 88 and 168, and the size
    // column at x = 248.
    const double width = (box.width - 16 - 60) / 3;
    double x = 8;
    for (TableView* list : { mainCollectionList, familyList, faceList }) {
        if (View* scroll = enclosingScrollView(list))
            scroll->setFrame(fnd::makeRect(x, bottom, width - 4, std::max(0.0, top - bottom)));
        x += width;
    }
    // The size list ends 26 below top, 4 under the field. With top = 250 the field spans 228 to
    // 250 and the list 30 to 224.
    sizeField->setFrame(fnd::makeRect(x, top - 22, 54, 22));
    if (View* scroll = enclosingScrollView(sizeList))
        scroll->setFrame(fnd::makeRect(x, bottom, 40, std::max(0.0, top - 26 - bottom)));
    sizeSliderBox->setFrame(fnd::makeRect(x + 44, bottom, 12, std::max(0.0, top - 26 - bottom)));
    searchField->setFrame(fnd::makeRect(8 + width, 4, width - 4, 22));
}

void FontPanel::resizeContentsOfMiniMode()
{
    const fnd::Size box = miniModeBox->frame().size;
    double x = 4;
    // Four equal columns: a box 208 wide gives 50 each, so the lists start at 4, 54, 104 and 154
    // and are 47 wide.
    const double width = (box.width - 8) / 4;
    for (TableView* list : { mmCollectionList, mmFamilyList, mmFaceList, mmSizeList }) {
        if (View* scroll = enclosingScrollView(list))
            scroll->setFrame(fnd::makeRect(x, 4, width - 3, std::max(0.0, box.height - 8)));
        x += width;
    }
}

void FontPanel::resizeContentsOfPreviewBox()
{
    // The 16 and 20 repeat the margins that buildContents uses for the field, so both places must
    // change together.
    if (preview && preview->superview())
        preview->setFrame(fnd::makeRect(0, 16, preview->superview()->bounds().size.width, std::max(0.0, preview->superview()->bounds().size.height - 20)));
}

void FontPanel::splitViewDidResizeSubviews(SplitView& split)
{
    // Other split views are ignored, and so are calls that come before buildContents has made both
    // mode boxes.
    if (&split != mainSplitView || !regularModeBox || !miniModeBox)
        return;
    if (inMiniMode)
        resizeContentsOfMiniMode();
    else
        resizeContentsOfMainBox();
}

void FontPanel::populateMiniMode()
{
    for (TableView* list : { mmCollectionList, mmFamilyList, mmFaceList, mmSizeList })
        if (list)
            list->reloadData();
}

void FontPanel::changeSizeStyle(fnd::Object*)
{
    // Size style 0: the list, 1: the slider, 2: both.
    if (View* scroll = enclosingScrollView(sizeList))
        scroll->setHidden(sizeStyle == 1);
    if (sizeSliderBox)
        sizeSliderBox->setHidden(sizeStyle == 0);
}

void FontPanel::togglePreview(long show)
{
    inPreview = show != 0;
    if (preview)
        preview->setHidden(!inPreview);
}

void FontPanel::reloadCollections()
{
    // The names are replaced before the reload, because the tables read them. Families are not
    // touched here; callers follow up with chooseCollection.
    collectionNames_ = manager_->collectionNames();
    for (TableView* list : { mainCollectionList, mmCollectionList })
        if (list)
            list->reloadData();
}

void FontPanel::setManager(fnd::Ref<FontCollections> manager)
{
    // Other methods use manager_ without a null test, so a null manager is refused and the old one
    // stays.
    if (!manager)
        return;
    manager_ = std::move(manager);
    reloadCollections();
    chooseCollection(nullptr);
}

// An empty string means no selection. The bounds test also covers a row left over from a longer
// list.
fnd::String FontPanel::currentCollectionName() const
{
    const long row = selectedRowOf(mainCollectionList);
    return row >= 0 && row < long(collectionNames_.size()) ? collectionNames_[size_t(row)] : fnd::String();
}

fnd::String FontPanel::currentFamilyName() const
{
    const long row = selectedRowOf(familyList);
    return row >= 0 && row < long(families_.size()) ? families_[size_t(row)] : fnd::String();
}

void FontPanel::reloadFamilies()
{
    // The name has to be read before families_ is replaced, since the row only has meaning in the
    // old vector. If the family moves from row 5 to row 2 it is selected at row 2; if it is gone,
    // row 0 is selected.
    const fnd::String keep = currentFamilyName();
    families_ = manager_->familyNamesForCollection(currentCollectionName());
    for (TableView* list : { familyList, mmFamilyList })
        if (list)
            list->reloadData();
    auto found = std::find(families_.begin(), families_.end(), keep);
    if (familyList && !families_.empty())
        familyList->selectRowIndexes(fnd::IndexSet(found != families_.end() ? size_t(found - families_.begin()) : 0), false);
    reloadFaces();
}

// No family means no faces. A face row that is still selected is kept, and row 0 is chosen only
// when there is none; chooseFamily clears the selection first for that reason.
void FontPanel::reloadFaces()
{
    const fnd::String family = currentFamilyName();
    faces_ = family.isEmpty() ? std::vector<FontManager::Member> {} : FontManager::sharedFontManager().availableMembersOfFontFamily(family.utf8());
    for (TableView* list : { faceList, mmFaceList })
        if (list)
            list->reloadData();
    if (faceList && !faces_.empty() && faceList->selectedRow() < 0)
        faceList->selectRowIndexes(fnd::IndexSet(0), false);
    showFont();
}

const std::vector<double>& FontPanel::standardSizes()
{
    // Rows of the size lists index this vector directly, for the count, the text and the chosen
    // size.
    static const std::vector<double> sizes { 9, 10, 11, 12, 13, 14, 18, 24, 36, 48, 64, 72, 96, 144, 288 };
    return sizes;
}

// Lists are told apart by pointer. One that is in none of the eight slots gets None, which callers
// answer with no rows, no value or no drag.
FontPanel::ListKind FontPanel::kindOfList(const TableView& list) const
{
    if (&list == mainCollectionList || &list == mmCollectionList)
        return ListKind::Collection;
    if (&list == familyList || &list == mmFamilyList)
        return ListKind::Family;
    if (&list == faceList || &list == mmFaceList)
        return ListKind::Face;
    if (&list == sizeList || &list == mmSizeList)
        return ListKind::Size;
    return ListKind::None;
}

fnd::Value FontPanel::valueForRow(const TableView& list, long row) const
{
    if (row < 0)
        return {};
    switch (kindOfList(list)) {
    case ListKind::Collection:
        // Names are shown as they stand, never expanded.
        return size_t(row) < collectionNames_.size() ? fnd::Value(FontCollections::displayNameForCollection(collectionNames_[size_t(row)])) : fnd::Value();
    case ListKind::Family:
        return size_t(row) < families_.size() ? fnd::Value(families_[size_t(row)]) : fnd::Value();
    case ListKind::Face:
        return size_t(row) < faces_.size() ? fnd::Value(faces_[size_t(row)].styleName) : fnd::Value();
    case ListKind::Size:
        return size_t(row) < standardSizes().size() ? fnd::Value(fnd::String(std::to_string(long(standardSizes()[size_t(row)])))) : fnd::Value();
    case ListKind::None:
        break;
    }
    return {};
}

void FontPanel::chooseCollection(fnd::Object*) { reloadFamilies(); }
void FontPanel::chooseFamily(fnd::Object*)
{
    // reloadFaces keeps a selected row, so without this row 3 of the old family would stay
    // selected as row 3 of the new one, a different face.
    if (faceList)
        faceList->deselectAll();
    reloadFaces();
    sendChangeFont();
}
void FontPanel::chooseFace(fnd::Object*)
{
    showFont();
    sendChangeFont();
}

void FontPanel::chooseSizeFromList(fnd::Object*)
{
    const long row = selectedRowOf(sizeList);
    if (row >= 0 && size_t(row) < standardSizes().size()) {
        currentSize = standardSizes()[size_t(row)];
        showFont();
        sendChangeFont();
    }
}

void FontPanel::chooseSizeFromField(fnd::Object*)
{
    const double size = sizeField ? sizeField->doubleValue() : 0;
    // A value of 0 or below, above 1000 or not finite leaves currentSize as it was and sends
    // nothing: 12.5 is taken, 1200 is not.
    if (std::isfinite(size) && size > 0 && size <= 1000) {
        currentSize = size;
        showFont();
        sendChangeFont();
    }
}

void FontPanel::chooseSizeFromSlider(fnd::Object*)
{
    if (sizeSlider && sizeSlider->doubleValue() > 0) {
        // Slider positions fall between whole sizes, so 23.6 becomes 24.
        currentSize = std::round(sizeSlider->doubleValue());
        showFont();
        sendChangeFont();
    }
}

void FontPanel::collectionButtonPressed(Control& sender)
{
    if (sender.tag() == 1) {
        fnd::String name("New Collection");
        // Tries New Collection, then New Collection 2, 3 and so on, until the manager has no
        // collection of that name.
        for (int n = 2; manager_->hasCollection(name); ++n)
            name = fnd::String("New Collection " + std::to_string(n));
        if (manager_->addCollection(name)) {
            reloadCollections();
            // The row is looked up after the reload, as the manager decides where the new name
            // stands in the list.
            auto found = std::find(collectionNames_.begin(), collectionNames_.end(), name);
            mainCollectionList->selectRowIndexes(fnd::IndexSet(size_t(found - collectionNames_.begin())), false);
        }
    } else {
        const fnd::String name = currentCollectionName();
        if (!name.isEmpty() && !manager_->isReadOnly(name) && manager_->removeCollection(name)) {
            reloadCollections();
            if (!collectionNames_.empty())
                mainCollectionList->selectRowIndexes(fnd::IndexSet(0), false);
        }
    }
    chooseCollection(nullptr);
}

void FontPanel::setAttributes(const fnd::Dictionary& attributes, bool isMultiple)
{
    // A new dictionary is filled each time, so entries of an earlier selection do not linger.
    selection = fnd::Dictionary::createMutable();
    for (const auto& [key, value] : attributes)
        selection->setObject(value, key);
    if (fontEffectsBox)
        fontEffectsBox->setAttributes(attributes, isMultiple);
}

void FontPanel::setPanelFont(const Font& font, bool)
{
    // The size comes first because reloadFaces and showFont build the font from it.
    currentSize = font.pointSize();
    const fnd::String family = font.familyName();
    // Only families of the current collection can be matched. If the font's family is not among
    // them, the list selections stay and just the size changes.
    auto found = std::find(families_.begin(), families_.end(), family);
    if (found != families_.end() && familyList) {
        familyList->selectRowIndexes(fnd::IndexSet(size_t(found - families_.begin())), false);
        reloadFaces();
        for (size_t i = 0; i < faces_.size(); ++i)
            if (faces_[i].fontName == font.fontName())
                faceList->selectRowIndexes(fnd::IndexSet(i), false);
    }
    showFont();
}

// A selected face decides the font. Without one, the family is asked for a font with no traits and
// weight 5, AppKit's normal weight. Null means that no family is selected or that no font was
// found.
fnd::Ref<Font> FontPanel::selectedFont() const
{
    const long face = selectedRowOf(faceList);
    if (face >= 0 && size_t(face) < faces_.size())
        return Font::fontWithName(faces_[size_t(face)].fontName.utf8(), currentSize);
    const fnd::String family = currentFamilyName();
    return family.isEmpty() ? nullptr : FontManager::sharedFontManager().fontWithFamily(family.utf8(), 0, 5, currentSize);
}

// The chosen font replaces the given one whole, size included. When nothing is chosen, the given
// font comes back at its own size.
fnd::Ref<Font> FontPanel::convertFont(const Font& font) const
{
    fnd::Ref<Font> chosen = selectedFont();
    return chosen ? chosen : font.fontWithSize(font.pointSize());
}

void FontPanel::showFont()
{
    fnd::Ref<Font> font = selectedFont();
    if (sizeField)
        sizeField->setStringValue(fnd::String(std::to_string(long(currentSize))));
    if (preview && font) {
        // The sample stops growing at 48 points, while the caption gives the real size: at 96 the
        // text is drawn at 48 and the caption says 96 pt.
        preview->setFont(font->fontWithSize(std::min(currentSize, 48.0)));
        if (previewCaption)
            previewCaption->setStringValue(fnd::String(font->displayName().str() + " " + std::to_string(long(currentSize)) + " pt."));
    }
}

void FontPanel::sendChangeFont()
{
    // With no font to offer, the application is not told of a change.
    if (!selectedFont())
        return;
    Application::sharedApplication().sendAction(fnd::Selector("changeFont:"), target, this);
}

// Drag and drop: the kit answers the platform's rules in their plain form.

bool FontPanel::writeRowsOfTableView(TableView& list, const fnd::IndexSet& rows, Pasteboard& pasteboard)
{
    // Collections and families leave as lists of names and return from their own cases. Just the
    // face case fills this vector, which is archived after the switch.
    std::vector<fnd::Ref<FontDescriptor>> descriptors;
    switch (kindOfList(list)) {
    case ListKind::Collection: {
        auto names = fnd::Array::createMutable();
        // Built-in collections are left out, so a drag made up of nothing else is refused by the
        // count test below.
        for (size_t row : rows.indexes())
            if (row < collectionNames_.size() && !FontCollections::isBuiltInCollectionName(collectionNames_[row]))
                names->addObject(fnd::Value(collectionNames_[row]));
        if (names->count() == 0)
            return false;
        pasteboard.declareTypes({ fnd::String(NSFontPanelCollectionsPboardType) }, this);
        return pasteboard.setPropertyList(fnd::Value(names), fnd::String(NSFontPanelCollectionsPboardType));
    }
    case ListKind::Family: {
        auto names = fnd::Array::createMutable();
        for (size_t row : rows.indexes())
            if (row < families_.size())
                names->addObject(fnd::Value(families_[row]));
        if (names->count() == 0)
            return false;
        pasteboard.declareTypes({ fnd::String(NSFontPanelFamiliesPboardType) }, this);
        return pasteboard.setPropertyList(fnd::Value(names), fnd::String(NSFontPanelFamiliesPboardType));
    }
    case ListKind::Face: {
        std::vector<fnd::Ref<FontDescriptor>> all = manager_->fontDescriptorsForFamily(currentFamilyName(), currentCollectionName());
        for (size_t row : rows.indexes())
            if (row < all.size())
                descriptors.push_back(all[row]);
        break;
    }
    default:
        return false;
    }
    if (descriptors.empty())
        return false;
    fnd::Ref<fnd::Data> archive = pasteboardArchiveForFontDescriptors(descriptors, currentSize);
    if (!archive)
        return false;
    pasteboard.declareTypes({ fnd::String(NSFontPanelDescriptorsPboardType) }, this);
    return pasteboard.setData(*archive, fnd::String(NSFontPanelDescriptorsPboardType));
}

// A collection can only be dragged out to be deleted. Families and faces can be copied, and also
// deleted when the current collection is writable; sizes give 0, no drag.
uint32_t FontPanel::draggingSourceOperationMaskForTableView(TableView& list)
{
    switch (kindOfList(list)) {
    case ListKind::Collection:
        return kFontPanelDragDelete;
    case ListKind::Family:
    case ListKind::Face:
        return manager_->isReadOnly(currentCollectionName()) ? kFontPanelDragCopy : kFontPanelDragCopy | kFontPanelDragDelete;
    default:
        return 0;
    }
}

bool FontPanel::removeItemForTableView(TableView& list, Pasteboard& pasteboard, uint32_t operation)
{
    if (kindOfList(list) == ListKind::Collection) {
        // Names come from the pasteboard, where writeRowsOfTableView put them, so the selection
        // may have changed during the drag.
        const std::vector<fnd::String> names = stringsFromPropertyList(pasteboard.propertyListForType(fnd::String(NSFontPanelCollectionsPboardType)));
        if (names.empty() || !(operation & kFontPanelDragDelete))
            return false;
        for (const fnd::String& name : names)
            manager_->removeCollection(name);
        reloadCollections();
        chooseCollection(nullptr);
        return true;
    }
    const fnd::String collection = currentCollectionName();
    if (collection.isEmpty() || manager_->isReadOnly(collection))
        return false;
    std::vector<fnd::Ref<FontDescriptor>> descriptors;
    // Family names are tried first and the descriptor archive only when they yield nothing, which
    // matches the two forms that writeRowsOfTableView produces. The size is not needed, hence the
    // null pointer.
    for (const fnd::String& family : stringsFromPropertyList(pasteboard.propertyListForType(fnd::String(NSFontPanelFamiliesPboardType))))
        descriptors.push_back(FontDescriptor::fontDescriptorWithFamily(family));
    if (descriptors.empty())
        if (fnd::Ref<fnd::Data> archive = pasteboard.dataForType(fnd::String(NSFontPanelDescriptorsPboardType)))
            descriptors = fontDescriptorsFromPasteboardArchive(*archive, nullptr);
    if (descriptors.empty())
        return false;
    manager_->removeFontDescriptors(descriptors, collection);
    reloadFamilies();
    return true;
}

bool FontPanel::acceptDropOnCollectionRow(Pasteboard& pasteboard, long row)
{
    // The read-only test that validateDrop leaves out is made here, and the row is checked again
    // against the current names.
    if (row < 0 || size_t(row) >= collectionNames_.size() || manager_->isReadOnly(collectionNames_[size_t(row)]))
        return false;
    std::vector<fnd::Ref<FontDescriptor>> descriptors;
    for (const fnd::String& family : stringsFromPropertyList(pasteboard.propertyListForType(fnd::String(NSFontPanelFamiliesPboardType))))
        descriptors.push_back(FontDescriptor::fontDescriptorWithFamily(family));
    if (descriptors.empty())
        if (fnd::Ref<fnd::Data> archive = pasteboard.dataForType(fnd::String(NSFontPanelDescriptorsPboardType)))
            descriptors = fontDescriptorsFromPasteboardArchive(*archive, nullptr);
    const bool added = !descriptors.empty() && manager_->addFontDescriptors(descriptors, collectionNames_[size_t(row)]);
    // The family list shows one collection, so it is reloaded only when the drop changed that one.
    if (added && collectionNames_[size_t(row)] == currentCollectionName())
        reloadFamilies();
    return added;
}

// Pasteboard forms.

std::vector<fnd::String> stringsFromPropertyList(const fnd::Value& propertyList)
{
    // Content is filtered item by item: entries that are not strings, are empty or exceed the
    // length limit in UTF-8 bytes are skipped, and the others are kept. A value that is no array
    // gives an empty result.
    std::vector<fnd::String> strings;
    if (fnd::Ref<fnd::Array> array = propertyList.asArray())
        for (const fnd::Value& value : *array)
            if (value.isString() && !value.asString().isEmpty() && value.asString().utf8().size() <= kMaxFontCollectionNameLength)
                strings.push_back(value.asString());
    return strings;
}

// The root is a dictionary with the attribute dictionaries under one key and, if it is finite and
// above 0, the size under another. fontDescriptorsFromPasteboardArchive reads these same keys, so
// the two functions must change together.
fnd::Ref<fnd::Data> pasteboardArchiveForFontDescriptors(const std::vector<fnd::Ref<FontDescriptor>>& descriptors, double size)
{
    auto list = fnd::Array::createMutable();
    for (const fnd::Ref<FontDescriptor>& descriptor : descriptors)
        if (descriptor)
            list->addObject(fnd::Value(descriptor->fontAttributes()));
    auto root = fnd::Dictionary::createMutable();
    root->setObject(fnd::Value(list), fnd::String(NSFontCollectionFontDescriptors));
    if (std::isfinite(size) && size > 0)
        root->setObject(fnd::Value(size), fnd::String(NSFontSizeAttribute));
    return fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(root));
}

std::vector<fnd::Ref<FontDescriptor>> fontDescriptorsFromPasteboardArchive(const fnd::Data& archive, double* size)
{
    std::vector<fnd::Ref<FontDescriptor>> descriptors;
    // The size is cleared at once, so the caller sees 0 on each path that finds no valid size,
    // including a root that is no dictionary.
    if (size)
        *size = 0;
    fnd::Ref<fnd::Dictionary> root = fnd::KeyedUnarchiver::unarchive(archive).asDictionary();
    if (!root)
        return descriptors;
    // An entry that is no dictionary, gives no descriptor or has an empty family is skipped
    // without losing the others.
    if (fnd::Ref<fnd::Array> list = root->objectForKey(fnd::String(NSFontCollectionFontDescriptors)).asArray())
        for (const fnd::Value& value : *list)
            if (fnd::Ref<fnd::Dictionary> attributes = value.asDictionary())
                if (auto descriptor = FontDescriptor::fontDescriptorWithFontAttributes(*attributes); descriptor && !descriptor->family().isEmpty())
                    descriptors.push_back(std::move(descriptor));
    const fnd::Value sizeValue = root->objectForKey(fnd::String(NSFontSizeAttribute));
    if (size && sizeValue.isNumber() && std::isfinite(sizeValue.doubleValue()) && sizeValue.doubleValue() > 0)
        *size = sizeValue.doubleValue();
    return descriptors;
}

} // namespace appkit
