// Boxes: title, border, content layout.

#include "appkit/Box.hpp"

#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Font.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Lays out and draws a box with a border, a title and one content view. The title rectangle
// determines the border rectangle, and tile derives the content frame from both; drawing uses the
// same two rectangles, so it matches the layout. Setters that affect geometry store their value
// and then call tile. The arithmetic takes y as growing upwards, with the title at the top.
// sizeToFit works the other way round, from the content's subviews to the frame.
void setUpBox(fnd::ClassBuilder<appkit::Box>& c)
{
    using appkit::Box;
    c.property("title", &Box::title, &Box::setTitle);
    c.property("contentView", fnd::Property {
        [](const fnd::Object& o) { return fnd::Value::retain(static_cast<const Box&>(o).contentView()); },
        [](fnd::Object& o, const fnd::Value& v) { static_cast<Box&>(o).setContentView(v.as<appkit::View>()); } });
}
// Shared by measuring and drawing; if the two used different attributes, the text would no longer
// fit titleRect.
fnd::Ref<fnd::Dictionary> titleAttributes()
{
    return fnd::Dictionary::create({ { fnd::Value(appkit::NSFontAttributeName), fnd::Value(appkit::Font::systemFontOfSize(11)) },
        { fnd::Value(appkit::NSForegroundColorAttributeName), fnd::Value(appkit::Color::controlTextColor()) } });
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::Box, "NSBox", setUpBox)

namespace appkit {

fnd::Ref<Box> Box::create(const fnd::Rect& frame)
{
    auto box = ClassPosing::allocate<Box>();
    if (!box)
        return nullptr;
    return box->initWithFrame(frame) ? box : nullptr;
}

bool Box::initWithFrame(const fnd::Rect& frame)
{
    if (!View::initWithFrame(frame))
        return false;
    // A content view that is already present is kept. The 1 by 1 size is a placeholder, as
    // setContentView calls tile straight away.
    if (!content_)
        setContentView(View::create(fnd::makeRect(0, 0, 1, 1)));
    return true;
}

void Box::setContentView(fnd::Ref<View> view)
{
    // The old view must leave the hierarchy before its pointer is overwritten, or it would stay
    // behind as a subview. Null is accepted and leaves the box without content.
    if (content_)
        content_->removeFromSuperview();
    content_ = std::move(view);
    if (content_)
        addSubview(content_);
    tile();
}

void Box::setTitle(const fnd::String& title) { title_ = title, tile(), setNeedsDisplay(true); }
void Box::setTitlePosition(TitlePosition p) { titlePosition_ = p, tile(), setNeedsDisplay(true); }
void Box::setBorderType(BorderType type) { borderType_ = type, tile(), setNeedsDisplay(true); }
void Box::setContentViewMargins(fnd::Size m) { margins_ = m, tile(); }

fnd::Rect Box::titleRect() const
{
    // An empty rectangle stands for no title; borderRect and drawRect test its size rather than
    // the position.
    if (titlePosition_ == NSNoTitle || title_.isEmpty())
        return {};
    const fnd::Size z = sizeWithAttributes(title_, titleAttributes());
    const double h = std::ceil(z.height);
    return fnd::makeRect(std::min(8.0, bounds().size.width), bounds().size.height - h, std::ceil(z.width), h);
}

fnd::Rect Box::borderRect() const
{
    fnd::Rect r = bounds();
    const fnd::Rect t = titleRect();
    // With NSAtTop the border gives up half the title height, so its top line runs through the
    // middle of the text. For bounds 100 high and a title of 14 the border is 93 high. NSBelowTop
    // keeps the full height.
    if (t.size.height > 0 && titlePosition_ != NSBelowTop)
        r.size.height = std::max(0.0, r.size.height - (titlePosition_ == NSAtTop ? t.size.height / 2 : t.size.height));
    return r;
}

void Box::tile()
{
    if (!content_)
        return;
    const double border = borderType_ == NSNoBorder ? 0 : 1;
    fnd::Rect r = borderRect();
    double top = border;
    // Counts just the part of the title inside the border: half for NSAtTop, all for NSBelowTop.
    if (titlePosition_ == NSAtTop || titlePosition_ == NSBelowTop)
        top = std::max(border, titleRect().size.height / (titlePosition_ == NSAtTop ? 2 : 1));
    r.origin.x += border + margins_.width;
    r.origin.y += border + margins_.height;
    r.size.width = std::max(0.0, r.size.width - 2 * (border + margins_.width));
    // Continuing the example with a border of 1 and vertical margins of 5: 93 - 1 - 7 - 10 leaves
    // 75. A box too small for its insets gets 0, not a negative size.
    r.size.height = std::max(0.0, r.size.height - border - top - 2 * margins_.height);
    content_->setFrame(r);
}

void Box::setFrameSize(fnd::Size size)
{
    // The base call goes first because tile reads the new bounds.
    View::setFrameSize(size);
    tile();
}

void Box::sizeToFit()
{
    if (!content_)
        return;
    // Measures from the content's origin, so space left of or below the subviews is kept.
    double right = 0, top = 0;
    for (const auto& sub : content_->subviews()) {
        right = std::max(right, sub->frame().origin.x + sub->frame().size.width);
        top = std::max(top, sub->frame().origin.y + sub->frame().size.height);
    }
    const double border = borderType_ == NSNoBorder ? 0 : 1;
    const double title = titlePosition_ == NSNoTitle ? 0 : titleRect().size.height;
    // The full title height fits NSAtTop too, where half lies above the border and half inside.
    // Subviews reaching 50 by 30, with margins 5, border 1 and title 14, need 62 by 56.
    setFrameSize({ std::ceil(right + 2 * (border + margins_.width)),
        std::ceil(top + 2 * (border + margins_.height) + std::max(border, title)) });
}

void Box::drawRect(const fnd::Rect&)
{
    const fnd::Rect r = borderRect();
    if (borderType_ != NSNoBorder) {
        Color::colorWithCalibratedWhite(borderType_ == NSGrooveBorder ? 0.7 : 0.55, 1)->setFill();
        NSFrameRect(r);
    }
    const fnd::Rect t = titleRect();
    if (t.size.width > 0) {
        Color::windowBackgroundColor()->setFill();
        // Painted after the border to break its line behind the text, with 2 units extra on each
        // side. The text must come last.
        NSRectFill(NSInsetRect(t, -2, 0));
        drawAtPointWithAttributes(title_, t.origin, titleAttributes());
    }
}

} // namespace appkit
