// Truncation of a text that does not fit its container.
//
// The rule removes one composed character sequence per pass (at the end, or
// at the middle of what is left) and puts "..." where the cut is, until the
// container shows the whole text. A pass by pass search lays the text out
// once per removed sequence, which for a long text in a small box means tens
// of thousands of layouts; here the cuts are replayed on a gap buffer of
// character indexes (cheap) and layouts are only asked at doubling, then
// halving, pass counts, which finds the same first fitting pass because a
// text that fits keeps fitting when more is cut.

#include "TavoloRenderer/Source/effects/text/TRTextLayout.hpp"

#include "appkit/TextRules.hpp"
#include "fnd/AttributedString.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The text left after some passes: indexes into the original text around a
// gap at the last cut.
class TruncationCuts {
public:
    TruncationCuts(const std::u16string& original, bool fromCenter)
        : mOriginal(&original)
        , mFromCenter(fromCenter)
    {
        mLeft.resize(original.size());
        for (size_t i = 0; i < original.size(); ++i)
            mLeft[i] = uint32_t(i);
    }

    size_t length() const noexcept { return mLeft.size() + mRight.size(); }
    size_t passes() const noexcept { return mPasses; }
    size_t cut() const noexcept { return mCut; }

    /// One pass: removes the composed sequence at the cut position; false
    /// when nothing is left to remove.
    bool pass()
    {
        const size_t n = length();
        if (n == 0)
            return false;
        const size_t p = mFromCenter ? n / 2 : n - 1;
        // The sequence is found in a window around p: composed sequences
        // are local, and the window keeps each pass independent of the length.
        constexpr size_t kWindow = 32;
        const size_t from = p > kWindow ? p - kWindow : 0, to = std::min(n, p + kWindow + 1);
        std::u16string window;
        window.reserve(to - from);
        for (size_t i = from; i < to; ++i)
            window.push_back((*mOriginal)[at(i)]);
        fnd::Range sequence = appkit::rangeOfComposedCharacterSequenceAtIndex(fnd::String::fromUTF16(window), p - from);
        if (!sequence.found() || sequence.length == 0 || !sequence.contains(p - from))
            sequence = { p - from, 1 };
        const size_t q = from + sequence.location;
        moveGapTo(q);
        mRight.resize(mRight.size() - std::min(sequence.length, mRight.size()));
        mCut = q;
        ++mPasses;
        return true;
    }

    /// The text after these passes with `ellipsis` at the cut.
    fnd::Ref<fnd::AttributedString> text(const fnd::AttributedString& original, const fnd::AttributedString& ellipsis) const
    {
        auto result = fnd::AttributedString::createMutable();
        const size_t n = length();
        size_t i = 0;
        while (i <= n) {
            if (i == mCut)
                result->appendAttributedString(ellipsis);
            if (i == n)
                break;
            // A run of consecutive original indexes, ending before the cut.
            const size_t start = at(i);
            size_t j = i + 1;
            while (j < n && j != mCut && at(j) == at(j - 1) + 1)
                ++j;
            result->appendAttributedString(*original.attributedSubstring({ start, j - i }));
            i = j;
        }
        return result;
    }

private:
    uint32_t at(size_t i) const { return i < mLeft.size() ? mLeft[i] : mRight[mRight.size() - 1 - (i - mLeft.size())]; }
    void moveGapTo(size_t i)
    {
        while (mLeft.size() > i) {
            mRight.push_back(mLeft.back());
            mLeft.pop_back();
        }
        while (mLeft.size() < i && !mRight.empty()) {
            mLeft.push_back(mRight.back());
            mRight.pop_back();
        }
    }

    const std::u16string* mOriginal;
    bool mFromCenter;
    std::vector<uint32_t> mLeft, mRight; // mRight is reversed: its back follows the gap
    size_t mPasses = 0;
    size_t mCut = 0;
};

} // namespace

bool TRTextLayout::fitsContainer(const fnd::Rect& visible)
{
    const fnd::Range shown = mLayoutManager->glyphRangeForBoundingRect(visible, *mTextContainer);
    const size_t end = shown.found() ? shown.max() : 0;
    return end >= mTextStorage->length();
}

bool TRTextLayout::truncateTextToFitContainer(bool fromCenter, bool editing)
{
    const fnd::Rect visible = mLayoutManager->usedRectForTextContainer(*mTextContainer);
    if (fitsContainer(visible))
        return false;
    const auto original = mTextStorage->attributedStringCopy();
    const std::u16string units = original->string().utf16();
    auto ellipsis = fnd::AttributedString::create(fnd::String("..."), original->attributesAtIndex(0));

    auto fitsAfter = [&](const TruncationCuts& cuts) {
        mTextStorage->setAttributedString(*cuts.text(*original, *ellipsis));
        return fitsContainer(visible);
    };
    auto advance = [](TruncationCuts& cuts, size_t passes) {
        while (cuts.passes() < passes && cuts.pass()) { }
    };

    // Doubling: `low` does not fit, `high` fits or has nothing left.
    TruncationCuts low(units, fromCenter);
    TruncationCuts high = low;
    for (size_t step = 1;; step *= 2) {
        advance(high, low.passes() + step);
        const bool exhausted = high.length() == 0;
        if (fitsAfter(high) || exhausted)
            break;
        low = high;
    }
    // Halving between them.
    while (high.passes() > low.passes() + 1) {
        TruncationCuts middle = low;
        advance(middle, low.passes() + (high.passes() - low.passes()) / 2);
        if (fitsAfter(middle))
            high = middle;
        else
            low = middle;
    }
    mTextStorage->setAttributedString(*high.text(*original, *ellipsis));

    if (!editing && mTextStorage->string().hasSuffix(fnd::String("..."))) {
        const fnd::String& text = mTextStorage->string();
        const size_t dots = text.length() - 3;
        size_t start = dots;
        while (start > 0 && text.characterAtIndex(start - 1) == u'\n')
            --start;
        if (start < dots)
            mTextStorage->replaceCharactersInRange({ start, dots - start }, fnd::String());
    }
    return true;
}
