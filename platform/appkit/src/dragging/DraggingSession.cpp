// Drag sessions: View::dragImage's tracking loop, the destination search and
// the messages to destination and source.

#include "appkit/Application.hpp"
#include "appkit/Dragging.hpp"
#include "appkit/Image.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/View.hpp"
#include "appkit/Window.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <atomic>

namespace appkit {
namespace {

// Incremented before use, so the first drag has number 1.
std::atomic<long> gDragSequence { 0 };

// The tests run in order: Alternate wins over Control, and Control over Command. The result is 0
// when the source does not offer the chosen operation; a source offering only Copy with Control
// held gives 0, and the drop is refused.
uint32_t narrowDragMaskByModifiers(uint32_t mask, uint32_t modifiers)
{
    if (modifiers & NSAlternateKeyMask)
        return mask & NSDragOperationCopy;
    if (modifiers & NSControlKeyMask)
        return mask & NSDragOperationLink;
    if (modifiers & NSCommandKeyMask)
        return mask & NSDragOperationGeneric;
    return mask;
}

// The state of one drag, handed to destinations as their DraggingInfo. moveTo comes first and
// repeats, then either drop or abandon ends the drag. It lives on the stack of View::dragImage, so
// a destination must not keep a pointer to it. Image and pasteboard are retained; source and
// window are plain pointers that must outlive their use here.
class DraggingSession final : public DraggingInfo {
public:
    DraggingSession(Image* image, Pasteboard& pasteboard, fnd::Object* source, uint32_t sourceMask)
        : image_(image ? fnd::Ref<Image>::retain(image) : nullptr)
        , pasteboard_(fnd::Ref<Pasteboard>::retain(&pasteboard))
        , source_(source)
        , sourceMask_(sourceMask)
        , sequence_(++gDragSequence)
    {
    }

    Pasteboard& draggingPasteboard() const override { return *pasteboard_; }
    fnd::Point draggingLocation() const override { return location_; }
    // Worked out from the current modifiers on each call, so a key pressed or released during the
    // drag takes effect at the next move.
    uint32_t draggingSourceOperationMask() const override { return narrowDragMaskByModifiers(sourceMask_, modifiers_); }
    fnd::Object* draggingSource() const override { return source_; }
    Window* draggingDestinationWindow() const override { return window_; }
    Image* draggedImage() const override { return image_.get(); }
    long draggingSequenceNumber() const override { return sequence_; }
    uint32_t currentOperation() const override { return operation_; }

    /// The mouse moved to `location` in `window` with `modifiers` held.
    void moveTo(Window* window, fnd::Point location, uint32_t modifiers)
    {
        // Position and modifiers are set before any message goes out, because destinations read
        // them back through this object.
        window_ = window;
        location_ = location;
        modifiers_ = modifiers;
        fnd::Ref<View> target = destinationAt(window, location);
        // The old destination hears the exit before the new one hears the entry. operation_ is
        // cleared in between, so nothing carries over from one view to the next.
        if (target != destination_) {
            if (destination_)
                asDestination(*destination_)->draggingExited(this);
            destination_ = target;
            operation_ = NSDragOperationNone;
            if (destination_)
                operation_ = allowed(asDestination(*destination_)->draggingEntered(*this));
        } else if (destination_) {
            operation_ = allowed(asDestination(*destination_)->draggingUpdated(*this));
        }
    }

    /// The mouse went up: the destination performs the drop or hears it left.
    /// The operation done (0 when none).
    uint32_t drop()
    {
        if (!destination_)
            return NSDragOperationNone;
        DraggingDestination* destination = asDestination(*destination_);
        // The last answer left no permitted operation, so the destination hears an exit in place
        // of a drop.
        if (operation_ == NSDragOperationNone) {
            destination->draggingExited(this);
            return NSDragOperationNone;
        }
        // performDragOperation runs only when the preparation agreed. If either refuses, the
        // destination hears an exit and concludeDragOperation is not sent.
        if (!destination->prepareForDragOperation(*this) || !destination->performDragOperation(*this)) {
            destination->draggingExited(this);
            return NSDragOperationNone;
        }
        destination->concludeDragOperation(this);
        return operation_;
    }

    /// The drag ended without a drop.
    void abandon()
    {
        if (destination_)
            asDestination(*destination_)->draggingExited(this);
        destination_ = nullptr;
    }

private:
    // Null for a view that does not implement DraggingDestination. destination_ is set only from
    // destinationAt, which has made this test, so the other callers use the result unchecked.
    static DraggingDestination* asDestination(View& view) { return dynamic_cast<DraggingDestination*>(&view); }

    // Keeps only the bits the source permits: an answer of Copy and Link to a source offering Copy
    // gives Copy.
    uint32_t allowed(uint32_t answer) const { return answer & draggingSourceOperationMask(); }

    // The deepest view under `location` that takes one of the pasteboard's
    // types, from the hit view up.
    fnd::Ref<View> destinationAt(Window* window, fnd::Point location) const
    {
        if (!window || !window->contentView())
            return nullptr;
        const std::vector<fnd::String> offered = pasteboard_->types();
        // A view that takes none of the types does not end the search; its superview is asked
        // next, so a container can accept a drop made over one of its subviews.
        for (View* view = window->contentView()->hitTest(location); view; view = view->superview()) {
            if (!asDestination(*view))
                continue;
            const auto& taken = view->registeredDraggedTypes();
            const bool takes = std::any_of(offered.begin(), offered.end(), [&](const fnd::String& type) {
                return std::find(taken.begin(), taken.end(), type) != taken.end();
            });
            if (takes)
                return fnd::Ref<View>::retain(view);
        }
        return nullptr;
    }

    fnd::Ref<Image> image_;
    fnd::Ref<Pasteboard> pasteboard_;
    // Not retained: the caller of dragImage keeps the source alive until the drag is over.
    fnd::Object* source_;
    uint32_t sourceMask_;
    long sequence_;
    Window* window_ = nullptr;
    fnd::Point location_ {};
    uint32_t modifiers_ = 0;
    fnd::Ref<View> destination_;
    uint32_t operation_ = NSDragOperationNone;
};

} // namespace

// Adds to the types already registered and passes over duplicates; earlier ones stay until
// unregisterDraggedTypes.
void View::registerForDraggedTypes(const std::vector<fnd::String>& types)
{
    for (const auto& type : types)
        if (std::find(draggedTypes_.begin(), draggedTypes_.end(), type) == draggedTypes_.end())
            draggedTypes_.push_back(type);
}

void View::unregisterDraggedTypes() { draggedTypes_.clear(); }

// Runs the whole drag and returns only when it is over. The unnamed size and flag have no effect.
void View::dragImage(Image* image, fnd::Point at, fnd::Size, Event* event, Pasteboard& pasteboard,
    fnd::Object* source, bool)
{
    // A source that does not implement DraggingSource can still be dragged: every operation is
    // then offered, and no end message is sent.
    auto* dragSource = dynamic_cast<DraggingSource*>(source);
    Window* window = event && event->window() ? event->window() : this->window();
    if (!window) {
        fnd::log("dragImage: the view is in no window; the drag does not start");
        if (dragSource)
            dragSource->draggedImage(image, at, NSDragOperationNone);
        return;
    }
    const fnd::Ref<View> keep = fnd::Ref<View>::retain(this); // the source view may leave its window during the drag
    const uint32_t mask = dragSource ? dragSource->draggingSourceOperationMaskForLocal(true) : NSDragOperationEvery;
    DraggingSession session(image, pasteboard, source, mask);
    fnd::Point location = event ? event->locationInWindow() : convertPointToView(at, nullptr);
    // The first move comes before any event is fetched, so a destination already under the mouse
    // hears the entry at once.
    session.moveTo(window, location, event ? event->modifierFlags() : 0);

    Application& application = Application::sharedApplication();
    uint32_t operation = NSDragOperationNone;
    for (;;) {
        // A drag or the mouse-up; without either within the tracking limit,
        // a mouse-up where the mouse was.
        fnd::Ref<Event> next = application.nextTrackingEvent(*window, location);
        // Without an event the drag ends undropped: the destination hears an exit and the source
        // gets NSDragOperationNone.
        if (!next) {
            session.abandon();
            break;
        }
        // An event without a window keeps the last window known.
        if (Window* over = next->window())
            window = over;
        location = next->locationInWindow();
        // The mouse-up moves the session too, so the drop uses the position and modifiers of the
        // release itself.
        session.moveTo(window, location, next->modifierFlags());
        if (next->type() == NSLeftMouseUp) {
            operation = session.drop();
            break;
        }
    }
    if (dragSource) {
        // Window to screen coordinates: an origin of (100, 200) and a location of (30, 40) give
        // (130, 240).
        const fnd::Point origin = window->frame().origin;
        dragSource->draggedImage(image, fnd::makePoint(origin.x + location.x, origin.y + location.y), operation);
    }
}

} // namespace appkit
