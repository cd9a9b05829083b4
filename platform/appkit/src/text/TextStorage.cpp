// Text storages and containers.

#include "appkit/TextStorage.hpp"

#include "appkit/LayoutManager.hpp"
#include "appkit/TextContainer.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>

// Holds attributed text and tells the attached layout managers where it changed. Each mutator
// alters the text first and then calls edited, which either notifies the managers at once or,
// while editing is open, records the earliest changed index for endEditing to report. Containers
// work alike on a smaller scale: a new size or padding is stored, then passed on to their manager
// if they have one.
FND_DEFINE_CLASS_NAMED(appkit::TextStorage, "NSTextStorage", nullptr)
FND_DEFINE_CLASS_NAMED(appkit::TextContainer, "NSTextContainer", nullptr)

namespace appkit {

TextStorage::TextStorage() : text_(fnd::AttributedString::createMutable()) { }

TextStorage::~TextStorage()
{
    // Managers are reference counted and may outlive the storage, so their link back to it is
    // cleared here.
    for (const auto& manager : managers_)
        manager->setTextStorage(nullptr);
}

fnd::Ref<TextStorage> TextStorage::create() { return fnd::Ref<TextStorage>::adopt(new TextStorage()); }

fnd::Ref<TextStorage> TextStorage::initWithAttributedString(const fnd::AttributedString& text)
{
    auto storage = create();
    storage->text_->setAttributedString(text);
    return storage;
}

fnd::Ref<fnd::AttributedString> TextStorage::attributedStringCopy() const
{
    return fnd::dynamicRefCast<fnd::AttributedString>(text_->copy());
}

fnd::Value TextStorage::attributeAtIndex(std::string_view name, size_t index, fnd::Range* effectiveRange) const
{
    // An index at or past the end gives an empty value and a not-found range, without asking the
    // text.
    if (index >= length()) {
        if (effectiveRange)
            *effectiveRange = fnd::Range::notFound();
        return {};
    }
    return text_->attributeAtIndex(fnd::String(name), index, effectiveRange);
}

fnd::Ref<fnd::Dictionary> TextStorage::attributesAtIndex(size_t index, fnd::Range* effectiveRange) const
{
    if (index >= length()) {
        if (effectiveRange)
            *effectiveRange = fnd::Range::notFound();
        return fnd::Dictionary::create();
    }
    return text_->attributesAtIndex(index, effectiveRange);
}

void TextStorage::edited(fnd::Range oldRange, size_t)
{
    if (editing_ > 0) {
        // Only the lowest start survives a batch: edits at 40 and then 12 leave 12, so one
        // notification covers both.
        pendingStart_ = pending_ ? std::min(pendingStart_, oldRange.location) : oldRange.location;
        pending_ = true;
        return;
    }
    for (const auto& manager : managers_)
        manager->textStorageEdited(oldRange.location);
}

void TextStorage::endEditing()
{
    // A call without an open batch returns before the count is lowered. With nested batches only
    // the outermost end notifies, and only if something was edited.
    if (editing_ == 0 || --editing_ > 0 || !pending_)
        return;
    // Cleared before the managers are told, so a batch opened during the notifications starts
    // without a leftover edit.
    pending_ = false;
    for (const auto& manager : managers_)
        manager->textStorageEdited(pendingStart_);
}

void TextStorage::setAttributedString(const fnd::AttributedString& text)
{
    // Read before the replacement, because the edited range describes the text that was there
    // before.
    const size_t old = length();
    text_->setAttributedString(text);
    edited(fnd::makeRange(0, old), length());
}

void TextStorage::replaceCharactersInRange(fnd::Range range, const fnd::String& text)
{
    text_->replaceCharacters(range, text);
    edited(range, text.length());
}

void TextStorage::replaceCharactersInRange(fnd::Range range, const fnd::AttributedString& text)
{
    text_->replaceCharacters(range, text);
    edited(range, text.length());
}

void TextStorage::addAttribute(std::string_view name, const fnd::Value& value, fnd::Range range)
{
    text_->addAttribute(fnd::String(name), value, range);
    // Attributes leave the length unchanged, yet managers are still told, as with a text edit
    // starting at the range.
    edited(range, range.length);
}

void TextStorage::removeAttribute(std::string_view name, fnd::Range range)
{
    text_->removeAttribute(fnd::String(name), range);
    edited(range, range.length);
}

void TextStorage::setAttributes(const fnd::Ref<fnd::Dictionary>& attributes, fnd::Range range)
{
    text_->setAttributes(attributes, range);
    edited(range, range.length);
}

void TextStorage::addLayoutManager(fnd::Ref<LayoutManager> manager)
{
    if (!manager)
        return;
    // Has to come before the move below, which empties the local reference. The storage holds a
    // counted reference to the manager, while the manager is given a plain pointer back.
    manager->setTextStorage(this);
    managers_.push_back(std::move(manager));
}

void TextStorage::removeLayoutManager(LayoutManager& manager)
{
    manager.setTextStorage(nullptr);
    // Matches by identity. Erasing may drop the last reference to the manager, so it is detached
    // first and not touched afterwards.
    managers_.erase(std::remove_if(managers_.begin(), managers_.end(), [&](const auto& m) { return m.get() == &manager; }),
        managers_.end());
}

fnd::Ref<TextContainer> TextContainer::initWithContainerSize(fnd::Size size)
{
    auto container = fnd::Ref<TextContainer>::adopt(new TextContainer());
    container->setContainerSize(size);
    return container;
}

void TextContainer::setContainerSize(fnd::Size size)
{
    // NaN, infinite and negative sizes are all stored as 0, so infinity does not survive as a very
    // large size.
    auto clean = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
    size_ = { clean(size.width), clean(size.height) };
    if (manager_)
        manager_->textContainerChanged();
}

void TextContainer::setLineFragmentPadding(double padding)
{
    // Cleaned like the size: -3 or NaN gives no padding.
    padding_ = std::isfinite(padding) && padding > 0 ? padding : 0;
    if (manager_)
        manager_->textContainerChanged();
}

} // namespace appkit
