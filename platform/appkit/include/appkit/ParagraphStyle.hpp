/*
 * Carries the layout settings of a paragraph as plain stored values; no text is measured or laid
 * out here. The read-only base class holds all the fields, and the mutable subclass adds only
 * setters that write those same protected fields, so both kinds are read through one set of
 * accessors. Code that needs a variation takes mutableStyleCopy() of a style, changes the copy and
 * passes it on wherever a ParagraphStyle is expected. Tab stops are separate objects, held by
 * counted reference in the style's list.
 */
#pragma once
// ParagraphStyle and MutableParagraphStyle (NSParagraphStyle,
// NSMutableParagraphStyle) with TextTab (NSTextTab): alignment, line break
// mode, indents, line height limits and multiple, spacings, tab stops and
// the writing direction. The default style has natural alignment, word
// wrapping, no indents or spacings, and twelve left tabs 28 points apart.
// Threads: a ParagraphStyle is immutable; a MutableParagraphStyle is
// confined to its user.

#include "fnd/Object.hpp"

#include <vector>

namespace appkit {

enum TextAlignment : int { NSLeftTextAlignment = 0, NSRightTextAlignment = 1, NSCenterTextAlignment = 2,
    NSJustifiedTextAlignment = 3, NSNaturalTextAlignment = 4 };
enum LineBreakMode : int { NSLineBreakByWordWrapping = 0, NSLineBreakByCharWrapping = 1, NSLineBreakByClipping = 2,
    NSLineBreakByTruncatingHead = 3, NSLineBreakByTruncatingTail = 4, NSLineBreakByTruncatingMiddle = 5 };
enum TextTabType : int { NSLeftTabStopType = 0, NSRightTabStopType = 1, NSCenterTabStopType = 2, NSDecimalTabStopType = 3 };
// Natural is -1, so a zeroed value means left to right, and a plain truth test is true for natural
// too; compare with the names.
enum WritingDirection : int { NSWritingDirectionNatural = -1, NSWritingDirectionLeftToRight = 0, NSWritingDirectionRightToLeft = 1 };

// Has no setters, so one tab can sit in the lists of several styles; to move a tab, replace it
// with a new one.
class TextTab final : public fnd::Object {
    FND_CLASS(TextTab, fnd::Object)
    static fnd::Ref<TextTab> initWithType(TextTabType type, double location);
    TextTabType tabStopType() const noexcept { return type_; }
    double location() const noexcept { return location_; }
    bool isEqual(const fnd::Object& other) const override;

private:
    TextTab() = default;
    TextTabType type_ = NSLeftTabStopType;
    double location_ = 0;
};

class MutableParagraphStyle;

// A reference of this type may point to a MutableParagraphStyle, whose values can still change
// under the reader.
class ParagraphStyle : public fnd::Object {
    FND_CLASS(ParagraphStyle, fnd::Object)
    static fnd::Ref<ParagraphStyle> defaultParagraphStyle();

    TextAlignment alignment() const noexcept { return alignment_; }
    LineBreakMode lineBreakMode() const noexcept { return lineBreakMode_; }
    double defaultTabInterval() const noexcept { return defaultTabInterval_; }
    double firstLineHeadIndent() const noexcept { return firstLineHeadIndent_; }
    double headIndent() const noexcept { return headIndent_; }
    /// Above 0: the line width from the leading margin; 0 or below: from the trailing margin.
    double tailIndent() const noexcept { return tailIndent_; }
    double lineHeightMultiple() const noexcept { return lineHeightMultiple_; }
    double lineSpacing() const noexcept { return lineSpacing_; }
    /// 0: no limit.
    double maximumLineHeight() const noexcept { return maximumLineHeight_; }
    double minimumLineHeight() const noexcept { return minimumLineHeight_; }
    double paragraphSpacing() const noexcept { return paragraphSpacing_; }
    double paragraphSpacingBefore() const noexcept { return paragraphSpacingBefore_; }
    // Refers to the live list: on a mutable style, setTabStops or addTabStop can invalidate
    // iterators taken from it.
    const std::vector<fnd::Ref<TextTab>>& tabStops() const noexcept { return tabStops_; }
    WritingDirection baseWritingDirection() const noexcept { return direction_; }

    fnd::Ref<fnd::Object> copy() const override;
    fnd::Ref<fnd::Object> mutableCopy() const override;
    // Same purpose as mutableCopy, but typed, so the setters can be called without a cast.
    fnd::Ref<MutableParagraphStyle> mutableStyleCopy() const;
    bool isEqual(const fnd::Object& other) const override;

protected:
    ParagraphStyle();
    // setParagraphStyle relies on this, so a field added to the class must be copied here as well
    // or the target keeps its old value.
    void copyFrom(const ParagraphStyle& other);
    TextAlignment alignment_ = NSNaturalTextAlignment;
    LineBreakMode lineBreakMode_ = NSLineBreakByWordWrapping;
    double defaultTabInterval_ = 0;
    // The sign of tailIndent_ picks the margin: across 300 points, 200 ends lines at 200, -20 ends
    // them at 280 and 0 at 300.
    double firstLineHeadIndent_ = 0, headIndent_ = 0, tailIndent_ = 0;
    double lineHeightMultiple_ = 0, lineSpacing_ = 0;
    double maximumLineHeight_ = 0, minimumLineHeight_ = 0;
    double paragraphSpacing_ = 0, paragraphSpacingBefore_ = 0;
    std::vector<fnd::Ref<TextTab>> tabStops_;
    // Needs its explicit initializer, since zero would mean left to right.
    WritingDirection direction_ = NSWritingDirectionNatural;
};

class MutableParagraphStyle final : public ParagraphStyle {
    FND_CLASS(MutableParagraphStyle, ParagraphStyle)
    static fnd::Ref<MutableParagraphStyle> create();
    // Like the other scalar setters, stores the value as given, with no range check.
    void setAlignment(TextAlignment v) noexcept { alignment_ = v; }
    void setLineBreakMode(LineBreakMode v) noexcept { lineBreakMode_ = v; }
    void setDefaultTabInterval(double v) noexcept { defaultTabInterval_ = v; }
    void setFirstLineHeadIndent(double v) noexcept { firstLineHeadIndent_ = v; }
    void setHeadIndent(double v) noexcept { headIndent_ = v; }
    void setTailIndent(double v) noexcept { tailIndent_ = v; }
    void setLineHeightMultiple(double v) noexcept { lineHeightMultiple_ = v; }
    void setLineSpacing(double v) noexcept { lineSpacing_ = v; }
    void setMaximumLineHeight(double v) noexcept { maximumLineHeight_ = v; }
    void setMinimumLineHeight(double v) noexcept { minimumLineHeight_ = v; }
    void setParagraphSpacing(double v) noexcept { paragraphSpacing_ = v; }
    void setParagraphSpacingBefore(double v) noexcept { paragraphSpacingBefore_ = v; }
    // Replaces the whole list and keeps the caller's order; nothing is sorted here.
    void setTabStops(std::vector<fnd::Ref<TextTab>> tabs) { tabStops_ = std::move(tabs); }
    void addTabStop(fnd::Ref<TextTab> tab);
    void setBaseWritingDirection(WritingDirection v) noexcept { direction_ = v; }
    void setParagraphStyle(const ParagraphStyle& other) { copyFrom(other); }

private:
    MutableParagraphStyle() = default;
};

} // namespace appkit
