/*
 * Draws one generic page icon, 32 by 32, and hands it out for every file type; the argument is
 * ignored.
 */
#include "appkit/FileTypeIcons.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"

namespace appkit {

fnd::Ref<Image> iconForFileType(const fnd::String&)
{
    // The lambda runs once, on the first call; later calls return the same shared image, so
    // drawing into it would show for every caller.
    static const fnd::Ref<Image> icon = [] {
        auto image = Image::initWithSize(fnd::Size { 32, 32 });
        image->lockFocus();
        auto page = BezierPath::bezierPath();
        page->moveToPoint(fnd::Point { 6, 2 });
        page->lineToPoint(fnd::Point { 26, 2 });
        page->lineToPoint(fnd::Point { 26, 22 });
        page->lineToPoint(fnd::Point { 18, 30 });
        page->lineToPoint(fnd::Point { 6, 30 });
        page->closePath();
        Color::whiteColor()->set();
        page->fill();
        Color::grayColor()->set();
        page->stroke();
        image->unlockFocus();
        return image;
    }();
    return icon;
}

} // namespace appkit
