// The graphics-card verdict over injected display lists.

#include "ostrite/pipeline/contexts/DGGraphicsCardTest.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr const char* kFit = "GL_ARB_texture_rectangle GL_ARB_fragment_program GL_EXT_framebuffer_object";
// Holds the fragment program name only as the beginning of a longer one. A plain substring search
// would find it, so the test has to compare whole extension names.
constexpr const char* kNoFragmentProgram = "GL_ARB_texture_rectangle GL_ARB_fragment_program_shadow";

// By default a display has a working context and fit extensions, so a case that gives just a name
// is judged by that name.
struct FakeDisplay {
    bool contextMade = true;
    std::string name;
    std::string extensions = kFit;
};

// Stands in for the real displays, so the verdict can be tested without any graphics hardware.
// Display i gets the mask 1 << i, and rendererForDisplay turns it back into the index by counting
// trailing zeros: mask 4 gives display 2. A mask that was never handed out makes at() throw.
class FakeDisplayList final : public DGDisplayList {
public:
    FakeDisplayList(bool answers, std::vector<FakeDisplay> displays)
        : answers_(answers), displays_(std::move(displays)) {}
    std::optional<std::vector<uint32_t>> activeDisplayMasks() override
    {
        // A failed query returns no value, which is different from an empty list: the first must
        // lead to processor-only work, the second must not.
        if (!answers_)
            return std::nullopt;
        std::vector<uint32_t> masks;
        for (size_t i = 0; i < displays_.size(); ++i)
            masks.push_back(1u << i);
        return masks;
    }
    std::optional<DGDisplayRenderer> rendererForDisplay(uint32_t mask) override
    {
        // Noted before the context check, so a display whose context fails still appears in the
        // list of those asked.
        asked.push_back(mask);
        const FakeDisplay& display = displays_.at(size_t(__builtin_ctz(mask)));
        if (!display.contextMade)
            return std::nullopt;
        return DGDisplayRenderer { display.name, display.extensions };
    }
    std::vector<uint32_t> asked;

private:
    bool answers_;
    std::vector<FakeDisplay> displays_;
};

struct CardCase {
    const char* what;
    bool listAnswers;
    std::vector<FakeDisplay> displays;
    bool onlyCpu, dual, jaggy;
};

// The verdict gathers over the whole list. One unfit card is enough for processor-only work,
// wherever it stands, and a later fit card does not take that back. The dual verdict needs two
// different renderer names, so two displays on one card do not count, nor does a card without the
// needed extensions. An unfit name still counts, and names match regardless of case.
TEST(GraphicsCardTest, VerdictFollowsEveryDisplaysRenderer)
{
    const std::vector<CardCase> cases {
        { "one fit card", true, { { true, "llvmpipe (LLVM 15.0.6, 256 bits)" } }, false, false, false },
        { "unfit name in another case, then a fit card", true,
            { { true, "intel gma 950 opengl engine" }, { true, "NVIDIA GeForce 8800" } }, true, true, false },
        { "fit card, then an unfit one", true,
            { { true, "NVIDIA GeForce 8800" }, { true, "ATI Radeon X800 XT OpenGL Engine" } }, true, true, false },
        { "no fragment program: unfit and not counted", true,
            { { true, "Card A", kNoFragmentProgram }, { true, "Card B" } }, true, false, false },
        { "two fit cards with different names", true, { { true, "Card A" }, { true, "Card B" } }, false, true, false },
        { "two displays on one card", true, { { true, "Card A" }, { true, "Card A" } }, false, false, false },
        { "straighten work-around card", true, { { true, "ATI Radeon X1600 OpenGL Engine" } }, false, false, true },
        { "display query fails", false, {}, true, false, false },
        { "no displays", true, {}, false, false, false },
        { "context fails: test stops unfit, no dual verdict", true,
            { { true, "Card A" }, { true, "Card B" }, { false, "" } }, true, false, false },
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisplayList list(c.listAnswers, c.displays);
        const DGGraphicsCardVerdict verdict = DGTestGraphicsCards(list);
        EXPECT_EQ(verdict.onlyUseCpuForImageProcessing, c.onlyCpu);
        EXPECT_EQ(verdict.isDualGpuDualMonitor, c.dual);
        EXPECT_EQ(verdict.jaggyStraightenFix, c.jaggy);
    }
}

// The order of the masks asked shows how far the walk went. With an unfit card first, displays 1,
// 2 and 4 are still asked, which the dual verdict needs to compare names. After a failed context
// the second display is not asked.
TEST(GraphicsCardTest, AnUnfitCardDoesNotStopTheWalkButAFailedContextDoes)
{
    FakeDisplayList unfitFirst(true, { { true, "Intel GMA X3100" }, { true, "Card B" }, { true, "Card C" } });
    DGTestGraphicsCards(unfitFirst);
    EXPECT_EQ(unfitFirst.asked, (std::vector<uint32_t> { 1, 2, 4 }));

    FakeDisplayList failedFirst(true, { { false, "" }, { true, "Card B" } });
    DGTestGraphicsCards(failedFirst);
    EXPECT_EQ(failedFirst.asked, (std::vector<uint32_t> { 1 }));
}

// Forcing is kept apart from the tested verdict, so releasing it brings that verdict back.
TEST(GraphicsCardTest, ForcingTheProcessorWinsAndReleasingItGivesBackTheVerdict)
{
    FakeDisplayList fit(true, { { true, "Card A" } });
    DGOpenGL state(fit);
    EXPECT_FALSE(state.isOnlyUseCpuForImageProcessing());
    state.forceCpuForImageProcessing(true);
    EXPECT_TRUE(state.isOnlyUseCpuForImageProcessing());
    state.forceCpuForImageProcessing(false);
    EXPECT_FALSE(state.isOnlyUseCpuForImageProcessing());

    FakeDisplayList unfit(true, { { true, "ATI Radeon 9600 Pro" } });
    DGOpenGL unfitState(unfit);
    // Passing false releases the force and does not permit the card: an unfit one stays on the
    // processor.
    unfitState.forceCpuForImageProcessing(false);
    EXPECT_TRUE(unfitState.isOnlyUseCpuForImageProcessing());
}

} // namespace
