#pragma once
// The layout animators: processor patches that place one slide of an
// effect showing one or several pictures and tell how it enters and leaves.
// Each execution outputs "slideAnimation" (start and end of the current
// phase's motion: width, height, centre x and y, opacity, and the two hold
// codes) computed from the ports alone; nothing is kept between executions.
// - TRQCJavaScriptHack24_1: one slide; inputs "phaseIndex", "aspect",
//   "alignment", "slideIn", "slideOut", "fadeIn", "fadeOut", "growAnimation".
// - TRQCJavaScriptHack24_2, _4, _6, _8, _Title: N slides in two groups of
//   k = N / 2 taking turns at k places (slide s and s + k share place s);
//   inputs "phaseIndex", "slideIndex", the layout choice ("aspect" and
//   "alignment" for _2, "layoutStyle" for the others), "phaseDuration",
//   "phaseTime", "inEnabled"; outputs "outEnabled", "slideAnimation",
//   "outPhaseTime", "outPhaseDuration" (the window of the slide's motion).
//   A slide index of N or more has no place and stays hidden.
// Class answers: safe, processor (mode 3), no subpatches, time mode 2; only
// the base state is saved.
// Errors: none raised: a slide with no place stays hidden.
// Threads: the render thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "TavoloRenderer/Source/effects/layout/TRSlideAnimation.hpp"
#include "qc/Patch.hpp"

#include <span>
#include <string_view>

class TR_EXPORT TRQCJavaScriptHack24_1 final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription = treffects::kEffectProcessorDescription;
    static fnd::Ref<TRQCJavaScriptHack24_1> createWithIdentifier(const fnd::Value& identifier = {});
    ~TRQCJavaScriptHack24_1() override;
    /// Always YES.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    /// The record that an execution with these inputs outputs.
    static SlideAnimationRecord animation(uint32_t phase, std::string_view aspect, std::string_view alignment,
        bool slideIn, bool slideOut, bool fadeIn, bool fadeOut, bool grow);

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mPhaseIndex = nullptr; // ports: owned by the patch
    qc::Port* mAspect = nullptr;
    qc::Port* mAlignment = nullptr;
    qc::Port* mSlideIn = nullptr;
    qc::Port* mSlideOut = nullptr;
    qc::Port* mFadeIn = nullptr;
    qc::Port* mFadeOut = nullptr;
    qc::Port* mGrowAnimation = nullptr;
    qc::Port* mSlideAnimation = nullptr;
};

namespace trlayout {

/// One place of a layout: its resting rectangle and direction word.
struct LayoutPlace {
    float width, height, x, y;
    const char* word;
};

/// One layout choice of a multi-slide class; `style` null: any other
/// choice. For _2, the choice is (aspect, alignment), either null: any.
struct LayoutChoice {
    const char* style;
    const char* alignment;
    std::span<const LayoutPlace> places;
};

/// A multi-slide class: N slides, group size k, fraction f of the main
/// phase between exchanges, its choices, whether "PPP" has its own exit words.
struct MultiSlideClass {
    uint32_t slides;
    uint32_t groupSize;
    double fraction;
    bool chosenByAspect;
    bool exitVariantPPP;
    std::span<const LayoutChoice> choices;
};

/// The five classes' tables.
TR_EXPORT const MultiSlideClass& multiSlideClass2();
TR_EXPORT const MultiSlideClass& multiSlideClass4();
TR_EXPORT const MultiSlideClass& multiSlideClass6();
TR_EXPORT const MultiSlideClass& multiSlideClass8();
TR_EXPORT const MultiSlideClass& multiSlideClassTitle();

/// What one execution outputs.
struct MultiSlideAnimation {
    SlideAnimationRecord record;
    double phaseTime;
    double phaseDuration;
};
/// The place of slide s under a choice (for _2: `choice` is the aspect);
/// null for a slide index of N or more.
TR_EXPORT const LayoutPlace* placeOf(const MultiSlideClass& kind, uint32_t slide, std::string_view choice,
    std::string_view alignment);
TR_EXPORT MultiSlideAnimation multiSlideAnimation(const MultiSlideClass& kind, uint32_t phase, uint32_t slide,
    std::string_view choice, std::string_view alignment, double phaseTime, double phaseDuration);

} // namespace trlayout

/// The five multi-slide classes share ports and execution; only the table differs.
class TR_EXPORT TRQCMultiSlideAnimator : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription = treffects::kEffectProcessorDescription;
    ~TRQCMultiSlideAnimator() override;
    /// Always YES.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    explicit TRQCMultiSlideAnimator(const trlayout::MultiSlideClass& kind) : mKind(kind) { }
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    const trlayout::MultiSlideClass& mKind;
    qc::Port* mPhaseIndex = nullptr; // ports: owned by the patch
    qc::Port* mSlideIndex = nullptr;
    qc::Port* mAspect = nullptr; // "aspect" (_2) or "layoutStyle"
    qc::Port* mAlignment = nullptr; // _2 only
    qc::Port* mPhaseDuration = nullptr;
    qc::Port* mPhaseTime = nullptr;
    qc::Port* mInEnabled = nullptr;
    qc::Port* mOutEnabled = nullptr;
    qc::Port* mSlideAnimation = nullptr;
    qc::Port* mOutPhaseTime = nullptr;
    qc::Port* mOutPhaseDuration = nullptr;
};

#define TR_MULTI_SLIDE_ANIMATOR(Name, table)                                                                 \
    class TR_EXPORT Name final : public TRQCMultiSlideAnimator {                                          \
    public:                                                                                                \
        Name() : TRQCMultiSlideAnimator(trlayout::table()) { }                                             \
        static fnd::Ref<Name> createWithIdentifier(const fnd::Value& identifier = {});                    \
    };

TR_MULTI_SLIDE_ANIMATOR(TRQCJavaScriptHack24_2, multiSlideClass2)
TR_MULTI_SLIDE_ANIMATOR(TRQCJavaScriptHack24_4, multiSlideClass4)
TR_MULTI_SLIDE_ANIMATOR(TRQCJavaScriptHack24_6, multiSlideClass6)
TR_MULTI_SLIDE_ANIMATOR(TRQCJavaScriptHack24_8, multiSlideClass8)
TR_MULTI_SLIDE_ANIMATOR(TRQCJavaScriptHack24_Title, multiSlideClassTitle)

#undef TR_MULTI_SLIDE_ANIMATOR
