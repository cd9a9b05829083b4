// Table columns: identity, widths, the data cell, archiving.

#include "appkit/TableView.hpp"
#include "appkit/TextField.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>

namespace {
// Holds one column of a table: its identifier, title, width limits and the cell that draws its
// values. Every width change passes through setWidth, which clamps it and has the owning table lay
// itself out again. The table sets and clears the back pointer table_, so a column without a table
// just stores its width.
void setUpTableColumn(fnd::ClassBuilder<appkit::TableColumn>& c)
{
    using appkit::TableColumn;
    c.property("identifier", &TableColumn::identifier, &TableColumn::setIdentifier);
    c.property("width", &TableColumn::width, &TableColumn::setWidth);
    c.property("editable", &TableColumn::isEditable, &TableColumn::setEditable);
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::TableColumn, "NSTableColumn", setUpTableColumn)

namespace appkit {

TableColumn::TableColumn()
{
    // If the allocated object is not a text field cell, dataCell_ is left unset.
    auto cell = fnd::dynamicRefCast<TextFieldCell>(ClassPosing::allocate(TextFieldCell::staticClass()));
    if (cell) {
        cell->initTextCell(fnd::String());
        cell->setBezeled(false);
        cell->setDrawsBackground(false);
        cell->setLineBreakMode(NSLineBreakByTruncatingTail);
        dataCell_ = cell;
    }
}

fnd::Ref<TableColumn> TableColumn::create(const fnd::String& identifier)
{
    auto column = ClassPosing::allocate<TableColumn>();
    if (column)
        column->identifier_ = identifier;
    return column;
}

void TableColumn::setWidth(double width)
{
    if (!std::isfinite(width))
        return;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. With a minimum of 50 and a maximum of 30 the width becomes 50.
    width_ = std::clamp(width, minWidth_, std::max(minWidth_, maxWidth_));
    if (table_)
        table_->tile();
}

void TableColumn::setMinWidth(double w)
{
    // Running the current width through setWidth again pulls it inside the new limit.
    if (std::isfinite(w) && w >= 0)
        minWidth_ = w, setWidth(width_);
}

void TableColumn::setMaxWidth(double w)
{
    if (std::isfinite(w) && w >= 0)
        maxWidth_ = w, setWidth(width_);
}

void TableColumn::setDataCell(fnd::Ref<Cell> cell)
{
    if (cell)
        dataCell_ = std::move(cell);
}

void TableColumn::encodeWithCoder(fnd::Coder& coder) const
{
    coder.encodeObject(fnd::Value(identifier_), "identifier");
    coder.encodeObject(fnd::Value(title_), "title");
    coder.encodeDouble(width_, "width");
    coder.encodeBool(editable_, "editable");
}

bool TableColumn::initWithCoder(fnd::Coder& coder)
{
    identifier_ = coder.decodeObject("identifier").asString();
    title_ = coder.decodeObject("title").asString();
    // The limits are read before the width, so that the width is clamped to the archived limits
    // and not to the defaults.
    if (coder.containsValueForKey("minWidth"))
        setMinWidth(coder.decodeDouble("minWidth"));
    if (coder.containsValueForKey("maxWidth"))
        setMaxWidth(coder.decodeDouble("maxWidth"));
    if (coder.containsValueForKey("width"))
        setWidth(coder.decodeDouble("width"));
    if (coder.containsValueForKey("editable"))
        editable_ = coder.decodeBool("editable");
    hidden_ = coder.decodeBool("hidden");
    if (coder.containsValueForKey("dataCell")) {
        auto cell = coder.decodeObjectOfClass("dataCell", Cell::staticClass()).as<Cell>();
        // A cell that is present but of the wrong class fails the whole decoding.
        if (!cell)
            return false;
        dataCell_ = std::move(cell);
    }
    return coder.error() == nullptr;
}

} // namespace appkit
