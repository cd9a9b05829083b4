// Table views as drag sources and destinations: the rows written by the
// data source, the proposed drop row above, validation and acceptance.

#include "appkit/TableView.hpp"

#include "appkit/Image.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"

#include <algorithm>
#include <cmath>

namespace appkit {

// Lets a table take part in dragging on both sides. While a drag hovers, proposeDrop turns the
// mouse position into a row boundary and asks the data source, whose answer is kept in dropAnswer_
// for prepareForDragOperation. The data source may call this method from validateDrop to choose
// another target, and performDragOperation then hands over whatever dropRow_ and dropOperation_
// hold. Leaving or concluding the drag resets the row to -1, which means no target.
void TableView::setDropRow(long row, TableViewDropOperation operation)
{
    dropRow_ = std::clamp(row, -1L, rows_);
    dropOperation_ = operation;
}

uint32_t TableView::proposeDrop(DraggingInfo& info)
{
    const fnd::Point at = convertPointFromView(info.draggingLocation(), nullptr);
    // Above the row boundary nearest the mouse: 0 to numberOfRows.
    long row = 0;
    if (rows_ > 0 && std::isfinite(at.y) && at.y > 0) {
        // In a row from y 20 to 40, a mouse at 25 gives boundary 1 and one at 31 gives 2. Below
        // the last row rowAtY stays on that row, so its lower half yields rows_, the end of the
        // table.
        row = rowAtY(at.y);
        const fnd::Rect r = rectOfRow(row);
        if (at.y >= r.origin.y + r.size.height / 2)
            ++row;
    }
    // Stored before the data source is asked; the other way round, a target it sets through
    // setDropRow would be overwritten.
    dropRow_ = row;
    dropOperation_ = NSTableViewDropAbove;
    dropAnswer_ = dataSource_ ? dataSource_->validateDrop(*this, info, row, NSTableViewDropAbove) : NSDragOperationNone;
    setNeedsDisplay(true);
    return dropAnswer_;
}

uint32_t TableView::draggingEntered(DraggingInfo& info) { return proposeDrop(info); }
uint32_t TableView::draggingUpdated(DraggingInfo& info) { return proposeDrop(info); }

void TableView::draggingExited(DraggingInfo*)
{
    dropRow_ = -1;
    dropAnswer_ = NSDragOperationNone;
    setNeedsDisplay(true);
}

bool TableView::prepareForDragOperation(DraggingInfo&) { return dropAnswer_ != NSDragOperationNone && dropRow_ >= 0; }

bool TableView::performDragOperation(DraggingInfo& info)
{
    if (!dataSource_ || dropRow_ < 0)
        return false;
    // Accepting a drop can run code that releases the table, so it is held until the call returns.
    fnd::Ref<TableView> keep = fnd::Ref<TableView>::retain(this);
    return dataSource_->acceptDrop(*this, info, dropRow_, dropOperation_);
}

void TableView::concludeDragOperation(DraggingInfo*)
{
    dropRow_ = -1;
    dropAnswer_ = NSDragOperationNone;
    reloadData();
}

uint32_t TableView::draggingSourceOperationMaskForLocal(bool isLocal)
{
    return isLocal ? uint32_t(NSDragOperationMove | NSDragOperationCopy | NSDragOperationGeneric) : uint32_t(NSDragOperationCopy);
}

void TableView::draggedImage(Image*, fnd::Point, uint32_t operation)
{
    if (dataSource_)
        dataSource_->draggingEnded(*this, operation);
    reloadData();
}

fnd::Ref<Image> TableView::dragImageForRowsWithIndexes(const fnd::IndexSet& rows, Event*, fnd::Point* offset)
{
    if (offset)
        *offset = { 0, 0 };
    if (delegate_)
        if (auto image = delegate_->dragImageForRows(*this, rows))
            return image;
    // A translucent band as wide as the table and as high as one row per dragged row.
    const fnd::Size size { std::max(1.0, bounds().size.width), std::max(1.0, pitch() * double(std::min<size_t>(rows.count(), 64))) };
    // The band's height stops growing at 64 rows, and neither side is less than 1 point.
    auto image = Image::initWithSize(size);
    if (image) {
        image->lockFocus();
        Color::colorWithCalibratedWhite(0.5, 0.5)->setFill();
        NSRectFill(fnd::makeRect(0, 0, size.width, size.height));
        image->unlockFocus();
    }
    return image;
}

} // namespace appkit
