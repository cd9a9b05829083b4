#pragma once
// PFXTableView: a kit table view whose delegate may delete the selected rows
// on the delete keys and supply drag images, and in which Return, once the
// table is loaded from an interface file, ends editing on the same row
// instead of moving down. Tab records that the last edit ended by tabbing.
// Before an edit ends, a delegate that is also a control delegate may refuse
// the text (controlTextShouldEndEditing); the edit then goes on.
// Threads: the main thread, like every view.

#include "bantek/Controls.hpp"

#include "appkit/Nib.hpp"

namespace helvick {

class PFXTableView;

/// The optional delegate methods the table asks of its table delegate.
class PFXTableViewDelegate {
public:
    virtual ~PFXTableViewDelegate() = default;
    /// The delete keys with a selection.
    virtual void tableViewRemoveSelectedRows(PFXTableView& tableView) = 0;
    /// An image for dragged rows; null leaves it to the table.
    virtual fnd::Ref<appkit::Image> dragImageForTableView(PFXTableView&, const fnd::IndexSet& /*rows*/,
        appkit::Event* /*event*/, fnd::Point* /*offset*/)
    {
        return nullptr;
    }
};

class PFXTableView : public bantek::NSProTableView, public appkit::NibAwaking {
    APPKIT_CLASS(PFXTableView, bantek::NSProTableView)
    static fnd::Ref<PFXTableView> create(const fnd::Rect& frame);

    /// Turns the Return rule on; the superclass's is not called.
    void awakeFromNib() override;
    bool disableNavigationOnReturnKey() const noexcept { return _disableNavigationOnReturnKey; }
    void setDisableNavigationOnReturnKey(bool disable) noexcept { _disableNavigationOnReturnKey = disable; }
    bool navigationIsTabbing() const noexcept { return _navigationIsTabbing; }

    void keyDown(appkit::Event& event) override;
    fnd::Ref<appkit::Image> dragImageForRowsWithIndexes(
        const fnd::IndexSet& rows, appkit::Event* event, fnd::Point* offset) override;
    void textDidEndEditing(appkit::TextView& editor, const fnd::Dictionary& userInfo) override;

    PFXTableView() = default;

private:
    PFXTableViewDelegate* pfxDelegate() const;
    bool _disableNavigationOnReturnKey = false;
    bool _navigationIsTabbing = false;
};

} // namespace helvick
