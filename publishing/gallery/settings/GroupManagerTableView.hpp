#pragma once
// GroupManagerTableView: the secondary users table. Every keystroke in an
// edited cell goes through the column cell's formatter, as in a text field:
// a refused keystroke is undone, and a proposed text (a name folded to lower
// case) takes the edited text's place.
// Threads: the main thread.

#include "appkit/TableView.hpp"

class GroupManagerTableView final : public appkit::TableView {
    APPKIT_CLASS(GroupManagerTableView, appkit::TableView)

public:
    GroupManagerTableView() = default;

protected:
    void textDidChange(appkit::TextView& editor) override;

private:
    long acceptedRow_ = -1, acceptedColumn_ = -1;
    fnd::String accepted_;
    bool reverting_ = false;
};
