// The layout animators as tables: the grow and shrink rules, the exit
// words, the one-slide rows and phases, the multi-slide groups, windows and
// "PPP" exits, and the output structure through the patches' ports.

#include "TavoloRenderer/Source/effects/layout/TRLayoutAnimators.hpp"

#include "qc/Context.hpp"

#include <gtest/gtest.h>

namespace {

// Expected start and end of width, height, x, y, and the two hold codes.
struct Motion {
    // The tables fill this by position, so a change in the order of the fields changes the meaning
    // of every row. Positions are those of the slide's centre: a width growing from 0 to 0.8 with
    // its right edge still moves x by 0.4.
    float w0, w1, h0, h1, x0, x1, y0, y1;
    // The codes tell what stays still while the size changes. In the rows below 1 holds the right
    // or lower edge, 2 the centre and 3 the left or upper edge.
    int xj, yj;
};

void expectMotion(const SlideAnimationRecord& r, const Motion& m, const std::string& what)
{
    // The trace adds the case's name to every failure below, which would otherwise show the same
    // line for all the rows.
    SCOPED_TRACE(what);
    EXPECT_FLOAT_EQ(r.widthStart, m.w0);
    EXPECT_FLOAT_EQ(r.widthEnd, m.w1);
    EXPECT_FLOAT_EQ(r.heightStart, m.h0);
    EXPECT_FLOAT_EQ(r.heightEnd, m.h1);
    // Positions come from sums and differences that may land near 0, where a comparison relative
    // to the value is too strict, so they get a fixed tolerance.
    EXPECT_NEAR(r.xStart, m.x0, 1e-6);
    EXPECT_NEAR(r.xEnd, m.x1, 1e-6);
    EXPECT_NEAR(r.yStart, m.y0, 1e-6);
    EXPECT_NEAR(r.yEnd, m.y1, 1e-6);
    // No motion tested here changes alpha. The rows test runs every case with the fade flags off
    // and on and still expects 1 at both ends.
    EXPECT_EQ(r.alphaStart, 1);
    EXPECT_EQ(r.alphaEnd, 1);
    EXPECT_EQ(r.xJustification, m.xj);
    EXPECT_EQ(r.yJustification, m.yj);
}

// Reads one end of a motion from the output structure, where each animated quantity is a
// dictionary with the keys "start" and "end".
double member(const fnd::Ref<qc::Structure>& s, const char* key, const char* end)
{
    return s->memberForKey(key).asDictionary()->objectForKey(fnd::Value(end)).doubleValue();
}

} // namespace

TEST(TRSlideAnimation, GrowAndShrinkRules)
{
    struct Case {
        const char* word;
        bool grow;
        Motion expected;
    };
    // A 0.8 by 0.4 slide resting at (0.1, 0.2).
    const Case cases[] = {
        { "left", true, { 0, 0.8f, 0.4f, 0.4f, 0.5f, 0.1f, 0.2f, 0.2f, 1, 0 } },
        { "right", true, { 0, 0.8f, 0.4f, 0.4f, -0.3f, 0.1f, 0.2f, 0.2f, 3, 0 } },
        { "up", true, { 0.8f, 0.8f, 0, 0.4f, 0.1f, 0.1f, 0, 0.2f, 0, 1 } },
        { "down", true, { 0.8f, 0.8f, 0, 0.4f, 0.1f, 0.1f, 0.4f, 0.2f, 0, 3 } },
        { "center", true, { 0, 0.8f, 0.4f, 0.4f, 0.1f, 0.1f, 0.2f, 0.2f, 2, 0 } },
        { "none", true, { 0.8f, 0.8f, 0.4f, 0.4f, 0.1f, 0.1f, 0.2f, 0.2f, 0, 0 } },
        { "left", false, { 0.8f, 0, 0.4f, 0.4f, 0.1f, -0.3f, 0.2f, 0.2f, 3, 0 } },
        { "right", false, { 0.8f, 0, 0.4f, 0.4f, 0.1f, 0.5f, 0.2f, 0.2f, 1, 0 } },
        { "up", false, { 0.8f, 0.8f, 0.4f, 0, 0.1f, 0.1f, 0.2f, 0.4f, 0, 3 } },
        { "down", false, { 0.8f, 0.8f, 0.4f, 0, 0.1f, 0.1f, 0.2f, 0, 0, 1 } },
        { "center", false, { 0.8f, 0.8f, 0.4f, 0.4f, 0.1f, 0.1f, 0.2f, 0.2f, 0, 0 } },
        { "", false, { 0.8f, 0.8f, 0.4f, 0.4f, 0.1f, 0.1f, 0.2f, 0.2f, 0, 0 } },
    };
    for (const Case& c : cases) {
        SlideAnimationRecord r;
        // The record first describes a slide at rest, with equal starts and ends. The direction
        // functions work from these values, so this call has to come first.
        slideAnimation(&r, 0.8f, 0.4f, 0.1f, 0.1f, 0.2f, 0.2f);
        (c.grow ? setGrowDirection : setShrinkDirection)(c.word, &r);
        expectMotion(r, c.expected, std::string(c.grow ? "grow " : "shrink ") + c.word);
    }
    // A centre growth of a slide at least as high as wide goes up and down.
    SlideAnimationRecord tall;
    // Width and height are equal, so this is the boundary: a square counts as high. The 0.8 by 0.4
    // slide above grew sideways instead.
    slideAnimation(&tall, 0.4f, 0.4f, 0, 0, 0, 0);
    // The single letter "c" is enough to select the centre rule.
    setGrowDirection("c", &tall);
    EXPECT_EQ(tall.heightStart, 0);
    EXPECT_EQ(tall.yJustification, 2);
    // Nothing is checked after this call; it has to return without reading the null word.
    setGrowDirection(nullptr, &tall); // no word: nothing
}

TEST(TRSlideAnimation, ExitWords)
{
    SlideAnimationRecord wide, high;
    slideAnimation(&wide, 2, 1, 0, 0, 0, 0);
    // This slide is square, again to pin that equal sides count as high.
    slideAnimation(&high, 1, 1, 0, 0, 0, 0);
    // Each row holds the entry word, the usual exit and the "PPP" exit. The usual exit turns the
    // direction by a quarter, while "PPP" sends both sideways entries down and gives the vertical
    // ones no exit.
    const std::tuple<const char*, const char*, const char*> cases[] = { { "left", "down", "down" },
        { "right", "up", "down" }, { "up", "left", "none" }, { "down", "right", "none" }, { "none", "none", "none" } };
    for (const auto& [entry, exit, ppp] : cases) {
        EXPECT_STREQ(trlayout::exitDirection(entry, wide), exit);
        EXPECT_STREQ(trlayout::exitDirectionPPP(entry), ppp);
    }
    // Only the centre entry is checked with both shapes. The "PPP" version takes no record, so its
    // answer for the centre cannot depend on the shape.
    EXPECT_STREQ(trlayout::exitDirection("center", wide), "up");
    EXPECT_STREQ(trlayout::exitDirection("center", high), "down");
    EXPECT_STREQ(trlayout::exitDirectionPPP("center"), "up");
}

TEST(TRQCJavaScriptHack24_1, RowsAndPhases)
{
    struct Case {
        uint32_t phase;
        const char *aspect, *alignment;
        bool slideIn, slideOut, grow;
        Motion expected;
    };
    // Phase 0 enters, 1 rests and 2 leaves. Growth needs the matching slide flag: the two "right"
    // rows are equal with grow on and off. A title is 0.9 of the full size, 0.9 * 1.975 = 1.7775
    // by 0.9 * 1.1 = 0.99. An empty aspect gets the portrait size, and the portrait slide starts
    // at x = -1.425 whether it rests at 0 or -0.333. Phase 7 slides in as phase 0 does, but
    // ignores grow.
    const Case cases[] = {
        { 0, "landscape", "left", true, false, false, { 1.975f, 1.975f, 1.1f, 1.1f, -1.975f, 0, 0.175f, 0.175f, 3, 0 } },
        { 0, "landscape", "left", true, false, true, { 1.975f, 1.975f, 0, 1.1f, 0, 0, -0.375f, 0.175f, 3, 1 } },
        { 2, "landscape", "left", false, true, false, { 1.975f, 1.975f, 1.1f, 1.1f, 0, 1.975f, 0.175f, 0.175f, 3, 0 } },
        { 2, "landscape", "left", false, true, true, { 1.975f, 0, 1.1f, 1.1f, 0, -0.9875f, 0.175f, 0.175f, 3, 0 } },
        { 0, "portrait", "center", true, false, true, { 0.95f, 0.95f, 0, 1.1f, 0, 0, 0, 0, 3, 2 } },
        { 2, "portrait", "center", false, true, true, { 0.95f, 0.95f, 1.1f, 0, 0, 0, 0, -0.55f, 3, 1 } },
        { 1, "landscape", "title", true, true, true, { 1.7775f, 1.7775f, 0.99f, 0.99f, 0, 0, 0, 0, 3, 0 } },
        { 2, "landscape", "right", false, false, true, { 1.975f, 1.975f, 1.1f, 1.1f, 0, 0, -0.175f, -0.175f, 3, 0 } },
        { 2, "landscape", "right", false, false, false, { 1.975f, 1.975f, 1.1f, 1.1f, 0, 0, -0.175f, -0.175f, 3, 0 } },
        { 0, "", "", false, false, false, { 0.95f, 0.95f, 1.1f, 1.1f, 0, 0, 0, 0, 3, 0 } },
        { 0, "", "", true, false, false, { 0.95f, 0.95f, 1.1f, 1.1f, -1.425f, 0, 0, 0, 3, 0 } },
        { 0, "portrait", "left", true, false, false, { 0.95f, 0.95f, 1.1f, 1.1f, -1.425f, -0.333f, 0, 0, 3, 0 } },
        { 0, "portrait", "title", true, false, true, { 0.855f, 0.855f, 0, 0.99f, 0, 0, 0.495f, 0, 3, 3 } },
        { 7, "landscape", "left", true, true, true, { 1.975f, 1.975f, 1.1f, 1.1f, -1.975f, 0, 0.175f, 0.175f, 3, 0 } },
    };
    // Each row runs twice, with both fade flags off and then on, against the same expected motion.
    for (const Case& c : cases)
        for (const bool fade : { false, true })
            expectMotion(TRQCJavaScriptHack24_1::animation(c.phase, c.aspect, c.alignment, c.slideIn, c.slideOut, fade,
                             fade, c.grow),
                c.expected,
                "phase " + std::to_string(c.phase) + " " + c.aspect + "/" + c.alignment + " in " + std::to_string(c.slideIn)
                    + " out " + std::to_string(c.slideOut) + " grow " + std::to_string(c.grow));

    // Through the ports.
    auto patch = TRQCJavaScriptHack24_1::createWithIdentifier();
    ASSERT_TRUE(patch);
    // The ports not set here keep their defaults, and the result has to match the first row of the
    // table.
    patch->portForKey("aspect")->setStringValue("landscape");
    patch->portForKey("alignment")->setStringValue("left");
    patch->portForKey("slideIn")->setBooleanValue(true);
    auto context = qc::Context::create();
    ASSERT_TRUE(patch->execute(*context, 0, {}));
    auto s = patch->portForKey("slideAnimation")->structureValue();
    ASSERT_TRUE(s);
    // The member comes back as a double, so it is narrowed to float before a comparison at float
    // precision.
    EXPECT_FLOAT_EQ(float(member(s, "x", "start")), -1.975f);
    EXPECT_FLOAT_EQ(float(member(s, "y", "end")), 0.175f);
    EXPECT_EQ(member(s, "alpha", "start"), 1);
    EXPECT_EQ(s->memberForKey("xJustification").integerValue(), 3);
    EXPECT_EQ(s->memberForKey("yJustification").integerValue(), 0);
}

TEST(TRQCMultiSlideAnimator, GroupsTakeTurns)
{
    using trlayout::multiSlideAnimation;
    // For the classes with a layoutStyle port the style holds that word; for the class of two it
    // holds the aspect.
    struct Case {
        const trlayout::MultiSlideClass& kind;
        uint32_t phase, slide;
        const char* style;
        Motion expected;
    };
    // The first half of the slides enters in phase 0 and leaves in phase 1, when the second half
    // enters; that half leaves in phase 2. In the class of four, slides 0 and 1 make way for 2 and
    // 3. A slide outside its turn has width and height 0 but keeps its position. Slide 5 of six
    // has the same place for "PPP" and the unknown "XYZ", yet shrinks down for one and up for the
    // other.
    const Case cases[] = {
        { trlayout::multiSlideClass4(), 0, 2, "LL", { 0, 0, 0, 0, 0, 0, 0.0055f, 0.278f, 0, 1 } },
        { trlayout::multiSlideClass4(), 0, 0, "LL", { 1.75f, 1.75f, 0, 0.545f, 0, 0, 0.0055f, 0.278f, 0, 1 } },
        { trlayout::multiSlideClass4(), 1, 0, "LL", { 1.75f, 0, 0.545f, 0.545f, 0, -0.875f, 0.278f, 0.278f, 3, 0 } },
        { trlayout::multiSlideClass4(), 1, 3, "LL", { 1.75f, 1.75f, 0, 0.545f, 0, 0, -0.0055f, -0.278f, 0, 3 } },
        { trlayout::multiSlideClass4(), 2, 0, "PP", { 0, 0, 0, 0, -0.494f, -0.494f, 0, 0, 0, 1 } },
        { trlayout::multiSlideClass6(), 2, 5, "PPP", { 0.65f, 0.65f, 1.1f, 0, 0.662f, 0.662f, 0, -0.55f, 0, 1 } },
        { trlayout::multiSlideClass6(), 2, 5, "XYZ", { 0.65f, 0.65f, 1.1f, 0, 0.662f, 0.662f, 0, 0.55f, 0, 3 } },
        { trlayout::multiSlideClass6(), 0, 1, "PPP", { 0.65f, 0.65f, 0, 1.1f, 0, 0, 0, 0, 0, 2 } },
        { trlayout::multiSlideClass6(), 2, 4, "PPP", { 0.65f, 0.65f, 1.1f, 0, 0, 0, 0, 0.55f, 0, 3 } },
        { trlayout::multiSlideClass6(), 2, 4, "LLP", { 1.0875f, 0, 0.545f, 0.545f, -0.443f, 0.10075f, -0.278f, -0.278f, 1, 0 } },
        { trlayout::multiSlideClass6(), 2, 4, "", { 0.65f, 0.65f, 1.1f, 0, 0, 0, 0, -0.55f, 0, 1 } },
        { trlayout::multiSlideClass8(), 0, 3, "SSSL", { 1.762f, 1.762f, 0, 0.545f, 0, 0, -0.0055f, -0.278f, 0, 3 } },
        { trlayout::multiSlideClass2(), 0, 0, "landscape", { 1.975f, 1.975f, 0, 1.1f, 0, 0, -0.375f, 0.175f, 0, 1 } },
        { trlayout::multiSlideClass4(), 0, 4, "LL", { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } }, // no place: hidden
    };
    for (const Case& c : cases) {
        // The last three arguments are the alignment, the phase time and the phase duration.
        const auto out = multiSlideAnimation(c.kind, c.phase, c.slide, c.style, "left", 2, 3);
        expectMotion(out.record, c.expected, std::string(c.style) + " slide " + std::to_string(c.slide) + " phase "
                + std::to_string(c.phase));
    }
    // The title layout is the same for every style; only its exits differ.
    for (const char* style : { "", "LL", "PPP" })
        for (uint32_t slide = 0; slide < 4; ++slide) {
            const auto* place = trlayout::placeOf(trlayout::multiSlideClassTitle(), slide, style, "");
            // There may be no place for a slide, as for slide 4 of the class of four above, so the
            // pointer is checked before it is read.
            ASSERT_TRUE(place);
            EXPECT_EQ(place->width, slide % 2 ? 0.875f : 1.0875f);
        }
    EXPECT_STREQ(trlayout::placeOf(trlayout::multiSlideClassTitle(), 0, "PPP", "")->word, "left");
    // Slide 3 ends at -0.55 with "PPP" and at 0.55 otherwise, the same split between down and up
    // that the exit table gives for an entry from the right.
    EXPECT_FLOAT_EQ(multiSlideAnimation(trlayout::multiSlideClassTitle(), 2, 3, "PPP", "", 0, 1).record.yEnd, -0.55f);
    EXPECT_FLOAT_EQ(multiSlideAnimation(trlayout::multiSlideClassTitle(), 2, 3, "SS", "", 0, 1).record.yEnd, 0.55f);
}

TEST(TRQCMultiSlideAnimator, MotionWindows)
{
    struct Case {
        const trlayout::MultiSlideClass& kind;
        double duration;
        // The number of offsets also sets how many slides the loop below visits.
        std::vector<double> offsets; // per slide
    };
    // The duration is divided into one more part than there are slides in a group: 6 / 3, 4 / 2
    // and 10 / 5 all give about 2. Slide k of the first group starts 0.5 before the end of part k,
    // counted from 0, at 1.5, 3.5 and so on, and its partner in the second group 0.4 later.
    const Case cases[] = {
        { trlayout::multiSlideClass4(), 6, { 1.49999999998, 3.49999999996, 1.89999999998, 3.89999999996 } },
        { trlayout::multiSlideClass2(), 4, { 1.5, 1.9 } },
        { trlayout::multiSlideClass8(), 10, { 1.5, 3.5, 5.5, 7.5, 1.9, 3.9, 5.9, 7.9 } },
    };
    for (const Case& c : cases)
        for (uint32_t s = 0; s < c.offsets.size(); ++s) {
            const auto main = trlayout::multiSlideAnimation(c.kind, 1, s, "", "", 5, c.duration);
            // The tolerance is finer than the gap between 1.49999999998 and 1.5, so a share of
            // exactly one third would fail for the class of four.
            EXPECT_NEAR(main.phaseTime, 5 - c.offsets[s], 1e-12) << s;
            EXPECT_EQ(main.phaseDuration, 0.65);
            // Entering and leaving phases pass the time and duration through unchanged; only the
            // main phase gets a window per slide, always 0.65 long.
            for (const uint32_t phase : { 0u, 2u }) {
                const auto edge = trlayout::multiSlideAnimation(c.kind, phase, s, "", "", 5, c.duration);
                EXPECT_EQ(edge.phaseTime, 5);
                EXPECT_EQ(edge.phaseDuration, c.duration);
            }
        }

    // Through the ports of _4 and _2, with "outEnabled" following "inEnabled".
    auto context = qc::Context::create();
    auto four = TRQCJavaScriptHack24_4::createWithIdentifier();
    ASSERT_TRUE(four);
    // The variants differ in their ports: this one takes a layout style, while the variant for two
    // slides takes an aspect and an alignment.
    EXPECT_FALSE(four->portForKey("aspect"));
    four->portForKey("layoutStyle")->setStringValue("LL");
    four->portForKey("phaseIndex")->setIndexValue(1);
    four->portForKey("slideIndex")->setIndexValue(1);
    four->portForKey("phaseDuration")->setDoubleValue(6);
    four->portForKey("phaseTime")->setDoubleValue(4);
    // True comes before false, so the second pass shows the output following a change and not just
    // its first value.
    for (const bool enabled : { true, false }) {
        four->portForKey("inEnabled")->setBooleanValue(enabled);
        ASSERT_TRUE(four->execute(*context, 0, {}));
        EXPECT_EQ(four->portForKey("outEnabled")->booleanValue(), enabled);
    }
    // The last execute ran with "inEnabled" false, and the window is still there to read: slide 1
    // of four at time 4 is 0.50000000004 into its own.
    EXPECT_NEAR(four->portForKey("outPhaseTime")->doubleValue(), 4 - 3.49999999996, 1e-12);
    EXPECT_EQ(four->portForKey("outPhaseDuration")->doubleValue(), 0.65);
    EXPECT_TRUE(four->portForKey("slideAnimation")->structureValue());
    auto two = TRQCJavaScriptHack24_2::createWithIdentifier();
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->portForKey("aspect") && two->portForKey("alignment"));
    EXPECT_FALSE(two->portForKey("layoutStyle"));
    // The patches are of different types, so each is converted to a reference to the base patch to
    // share one list.
    for (auto made : { fnd::Ref<qc::Patch>(TRQCJavaScriptHack24_6::createWithIdentifier()),
             fnd::Ref<qc::Patch>(TRQCJavaScriptHack24_8::createWithIdentifier()),
             fnd::Ref<qc::Patch>(TRQCJavaScriptHack24_Title::createWithIdentifier()) })
        ASSERT_TRUE(made && made->portForKey("layoutStyle"));
}
