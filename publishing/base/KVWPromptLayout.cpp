/*
 * Fits a panel to its prompt in coordinates where y grows upward, so a view's top edge is its
 * origin plus its height and growing downward means lowering the origin. fitPrompt drives the
 * work: it collects the controls below the prompt, refits the title, shifts and refits the
 * message, then resizes the panel by the sum of both growths. The collecting has to come first,
 * because refitting moves the edge it is measured from. The button and view helpers at the end
 * work on single frames and are independent of that sequence.
 */
#include "publishing/base/KVWPromptLayout.hpp"

#include <algorithm>
#include <cmath>

namespace kvwlayout {

double neededHeight(const appkit::TextField& field)
{
    const appkit::Cell* cell = field.cell();
    if (!cell)
        return field.frame().size.height;
    // The bounds are made 1e7 points tall so that only the width limits the text and wrapped lines
    // are counted in full.
    return std::ceil(cell->cellSizeForBounds(fnd::makeRect(0, 0, field.frame().size.width, 1e7)).height);
}

double fitHeightKeepingTop(appkit::TextField& field)
{
    const fnd::Rect old = field.frame();
    const double height = neededHeight(field);
    // The top is taken from the old frame: a field at y 100 with height 17 has its top at 117, so
    // a needed height of 34 puts it at y 83 and returns 17.
    const double top = old.origin.y + old.size.height;
    field.setFrame(fnd::makeRect(std::floor(old.origin.x), std::floor(top - height), std::floor(old.size.width), height));
    return height - old.size.height;
}

std::vector<appkit::View*> viewsBelow(appkit::Window& panel, double y, const std::vector<const appkit::View*>& except)
{
    std::vector<appkit::View*> below;
    if (appkit::View* content = panel.contentView())
        for (const auto& view : content->subviews()) {
            if (std::find(except.begin(), except.end(), view.get()) != except.end())
                continue;
            const fnd::Rect f = view->frame();
            // The half point absorbs fractional frames: for y 100, a view whose top is at 100.4
            // counts as below and one at 100.6 does not.
            if (f.origin.y + f.size.height <= y + 0.5)
                below.push_back(view.get());
        }
    return below;
}

void growKeepingTop(appkit::Window& panel, double delta, const std::vector<appkit::View*>& pinned)
{
    if (std::abs(delta) < 1e-9)
        return;
    // With a mask of 0 a view keeps its frame while its superview resizes. The masks are saved in
    // the order of `pinned`, and restored by the same index only after the resize.
    std::vector<uint32_t> masks;
    masks.reserve(pinned.size());
    for (appkit::View* view : pinned) {
        masks.push_back(view->autoresizingMask());
        view->setAutoresizingMask(0);
    }
    fnd::Rect frame = panel.frame();
    // Lowering the origin by what the height gains holds the top: y 300 and height 200 with delta
    // 20 become 280 and 220, top still 500. A negative delta shrinks the panel the same way.
    frame.origin.y -= delta;
    frame.size.height += delta;
    panel.setFrame(frame, true, true);
    for (size_t i = 0; i < pinned.size(); ++i)
        pinned[i]->setAutoresizingMask(masks[i]);
}

double fitPrompt(appkit::Window& panel, appkit::TextField* title, appkit::TextField* message)
{
    if (!title && !message)
        return 0;
    // What lies below the prompt before it changes keeps its place from the bottom.
    const appkit::TextField* lowest = message ? message : title;
    const std::vector<appkit::View*> below = viewsBelow(panel, lowest->frame().origin.y, { title, message });
    const double titleGrowth = title ? fitHeightKeepingTop(*title) : 0;
    double messageGrowth = 0;
    if (message) {
        fnd::Rect f = message->frame();
        // The message moves before it is fitted, since the fit keeps whatever top edge it finds.
        // Growths of 17 and 34 lower its top by 17 and enlarge the panel by 51.
        f.origin.y -= titleGrowth;
        message->setFrame(f);
        messageGrowth = fitHeightKeepingTop(*message);
    }
    growKeepingTop(panel, titleGrowth + messageGrowth, below);
    return titleGrowth + messageGrowth;
}

double sizeToFitPlus(appkit::Button& button, double extra, bool keepRightEdge)
{
    const fnd::Rect old = button.frame();
    button.sizeToFit();
    fnd::Rect f = button.frame();
    // sizeToFit may change the height too, so only its width is used. With the right edge kept, x
    // 200 and width 80 fitted to 90 plus 12 extra give width 102, x 178 and a result of 22.
    f.size.width = std::floor(f.size.width + extra);
    f.size.height = old.size.height;
    f.origin.y = old.origin.y;
    f.origin.x = keepRightEdge ? std::floor(old.origin.x + old.size.width - f.size.width) : old.origin.x;
    button.setFrame(f);
    return f.size.width - old.size.width;
}

void moveLeft(appkit::View& view, double distance)
{
    fnd::Rect f = view.frame();
    f.origin.x = std::floor(f.origin.x - distance);
    view.setFrame(f);
}

} // namespace kvwlayout
