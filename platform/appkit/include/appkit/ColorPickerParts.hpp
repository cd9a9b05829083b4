#pragma once
// The private views of the kit's pickers, each a class a restyling bundle
// may subclass (named by the picker's nib):
//   ColorPickerPageableNameListView ("NSColorPickerPageableNameListView")
//       the colour list by name: rows of a swatch and a name, a filter, a
//       selection with a match quality (2: exact), paging, renaming in place
//   ColorPickerPageableNameListScrollView ("...ScrollView") its scroll view
//       with the page scroller's private fields
//   ColorPickerColorSpacePopUp ("NSColorPickerColorSpacePopUp")
//   ColorPickerUserViewBorder ("_NSColorPickerUserViewBorder") the image palette's frame
// Threads: the main thread.

#include "appkit/ColorList.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/ScrollView.hpp"
#include "appkit/TextField.hpp"
#include "appkit/TextView.hpp"

#include <utility>

namespace appkit {

class ColorPickerPageableNameList;

class ColorPickerPageableNameListView : public View, public TextViewDelegate {
    APPKIT_CLASS(ColorPickerPageableNameListView, View)
    /// The not-found count: a filter matching nothing answers it.
    static constexpr size_t kNotFoundCount = size_t(fnd::kNotFound);
    bool initWithFrame(const fnd::Rect& frame) override;
    bool isFlipped() const override { return true; }

    ColorPickerPageableNameList* picker = nullptr;
    // Private fields the platform's drawing uses.
    fnd::Ref<ColorList> colorList;
    long rowHeight = 17;
    long swatchWidth = 25;
    long width = 0;
    long height = 0;
    /// The cell that edits a name while renaming (null when not renaming).
    fnd::Ref<Cell> editingCell;
    fnd::Rect editingTextRect {};

    /// Paged display: rows on pages of the list's height.
    bool isPaged() const noexcept { return paged_; }
    void setPaged(bool paged) noexcept { paged_ = paged; }
    /// Rows whose names contain the filter (any case); empty shows all.
    void setFilter(const fnd::String& filter);
    const fnd::String& filter() const noexcept { return filter_; }
    /// The rows that pass the filter; kNotFoundCount when a filter matches nothing.
    size_t filteredCount() const;
    /// The colour list's index of filtered row i.
    size_t colorIndexOfFilteredRow(size_t row) const;
    /// The selected row among the filtered ones (kNotFound when none) and the match quality (2 exact).
    size_t selectedIndexAndQuality(double* quality) const;
    void selectRow(size_t row, double quality);
    fnd::Rect rectForIndex(size_t row) const;
    /// Rows of a page: the first and last row, and the colour index that stands for the page.
    struct PageInfo {
        size_t first = 0, last = 0, colorIndex = 0;
    };
    PageInfo infoForPage(long page) const;
    long page() const noexcept { return page_; }
    void setPage(long page) noexcept { page_ = page; }
    long pageCount() const;
    bool isFirstAndKey() const;
    double textOffset() const { return double(swatchWidth) + 8; }

    // Colour and font hooks the drawing asks.
    virtual fnd::Ref<Color> backgroundColor() const;
    virtual fnd::Ref<Color> alternateSelectedControlColor() const;
    virtual fnd::Ref<Color> secondarySelectedControlColor() const;
    virtual fnd::Ref<Color> alternateSelectedControlTextColor() const;
    virtual fnd::Ref<Color> selectedControlTextColor() const;
    virtual fnd::Ref<Color> colorBorderColor() const;
    virtual fnd::Ref<Font> font() const;

    /// Sizes the list to its rows (the kit's rule: 17-point rows).
    virtual void adjustScrollView();
    void drawRect(const fnd::Rect& dirtyRect) override;
    /// A click selects the row; a double click starts renaming it.
    void mouseDown(Event& event) override;
    /// Starts renaming the selected row: a text cell with its name, edited
    /// in the window's field editor with the whole name selected.
    void beginRenaming();
    /// Edits the renaming cell's text in `editor` over editingTextRect with
    /// `selection` (clamped to the text); false without a window or a cell.
    bool editRenamingCell(TextView& editor, fnd::Range selection);
    /// Takes the field editor away without renaming; the cell stays.
    void abortRenameEditing();
    /// The row's new name: kept when it is not empty, not too long, not
    /// another colour's name and the list is editable; the old name otherwise.
    bool renameSelectedColor(const fnd::String& newName);
    /// The end of the edit renames the colour and ends renaming.
    void textDidEndEditing(TextView& editor, const fnd::Dictionary& userInfo) override;
    TextView* renameEditor() const noexcept { return editor_; }
    ColorPickerPageableNameListView() = default;
    ~ColorPickerPageableNameListView() override;

private:
    std::vector<size_t> rows() const;
    bool paged_ = false;
    fnd::String filter_;
    size_t selected_ = fnd::kNotFound;
    double quality_ = 2;
    TextView* editor_ = nullptr; // the window's field editor while renaming
    fnd::String renamedKey_;
    long page_ = 0;
};

class ColorPickerPageableNameListScrollView : public ScrollView {
    APPKIT_CLASS(ColorPickerPageableNameListScrollView, ScrollView)
    bool initWithFrame(const fnd::Rect& frame) override;
    /// Arrow placement (2: both arrow boxes at the far end) and hit tracking
    /// (0 or 1 while an arrow may be pressed; -1 none).
    int arrowPlacement = 2;
    int hitTracking = -1;
    double verticalLineScroll = 17;
    double verticalPageScroll = 0;
    /// _init: the kit's set-up after the initialiser.
    virtual void initScrollView() { }
    ColorPickerPageableNameListScrollView() = default;
};

class ColorPickerColorSpacePopUp : public PopUpButton {
    APPKIT_CLASS(ColorPickerColorSpacePopUp, PopUpButton)
    ColorPickerColorSpacePopUp() = default;
};

class ColorPickerUserViewBorder : public View {
    APPKIT_CLASS(ColorPickerUserViewBorder, View)
    void drawRect(const fnd::Rect& dirtyRect) override;
    ColorPickerUserViewBorder() = default;
};

} // namespace appkit
