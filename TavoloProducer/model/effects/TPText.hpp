#pragma once
// TPText: one text slot of an effect, a styled string written through to the
// model text the effect binds it to. Before a string reaches the model, the
// text holds its fonts to the largest size the effect's preset allows for
// its slot ("maxFontSize" of the slot's text settings): a run over the limit
// gets its font's face at the limit (a face not to be had at that size
// keeps its font). The limit runs when the text is attached and every time
// its string is set; a detached text keeps its fonts.
// Setting the string registers its undo first, so setting the very string
// held records a step and changes nothing else. A text without a string is
// archived without one.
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
    /// -1 without an effect; the model text's index while bound; else the position in the effect.
    int64_t index() const;

    const fnd::Ref<fnd::AttributedString>& attributedString() const noexcept { return mString; }
    /// Stores the string, registers its undo and writes it into the bound model text.
    void setAttributedString(const fnd::Ref<fnd::AttributedString>& string);

    /// Holds the string's fonts to the slot's limit (no undo, no notice, no model write).
    void checkForMaxFontSize();

    const fnd::Ref<TCText>& modelText() const noexcept { return mModelText; }
    /// Binds the model text and writes the string into it.
    void setText(fnd::Ref<TCText> text);
    /// After loading: keeps the stored model text, writing nothing back.
    void recreateWithText(fnd::Ref<TCText> text) { mModelText = std::move(text); }

    /// A detached, unbound text with a copy of the string.
    fnd::Ref<fnd::Object> copy() const override;
    /// "attributes" with the string under "attributedString" (no key without a string).
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;
    fnd::String description() const override;
    fnd::String fullDebugLog() const { return fnd::String::format("\n%@\n", description()); }
    void dump() const;

private:
    TPEffect* mParentEffect = nullptr;
    fnd::Ref<fnd::AttributedString> mString;
    fnd::Ref<TCText> mModelText;
};
