// Sheets: attached to a window, ended with a code, never blocking; the
// window posts will-begin before the sheet shows and did-end after the
// did-end selector, so observers see them in that order.

#include "appkit/Application.hpp"
#include "appkit/Window.hpp"
#include "fnd/Log.hpp"
#include "fnd/NotificationCenter.hpp"

#include <algorithm>

namespace appkit {

// One attached sheet, held in sheets_ from beginSheet to endSheet. The end is reported to the
// handler if there is one, else to the delegate. The delegate is not retained, so it must live
// until the sheet ends.
struct Application::SheetSession {
    fnd::Ref<Window> sheet;
    fnd::Ref<Window> parent; // kept while the sheet is attached
    fnd::Object* delegate = nullptr;
    fnd::Selector didEnd;
    fnd::Value context;
    std::function<void(Window&, long)> handler;
};

namespace {
// Always answers false, so a caller can log and refuse in one return.
bool refuseSheet(const char* why)
{
    fnd::log("beginSheet: %@; the sheet is not shown", fnd::String(why));
    return false;
}
} // namespace

bool Application::beginSheet(Window& sheet, Window& window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
    const fnd::Value& contextInfo)
{
    if (&sheet == &window)
        return refuseSheet("a window cannot be its own sheet");
    // A window has one sheet at a time, and a sheet hangs from one window. A sheet may itself be
    // the parent of a further sheet, since only its own attached sheet is looked for, but a window
    // that already carries a sheet cannot become one.
    if (attachedSheet(window) || attachedSheet(sheet) || sheetParent(sheet))
        return refuseSheet("the window already has a sheet, or the sheet is in use");
    auto session = std::make_shared<SheetSession>();
    session->sheet = fnd::Ref<Window>::retain(&sheet);
    session->parent = fnd::Ref<Window>::retain(&window);
    session->delegate = modalDelegate;
    session->didEnd = didEndSelector;
    session->context = contextInfo;
    // Recorded before the notification, so an observer of will-begin already finds the sheet
    // through attachedSheet().
    sheets_.push_back(session);
    fnd::NotificationCenter::defaultCenter().post(fnd::String(NSWindowWillBeginSheetNotification), &window);
    // The sheet hangs from the top edge of the window's content, centred.
    const fnd::Rect content = window.contentRect();
    const fnd::Rect frame = sheet.frame();
    // For content at (100, 100) sized 600 by 400, a sheet of 300 by 200 goes to x = 100 + 150 =
    // 250 and y = 100 + 400 - 200 = 300, its top level with the content's.
    sheet.setFrame(fnd::makeRect(content.origin.x + (content.size.width - frame.size.width) / 2,
                       content.origin.y + content.size.height - frame.size.height, frame.size.width, frame.size.height),
        false);
    sheet.makeKeyAndOrderFront(nullptr);
    return true;
}

// Starts the sheet with no delegate, then gives the session its handler. When the sheet is
// refused, didEnd is dropped without being called.
bool Application::beginSheet(Window& sheet, Window& window, std::function<void(Window&, long)> didEnd)
{
    if (!beginSheet(sheet, window, nullptr, fnd::Selector(), fnd::Value()))
        return false;
    sheets_.back()->handler = std::move(didEnd);
    return true;
}

// Answers false for a window that is not an attached sheet. It does not hide the sheet; that is
// left to whoever is told of the end.
bool Application::endSheet(Window& sheet, long returnCode)
{
    auto it = std::find_if(sheets_.begin(), sheets_.end(), [&](const auto& s) { return s->sheet.get() == &sheet; });
    if (it == sheets_.end())
        return false;
    // The copy keeps the session, and with it both windows, alive after the erase. Erasing first
    // lets the callback attach another sheet to the same parent.
    std::shared_ptr<SheetSession> session = *it;
    sheets_.erase(it);
    // A parent that is off the screen is not made key.
    if (session->parent && session->parent->isVisible())
        session->parent->makeKeyWindow();
    if (session->handler) {
        session->handler(sheet, returnCode);
    } else if (session->delegate && session->didEnd) {
        if (session->delegate->respondsToSelector(session->didEnd)) {
            const fnd::Value arguments[] = { fnd::Value(session->sheet), fnd::Value(int64_t(returnCode)), session->context };
            // The callback may drop the last reference to the delegate, which must survive its own
            // method.
            fnd::Ref<fnd::Object> keep = fnd::Ref<fnd::Object>::retain(session->delegate);
            session->delegate->perform(session->didEnd, arguments);
        } else {
            fnd::log("endSheet: the modal delegate does not answer %@", fnd::String(session->didEnd.name()));
        }
    }
    fnd::NotificationCenter::defaultCenter().post(fnd::String(NSWindowDidEndSheetNotification), session->parent.get());
    return true;
}

Window* Application::attachedSheet(const Window& window) const
{
    for (const auto& s : sheets_)
        if (s->parent.get() == &window)
            return s->sheet.get();
    return nullptr;
}

Window* Application::sheetParent(const Window& sheet) const
{
    for (const auto& s : sheets_)
        if (s->sheet.get() == &sheet)
            return s->parent.get();
    return nullptr;
}

Window* Window::attachedSheet() const { return Application::sharedApplication().attachedSheet(*this); }
bool Window::isSheet() const { return Application::sharedApplication().sheetParent(*this) != nullptr; }

} // namespace appkit
