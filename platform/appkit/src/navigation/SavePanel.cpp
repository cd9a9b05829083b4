// SavePanel: construction from the content nib's parts, the model, and
// choosing a file.

#include "appkit/SavePanel.hpp"

#include "appkit/Application.hpp"
#include "appkit/NibClasses.hpp"
#include "fnd/Log.hpp"
#include "fnd/URL.hpp"
#include "NavParts.hpp"

namespace {
using appkit::navparts::actionMethod;
// Builds a save or open panel in code from parts whose classes the nib may replace, then runs it
// until a file is chosen or the user cancels. One class serves both kinds: saveMode_ decides which
// parts show and what OK means, so it has to be settled before setUp() makes the views. The
// navigation view reports back as a delegate, which keeps the name field and the folder pop-up in
// step with it. OK, Cancel or a chosen node updates url_ and chosenPath_, then finish() stops the
// modal loop and runModal() reads the result.
void setUpSavePanel(fnd::ClassBuilder<appkit::SavePanel>& c)
{
    // These names must match the selectors that initContentView gives to the buttons and the
    // pop-up.
    actionMethod(c, "ok:", &appkit::SavePanel::ok);
    actionMethod(c, "cancel:", &appkit::SavePanel::cancel);
    actionMethod(c, "_toggleExpanded:", &appkit::SavePanel::toggleExpanded);
    actionMethod(c, "_directoryPopUpChanged:", &appkit::SavePanel::directoryPopUpChanged);
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::SavePanel, "NSSavePanel", setUpSavePanel)

namespace appkit {
namespace {

using navparts::makePart;

// The platform's own frame of a new panel (content size) and its parts' sizes.
constexpr double kPanelWidth = 520, kPanelHeight = 274;
constexpr double kButtonHeight = 32, kFieldHeight = 22, kPopUpHeight = 26, kLabelWidth = 70;
constexpr double kNameFieldWidth = 250, kExpansionButtonSide = 21;

fnd::Ref<TextField> makeLabel(const NibPartClasses& nib, std::string_view id, const fnd::String& text, double width)
{
    auto label = makePart<TextField>(nib, id, fnd::makeRect(0, 0, width, 17));
    if (label) {
        label->setStringValue(text);
        label->setEditable(false);
        label->setSelectable(false);
        label->setBezeled(false);
        label->setDrawsBackground(false);
        label->setAlignment(NSRightTextAlignment);
    }
    return label;
}

fnd::Ref<Button> makeButton(const NibPartClasses& nib, std::string_view id, const fnd::String& title, const fnd::Rect& frame)
{
    auto button = makePart<Button>(nib, id, frame);
    if (button)
        button->setTitle(title);
    return button;
}

// A null on either side is skipped, so a part that could not be made is simply left out. The child
// is retained because callers pass plain pointers while the parent takes a counted reference.
void addTo(View* parent, View* child)
{
    if (parent && child)
        parent->addSubview(fnd::Ref<View>::retain(child));
}

} // namespace

SavePanel::~SavePanel()
{
    // Someone else may still hold the navigation view after the panel is gone, so it must not keep
    // the panel as its delegate.
    if (navView_)
        navView_->setDelegate(nullptr);
}

void SavePanel::lastReleased() const
{
    // The platform's last message before the panel goes.
    const_cast<SavePanel*>(this)->bonafiedDeallocHelper();
    Panel::lastReleased();
}

// Creation takes three steps: allocate the class or its poser, initialise the window, then
// setUp(). The init leaves setUp() to the factory, which lets openPanel() change the mode in
// between.
fnd::Ref<SavePanel> SavePanel::savePanel()
{
    auto panel = ClassPosing::allocate<SavePanel>();
    if (!panel || !panel->initWithContentRect(fnd::makeRect(0, 0, kPanelWidth, kPanelHeight), NSTitledWindowMask | NSResizableWindowMask,
                      NSBackingStoreBuffered, false, nullptr))
        return nullptr;
    panel->setUp();
    return panel;
}

fnd::Ref<SavePanel> SavePanel::openPanel()
{
    auto panel = ClassPosing::allocate<SavePanel>();
    if (!panel || !panel->initWithContentRect(fnd::makeRect(0, 0, kPanelWidth, kPanelHeight), NSTitledWindowMask | NSResizableWindowMask,
                      NSBackingStoreBuffered, false, nullptr))
        return nullptr;
    // These three have to be set before setUp(): initContentView takes the OK button's title from
    // prompt_ and hides the extension button by saveMode_, and the first layout reads all but the
    // prompt.
    panel->saveMode_ = false;
    panel->expanded_ = true; // an open panel always shows its navigation view
    panel->prompt_ = fnd::String("Open");
    panel->setUp();
    return panel;
}

bool SavePanel::initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer, Screen* screen)
{
    if (!Panel::initWithContentRect(contentRect, styleMask, backing, defer, screen))
        return false;
    const fnd::Rect bounds = fnd::makeRect(0, 0, contentRect.size.width, contentRect.size.height);
    // The class comes from frameViewClassForStyleMask and goes through posing. A class that is not
    // a View turns into null in the cast and fails the init. The layout methods use frameView_
    // without a test and rely on this.
    frameView_ = fnd::dynamicRefCast<View>(ClassPosing::allocate(frameViewClassForStyleMask(styleMask)));
    if (!frameView_ || !frameView_->initWithFrame(bounds))
        return false;
    frameView_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    setContentView(frameView_);
    return true;
}

const fnd::ClassInfo& SavePanel::frameViewClassForStyleMask(uint32_t) const { return View::staticClass(); }

void SavePanel::setUp()
{
    // Views are built once only. The same flag tells setExpanded, setMessage and setAccessoryView
    // whether there is a layout to redo; before setUp() they return without one.
    if (setUp_)
        return;
    setUp_ = true;
    // The parts must exist before the configure steps can measure them, and the vertical layout
    // comes last because it adds up the heights those steps leave behind.
    initContentView();
    configureButtons();
    configureMessageView();
    configureSavePane();
    configureAccessoryView();
    layoutViewsVerticallyAndResize();
}

void SavePanel::initContentView()
{
    const NibPartClasses nib = NibPartClasses::forNib(kNavPanelContentNibName);
    // Views here have y growing upwards, so offsets from H count down from the top edge. In a new
    // panel of 520 by 274 the message starts at y 242 and the save pane at y 174. These are
    // starting frames; layoutViewsVerticallyAndResize stacks the parts afterwards.
    const double W = frameView_->bounds().size.width, H = frameView_->bounds().size.height;
    content_ = makePart<View>(nib, "contentView", frameView_->bounds());
    content_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    frameView_->addSubview(content_);

    // The message, at the top.
    setMessageTextField(makePart<TextField>(nib, "messageTextField", fnd::makeRect(20, H - 32, W - 40, 17)));
    addTo(content_.get(), messageTextField_.get());
    if (messageTextField_)
        messageTextField_->setAutoresizingMask(NSViewWidthSizable | NSViewMinYMargin);

    // The save pane: the name field row above the directory pop-up row.
    savePane_ = makePart<View>(nib, "savePane", fnd::makeRect(0, H - 100, W, 64));
    // The name row sits at y 32 and the pop-up row at y 0, each 30 high, so together they reach 62
    // of the pane's 64 points.
    savePaneTopPartsContainer_ = makePart<View>(nib, "savePaneTopPartsContainer", fnd::makeRect(0, 32, W, 30));
    directoryPopUpContainer_ = makePart<View>(nib, "directoryPopUpContainer", fnd::makeRect(0, 0, W, 30));
    nameFieldLabel_ = makeLabel(nib, "nameFieldLabel", fnd::String("Save As:"), kLabelWidth);
    setNameField(makePart<TextField>(nib, "nameField", fnd::makeRect(0, 0, kNameFieldWidth, kFieldHeight)));
    fnd::Ref<Button> expansion = makeButton(nib, "expansionButton", fnd::String(), fnd::makeRect(0, 0, kExpansionButtonSide, kExpansionButtonSide));
    setExpansionButton(expansion);
    directoryPopUpLabel_ = makeLabel(nib, "directoryPopUpLabel", fnd::String("Where:"), kLabelWidth);
    directoryPopUp_ = makePart<PopUpButton>(nib, "directoryPopUp", fnd::makeRect(0, 0, kNameFieldWidth, kPopUpHeight));
    if (savePane_)
        savePane_->setAutoresizingMask(NSViewWidthSizable | NSViewMinYMargin);
    addTo(content_.get(), savePane_.get());
    addTo(savePane_.get(), savePaneTopPartsContainer_.get());
    addTo(savePane_.get(), directoryPopUpContainer_.get());
    // The order of adding matters: layoutSavePane takes subview 0 of a row as the label, 1 as the
    // control and 2 as the button after it. Adding them in another order would misplace them.
    addTo(savePaneTopPartsContainer_.get(), nameFieldLabel_.get());
    addTo(savePaneTopPartsContainer_.get(), nameField_.get());
    addTo(savePaneTopPartsContainer_.get(), expansion.get());
    addTo(directoryPopUpContainer_.get(), directoryPopUpLabel_.get());
    addTo(directoryPopUpContainer_.get(), directoryPopUp_.get());
    if (expansion) {
        expansion->setButtonType(NSPushOnPushOffButton);
        expansion->setTarget(this);
        expansion->setAction(fnd::Selector("_toggleExpanded:"));
    }
    if (directoryPopUp_) {
        directoryPopUp_->setTarget(this);
        directoryPopUp_->setAction(fnd::Selector("_directoryPopUpChanged:"));
    }

    // The navigation view's container, the accessory container and the separator.
    navViewContainer_ = makePart<Box>(nib, "navViewContainer", fnd::makeRect(0, 60, W, std::max(0.0, H - 160)));
    accessoryViewContainer_ = makePart<Box>(nib, "accessoryViewContainer", fnd::makeRect(0, 60, W, 0));
    for (Box* box : { navViewContainer_.get(), accessoryViewContainer_.get() })
        if (box) {
            box->setTitlePosition(NSNoTitle);
            box->setBorderType(NSNoBorder);
            box->setContentViewMargins({ 0, 0 });
            box->setAutoresizingMask(NSViewWidthSizable | NSViewMaxYMargin);
            addTo(content_.get(), box);
        }
    // Replaces the mask from the loop above: the navigation area takes up extra height, while the
    // accessory container keeps its own.
    if (navViewContainer_)
        navViewContainer_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    // At least 200 points high even when the panel leaves less: with H at 274 the difference is
    // 114, so 200 is used. The view is not put into its container here; the layout does that when
    // the panel is expanded.
    navView_ = NavView::create(fnd::makeRect(0, 0, W, std::max(200.0, H - 160)));
    if (navView_) {
        navView_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        navView_->setDelegate(this);
    }
    separatorKeep_ = makePart<Box>(nib, "unexpandedSeparator", fnd::makeRect(20, 36, W - 40, 1));
    if (auto* separator = dynamic_cast<Box*>(separatorKeep_.get())) {
        separator->setTitlePosition(NSNoTitle);
        separator->setBorderType(NSLineBorder);
    }
    if (separatorKeep_)
        separatorKeep_->setAutoresizingMask(NSViewWidthSizable | NSViewMaxYMargin);
    addTo(content_.get(), separatorKeep_.get());
    setUnexpandedSeparator(separatorKeep_.get());

    // The bottom controls.
    bottomControlsContainer_ = makePart<View>(nib, "bottomControlsContainer", fnd::makeRect(0, 0, W, 52));
    bottomControlsContainer_->setAutoresizingMask(NSViewWidthSizable | NSViewMaxYMargin);
    addTo(content_.get(), bottomControlsContainer_.get());
    hideExtensionButton_ = makeButton(nib, "hideExtensionButton", fnd::String("Hide extension"), fnd::makeRect(20, 18, 120, 18));
    // For these two buttons only the height matters in the end: configureButtons works out a
    // common width and new positions from it when both exist.
    cancelButton_ = makeButton(nib, "cancelButton", fnd::String("Cancel"), fnd::makeRect(W - 200, 12, 82, kButtonHeight));
    okButton_ = makeButton(nib, "okButton", prompt_, fnd::makeRect(W - 100, 12, 82, kButtonHeight));
    if (hideExtensionButton_) {
        hideExtensionButton_->setButtonType(NSSwitchButton);
        hideExtensionButton_->setHidden(!saveMode_);
    }
    if (cancelButton_) {
        cancelButton_->setTarget(this);
        cancelButton_->setAction(fnd::Selector("cancel:"));
        // The Escape character makes that key press Cancel; the carriage return below does the
        // same for OK.
        cancelButton_->setKeyEquivalent(fnd::String("\x1b"));
    }
    if (okButton_) {
        okButton_->setTarget(this);
        okButton_->setAction(fnd::Selector("ok:"));
        okButton_->setKeyEquivalent(fnd::String("\r"));
    }
    // The buttons keep to the right edge as the panel collapses, expands or is resized.
    for (Button* button : { cancelButton_.get(), okButton_.get() })
        if (button)
            button->setAutoresizingMask(NSViewMinXMargin | NSViewMaxYMargin);
    for (Button* button : { hideExtensionButton_.get(), cancelButton_.get(), okButton_.get() })
        addTo(bottomControlsContainer_.get(), button);

    // The outlets between parts that the nib connects (the layout containers' controls).
    nib.connectOutlets({ { "savePane", savePane_.get() }, { "savePaneTopPartsContainer", savePaneTopPartsContainer_.get() },
        { "directoryPopUpContainer", directoryPopUpContainer_.get() }, { "nameFieldLabel", nameFieldLabel_.get() },
        { "nameField", nameField_.get() }, { "expansionButton", expansion.get() },
        { "directoryPopUpLabel", directoryPopUpLabel_.get() }, { "directoryPopUp", directoryPopUp_.get() },
        { "accessoryViewContainer", accessoryViewContainer_.get() }, { "navViewContainer", navViewContainer_.get() },
        { "bottomControlsContainer", bottomControlsContainer_.get() }, { "okButton", okButton_.get() },
        { "cancelButton", cancelButton_.get() }, { "hideExtensionButton", hideExtensionButton_.get() },
        { "messageTextField", messageTextField_.get() }, { "unexpandedSeparator", separatorKeep_.get() } });
    // Lists the folder the navigation view already shows, if it has one. Later changes arrive
    // through navViewDidChangeDirectory.
    fillDirectoryPopUp();
}

void SavePanel::setExpanded(bool expanded)
{
    if (expanded_ == expanded)
        return;
    expanded_ = expanded;
    // The button's state is set here as well because the change can come from code and not just
    // from a click on the button.
    if (expansionButton_)
        expansionButton_->setState(expanded ? NSOnState : NSOffState);
    // Before setUp() the new value is only stored, and the first layout picks it up.
    if (!setUp_)
        return;
    // The panel resizes around its top centre: its location is temporary meanwhile.
    setLocationTemporary(true);
    layoutViewsVerticallyAndResize();
    setLocationTemporary(false);
}

// The new state is derived from expanded_, not from the button, so the sender is ignored.
void SavePanel::toggleExpanded(fnd::Object*) { setExpanded(!expanded_); }

void SavePanel::setLocationTemporary(bool temporary) { locationTemporary_ = temporary; }

void SavePanel::setPrompt(const fnd::String& prompt)
{
    prompt_ = prompt;
    if (okButton_)
        okButton_->setTitle(prompt);
}

void SavePanel::setNameFieldLabel(const fnd::String& label)
{
    if (nameFieldLabel_)
        nameFieldLabel_->setStringValue(label);
}

void SavePanel::setMessage(const fnd::String& message)
{
    message_ = message;
    if (messageTextField_)
        messageTextField_->setStringValue(message);
    if (!setUp_)
        return;
    // Must run before the layout, which reads the message field's hidden flag and height.
    configureMessageView();
    layoutViewsVerticallyAndResize();
}

void SavePanel::setAccessoryView(fnd::Ref<View> view)
{
    // Setting the same view again does nothing. Passing null takes the old view out and lets the
    // layout close the gap.
    if (accessory_ == view)
        return;
    if (accessory_)
        accessory_->removeFromSuperview();
    accessory_ = std::move(view);
    if (accessory_ && accessoryViewContainer_) {
        // The box may have no content view yet, and the accessory needs one as its parent, so a
        // plain one is made on first use.
        if (!accessoryViewContainer_->contentView())
            accessoryViewContainer_->setContentView(View::create(accessoryViewContainer_->bounds()));
        accessoryViewContainer_->contentView()->addSubview(accessory_);
    }
    if (!setUp_)
        return;
    configureButtons();
    // Sizes the container to the new accessory, or to zero without one, before the layout stacks
    // it.
    configureAccessoryView();
    layoutViewsVerticallyAndResize();
}

// Without a name field the answer is empty, which ok() refuses as a file name, so the panel stays
// open.
fnd::String SavePanel::nameFieldStringValue() const
{
    if (!nameField_)
        return fnd::String();
    nameField_->validateEditing(); // the text being typed counts
    return nameField_->stringValue();
}

void SavePanel::setNameFieldStringValue(const fnd::String& name)
{
    if (nameField_)
        nameField_->setStringValue(name);
}

bool SavePanel::setDirectory(const fnd::String& path) { return navView_ && navView_->setDirectory(path); }

// An empty answer means no folder is shown, and ok() will not save then.
fnd::String SavePanel::directory() const
{
    NavNode* node = navView_ ? navView_->directory() : nullptr;
    return node ? node->path() : fnd::String();
}

void SavePanel::setSidebarLocations(std::vector<fnd::String> paths)
{
    if (navView_)
        navView_->setSidebarLocations(std::move(paths));
}

// Walks from the folder shown up through its parents until there is none. For a folder b inside a
// inside the root, the items are b, a, root, so item 0 is the current folder and is the one
// selected.
void SavePanel::fillDirectoryPopUp()
{
    if (!directoryPopUp_)
        return;
    directoryPopUp_->removeAllItems();
    for (fnd::Ref<NavNode> at = navView_ && navView_->directory() ? fnd::Ref<NavNode>::retain(navView_->directory()) : nullptr; at;
         at = at->parentNode()) {
        directoryPopUp_->addItemWithTitle(at->displayName());
        // Each item carries its node, so directoryPopUpChanged can go straight to it without
        // working out a path from the title.
        if (MenuItem* item = directoryPopUp_->lastItem())
            item->setRepresentedObject(fnd::Value::retain(at.get()));
    }
    if (directoryPopUp_->numberOfItems() > 0)
        directoryPopUp_->selectItemAtIndex(0);
}

void SavePanel::directoryPopUpChanged(fnd::Object*)
{
    MenuItem* item = directoryPopUp_ ? directoryPopUp_->selectedItem() : nullptr;
    // The node is held by its own reference, so it outlasts its menu item if the change of folder
    // refills the pop-up. A missing item or an object of another type changes nothing.
    if (auto node = item ? fnd::dynamicRefCast<NavNode>(item->representedObject().object()) : nullptr; node && navView_)
        navView_->setDirectoryNode(std::move(node));
}

// In a save panel, choosing a file only copies its name into the field, and the user still has to
// press OK. In an open panel it is the final choice and ends the modal run, unless the path cannot
// become a URL.
void SavePanel::navViewDidChooseNode(NavView&, NavNode& node)
{
    // Holds the node for the whole call, since the panel's own changes could otherwise release it.
    fnd::Ref<NavNode> keep = fnd::Ref<NavNode>::retain(&node);
    if (saveMode_) {
        setNameFieldStringValue(node.displayName());
        return;
    }
    if (choose(node.path()))
        finish(NSFileHandlingPanelOKButton);
}

void SavePanel::navViewDidChangeDirectory(NavView&, NavNode&) { fillDirectoryPopUp(); }

void SavePanel::navViewSelectionDidChange(NavView& view)
{
    // An open panel needs nothing here because ok() reads the selection itself when it is pressed.
    if (!saveMode_ || !view.dataSource())
        return;
    NavNodeList files = view.dataSource()->selectedFileNodes();
    // An empty selection leaves the field alone, so clearing the list does not wipe a name the
    // user typed. With several files selected, the first gives the name.
    if (!files.empty())
        setNameFieldStringValue(files.front()->displayName());
}

// Sets the path and the URL together or not at all: on failure both keep their earlier values and
// the caller must not finish the panel.
bool SavePanel::choose(const fnd::String& path)
{
    fnd::Ref<fnd::URL> url = fnd::URL::fileURLWithPath(path, false);
    if (!url) {
        fnd::log("NSSavePanel: %@ cannot be a file URL; nothing chosen", path);
        return false;
    }
    chosenPath_ = path;
    url_ = url->absoluteString();
    return true;
}

bool SavePanel::isAcceptableFileName(const fnd::String& name)
{
    // A name is one path component: a "/" or a "." or ".." would leave the folder shown.
    const std::string_view bytes = name.utf8();
    // Only the whole names "." and ".." are refused, so ".hidden" and "a..b" pass while "a/b" does
    // not. A NUL byte is refused because a C string would end there and name another file.
    return !bytes.empty() && bytes != "." && bytes != ".." && bytes.find('/') == std::string_view::npos
        && bytes.find('\0') == std::string_view::npos;
}

void SavePanel::ok(fnd::Object*)
{
    // Ending the modal run may drop the last outside reference to the panel, so it holds itself
    // until this method returns.
    fnd::Ref<SavePanel> keep = fnd::Ref<SavePanel>::retain(this);
    if (saveMode_) {
        const fnd::String name = nameFieldStringValue(), folder = directory();
        if (folder.isEmpty() || !isAcceptableFileName(name)) {
            fnd::log("NSSavePanel: the name \"%@\" cannot be saved in \"%@\"; the panel stays open", name, folder);
            return;
        }
        // The root already ends in a slash: "/" and "a.txt" give "/a.txt", while "/tmp" and
        // "a.txt" give "/tmp/a.txt".
        if (!choose(folder.utf8() == "/" ? fnd::String("/") + name : folder + fnd::String("/") + name))
            return;
    } else {
        NavNodeList files = navView_ && navView_->dataSource() ? navView_->dataSource()->selectedFileNodes() : NavNodeList();
        // A file may have been deleted since it was listed. If a and b are selected and a is gone,
        // b is chosen; only when none is left does the panel stay open.
        std::erase_if(files, [](const fnd::Ref<NavNode>& node) { return !node->exists(); });
        if (files.empty()) {
            fnd::log("NSOpenPanel: no file is selected (or it is gone); the panel stays open");
            return;
        }
        if (!choose(files.front()->path()))
            return;
    }
    finish(NSFileHandlingPanelOKButton);
}

void SavePanel::cancel(fnd::Object*)
{
    // Drops any choice already made, so a cancelled panel reports no file.
    url_ = chosenPath_ = fnd::String();
    finish(NSFileHandlingPanelCancelButton);
}

void SavePanel::finish(long code)
{
    // The flag lets one run be stopped only once: a second action, or one on a panel that is not
    // running modally, must not stop some other modal loop. It is cleared before the stop for the
    // same reason.
    if (!modal_)
        return;
    modal_ = false;
    Application::sharedApplication().stopModalWithCode(code);
}

long SavePanel::runModal()
{
    fnd::Ref<SavePanel> keep = fnd::Ref<SavePanel>::retain(this);
    // Clears the result of an earlier run, so that the test after the loop sees only what this run
    // chose.
    url_ = chosenPath_ = fnd::String();
    modal_ = true;
    const long code = Application::sharedApplication().runModalForWindow(*this);
    // The loop can also end without finish(), for instance when other code stops it, so the flag
    // is cleared here too.
    modal_ = false;
    orderOut(nullptr);
    // OK is reported only together with a URL. Other codes, and OK without a URL, come back as
    // Cancel, so callers have just two cases to handle.
    return code == NSFileHandlingPanelOKButton && !url_.isEmpty() ? NSFileHandlingPanelOKButton : NSFileHandlingPanelCancelButton;
}

} // namespace appkit
