#pragma once
// TPText: one text slot of an effect, a styled string. This is the part the
// effect relies on: the parent link (one parent), the index in the effect,
// the styled string, and the binding to the model text the effect's model
// container makes; the text's own attributes come with the text classes
// built on top of it.
// Ownership: owned by its effect's list; the effect link is a plain pointer
// set only by the effect. Shares its model text while bound.
// Threads: the caller's; no lock of its own.

#include "TavoloCore/Source/Effects/TCText.hpp"

#include "fnd/AttributedString.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Object.hpp"

#include <cstdint>

class TPEffect;

class TPText : public fnd::Object, public fnd::Coding {
    FND_CLASS(TPText, fnd::Object)
public:
    TPText();
    explicit TPText(fnd::Ref<fnd::AttributedString> string);
    static fnd::Ref<TPText> textWithAttributedString(const fnd::Ref<fnd::AttributedString>& string);

    TPEffect* parentEffect() const noexcept { return mParentEffect; }
    /// Raises "ManyToOneException" when it has an effect and `effect` is not null.
    void setParentEffect(TPEffect* effect);
    /// Position in the parent effect's texts; -1 without one.
    int64_t index() const;

    const fnd::Ref<fnd::AttributedString>& attributedString() const noexcept { return mString; }
    /// Stores the string, registers its undo and writes it into the bound model text.
    void setAttributedString(const fnd::Ref<fnd::AttributedString>& string);

    const fnd::Ref<TCText>& modelText() const noexcept { return mModelText; }
    void setText(fnd::Ref<TCText> text) { mModelText = std::move(text); }
    /// After loading: keeps the stored model text, writing nothing back.
    void recreateWithText(fnd::Ref<TCText> text) { mModelText = std::move(text); }

    /// A detached, unbound text with a copy of the string.
    fnd::Ref<fnd::Object> copy() const override;
    /// "attributes" with the string under "attributedString".
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

private:
    TPEffect* mParentEffect = nullptr;
    fnd::Ref<fnd::AttributedString> mString;
    fnd::Ref<TCText> mModelText;
};
