// The order panel's sizes and the host's progress overlay (see
// PSOrderCoordinator.hpp).

#include "pressmark/coordinator/PSOrderCoordinator.hpp"

#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"

#include <cctype>
#include <cmath>

using namespace fnd;

namespace {
// The largest panel side a page may ask for, in points.
constexpr double kLargestPanelSide = 16384;

// Sizes the order panel and shows the host's progress overlay on it. Sizes come from the service's
// properties at the start and later from the order page, and both are checked against
// kLargestPanelSide before they reach the panel. A panel run as a sheet also keeps its top edge
// when it is resized. The overlay is placed on the web view where the page reserves room for it,
// and its text is compared with the page's, white space removed, so that a message does not appear
// twice.
std::string withoutWhiteSpace(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c;
    return out;
}
} // namespace

Rect PSOrderCoordinator::liveFrameForWindow(const ISWindowModel& window)
{
    // The headless window keeps its frame in screen coordinates with the
    // origin at the bottom left of the main display, title bar included.
    return window.frame();
}

// Zero when the panel does not run as a sheet, so no height is deducted then.
double PSOrderCoordinator::servicePanelTitleBarHeight() const
{
    return windowForSheet_ ? panel_->sheetParentTitleBarHeight() : 0;
}

void PSOrderCoordinator::applyInitialPanelSize()
{
    if (!properties_)
        return;
    int64_t width = properties_->objectForKey(Value(PSInitialPanelWidth)).integerValue();
    int64_t height = properties_->objectForKey(Value(PSInitialPanelHeight)).integerValue();
    // Sizes out of range leave the panel as it is; exactly 16384 is still accepted.
    if (width <= 0 || height <= 0 || width > kLargestPanelSide || height > kLargestPanelSide)
        return;
    Rect frame = panel_->window()->frame();
    frame.size = { double(width), double(height) };
    panel_->setFrame(frame, false);
    // Done after setFrame, which fits the current content view to the window's content area and
    // would otherwise override this size.
    panel_->placeholderView()->setFrameSize({ double(width), double(height) });
}

// Applies a size asked for by the page. The origin of the request is not used: the new position is
// worked out from the live frame and, for a sheet, its parent window.
void PSOrderCoordinator::requestPanelFrame(const Rect& requested)
{
    const Size& size = requested.size;
    // The finite test is needed as well as the bounds, because every comparison with NaN is false
    // and NaN would pass them.
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width <= 0 || size.height <= 0
        || size.width > kLargestPanelSide || size.height > kLargestPanelSide) {
        fnd::log("The order page asked for a panel of %g by %g points: refused", size.width, size.height);
        return;
    }
    if (size == previousWebViewFrame_.size)
        return;
    // Stored before the minimum and maximum are tested, so repeating a size that was refused there
    // returns early above.
    previousWebViewFrame_ = requested;
    Rect live = liveFrameForWindow(*panel_->window());
    Rect next { live.origin, size };
    if (windowForSheet_) {
        // The origin is at the bottom left, so y must move to hold the top edge. With a title bar
        // of 22, a live frame at y = 300 and 480 high and a request of 600, the height becomes 578
        // and y = 300 - 98 = 202; the top stays at 780.
        next.size.height = size.height - servicePanelTitleBarHeight();
        if (live.size.height > next.size.height)
            next.origin.y = live.origin.y + (live.size.height - next.size.height);
        else if (next.size.height > live.size.height)
            next.origin.y = live.origin.y - (next.size.height - live.size.height);
        Rect parent = liveFrameForWindow(*windowForSheet_);
        next.origin.x = parent.origin.x + parent.size.width / 2 - live.size.width / 2;
    }
    // A zero size means that no limit is set.
    bool hasMin = minWindowSize_ != Size {};
    bool hasMax = maxWindowSize_ != Size {};
    if (hasMin || hasMax) {
        bool belowMin = hasMin && (next.size.height < minWindowSize_.height || size.width < minWindowSize_.width);
        bool aboveMax = hasMax && (next.size.height > maxWindowSize_.height || size.width > maxWindowSize_.width);
        // A size outside the limits is dropped whole, not clamped. For a sheet, the height tested
        // is the one left after the title bar is deducted.
        if (belowMin || aboveMax)
            return;
    }
    panel_->setFrame(next, true);
}

void PSOrderCoordinator::displayProgressIndicator(const Ref<PSPanelView>& view, const std::optional<String>& text)
{
    PSPanelView& overlay = *panel_->clientProgressView();
    overlay.setFrameOrigin({ 0, 0 });
    // The host's view takes the place of the current indicator; a null view keeps whichever one is
    // there.
    if (view) {
        if (Ref<PSPanelView> current = panel_->clientProgressIndicator(); current && current.get() != view.get())
            overlay.replaceSubview(*current, view);
    }
    overlay.setHidden(false);

    PSPanelView& field = *panel_->clientProgressTextField();
    Ref<web::DOMDocument> document = webView_->mainFrame().DOMDocument();
    Ref<web::DOMElement> prepared = document ? document->getElementById("bookPreparedContainer") : nullptr;
    std::string preparedText = prepared ? withoutWhiteSpace(prepared->textContent().utf8()) : std::string();
    // The page text need only be a prefix: "Book ready" on the page hides "Book ready." from the
    // host. The empty test matters because every string starts with an empty one, which would
    // blank all messages.
    if (!preparedText.empty() && text && withoutWhiteSpace(text->utf8()).starts_with(preparedText)) {
        field.setText(String()); // the page already says it
    } else if (!text) {
        field.setText(String());
    } else {
        field.setText(*text);
        field.sizeToFit();
    }
    panel_->webViewView()->addSubview(panel_->clientProgressView());
    // If the page has no such element, the overlay stays at the origin set above.
    if (Ref<web::DOMElement> place = document ? document->getElementById("ClientProgressIndicatorView") : nullptr)
        overlay.setFrameOrigin(place->boundingBox().origin);
    if (view)
        view->setNeedsDisplay();
    // Gives the run loop up to 0.1 seconds so the overlay can appear before a busy host continues.
    // Other events may be handled during this call.
    RunLoop::current().runMode(RunLoopMode::defaultMode(), Date::dateWithTimeIntervalSinceNow(0.1));
}

void PSOrderCoordinator::displayProgressIndicator(bool display, const std::optional<String>& text)
{
    if (display)
        displayProgressIndicator(nullptr, text);
    else
        finishProgressDisplay();
}

// Only detaches the overlay; the panel still holds it, so a later display can add it again.
void PSOrderCoordinator::finishProgressDisplay()
{
    panel_->clientProgressTextField()->setText(String());
    panel_->clientProgressView()->removeFromSuperview();
}
