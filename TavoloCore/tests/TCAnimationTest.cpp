// Keyframes, animation paths and their timing, filters on plugs and slides.

#include "TavoloTestSupport.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Filters/TCFilter.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include <gtest/gtest.h>

namespace {

// A montage with one parallel layer of phases 1, 4 and 1 s over a serializer.
struct LayerFixture {
    // Declaration order matters here: members are initialized in this order, and the serializer's
    // initializer calls the montage, so the montage has to come first.
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    fnd::Ref<TCContainerSerializer> serializer = montage->createSerializerContainer();
    fnd::Ref<TCPlugParallel> layer;
    // The layer can only be set in the body because it needs the root plug's container, which is
    // cast to the parallelizer that accepts keyed layers. The three durations add up to 6 s, the
    // divisor behind the fractions in the timing table below.
    LayerFixture()
    {
        auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
        layer = top->setPlugForContainer(serializer, "main");
        layer->setPhaseInDuration(1);
        layer->setMainDuration(4);
        layer->setPhaseOutDuration(1);
    }
};

// Collects the raw offsets in the path's sorted order. These are the values as set on the
// keyframes, not relative times, so a comparison shows order without depending on any plug's
// durations.
std::vector<double> offsetsOf(const TCAnimationPath& path)
{
    std::vector<double> offsets;
    for (const auto& keyframe : *path.orderedKeyframes())
        offsets.push_back(keyframe->timeOffset());
    return offsets;
}

} // namespace

TEST(TCAnimationKeyframe, DefaultsDescriptionsAndAnnouncements)
{
    auto function = fnd::make<TCAnimationKeyframeFunction>();
    EXPECT_EQ(function->duration(), 0);
    EXPECT_FALSE(function->function());
    EXPECT_EQ(function->functionTimeOffset(), 0);
    EXPECT_EQ(function->functionTimeFactor(), 1);
    EXPECT_EQ(function->innerEaseInControl(), 0);
    EXPECT_EQ(function->innerEaseOutControl(), 1);
    EXPECT_EQ(fnd::make<TCAnimationKeyframeVector>()->vector().length, 0);

    LayerFixture show;
    auto path = show.layer->animationPathForKey("opacity", true);
    auto scalar = path->createKeyframeWithScalar(0.5f, 2, 8);
    EXPECT_EQ(scalar->description(), "0.500000 at 2.000000");
    // The arguments after the text are offset 1, kind 8 and stretch 2, so the description gives
    // the end as 1 + 2 = 3. Only that part of the text is checked, which leaves the rest of the
    // wording free.
    auto stretch = path->createKeyframeWithFunction(fnd::String("sin(t)"), 1, 8, 2);
    EXPECT_NE(stretch->description().utf8().find("from 1.000000 to 3.000000"), std::string_view::npos);

    TavoloRecorder recorder;
    path->addObserver(recorder, "keyframes", fnd::ObservingOptions::None);
    scalar->setTimeOffset(2); // its own value
    EXPECT_EQ(recorder.count("keyframes"), 0u);
    scalar->setTimeOffset(3);
    EXPECT_EQ(recorder.count("keyframes"), 1u);
    // This first argument is a real change and would be counted, so the recorder is cleared before
    // the equal one is set.
    scalar->setTimeOffsetArgument(fnd::String("1"));
    recorder.clear();
    scalar->setTimeOffsetArgument(fnd::String(std::string("1"))); // another object, same characters
    EXPECT_EQ(recorder.count("keyframes"), 0u);
    // Going from "1" to no argument counts as a change, unlike setting equal characters.
    scalar->setTimeOffsetArgument(std::nullopt);
    EXPECT_EQ(recorder.count("keyframes"), 1u);
    auto vector = path->createKeyframeWithVector(TCVector { 2, { 1, 2, 0, 0 } }, 0.1);
    recorder.clear();
    // The vector setter does not compare, in contrast to the time offset and its argument, which
    // stay silent when set to an equal value.
    vector->setVector(vector->vector()); // equal, still announced
    EXPECT_EQ(recorder.count("keyframes"), 1u);
    // The recorder is declared after the path and therefore destroyed before it, so the
    // registration is ended while both still exist.
    path->removeObserver(recorder, "keyframes");
}

// All four keyframes sit at offset 0.5 of kind 0, so only their stretch can decide the order. They
// are created as 3, 1, none, 2 so that creation order cannot pass for the right answer; the scalar
// has no stretch and sorts as the shortest.
TEST(TCAnimationKeyframe, EqualTimesOrderByStretch)
{
    LayerFixture show;
    auto path = show.layer->animationPathForKey("x", true);
    auto longer = path->createKeyframeWithFunction(fnd::String("t"), 0.5, 0, 3);
    auto shorter = path->createKeyframeWithFunction(fnd::String("t"), 0.5, 0, 1);
    auto instant = path->createKeyframeWithScalar(1, 0.5);
    auto two = path->createKeyframeWithFunction(fnd::String("t"), 0.5, 0, 2);
    EXPECT_EQ(instant->relativeTimeCompare(*two), fnd::ComparisonResult::Ascending);
    EXPECT_EQ(two->relativeTimeCompare(*instant), fnd::ComparisonResult::Descending);
    EXPECT_EQ(*path->orderedKeyframes(),
        (TCAnimationPath::Keyframes { instant, shorter, two, longer }));
}

// Each row gives a kind, an offset and the expected fraction of the 6 s layer, whose main part
// runs from 1 s to 5 s. Kind 3 with 0.5 is 1 + 0.5 * 4 = 3 s, or 0.5; kind 4 with -0.25 is 5 -
// 0.25 * 4 = 4 s, or 4/6; kind 101 with 0.5 is 1 + 0.5 = 1.5 s, or 0.25. The unlisted kind -1
// gives the same result as kind 8, plain seconds from the start.
TEST(TCAnimationPath, TimeOffsetKindsTable)
{
    LayerFixture show;
    auto path = show.layer->animationPathForKey("position", true);
    struct Row {
        int32_t kind;
        double offset;
        double relative;
    } rows[] = {
        { 0, 0.5, 0.5 }, { 1, 0.5, 0.5 / 6 }, { 2, -0.5, 0.5 / 6 }, { 3, 0.5, 0.5 }, { 4, -0.25, 4.0 / 6 },
        { 5, 0.5, 5.5 / 6 }, { 6, -1, 5.0 / 6 }, { 7, -0.5, 0.5 }, { 101, 0.5, 0.25 }, { 102, -1, 4.0 / 6 },
        { 103, -2, 4.0 / 6 }, { 8, 2, 2.0 / 6 }, { -1, 2, 2.0 / 6 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        auto bare = fnd::make<TCAnimationKeyframe>(); // need not belong to the path
        bare->setTimeOffsetKind(row.kind);
        bare->setTimeOffset(row.offset);
        EXPECT_DOUBLE_EQ(path->relativeTimeForKeyframe(*bare), row.relative);
        // The free function answers in seconds from the three durations alone, so the path's
        // fraction times 6 must agree with it for every kind.
        EXPECT_DOUBLE_EQ(TCTimeOffsetInSeconds(row.kind, row.offset, 1, 4, 1), row.relative * 6);
    }
}

TEST(TCAnimationPath, OwnerPlugChildPlugsAndRawOffsets)
{
    LayerFixture show;
    // With both phases at 0 the layer is 8 s of main part, so the fractions below are eighths.
    show.layer->setPhaseInDuration(0);
    show.layer->setMainDuration(8);
    show.layer->setPhaseOutDuration(0);
    auto steps = show.serializer->addPlugsForContainers({ show.montage->createEffectContainer(), show.montage->createEffectContainer() });
    steps[0]->setMainDuration(5);
    steps[0]->setTransitionDuration(1);
    steps[1]->setPhaseInDuration(1);
    steps[1]->setMainDuration(2);
    steps[1]->setPhaseOutDuration(1);

    auto path = show.layer->animationPathForKey("x", true);
    auto keyframe = path->createKeyframeWithScalar(0, 0.5, 3);
    keyframe->setTimeOffsetArgument(fnd::String("1"));
    // Argument "1" selects the second step by index. Its main part begins at 5 s, since its 1 s
    // phase-in overlaps the first step's end by the 1 s transition, and lasts 2 s. The middle is 5
    // + 0.5 * 2 = 6 s, and 6 / 8 = 0.75.
    EXPECT_DOUBLE_EQ(path->relativeTimeForKeyframe(*keyframe), 0.75);
    keyframe->setTimeOffsetArgument(fnd::String("7")); // names no plug
    EXPECT_DOUBLE_EQ(path->relativeTimeForKeyframe(*keyframe), 0);
    // The argument is still "7", yet this kind does not look up a child plug: the offset counts as
    // 0.5 s from the start of the layer's own main part.
    keyframe->setTimeOffsetKind(101);
    EXPECT_DOUBLE_EQ(path->relativeTimeForKeyframe(*keyframe), 0.5 / 8);

    // A slide's path times against the plug placing the slide's effect container.
    auto effect = fnd::staticRefCast<TCContainerEffect>(steps[1]->container());
    auto slidePath = effect->addSlide()->animationPathForKey("zoom", true);
    auto onSlide = slidePath->createKeyframeWithScalar(0, 0.5, 0);
    EXPECT_DOUBLE_EQ(slidePath->relativeTimeForKeyframe(*onSlide), 0.5);

    // Detached or ownerless paths answer raw offsets, and the remembered plug
    // is forgotten with the owner link.
    auto detached = fnd::make<TCAnimationPath>();
    auto raw = fnd::make<TCAnimationKeyframe>();
    raw->setTimeOffsetKind(101);
    raw->setTimeOffset(3);
    // Without an owner there is no duration to divide by, so the result is the offset itself,
    // which may lie far outside 0 to 1.
    EXPECT_EQ(detached->relativeTimeForKeyframe(*raw), 3);
    auto slide = effect->slideAtIndex(0);
    // Removal cuts the owner link but does not empty the path: the reference held here keeps it
    // alive with its one keyframe.
    slide->removeAnimationPathForKey("zoom");
    EXPECT_EQ(slidePath->relativeTimeForKeyframe(*raw), 3);
    EXPECT_EQ(slidePath->countOfKeyframes(), 1u);

    // A remembered plug is not followed once it is demolished.
    auto again = slide->animationPathForKey("pan", true);
    // The step's main part starts after 1 s and the step lasts 4 s in all, so 3 s into the main
    // part is (3 + 1) / 4 = 1. This call also makes the path look up its plug before that plug
    // goes away below.
    EXPECT_DOUBLE_EQ(again->relativeTimeForKeyframe(*raw), (3 + 1) / 4.0);
    // The step is taken out of its container first, then demolished, and the test's own reference
    // is dropped last, so the final query runs with no plug left for the slide.
    show.serializer->removePlugsAtIndices(fnd::IndexSet { 1 });
    steps[1]->demolish();
    steps[1] = nullptr;
    EXPECT_EQ(again->relativeTimeForKeyframe(*raw), 3);
}

TEST(TCAnimationPath, OrderCreationAndRemovalAnnouncements)
{
    LayerFixture show;
    TavoloRecorder recorder;
    show.layer->addObserver(recorder, "animationPaths", fnd::ObservingOptions::None);
    auto path = show.layer->animationPathForKey("x", true);
    // Asking again with the create flag returns the existing path and announces nothing; without
    // the flag a missing key gives null and makes no path.
    EXPECT_EQ(show.layer->animationPathForKey("x", true), path);
    EXPECT_EQ(recorder.count("animationPaths"), 1u);
    EXPECT_FALSE(show.layer->animationPathForKey("y"));
    EXPECT_EQ(recorder.count("animationPaths"), 1u);

    path->createKeyframeWithScalar(0, 0.5);
    path->createKeyframeWithScalar(0, 0.1);
    auto last = path->createKeyframeWithScalar(0, 0.9);
    EXPECT_EQ(offsetsOf(*path), (std::vector<double> { 0.1, 0.5, 0.9 }));
    path->createKeyframeWithScalar(0, 0.3);
    EXPECT_EQ(offsetsOf(*path), (std::vector<double> { 0.1, 0.3, 0.5, 0.9 }));
    recorder.clear();
    // Moving 0.9 to 0 must re-sort the path, so the keyframe that was last becomes first.
    last->setTimeOffset(0);
    EXPECT_EQ((*path->orderedKeyframes())[0], last);
    EXPECT_EQ(recorder.count("animationPaths"), 1u); // a keyframe edit reaches the owner

    // A single point fills both c1 and c2.
    auto point = path->createKeyframeWithPoint({ 2, 3 }, 0.2);
    EXPECT_EQ(point->c1(), (fnd::Point { 2, 3 }));
    EXPECT_EQ(point->c2(), (fnd::Point { 2, 3 }));

    TavoloRecorder pathRecorder;
    auto empty = show.layer->animationPathForKey("empty", true);
    empty->addObserver(pathRecorder, "keyframes", fnd::ObservingOptions::None);
    // Emptying a path that has no keyframes is still announced, whereas removing all paths from an
    // owner that has none is silent, as checked below.
    empty->removeAllKeyframes();
    EXPECT_EQ(pathRecorder.count("keyframes"), 1u);
    empty->removeObserver(pathRecorder, "keyframes");

    show.layer->removeAllAnimationPaths();
    EXPECT_EQ(path->plugIfPlugAnimationPath(), nullptr);
    recorder.clear();
    show.layer->removeAllAnimationPaths(); // none left: nothing announced
    EXPECT_EQ(recorder.count("animationPaths"), 0u);
    show.layer->removeObserver(recorder, "animationPaths");
}

TEST(TCFilter, InsertRemoveMoveAndAnnouncements)
{
    LayerFixture show;
    auto& plug = *show.layer;
    auto a = plug.addFilterWithFilterID("A");
    auto b = plug.addFilterWithFilterID("B");
    auto x = plug.insertFilterWithFilterID("X", 1);
    EXPECT_EQ(*plug.orderedFilters(), (TCFilterSupport::Filters { a, x, b }));
    EXPECT_EQ(b->index(), 2u);
    EXPECT_EQ(*x->filterID(), "X");
    EXPECT_EQ(x->plugIfPlugFilter(), &plug);
    // Index 9 is past the end of three filters, so nothing is inserted and the result is null.
    EXPECT_FALSE(plug.insertFilterWithFilterID("late", 9));

    TavoloRecorder recorder;
    plug.addObserver(recorder, "filters", fnd::ObservingOptions::None);
    plug.addObserver(recorder, "orderedFilters", fnd::ObservingOptions::None);
    // Taking B from 2 to 0 shifts A from 0 to 1 and X from 1 to 2. All three indices change, which
    // accounts for the three "filters" announcements.
    ASSERT_TRUE(plug.moveFiltersAtIndices(fnd::IndexSet { 2 }, 0));
    EXPECT_EQ(*plug.orderedFilters(), (TCFilterSupport::Filters { b, a, x }));
    EXPECT_EQ(recorder.count("filters"), 3u); // one per renumbered filter
    EXPECT_EQ(recorder.keys().back(), "orderedFilters"); // the move's own announcement ends last

    recorder.clear();
    a->setAttribute(fnd::Value(2), "amount");
    EXPECT_EQ(recorder.count("filters"), 1u);
    auto path = a->animationPathForKey("amount", true);
    auto keyframe = path->createKeyframeWithScalar(1, 0);
    recorder.clear();
    // The edit climbs link by link: keyframe to path, path to filter, filter to plug. The plug's
    // observer still sees just one announcement.
    keyframe->setValue(2);
    EXPECT_EQ(recorder.count("filters"), 1u); // through the filter's "animationPaths"
    plug.removeObserver(recorder, "filters");
    plug.removeObserver(recorder, "orderedFilters");

    auto d = plug.addFilterWithFilterID("D");
    auto removed = plug.removeFiltersAtIndices(fnd::IndexSet { 0, 2 }); // B and X
    EXPECT_EQ(*plug.orderedFilters(), (TCFilterSupport::Filters { a, d }));
    // D was at 3 behind B, A and X; the survivors are renumbered without gaps.
    EXPECT_EQ(d->index(), 1u);
    ASSERT_EQ(removed.size(), 2u);
    // Removed filters come back detached but not demolished: they keep their object id, while the
    // owner link and the former owner's observation are gone.
    for (const auto& gone : removed) {
        EXPECT_EQ(gone->plugIfPlugFilter(), nullptr);
        EXPECT_TRUE(gone->objectID());
        EXPECT_FALSE(gone->hasObservers());
    }
    EXPECT_FALSE(plug.filterAtIndex(2));

    auto slide = show.montage->createEffectContainer()->addSlide();
    slide->addFilterWithFilterID("1");
    slide->addFilterWithFilterID("2");
    auto third = slide->addFilterWithFilterID("3");
    auto fourth = slide->addFilterWithFilterID("4");
    EXPECT_EQ(fourth->index(), 3u);
    // The two owner queries exclude each other: a slide's filter answers its slide and gives null
    // when asked for a plug.
    EXPECT_EQ(fourth->slideIfSlideFilter(), slide.get());
    EXPECT_EQ(fourth->plugIfPlugFilter(), nullptr);
    // A filter that was never given attributes still answers with a dictionary, an empty one, so
    // callers can use the result without a null check.
    EXPECT_TRUE(fnd::make<TCFilter>()->attributes()->isEmpty());
}

TEST(TCFilter, SnapshotsCopyPathsAndFiltersInOrder)
{
    LayerFixture show;
    auto path = show.layer->animationPathForKey("opacity", true);
    path->createKeyframeWithScalar(0.25f, 0.5);
    auto first = show.layer->addFilterWithFilterID("blur");
    show.layer->addFilterWithFilterID("tint");
    // The move makes the order differ from the order of creation, so a copy that merely followed
    // creation would put "blur" first and fail below.
    show.layer->moveFiltersAtIndices(fnd::IndexSet { 1 }, 0);
    first->animationPathForKey("radius", true)->createKeyframeWithScalar(4, 0);

    auto copy = fnd::dynamicRefCast<TCPlugParallel>(show.layer->snapshot());
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->countOfAnimationPaths(), 1u);
    auto copiedPath = copy->animationPathForKey("opacity");
    ASSERT_TRUE(copiedPath);
    EXPECT_EQ(copiedPath->plugIfPlugAnimationPath(), copy.get());
    // The copy keeps the original's id while being a separate object, so the two can be matched by
    // id but not by pointer.
    EXPECT_EQ(copiedPath->objectID(), path->objectID());
    EXPECT_NE(copiedPath.get(), path.get());
    ASSERT_EQ(copy->countOfFilters(), 2u);
    EXPECT_EQ(*copy->filterAtIndex(0)->filterID(), "tint");
    EXPECT_EQ(*copy->filterAtIndex(1)->filterID(), "blur");
    // Back links must lead to the copy; one still pointing at the live layer would tie the
    // snapshot to it.
    EXPECT_EQ(copy->filterAtIndex(1)->plugIfPlugFilter(), copy.get());
    // The copy goes deep: the path inside the filter comes along too.
    EXPECT_EQ(copy->filterAtIndex(1)->countOfAnimationPaths(), 1u);
    EXPECT_FALSE(copiedPath->hasObservers()); // the snapshot observes nothing
}
