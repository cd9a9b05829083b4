// Toolbar drags: the identifier lists on the pasteboard, the palette items
// as drag sources and the toolbar view as the drop target.

#include "appkit/ToolbarDragging.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/DropData.hpp"
#include "appkit/ToolbarView.hpp"
#include "fnd/Log.hpp"

#include <algorithm>

namespace appkit {

// Carries toolbar item identifiers through a drag. A viewer in a palette writes its item's
// identifier as a one-entry list, and a toolbar view that is not a palette reads it back when the
// drop lands. The drop side also takes a second type holding a whole set, which is loaded into the
// toolbar, while a single item is inserted at the drop position. Reading gives a complete list of
// non-empty strings or nothing, so the drop code has no partial lists to handle. After a
// successful drop the view rebuilds its viewers from the toolbar.
bool writeToolbarItemIdentifiers(Pasteboard& pasteboard, std::string_view type, const std::vector<fnd::String>& identifiers)
{
    const fnd::String name(type);
    pasteboard.declareTypes({ name }, nullptr);
    auto list = fnd::Array::createMutable();
    for (const fnd::String& identifier : identifiers)
        list->addObject(fnd::Value(identifier));
    return pasteboard.setPropertyList(fnd::Value(list), name);
}

// A missing type, an unreadable array and one bad entry give the same nullopt, so callers fall
// through to their next choice. An array that reads as empty gives an empty vector instead, which
// callers have to check for themselves.
std::optional<std::vector<fnd::String>> readToolbarItemIdentifiers(Pasteboard& pasteboard, std::string_view type)
{
    const fnd::String name(type);
    if (!pasteboard.availableTypeFromArray({ name }))
        return std::nullopt;
    fnd::Ref<fnd::Array> array = readPropertyListArray(pasteboard, name, kMaximumDraggedToolbarItems);
    if (!array)
        return std::nullopt;
    std::vector<fnd::String> identifiers;
    for (size_t i = 0; i < array->count(); ++i) {
        const fnd::Value entry = array->objectAtIndex(i);
        if (!entry.isString() || entry.asString().isEmpty()) {
            fnd::log("toolbar drag: \"%@\" holds an entry that is not an item identifier; the drag is ignored", name);
            return std::nullopt;
        }
        identifiers.push_back(entry.asString());
    }
    return identifiers;
}

// Palette items start drags.

View* ToolbarItemViewer::hitTest(fnd::Point point)
{
    // The base test still rules out hidden viewers and points outside. A hit on the button, label
    // or item view is then turned into a hit on the viewer, so that mouseDown below gets the click
    // and the item's own control does not act.
    View* hit = View::hitTest(point);
    // In a palette the viewer takes every click on its item.
    return hit && toolbarView_ && toolbarView_->actsAsPalette() ? this : hit;
}

void ToolbarItemViewer::mouseDown(Event& event)
{
    if (!toolbarView_ || !toolbarView_->actsAsPalette() || !item_) {
        View::mouseDown(event);
        return;
    }
    auto board = Pasteboard::pasteboardWithName(NSDragPboard);
    if (!writeToolbarItemIdentifiers(*board, NSToolbarIndividualItemDragType, { item_->itemIdentifier() }))
        return;
    // The viewer as it looks is the drag image.
    auto rep = bitmapImageRepForCachingDisplayInRect(bounds());
    // Stays null when no bitmap could be made; the drag still starts, just without a picture.
    fnd::Ref<Image> image;
    if (rep) {
        cacheDisplayInRect(bounds(), *rep);
        image = Image::initWithSize(bounds().size);
        image->addRepresentation(rep);
    }
    dragImage(image.get(), { 0, 0 }, {}, &event, *board, this, true);
}

// The toolbar view takes dropped items.

namespace {
bool carriesItems(DraggingInfo& info)
{
    return info.draggingPasteboard()
        .availableTypeFromArray({ fnd::String(NSToolbarSetOfItemsDragType), fnd::String(NSToolbarIndividualItemDragType) })
        .has_value();
}
} // namespace

uint32_t ToolbarView::draggingEntered(DraggingInfo& info)
{
    // The palette is refused here as a destination even though it is also unregistered, and the
    // answer is worked out afresh on each update.
    return toolbar_ && !palette_ && carriesItems(info) ? NSDragOperationCopy : NSDragOperationNone;
}

uint32_t ToolbarView::draggingUpdated(DraggingInfo& info) { return draggingEntered(info); }

bool ToolbarView::performDragOperation(DraggingInfo& info)
{
    if (!toolbar_ || palette_)
        return false;
    // Only identifiers the toolbar offers are taken (all, when its delegate lists none).
    const std::vector<fnd::String> allowed = toolbar_->allowedItemIdentifiers();
    auto offered = [&](const fnd::String& identifier) {
        return allowed.empty() || std::find(allowed.begin(), allowed.end(), identifier) != allowed.end();
    };
    Pasteboard& board = info.draggingPasteboard();
    // The set wins when both types are present. If its list is malformed, the individual type is
    // tried next.
    if (auto set = readToolbarItemIdentifiers(board, NSToolbarSetOfItemsDragType)) {
        std::vector<fnd::String> kept;
        std::copy_if(set->begin(), set->end(), std::back_inserter(kept), offered);
        toolbar_->loadInitialItemIdentifiers(kept, true);
    } else if (auto one = readToolbarItemIdentifiers(board, NSToolbarIndividualItemDragType)) {
        if (one->size() != 1 || !offered(one->front()))
            return false;
        // Before the first item whose middle lies right of the drop.
        const fnd::Point at = convertPointFromView(info.draggingLocation(), nullptr);
        // Counts the shown viewers whose middle is left of the drop. With middles at 20 and 60, a
        // drop at 50 gives index 1. The scan stops at the first hidden viewer, because layout
        // hides a whole tail, so a drop past the last shown item goes in front of the clipped
        // ones.
        size_t index = 0;
        while (index < viewers_.size() && !viewers_[index]->isHidden()
            && viewers_[index]->frame().origin.x + viewers_[index]->frame().size.width / 2 < at.x)
            ++index;
        if (!toolbar_->insertItemWithItemIdentifier(one->front(), index))
            return false;
    } else {
        return false;
    }
    // Setting the same toolbar again discards the old viewers and builds new ones from its changed
    // item list.
    setToolbar(toolbar_.get());
    setNeedsDisplay(true);
    return true;
}

} // namespace appkit
