#pragma once
// Box (NSBox): a titled frame around a content view. The content view
// fills the box inside the border (1 point for line, bezel and groove) less
// the title's height when the title is shown at the top; setFrameSize lays
// it out again. sizeToFit shrinks the box around the content's subviews.
// Threads: the thread of its window.

#include "appkit/View.hpp"
#include "fnd/Coder.hpp"

namespace appkit {

enum BorderType : int { NSNoBorder = 0, NSLineBorder = 1, NSBezelBorder = 2, NSGrooveBorder = 3 };
enum TitlePosition : int { NSNoTitle = 0, NSAboveTop = 1, NSAtTop = 2, NSBelowTop = 3 };

class Box : public View {
    APPKIT_CLASS(Box, View)
    static fnd::Ref<Box> create(const fnd::Rect& frame);
    bool initWithFrame(const fnd::Rect& frame) override;
    /// Also "title", "titlePosition", "borderType", "contentView".
    bool initWithCoder(fnd::Coder& coder) override;
    View* contentView() const noexcept { return content_.get(); }
    void setContentView(fnd::Ref<View> view);
    const fnd::String& title() const noexcept { return title_; }
    void setTitle(const fnd::String& title);
    TitlePosition titlePosition() const noexcept { return titlePosition_; }
    void setTitlePosition(TitlePosition p);
    BorderType borderType() const noexcept { return borderType_; }
    void setBorderType(BorderType type);
    fnd::Size contentViewMargins() const noexcept { return margins_; }
    void setContentViewMargins(fnd::Size margins);
    /// The title's rectangle in the box (empty when none is shown).
    fnd::Rect titleRect() const;
    /// The border's rectangle (below the title when it is at the top).
    fnd::Rect borderRect() const;
    void sizeToFit();
    void setFrameSize(fnd::Size size) override;
    void drawRect(const fnd::Rect& dirty) override;
    Box() = default;

private:
    void tile();
    fnd::Ref<View> content_;
    fnd::String title_ { "Title" };
    TitlePosition titlePosition_ = NSAtTop;
    BorderType borderType_ = NSGrooveBorder;
    fnd::Size margins_ { 5, 5 };
};

} // namespace appkit
