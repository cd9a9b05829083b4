// Paragraph styles and tabs.

#include "appkit/ParagraphStyle.hpp"

#include "fnd/ClassInfo.hpp"

#include <algorithm>

// Keeps tab stops and paragraph styles as values, compared field by field and copied through one
// routine, copyFrom. Both kinds of style copy start from a freshly constructed object, whose
// default tabs copyFrom then replaces with the source's. A field added to the style has to go into
// both copyFrom and isEqual, or copies lose it and unequal styles compare equal.
FND_DEFINE_CLASS_NAMED(appkit::TextTab, "NSTextTab", nullptr)
FND_DEFINE_CLASS_NAMED(appkit::ParagraphStyle, "NSParagraphStyle", nullptr)
FND_DEFINE_CLASS_NAMED(appkit::MutableParagraphStyle, "NSMutableParagraphStyle", nullptr)

namespace appkit {

fnd::Ref<TextTab> TextTab::initWithType(TextTabType type, double location)
{
    auto tab = fnd::Ref<TextTab>::adopt(new TextTab());
    tab->type_ = type;
    tab->location_ = location;
    return tab;
}

bool TextTab::isEqual(const fnd::Object& other) const
{
    const auto* tab = dynamic_cast<const TextTab*>(&other);
    return tab && tab->type_ == type_ && tab->location_ == location_;
}

ParagraphStyle::ParagraphStyle()
{
    // Default stops fall every 28 units, from 28 and 56 up to 336.
    for (int i = 1; i <= 12; ++i)
        tabStops_.push_back(TextTab::initWithType(NSLeftTabStopType, 28.0 * i));
}

fnd::Ref<ParagraphStyle> ParagraphStyle::defaultParagraphStyle()
{
    // Built on the first call and shared by all callers afterwards, so a change to this object
    // would show up everywhere it is used.
    static const fnd::Ref<ParagraphStyle> style = fnd::Ref<ParagraphStyle>::adopt(new ParagraphStyle());
    return style;
}

void ParagraphStyle::copyFrom(const ParagraphStyle& o)
{
    alignment_ = o.alignment_;
    lineBreakMode_ = o.lineBreakMode_;
    defaultTabInterval_ = o.defaultTabInterval_;
    firstLineHeadIndent_ = o.firstLineHeadIndent_;
    headIndent_ = o.headIndent_;
    tailIndent_ = o.tailIndent_;
    lineHeightMultiple_ = o.lineHeightMultiple_;
    lineSpacing_ = o.lineSpacing_;
    maximumLineHeight_ = o.maximumLineHeight_;
    minimumLineHeight_ = o.minimumLineHeight_;
    paragraphSpacing_ = o.paragraphSpacing_;
    paragraphSpacingBefore_ = o.paragraphSpacingBefore_;
    // Copies the list but shares the tab objects in it, so adding a stop to the copy leaves the
    // source's list alone.
    tabStops_ = o.tabStops_;
    direction_ = o.direction_;
}

fnd::Ref<fnd::Object> ParagraphStyle::copy() const
{
    // A new object even when nothing differs, so later changes to a mutable source do not reach
    // the copy.
    auto style = fnd::Ref<ParagraphStyle>::adopt(new ParagraphStyle());
    style->copyFrom(*this);
    return style;
}

fnd::Ref<MutableParagraphStyle> ParagraphStyle::mutableStyleCopy() const
{
    auto style = MutableParagraphStyle::create();
    style->copyFrom(*this);
    return style;
}

fnd::Ref<fnd::Object> ParagraphStyle::mutableCopy() const { return mutableStyleCopy(); }

bool ParagraphStyle::isEqual(const fnd::Object& other) const
{
    // The cast accepts derived classes, so a mutable style can equal a plain one. Checking the tab
    // counts first keeps the loop below within both lists.
    const auto* o = dynamic_cast<const ParagraphStyle*>(&other);
    if (!o || o->tabStops_.size() != tabStops_.size())
        return false;
    for (size_t i = 0; i < tabStops_.size(); ++i)
        if (!tabStops_[i]->isEqual(*o->tabStops_[i]))
            return false;
    return alignment_ == o->alignment_ && lineBreakMode_ == o->lineBreakMode_
        && defaultTabInterval_ == o->defaultTabInterval_ && firstLineHeadIndent_ == o->firstLineHeadIndent_
        && headIndent_ == o->headIndent_ && tailIndent_ == o->tailIndent_
        && lineHeightMultiple_ == o->lineHeightMultiple_ && lineSpacing_ == o->lineSpacing_
        && maximumLineHeight_ == o->maximumLineHeight_ && minimumLineHeight_ == o->minimumLineHeight_
        && paragraphSpacing_ == o->paragraphSpacing_ && paragraphSpacingBefore_ == o->paragraphSpacingBefore_
        && direction_ == o->direction_;
}

fnd::Ref<MutableParagraphStyle> MutableParagraphStyle::create()
{
    return fnd::Ref<MutableParagraphStyle>::adopt(new MutableParagraphStyle());
}

void MutableParagraphStyle::addTabStop(fnd::Ref<TextTab> tab)
{
    if (!tab)
        return;
    tabStops_.push_back(std::move(tab));
    // Keeps the stops in ascending order: a tab at 40 added to the defaults lands between 28 and
    // 56. Being stable, the sort leaves a new tab behind older ones at the same location.
    std::stable_sort(tabStops_.begin(), tabStops_.end(), [](const auto& a, const auto& b) { return a->location() < b->location(); });
}

} // namespace appkit
