#pragma once
// kvwlayout: fitting a settings panel's prompt to its text. The title and
// message fields take the height their text needs at their width, in their
// font, keeping their top edges (the message moves down by the title's
// growth); the panel grows or shrinks by the two growths keeping its top
// edge, while the controls below the message keep their distance from the
// panel's bottom. Buttons are sized to their titles. Frames are in whole
// points: the needed height is rounded up (the text is never cut), every
// other component down.
// Threads: the thread of the panel's window.

#include "appkit/Button.hpp"
#include "appkit/TextField.hpp"
#include "appkit/Window.hpp"

#include <vector>

namespace kvwlayout {

/// The height `field`'s text needs at the field's width, in whole points.
double neededHeight(const appkit::TextField& field);
/// Gives `field` its needed height keeping its top edge and width; answers the growth.
double fitHeightKeepingTop(appkit::TextField& field);
/// The content view's subviews lying wholly below `y` (content coordinates), except `except`.
std::vector<appkit::View*> viewsBelow(appkit::Window& panel, double y, const std::vector<const appkit::View*>& except);
/// Grows the panel by `delta` keeping its top edge; `pinned` keep their
/// distance from the bottom during the resize, then get their masks back.
void growKeepingTop(appkit::Window& panel, double delta, const std::vector<appkit::View*>& pinned);
/// Fits the title and the message (either may be null) and grows the panel
/// by both growths; answers the total growth.
double fitPrompt(appkit::Window& panel, appkit::TextField* title, appkit::TextField* message);
/// Sizes `button` to its title plus `extra` points, keeping its right edge
/// when asked; answers the growth of its width.
double sizeToFitPlus(appkit::Button& button, double extra, bool keepRightEdge);
/// Moves `view` left by `distance` points.
void moveLeft(appkit::View& view, double distance);

} // namespace kvwlayout
