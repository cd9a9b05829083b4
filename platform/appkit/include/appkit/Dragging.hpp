#pragma once
// Drag and drop inside the process. View::dragImage starts a session. It runs a
// tracking loop in the event-tracking mode: each left-mouse drag moves the
// session, and the mouse-up drops it.
// A destination is a view that is registered for one of the pasteboard's types
// (View::registerForDraggedTypes) and derives from DraggingDestination. The
// deepest such view under the mouse is the current destination, searched from
// the hit view up through its superviews.
// The destination hears, in order:
//   draggingEntered, then draggingUpdated per move, then either
//   draggingExited when the mouse leaves it or the drop is refused, or
//   prepareForDragOperation, performDragOperation and concludeDragOperation
//   at the drop.
// Last, the source hears draggedImage:endedAt:operation: with the operation
// performed (0 when none).
// The operation a destination answers is cut to the source's mask. Option
// narrows the mask to copy, control to link, command to generic.
// Ownership: the session retains its pasteboard, image and current
// destination. The source is not retained and must outlive the drag.
// Threads: the main thread (the application's event queue).

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"

#include <cstdint>

namespace appkit {

class Image;
class Pasteboard;
class Window;

enum DragOperation : uint32_t {
    NSDragOperationNone = 0,
    NSDragOperationCopy = 1,
    NSDragOperationLink = 2,
    NSDragOperationGeneric = 4,
    NSDragOperationPrivate = 8,
    NSDragOperationMove = 16,
    NSDragOperationDelete = 32,
    NSDragOperationEvery = 0xFFFFFFFFu
};

/// NSDraggingInfo: what a destination learns of the drag in progress.
class DraggingInfo {
public:
    virtual ~DraggingInfo() = default;
    virtual Pasteboard& draggingPasteboard() const = 0;
    /// The mouse in the destination window's base coordinates.
    virtual fnd::Point draggingLocation() const = 0;
    /// The source's mask, narrowed by the modifier keys held.
    virtual uint32_t draggingSourceOperationMask() const = 0;
    /// The object that started the drag (not retained); null when none was given.
    virtual fnd::Object* draggingSource() const = 0;
    virtual Window* draggingDestinationWindow() const = 0;
    virtual Image* draggedImage() const = 0;
    /// Grows by one per session.
    virtual long draggingSequenceNumber() const = 0;
    /// The operation the destination answered last (entered or updated).
    virtual uint32_t currentOperation() const = 0;
};

/// NSDraggingDestination, mixed into views that take drops. The defaults
/// accept nothing; draggingUpdated repeats the last answer.
class DraggingDestination {
public:
    virtual ~DraggingDestination() = default;
    virtual uint32_t draggingEntered(DraggingInfo&) { return NSDragOperationNone; }
    virtual uint32_t draggingUpdated(DraggingInfo& info) { return info.currentOperation(); }
    virtual void draggingExited(DraggingInfo*) { }
    virtual bool prepareForDragOperation(DraggingInfo&) { return true; }
    virtual bool performDragOperation(DraggingInfo&) { return false; }
    virtual void concludeDragOperation(DraggingInfo*) { }
};

/// NSDraggingSource, mixed into the object that starts a drag.
class DraggingSource {
public:
    virtual ~DraggingSource() = default;
    /// The operations allowed; inside the process every drag is local.
    virtual uint32_t draggingSourceOperationMaskForLocal(bool isLocal) = 0;
    /// draggedImage:endedAt:operation: the drag ended at `endedAt` (screen
    /// coordinates) with `operation` (0: nothing was done).
    virtual void draggedImage(Image*, fnd::Point /*endedAt*/, uint32_t /*operation*/) { }
};

} // namespace appkit
