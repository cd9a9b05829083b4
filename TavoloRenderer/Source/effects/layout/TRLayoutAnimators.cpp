// The layout animators.

#include "TavoloRenderer/Source/effects/layout/TRLayoutAnimators.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"

namespace {

using qc::PortType;

// One slide: the row of (aspect, alignment), its values and direction word.
struct SingleSlideRow {
    // There is one y because the slide-in is purely horizontal: animation passes it as both start
    // and end.
    float width, height, xStart, xEnd, y;
    // Used only when growing: it names the entry direction, and exitDirection derives the exit
    // from it.
    const char* word;
};

// Comparison is exact. An aspect other than "landscape" takes the second set of rows, and an
// unknown alignment takes the centred row of its set. In each row xStart lies left of xEnd, so a
// plain slide-in moves to the right.
SingleSlideRow singleSlideRow(std::string_view aspect, std::string_view alignment)
{
    if (aspect == "landscape") {
        if (alignment == "title")
            return { 1.7775f, 0.99f, -1.9f, 0, 0, "down" };
        if (alignment == "left")
            return { 1.975f, 1.1f, -1.975f, 0, 0.175f, "up" };
        if (alignment == "right")
            return { 1.975f, 1.1f, -1.975f, 0, -0.175f, "down" };
        return { 1.975f, 1.1f, -1.975f, 0, 0, "center" };
    }
    if (alignment == "title")
        return { 0.855f, 0.99f, -1.425f, 0, 0, "down" };
    if (alignment == "left")
        return { 0.95f, 1.1f, -1.425f, -0.333f, 0, "right" };
    if (alignment == "right")
        return { 0.95f, 1.1f, -1.425f, 0.333f, 0, "left" };
    return { 0.95f, 1.1f, -1.425f, 0, 0, "center" };
}

// Removes the travel but leaves sizes and opacity alone. It has to run before a grow or shrink
// rule, because those rules write a shifted xStart, yStart, xEnd or yEnd that this would overwrite
// or copy.
void restAtEnd(SlideAnimationRecord& r)
{
    r.xStart = r.xEnd;
    r.yStart = r.yEnd;
}

// A null pattern is the wildcard of the layout tables.
bool matches(const char* wanted, std::string_view value) { return !wanted || value == wanted; }

} // namespace

// One slide.

TRQCJavaScriptHack24_1::~TRQCJavaScriptHack24_1()
{
    // Only the pointers are cleared; the patch owns the ports.
    mPhaseIndex = mAspect = mAlignment = mSlideIn = mSlideOut = mFadeIn = mFadeOut = mGrowAnimation = mSlideAnimation
        = nullptr;
}

fnd::Ref<TRQCJavaScriptHack24_1> TRQCJavaScriptHack24_1::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCJavaScriptHack24_1>("TRQCJavaScriptHack24_1", identifier);
}

bool TRQCJavaScriptHack24_1::initWithIdentifier(const fnd::Value& identifier)
{
    // Ports can be created only once the base patch is initialised.
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mPhaseIndex = createInput(PortType::Index, "phaseIndex");
    mAspect = createInput(PortType::String, "aspect");
    mAlignment = createInput(PortType::String, "alignment");
    mSlideIn = createInput(PortType::Boolean, "slideIn");
    mSlideOut = createInput(PortType::Boolean, "slideOut");
    mFadeIn = createInput(PortType::Boolean, "fadeIn");
    mFadeOut = createInput(PortType::Boolean, "fadeOut");
    mGrowAnimation = createInput(PortType::Boolean, "growAnimation");
    mSlideAnimation = createOutput(PortType::Structure, "slideAnimation");
    return treffects::allMade({ mPhaseIndex, mAspect, mAlignment, mSlideIn, mSlideOut, mFadeIn, mFadeOut,
        mGrowAnimation, mSlideAnimation });
}

// Phase 0 is the entry, 1 the rest and 2 the exit. The record starts as the slide-in motion, and
// each phase then removes, reverses or replaces that motion.
SlideAnimationRecord TRQCJavaScriptHack24_1::animation(uint32_t phase, std::string_view aspect,
    std::string_view alignment, bool slideIn, bool slideOut, bool fadeIn, bool fadeOut, bool grow)
{
    const SingleSlideRow row = singleSlideRow(aspect, alignment);
    SlideAnimationRecord r;
    slideAnimation(&r, row.width, row.height, row.xStart, row.xEnd, row.y, row.y);
    // Default hold codes for a slide that does not grow; the grow and shrink rules overwrite the
    // code of the axis they work on.
    r.xJustification = 3;
    r.yJustification = 0;
    switch (phase) {
    case 0:
        // Growing counts only together with slideIn; without slideIn the slide simply stands at
        // its resting place.
        if (!slideIn) {
            restAtEnd(r);
        } else if (grow) {
            // Growth replaces the travel. For a "left" slide outside landscape (width 0.95, xEnd
            // -0.333, word "right"), xStart first becomes -0.333, then the grow rule moves it to
            // -0.808, the fixed left edge.
            restAtEnd(r);
            setGrowDirection(row.word, &r);
        }
        if (fadeIn)
            r.alphaStart = r.alphaEnd;
        break;
    case 1:
        restAtEnd(r);
        break;
    case 2:
        if (!(grow && slideOut)) {
            // Leaves by mirroring the entry.
            const float xs = r.xStart, xe = r.xEnd, ys = r.yStart, ye = r.yEnd;
            // The exit starts where the entry ended and goes on to the mirrored start: an entry
            // from -1.425 to -0.333 becomes an exit from -0.333 to 1.425. An axis that did not
            // move keeps its value, since negating it would turn a resting y of 0.175 into a jump
            // to -0.175.
            r.xStart = xe;
            r.xEnd = xs != xe ? -xs : xs;
            r.yStart = ye;
            r.yEnd = ys != ye ? -ys : ys;
            // Without slideOut the slide stays put. The starts already hold the resting position
            // at this point, so the ends are taken from them.
            if (!slideOut) {
                r.xEnd = r.xStart;
                r.yEnd = r.yStart;
            }
        } else {
            // exitDirection needs the full size for the word "center", so it is evaluated before
            // the shrink rule sets an end size to 0.
            restAtEnd(r);
            setShrinkDirection(trlayout::exitDirection(row.word, r), &r);
        }
        if (fadeOut)
            r.alphaEnd = r.alphaStart;
        break;
    default:
        break; // the row as it is: the slide-in motion
    }
    return r;
}

bool TRQCJavaScriptHack24_1::execute(qc::Context&, double, const fnd::Value&)
{
    const SlideAnimationRecord r = animation(mPhaseIndex->indexValue(), mAspect->stringValue(),
        mAlignment->stringValue(), mSlideIn->booleanValue(), mSlideOut->booleanValue(), mFadeIn->booleanValue(),
        mFadeOut->booleanValue(), mGrowAnimation->booleanValue());
    mSlideAnimation->setStructureValue(trlayout::slideAnimationStructure(r));
    return true;
}

// Several slides.

namespace trlayout {

// The first matching choice wins, so in a table the specific choices must precede the wildcards.
// Alignment is compared only for a class chosen by aspect. A place index beyond a choice's list
// falls back to its last place.
const LayoutPlace* placeOf(const MultiSlideClass& kind, uint32_t slide, std::string_view choice,
    std::string_view alignment)
{
    if (slide >= kind.slides)
        return nullptr;
    // The second group reuses the places of the first: with a group size of 3, slide 4 gets place
    // 1.
    const uint32_t place = slide < kind.groupSize ? slide : slide - kind.groupSize;
    for (const LayoutChoice& c : kind.choices)
        if (matches(c.style, choice) && (!kind.chosenByAspect || matches(c.alignment, alignment)))
            return place < c.places.size() ? &c.places[place] : &c.places.back();
    return nullptr;
}

// Phase 0 brings in the first group, phase 1 exchanges it for the second one slide at a time, and
// phase 2 takes the second group away. The caller's phase time and duration pass through unchanged
// except in phase 1.
MultiSlideAnimation multiSlideAnimation(const MultiSlideClass& kind, uint32_t phase, uint32_t s,
    std::string_view choice, std::string_view alignment, double phaseTime, double phaseDuration)
{
    MultiSlideAnimation out { {}, phaseTime, phaseDuration };
    SlideAnimationRecord& r = out.record;
    const LayoutPlace* place = placeOf(kind, s, choice, alignment);
    if (!place) {
        // No place: hidden, at rest.
        slideAnimation(&r, 0, 0, 0, 0, 0, 0);
        return out;
    }
    // Start and end are the same here; all motion comes from the grow and shrink rules below.
    slideAnimation(&r, place->width, place->height, place->x, place->x, place->y, place->y);
    const char* entry = place->word;
    const uint32_t k = kind.groupSize;
    const bool firstGroup = s < k;
    // Reads the record by reference, so it must be called while the sizes are still full: "center"
    // picks its exit by comparing width with height.
    auto exitWord = [&] {
        return kind.exitVariantPPP && choice == "PPP" ? exitDirectionPPP(entry) : exitDirection(entry, r);
    };
    switch (phase) {
    case 0:
        restAtEnd(r);
        setGrowDirection(entry, &r);
        // The second group waits at zero size while the first grows in.
        if (!firstGroup)
            r.widthStart = r.widthEnd = r.heightStart = r.heightEnd = 0;
        break;
    case 1: {
        restAtEnd(r);
        const char* exit = exitWord();
        if (firstGroup)
            setShrinkDirection(exit, &r);
        else
            setGrowDirection(entry, &r);
        // Exchanges are one step apart, and the incoming slide starts 0.4 after the one it
        // replaces. With groups of 2, a fraction of one third and a duration of 6, the step is
        // about 2: slide 0 leaves at 1.5 and slide 2 enters at 1.9, then slide 1 leaves at 3.5 and
        // slide 3 enters at 3.9.
        const double step = kind.fraction * phaseDuration;
        const double offset = firstGroup ? double(s + 1) * step - 0.5 : double(s - k + 1) * step - 0.5 + 0.4;
        // Time is now relative to the slide's own window of 0.65: negative before the window
        // opens, above 0.65 once it is over.
        out.phaseTime = phaseTime - offset;
        out.phaseDuration = 0.65;
        break;
    }
    case 2: {
        // Taken before the sizes are zeroed below, for the comparison that exitWord may make.
        const char* exit = exitWord();
        // The first group has already left. With a start size of 0 the shrink rule also shifts its
        // centre by nothing.
        if (firstGroup)
            r.widthStart = r.widthEnd = r.heightStart = r.heightEnd = 0;
        restAtEnd(r);
        setShrinkDirection(exit, &r);
        break;
    }
    default:
        break; // at rest
    }
    return out;
}

} // namespace trlayout

TRQCMultiSlideAnimator::~TRQCMultiSlideAnimator()
{
    mPhaseIndex = mSlideIndex = mAspect = mAlignment = mPhaseDuration = mPhaseTime = mInEnabled = mOutEnabled
        = mSlideAnimation = mOutPhaseTime = mOutPhaseDuration = nullptr;
}

// mKind is set by the constructor, so the choice of ports can depend on it here.
bool TRQCMultiSlideAnimator::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mPhaseIndex = createInput(PortType::Index, "phaseIndex");
    mSlideIndex = createInput(PortType::Index, "slideIndex");
    if (mKind.chosenByAspect) {
        mAspect = createInput(PortType::String, "aspect");
        mAlignment = createInput(PortType::String, "alignment");
    } else {
        // The style shares the member with the aspect, and execute passes either one on as the
        // choice. mAlignment stays null in this case.
        mAspect = createInput(PortType::String, "layoutStyle");
    }
    mPhaseDuration = createInput(PortType::Number, "phaseDuration");
    mPhaseTime = createInput(PortType::Number, "phaseTime");
    mInEnabled = createInput(PortType::Boolean, "inEnabled");
    mOutEnabled = createOutput(PortType::Boolean, "outEnabled");
    mSlideAnimation = createOutput(PortType::Structure, "slideAnimation");
    mOutPhaseTime = createOutput(PortType::Number, "outPhaseTime");
    mOutPhaseDuration = createOutput(PortType::Number, "outPhaseDuration");
    // mAlignment is tested only where it was meant to be created; its being null is normal for the
    // other classes.
    return treffects::allMade({ mPhaseIndex, mSlideIndex, mAspect, mPhaseDuration, mPhaseTime, mInEnabled,
               mOutEnabled, mSlideAnimation, mOutPhaseTime, mOutPhaseDuration })
        && (!mKind.chosenByAspect || mAlignment);
}

// "inEnabled" is handed straight to "outEnabled" and has no influence on the computed motion.
bool TRQCMultiSlideAnimator::execute(qc::Context&, double, const fnd::Value&)
{
    const bool enabled = mInEnabled->booleanValue();
    // A class without an alignment port passes an empty alignment, which placeOf does not look at.
    const auto out = trlayout::multiSlideAnimation(mKind, mPhaseIndex->indexValue(), mSlideIndex->indexValue(),
        mAspect->stringValue(), mAlignment ? std::string_view(mAlignment->stringValue()) : std::string_view(),
        mPhaseTime->doubleValue(), mPhaseDuration->doubleValue());
    mSlideAnimation->setStructureValue(trlayout::slideAnimationStructure(out.record));
    mOutEnabled->setBooleanValue(enabled);
    mOutPhaseTime->setDoubleValue(out.phaseTime);
    mOutPhaseDuration->setDoubleValue(out.phaseDuration);
    return true;
}

// The class name is also used as the text given to instantiate, so the two cannot drift apart. A
// new class needs a line here as well as its declaration in the header.
#define TR_MULTI_SLIDE_FACTORY(Name)                                                                         \
    fnd::Ref<Name> Name::createWithIdentifier(const fnd::Value& identifier)                                \
    {                                                                                                      \
        return trpatches::instantiate<Name>(#Name, identifier);                                            \
    }

TR_MULTI_SLIDE_FACTORY(TRQCJavaScriptHack24_2)
TR_MULTI_SLIDE_FACTORY(TRQCJavaScriptHack24_4)
TR_MULTI_SLIDE_FACTORY(TRQCJavaScriptHack24_6)
TR_MULTI_SLIDE_FACTORY(TRQCJavaScriptHack24_8)
TR_MULTI_SLIDE_FACTORY(TRQCJavaScriptHack24_Title)
