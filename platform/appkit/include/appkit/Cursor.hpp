#pragma once
// Cursor (NSCursor): the mouse pointer's look, as state only (there is no
// screen). The current cursor is what set, push and pop and the cursor
// rectangles of views last chose; tests read it. Windows update it on mouse
// events: inside a view's cursor rectangle (View::addCursorRect) its cursor,
// elsewhere the arrow.
// Ownership: the standard cursors live for the process.
// Threads: thread-safe (the current cursor and the stack take one mutex).

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

namespace appkit {

class Cursor final : public fnd::Object {
    FND_CLASS(Cursor, fnd::Object)
    static fnd::Ref<Cursor> arrowCursor();
    static fnd::Ref<Cursor> pointingHandCursor();
    static fnd::Ref<Cursor> IBeamCursor();
    static fnd::Ref<Cursor> crosshairCursor();
    /// The cursor shown now (the arrow before anything was set).
    static fnd::Ref<Cursor> currentCursor();

    /// Makes this cursor current.
    void set();
    /// Makes this cursor current, remembering the one it replaces.
    void push();
    /// Makes the cursor before the last push current (nothing when none was pushed).
    static void pop();

    /// "arrow", "pointingHand", "IBeam", "crosshair".
    const fnd::String& name() const noexcept { return name_; }
    /// Points from the image's top left.
    fnd::Point hotSpot() const noexcept { return hotSpot_; }
    fnd::String description() const override;

    Cursor(fnd::String name, fnd::Point hotSpot) : name_(std::move(name)), hotSpot_(hotSpot) { }

private:
    fnd::String name_;
    fnd::Point hotSpot_;
};

} // namespace appkit
