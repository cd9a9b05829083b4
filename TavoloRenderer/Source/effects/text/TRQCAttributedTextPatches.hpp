#pragma once
// The five attributed-text structure patches. Compositions carry styled text
// as an ordered structure of run records {"string", "attributes"}; these
// patches make one from a string (one run: the system font at 48 points,
// white), turn one back into its characters, cut a character range out of
// it, list its words and count its glyphs. Lengths and indexes are UTF-16
// units; the glyph count counts the layout manager's glyph slots (a cluster
// takes as many slots as it has units or glyphs, whichever is more).
// A missing structure reads as an empty text.
// Class answers: safe, processor (mode 3), no subpatches, time mode 2.
// Saved state: the string converter keeps "string", the subrange "index" and
// "length"; the others add nothing to the base state.
// Errors: none raised: a missing structure reads as an empty text.
// Threads: the render thread; one instance is never executed on two threads.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "fnd/AttributedString.hpp"
#include "qc/Patch.hpp"
#include "qc/Structure.hpp"

namespace appkit {
class LayoutManager;
class TextContainer;
class TextStorage;
}

/// The input structure's text; empty when there is none.
TR_EXPORT fnd::Ref<fnd::AttributedString> trAttributedStringOfPort(const qc::Port& port);

class TR_EXPORT TRQCStringToAttributedText final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription = treffects::kEffectProcessorDescription;
    static fnd::Ref<TRQCStringToAttributedText> createWithIdentifier(const fnd::Value& identifier = {});
    ~TRQCStringToAttributedText() override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mInputString = nullptr; // ports: owned by the patch
    qc::Port* mOutputAttributedText = nullptr;
};

class TR_EXPORT TRQCAttributedTextToString final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription = treffects::kEffectProcessorDescription;
    static fnd::Ref<TRQCAttributedTextToString> createWithIdentifier(const fnd::Value& identifier = {});
    ~TRQCAttributedTextToString() override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mInputAttributedText = nullptr;
    qc::Port* mOutputString = nullptr;
};

class TR_EXPORT TRQCAttributedTextSubrange final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription = treffects::kEffectProcessorDescription;
    static fnd::Ref<TRQCAttributedTextSubrange> createWithIdentifier(const fnd::Value& identifier = {});
    ~TRQCAttributedTextSubrange() override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mInputAttributedText = nullptr;
    qc::Port* mInputIndex = nullptr;
    qc::Port* mInputLength = nullptr;
    qc::Port* mOutputAttributedText = nullptr;
};

class TR_EXPORT TRQCAttributedTextWordRanges final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription = treffects::kEffectProcessorDescription;
    static fnd::Ref<TRQCAttributedTextWordRanges> createWithIdentifier(const fnd::Value& identifier = {});
    ~TRQCAttributedTextWordRanges() override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mInputAttributedText = nullptr;
    qc::Port* mOutputWordRanges = nullptr;
};

class TR_EXPORT TRQCAttributedTextGlyphCount final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription = treffects::kEffectProcessorDescription;
    static fnd::Ref<TRQCAttributedTextGlyphCount> createWithIdentifier(const fnd::Value& identifier = {});
    TRQCAttributedTextGlyphCount(); // out of line: the text system's classes stay out of this header
    ~TRQCAttributedTextGlyphCount() override;
    /// Builds the text system (storage, a 0 by 0 container with padding 0,
    /// layout manager without background layout).
    bool setup(qc::Context& context) override;
    void cleanup(qc::Context& context) override;
    /// Counts against the natural size of the text; builds the text system
    /// when the patch runs without set-up.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    void buildTextSystem();
    qc::Port* mInputAttributedText = nullptr;
    qc::Port* mOutputGlyphCount = nullptr;
    fnd::Ref<appkit::TextStorage> mTextStorage;
    fnd::Ref<appkit::TextContainer> mTextContainer;
    fnd::Ref<appkit::LayoutManager> mLayoutManager;
};
