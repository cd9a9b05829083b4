#pragma once
// TextStorage (NSTextStorage): a mutable attributed string that tells its
// layout managers what changed. Edits between beginEditing and endEditing
// are gathered into one edited range and length change, reported at the
// end; edits outside such a pair are reported at once.
// Ownership: the storage retains its layout managers (which point back
// without retaining).
// Threads: confined to its user (a storage and its layout managers stay
// on one thread).

#include "fnd/AttributedString.hpp"
#include "fnd/Object.hpp"
#include "fnd/Range.hpp"

#include <vector>

namespace appkit {

class LayoutManager;

class TextStorage final : public fnd::Object {
    FND_CLASS(TextStorage, fnd::Object)
    static fnd::Ref<TextStorage> create();
    static fnd::Ref<TextStorage> initWithAttributedString(const fnd::AttributedString& text);

    size_t length() const noexcept { return text_->length(); }
    const fnd::String& string() const noexcept { return text_->string(); }
    /// The content (mutable; edit it only through the storage).
    const fnd::AttributedString& attributedString() const noexcept { return *text_; }
    /// An immutable copy of the content.
    fnd::Ref<fnd::AttributedString> attributedStringCopy() const;
    fnd::Value attributeAtIndex(std::string_view name, size_t index, fnd::Range* effectiveRange = nullptr) const;
    fnd::Ref<fnd::Dictionary> attributesAtIndex(size_t index, fnd::Range* effectiveRange = nullptr) const;

    void setAttributedString(const fnd::AttributedString& text);
    void replaceCharactersInRange(fnd::Range range, const fnd::String& text);
    void replaceCharactersInRange(fnd::Range range, const fnd::AttributedString& text);
    void addAttribute(std::string_view name, const fnd::Value& value, fnd::Range range);
    void removeAttribute(std::string_view name, fnd::Range range);
    void setAttributes(const fnd::Ref<fnd::Dictionary>& attributes, fnd::Range range);

    void beginEditing() noexcept { ++editing_; }
    void endEditing();

    void addLayoutManager(fnd::Ref<LayoutManager> manager);
    void removeLayoutManager(LayoutManager& manager);
    const std::vector<fnd::Ref<LayoutManager>>& layoutManagers() const noexcept { return managers_; }

    ~TextStorage() override;

private:
    TextStorage();
    void edited(fnd::Range oldRange, size_t newLength);
    fnd::Ref<fnd::AttributedString> text_;
    std::vector<fnd::Ref<LayoutManager>> managers_;
    int editing_ = 0;
    bool pending_ = false;
    size_t pendingStart_ = 0; // the first character changed, in the text as it is now
};

} // namespace appkit
