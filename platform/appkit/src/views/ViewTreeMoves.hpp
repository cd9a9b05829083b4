#pragma once
// The window-move hooks told to a whole subtree, as the platform tells them:
// viewWillMoveToWindow to the view and every descendant before the move,
// viewDidMoveToWindow after it.
// Threads: the thread of the views' window.

#include "appkit/View.hpp"

#include <vector>

namespace appkit::detail {

inline void tellTreeWillMoveToWindow(View& view, Window* window)
{
    view.viewWillMoveToWindow(window);
    const std::vector<fnd::Ref<View>> children = view.subviews();
    for (const auto& child : children)
        tellTreeWillMoveToWindow(*child, window);
}

inline void tellTreeDidMoveToWindow(View& view)
{
    view.viewDidMoveToWindow();
    const std::vector<fnd::Ref<View>> children = view.subviews();
    for (const auto& child : children)
        tellTreeDidMoveToWindow(*child);
}

} // namespace appkit::detail
