#pragma once
// FontPanel (NSFontPanel), the shared font panel: collections, families,
// faces and sizes in lists, a size field and slider, a preview, the effects
// box, a search field, regular and mini modes, and drag and drop of
// collections, families and faces. The font logic: a choice in a list
// updates the next lists and the preview and sends "changeFont:" (the
// panel as sender; convertFont answers the chosen font) to the target or
// the key window's first responder.
// The panel is made once (sharedFontPanel) through class posing; its view
// tree (the nib "NSFontPanel") is made of the classes nibClassNamed answers
// for the platform's names, then setup runs as when the nib loads.
// Private fields and methods keep the platform's names (without the
// leading underscore); fpFlags bit 0x200: effects shown, 0x400: the family
// list's rows are font descriptors of the current collection.
// Collections come from FontCollections (per-user file).
// Threads: the main thread.

#include "appkit/Button.hpp"
#include "appkit/FontCollections.hpp"
#include "appkit/FontEffectsBox.hpp"
#include "appkit/FontManager.hpp"
#include "appkit/Panel.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/SplitView.hpp"
#include "appkit/TableView.hpp"
#include "appkit/TextField.hpp"

namespace appkit {

inline constexpr std::string_view NSFontPanelCollectionsPboardType = "NSFontPanelCollectionsPboardType";
inline constexpr std::string_view NSFontPanelFamiliesPboardType = "NSFontPanelFamiliesPboardType";
inline constexpr std::string_view NSFontPanelDescriptorsPboardType = "NSFontPanelDescriptorsPboardType";
inline constexpr std::string_view NSFontCollectionFontDescriptors = "NSFontCollectionFontDescriptors";

enum FontPanelFlagBits : uint32_t { kFontPanelEffectsShown = 0x200, kFontPanelFamiliesAsDescriptors = 0x400 };
enum FontPanelDragOperation : uint32_t { kFontPanelDragCopy = 1, kFontPanelDragDelete = 32 };

class FontPanel : public Panel, public SplitViewDelegate {
    APPKIT_CLASS(FontPanel, Panel)
    static constexpr uint32_t kStyleMask = 1 | 2 | 8;
    static constexpr fnd::Rect kContentRect { { 0, 0 }, { 480, 320 } };
    static FontPanel& sharedFontPanel();
    static bool sharedFontPanelExists();
    static void resetSharedFontPanelForTesting();

    bool initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer,
        Screen* screen) override;
    /// +frameViewClassForStyleMask: the class of the view that frames the panel and holds its
    /// parts (the window's content view); a plain view here.
    virtual const fnd::ClassInfo& frameViewClassForStyleMask(uint32_t styleMask) const;
    virtual const fnd::ClassInfo& nibClassNamed(std::string_view platformName) const;

    // Set-up and layout (_setup, _checkMiniMode:, ...).
    virtual void setup();
    virtual void checkMiniMode(double contentHeight);
    virtual void positionLabels();
    virtual void resizeContentsOfMainBox();
    virtual void resizeContentsOfMiniMode();
    virtual void resizeContentsOfPreviewBox();
    /// The main split view's divider moved: the mode box in view lays out again.
    void splitViewDidResizeSubviews(SplitView& split) override;
    virtual void populateMiniMode();
    virtual void changeSizeStyle(fnd::Object* sender);
    virtual void togglePreview(long show);

    // Choices.
    virtual void chooseCollection(fnd::Object* sender);
    virtual void chooseFamily(fnd::Object* sender);
    virtual void chooseFace(fnd::Object* sender);
    virtual void chooseSizeFromList(fnd::Object* sender);
    virtual void chooseSizeFromField(fnd::Object* sender);
    virtual void chooseSizeFromSlider(fnd::Object* sender);
    /// collectionButtonPressed:: tag 1 adds a collection, tag 0 removes the selected one.
    virtual void collectionButtonPressed(Control& sender);
    /// _setAttributes:isMultiple:: the selection's attributes (shown by the effects box).
    virtual void setAttributes(const fnd::Dictionary& attributes, bool isMultiple);
    /// setPanelFont:isMultiple:: shows the font (its family, face and size).
    void setPanelFont(const Font& font, bool isMultiple);
    /// convertFont:: the chosen font (the given one when nothing is chosen).
    fnd::Ref<Font> convertFont(const Font& font) const;
    fnd::Ref<Font> selectedFont() const;

    // Drag and drop of the lists (the lists' data source calls these).
    virtual bool writeRowsOfTableView(TableView& list, const fnd::IndexSet& rows, Pasteboard& pasteboard);
    virtual uint32_t draggingSourceOperationMaskForTableView(TableView& list);
    virtual bool removeItemForTableView(TableView& list, Pasteboard& pasteboard, uint32_t operation);
    /// A drop of families or descriptors on the collection list's row adds them to that collection.
    bool acceptDropOnCollectionRow(Pasteboard& pasteboard, long row);

    // The rows the lists show.
    const std::vector<fnd::String>& collectionNames() const noexcept { return collectionNames_; }
    const std::vector<fnd::String>& familyNames() const noexcept { return families_; }
    const std::vector<FontManager::Member>& faces() const noexcept { return faces_; }
    static const std::vector<double>& standardSizes();
    /// The selected collection's name (empty when none).
    fnd::String currentCollectionName() const;
    fnd::String currentFamilyName() const;
    FontCollections& manager() const { return *manager_; }
    /// Tests and hosts: the collections store (the user's by default).
    void setManager(fnd::Ref<FontCollections> manager);
    void reloadCollections();

    // Mode state (_inMiniMode, _inPreview, _inFavMode, _inHideFaceMode, _inHideCollectionsMode).
    bool inMiniMode = false;
    bool inPreview = true;
    bool inFavMode = false;
    bool inHideFaceMode = false;
    bool inHideCollectionsMode = false;

    // The platform's fields.
    Button* addCollectionButton = nullptr;
    Button* removeCollectionButton = nullptr;
    TextField* preview = nullptr;
    TextField* previewCaption = nullptr;
    TableView* mainCollectionList = nullptr;
    TableView* familyList = nullptr;
    TableView* faceList = nullptr;
    TableView* sizeList = nullptr;
    TextField* sizeField = nullptr;
    Slider* sizeSlider = nullptr;
    View* sizeSliderBox = nullptr;
    View* editSizeListBox = nullptr;
    View* editSizeSliderBox = nullptr;
    SplitView* mainSplitView = nullptr;
    View* regularModeBox = nullptr;
    View* miniModeBox = nullptr;
    View* modeBoxSuperview = nullptr;
    TableView* mmCollectionList = nullptr;
    TableView* mmFamilyList = nullptr;
    TableView* mmFaceList = nullptr;
    TableView* mmSizeList = nullptr;
    TextField* collectionLabel = nullptr;
    TextField* familyLabel = nullptr;
    TextField* faceLabel = nullptr;
    TextField* sizeLabel = nullptr;
    Button* fixedListButton = nullptr;
    Button* sliderButton = nullptr;
    long sizeStyle = 2;
    uint32_t fpFlags = 0;
    FontEffectsBox* fontEffectsBox = nullptr;
    PopUpButton* extrasPopup = nullptr;
    View* actionButton = nullptr;
    SearchField* searchField = nullptr;
    View* accessoryView = nullptr;
    double fontPanelPreviewHeight = 0;
    fnd::Ref<fnd::Dictionary> selection;
    double currentSize = 12;
    /// Where "changeFont:" goes (null: the key window's first responder).
    Responder* target = nullptr;

    /// The list's scroll view (its enclosing scroll view), null when none.
    static View* enclosingScrollView(View* list);
    /// The regular mode's lists and the mini mode's.
    std::vector<TableView*> allLists() const;
    /// Which list a table is.
    enum class ListKind { None, Collection, Family, Face, Size };
    ListKind kindOfList(const TableView& list) const;

protected:
    FontPanel();
    ~FontPanel() override;
    /// A view of the nib's class for the platform name.
    fnd::Ref<View> makePart(std::string_view platformName, const fnd::Rect& frame) const;
    /// The list's rows as text.
    fnd::Value valueForRow(const TableView& list, long row) const;

private:
    class Lists;
    void buildContents();
    TableView* makeList(std::string_view platformName, View& into, const fnd::Rect& frame, TableView** slot);
    void reloadFamilies();
    void reloadFaces();
    void showFont();
    void sendChangeFont();
    std::unique_ptr<Lists> lists_;
    fnd::Ref<FontCollections> manager_;
    std::vector<fnd::String> collectionNames_;
    std::vector<fnd::String> families_;
    std::vector<FontManager::Member> faces_;
    std::vector<fnd::Ref<View>> kept_;
};

/// Reads the descriptors of a "NSFontPanelDescriptorsPboardType" keyed
/// archive: its "NSFontCollectionFontDescriptors" attribute dictionaries
/// (malformed entries dropped) and the size (0 when none).
std::vector<fnd::Ref<FontDescriptor>> fontDescriptorsFromPasteboardArchive(const fnd::Data& archive, double* size);
/// The keyed archive of descriptors and a size (left out when not positive).
fnd::Ref<fnd::Data> pasteboardArchiveForFontDescriptors(const std::vector<fnd::Ref<FontDescriptor>>& descriptors, double size);
/// The strings of a property list array (others dropped); empty for any other value.
std::vector<fnd::String> stringsFromPropertyList(const fnd::Value& propertyList);

} // namespace appkit
