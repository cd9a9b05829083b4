/*
 * Keeps one current cursor for the whole process and a stack of the cursors it replaced, both
 * guarded by one mutex. Setting a cursor replaces the current one and leaves the stack alone,
 * while pushing saves the current one first and popping brings it back, so a cursor set between
 * the two is lost at the pop. The standard cursors are built on first use and then shared.
 */
#include "appkit/Cursor.hpp"

#include "fnd/ClassInfo.hpp"

#include <mutex>
#include <vector>

FND_DEFINE_CLASS_NAMED(appkit::Cursor, "NSCursor", nullptr)

namespace appkit {
namespace {

struct CursorState {
    std::mutex mutex;
    fnd::Ref<Cursor> current;
    std::vector<fnd::Ref<Cursor>> stack; // the cursors that pushes replaced
};

CursorState& cursorState()
{
    static auto* state = new CursorState(); // lives for the process
    return *state;
}

fnd::Ref<Cursor> standardCursor(const char* name, double x, double y)
{
    return fnd::make<Cursor>(fnd::String(name), fnd::makePoint(x, y));
}

} // namespace

fnd::Ref<Cursor> Cursor::arrowCursor()
{
    // A local static is initialised once even if threads race here. The numbers are the point
    // within the image that marks the pointer's position.
    static const fnd::Ref<Cursor> cursor = standardCursor("arrow", 4, 4);
    return cursor;
}

fnd::Ref<Cursor> Cursor::pointingHandCursor()
{
    static const fnd::Ref<Cursor> cursor = standardCursor("pointingHand", 6, 1);
    return cursor;
}

fnd::Ref<Cursor> Cursor::IBeamCursor()
{
    static const fnd::Ref<Cursor> cursor = standardCursor("IBeam", 4, 8);
    return cursor;
}

fnd::Ref<Cursor> Cursor::crosshairCursor()
{
    static const fnd::Ref<Cursor> cursor = standardCursor("crosshair", 8, 8);
    return cursor;
}

fnd::Ref<Cursor> Cursor::currentCursor()
{
    fnd::Ref<Cursor> arrow = arrowCursor();
    CursorState& state = cursorState();
    std::lock_guard<std::mutex> hold(state.mutex);
    return state.current ? state.current : arrow;
}

void Cursor::set()
{
    CursorState& state = cursorState();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.current = fnd::Ref<Cursor>::retain(this);
}

void Cursor::push()
{
    fnd::Ref<Cursor> arrow = arrowCursor();
    CursorState& state = cursorState();
    std::lock_guard<std::mutex> hold(state.mutex);
    // Saves the arrow when no cursor was set yet, so the matching pop has something to restore.
    state.stack.push_back(state.current ? state.current : arrow);
    state.current = fnd::Ref<Cursor>::retain(this);
}

void Cursor::pop()
{
    CursorState& state = cursorState();
    std::lock_guard<std::mutex> hold(state.mutex);
    // A pop without a push leaves the current cursor in place.
    if (state.stack.empty())
        return;
    state.current = std::move(state.stack.back());
    state.stack.pop_back();
}

fnd::String Cursor::description() const { return fnd::String("<NSCursor: " + name_.str() + ">"); }

} // namespace appkit
