// Truncation of a text that does not fit its container.
//
// The rule removes one composed character sequence per pass (at the end, or
// at the middle of what is left), puts "..." where the cut is, and stops at
// the first pass whose text the container shows whole. Fitting is not
// monotonic (a cut can join two words into one that no longer fits), so
// every pass is asked in turn. Asking stays cheap: the cuts are replayed on a
// gap buffer of character indexes, the layout of a pass stops below the
// container, and a pass that keeps every character its predecessor's stopped
// layout depended on (and more after them) gets the same answer without a
// layout: it lays out the same lines.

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
        // Below U+0300 (no combining marks, no joiners) a character is a
        // sequence of its own, but for CR LF.
        auto simple = [&](size_t i) { return (*mOriginal)[at(i)] < 0x300; };
        const bool alone = simple(p) && (p + 1 == n || simple(p + 1)) && (p == 0 || simple(p - 1))
            && !(p + 1 < n && (*mOriginal)[at(p)] == u'\r' && (*mOriginal)[at(p + 1)] == u'\n')
            && !(p > 0 && (*mOriginal)[at(p - 1)] == u'\r' && (*mOriginal)[at(p)] == u'\n');
        if (alone) {
            removeAt(p, 1);
            return true;
        }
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
        removeAt(from + sequence.location, sequence.length);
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
    void removeAt(size_t q, size_t length)
    {
        moveGapTo(q);
        mRight.resize(mRight.size() - std::min(length, mRight.size()));
        mCut = q;
        ++mPasses;
    }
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

    // The passes lay out only down to the container's end (the lines it holds
    // are the same), then the whole text again.
    struct StopAtContainerEnd {
        appkit::LayoutManager& manager;
        explicit StopAtContainerEnd(appkit::LayoutManager& m) : manager(m) { manager.setStopsAtContainerEnd(true); }
        ~StopAtContainerEnd() { manager.setStopsAtContainerEnd(false); }
    } stopping(*mLayoutManager);

    constexpr size_t kEllipsisLength = 3;
    TruncationCuts cuts(units, fromCenter);
    // The last pass laid out, when it did not fit and its layout stopped: the
    // characters its lines depended on, and the lowest cut since (its own
    // included). A pass leaving those characters as they were, with more after
    // them, lays out the same lines and does not fit either.
    size_t deciding = 0, lowestCut = 0;
    bool reusable = false;
    bool fits = false, laidOut = true;
    while (!fits && cuts.length() > 0) {
        cuts.pass();
        lowestCut = std::min(lowestCut, cuts.cut());
        laidOut = !(reusable && lowestCut >= deciding && cuts.length() + kEllipsisLength > deciding);
        if (!laidOut)
            continue;
        mTextStorage->setAttributedString(*cuts.text(*original, *ellipsis));
        fits = fitsContainer(visible);
        const size_t decided = mLayoutManager->charactersDecidingLayout();
        reusable = !fits && decided < mTextStorage->length();
        deciding = decided;
        lowestCut = cuts.cut();
    }
    // Nothing left to cut after passes answered without a layout: the last one's text.
    if (!laidOut)
        mTextStorage->setAttributedString(*cuts.text(*original, *ellipsis));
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
