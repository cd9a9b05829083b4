// Animation paths and keyframes: relative positions on the owner's time
// line, the order, the model twins, notices, undo, rebuilding and archives.

#include "TavoloProducer/document/document/TPProducerArchiveClasses.hpp"
#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/slides/tests/SlideLibraryFixture.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/NotificationCenter.hpp"

#include <gtest/gtest.h>

using namespace slidetest;

namespace {

// The notices one path posts, by name, each with its list's size.
struct PathNotices {
    std::vector<std::pair<std::string, size_t>> seen;
    std::vector<fnd::ObserverToken> tokens;
    // The handlers capture this object, so a recorder stays where it was built: a copy would leave
    // them writing into the first one. Passing the path as the sender keeps notices of other paths
    // out of the list.
    explicit PathNotices(const TPAnimationPath& path)
    {
        for (const char* name : { TPAnimationPathDidAddKeyframes, TPAnimationPathDidRemoveKeyframes,
                 TPAnimationPathKeyframeDidChange })
            tokens.push_back(fnd::NotificationCenter::defaultCenter().addObserver(
                this, String(name), &path, [this](const fnd::Notification& n) {
                    // Size and key start afresh for every notice and end with the last entry
                    // visited, so the recorded text suits notices that carry one entry.
                    size_t size = 0;
                    std::string key;
                    n.userInfo()->forEach([&](const Value& k, const Value& v) {
                        key = k.stringValue().str();
                        auto list = v.as<fnd::Array>();
                        // A value that is no list counts as 1, so a notice with a single plain
                        // value and one with a list of one look the same here.
                        size = list ? list->count() : 1;
                        return true;
                    });
                    seen.emplace_back(n.name().str() + "/" + key, size);
                }));
    }
};

// Asks the path for the place of a keyframe that is never added to it. The scalar is 0 because
// only the time and the offset kind matter to the result, and the path's own list stays as it was.
double positionOf(const TPAnimationPath& path, double time, uint32_t kind)
{
    return path.relativeTimeForKeyframe(
        *TPAnimationKeyframe1D::keyframe1DWithScalar(0, time, kind));
}

} // namespace

// The same time gives different places by offset kind and owner. The cases run from a path without
// owner, through a filter that takes its length from its layer, to an effect with separate phases,
// and end with an owner of length 0.
TEST(AnimationPath, PositionsOnTheOwnersTimeLine)
{
    auto detached = TPAnimationPath::animationPath();
    EXPECT_DOUBLE_EQ(positionOf(*detached, 0.25, 0), 0.25);
    // Without an owner, kind 0 answers the time itself, while kind 1 answers a third of it: 0.25
    // becomes about 0.083.
    EXPECT_DOUBLE_EQ(positionOf(*detached, 0.25, 1), 0.25 / 3);

    auto layer = TPLayer::layer();
    layer->setDuration(10);
    auto filter = TPFilter::filterWithFilterID(String("blur"));
    layer->addFilter(filter);
    auto onFilter = TPAnimationPath::animationPath();
    filter->setAnimationPathForKey(onFilter, String("inputRadius"));
    // On the ten-second layer kind 3 leaves 0.5 at the middle, while kind 6 moves the same 0.5 to
    // the very end.
    EXPECT_DOUBLE_EQ(positionOf(*onFilter, 0.5, 3), 0.5);
    EXPECT_DOUBLE_EQ(positionOf(*onFilter, 0.5, 6), 1.0);

    auto effect = TPEffect::effectWithEffectID(String("Unknown"));
    effect->setPhaseInDuration(1);
    effect->setMainDuration(8);
    effect->setPhaseOutDuration(1);
    auto onEffect = TPAnimationPath::animationPath();
    effect->setAnimationPathForKey(onEffect, String("opacity"));
    // The effect lasts 1 + 8 + 1 = 10 seconds. Kind 101 reads the time as seconds, so 3 lands at
    // 0.3.
    EXPECT_DOUBLE_EQ(positionOf(*onEffect, 3, 101), 0.3);
    // Kind 4 counts in main durations from the end of the main part: 1 + 8 + 0.5 * 8 = 13 seconds
    // of 10, which is 1.3. The result is not cut to 1.
    EXPECT_DOUBLE_EQ(positionOf(*onEffect, 0.5, 4), (1 + 1.5 * 8) / 10);

    // An owner without length puts every keyframe at its start, not at NaN.
    layer->setDuration(0);
    for (uint32_t kind : { 0u, 3u, 7u, 101u })
        EXPECT_EQ(positionOf(*onFilter, 0.5, kind), 0) << kind;
}

TEST(AnimationPath, TiesKeepTheirOrderAndKeysName)
{
    auto path = TPAnimationPath::animationPath();
    auto b = path->createKeyframeWithScalarAtTime(2, 0.5);
    auto a = path->createKeyframeWithScalarAtTime(1, 0.25);
    auto c = path->createKeyframeWithScalarAtTime(3, 0.5);
    // The keyframe at 0.25 was added second but comes first. The two at 0.5 compare as the same
    // and stay in the order they were added, b before c.
    EXPECT_EQ(path->orderedKeyframes(), (TPAnimationPath::Keyframes { a, b, c }));
    EXPECT_EQ(b->relativeTimeCompare(*c), fnd::ComparisonResult::Same);
    EXPECT_EQ(a->relativeTimeCompare(*c), fnd::ComparisonResult::Ascending);
    EXPECT_FALSE(path->key());

    // A keyframe of another path is refused before anything changes.
    auto other = TPAnimationPath::animationPath();
    auto fresh = TPAnimationKeyframe1D::keyframe1DWithScalar(0, 0.1);
    // The acceptable keyframe stands first in the list on purpose. It still has no parent
    // afterwards, which shows that the whole list is checked before the first one is attached.
    EXPECT_THROW(other->addKeyframes({ fresh, a }), fnd::Exception);
    EXPECT_TRUE(other->keyframes().empty());
    EXPECT_EQ(fresh->parentPath(), nullptr);
    EXPECT_EQ(a->parentPath(), path.get());
}

// Follows a path bound to a slide of a shown effect: each edit must reach the model twin, post its
// notice and register the right number of undo steps.
TEST_F(SlideLibrary, BoundSlidePathsMirrorTheirKeyframes)
{
    ProducerTestHost host;
    auto effect = boundShow(host, { "/p/a.jpg" });
    auto slide = effect->slides()[0];
    auto path = TPAnimationPath::animationPath();
    slide->setAnimationPathForKey(path, String(kTPSlideAnimatedCropZoomKey));
    ASSERT_NE(path->modelPath(), nullptr);
    EXPECT_EQ(path->key()->str(), "scale");
    // The recorder starts after the binding, so what it holds comes from the edits below alone.
    PathNotices notices(*path);

    auto keyframe = path->createKeyframeWithScalarAtTime(0.1, 0.5, 3);
    EXPECT_EQ(notices.seen,
        (std::vector<std::pair<std::string, size_t>> {
            { "TPAnimationPath Keyframe Did Add Keyframes/keyframesAdded", 1 } }));
    ASSERT_EQ(path->modelPath()->countOfKeyframes(), 1u);
    // The link is typed as the base keyframe, so the cast also proves that a scalar keyframe got a
    // one-dimensional twin.
    auto* model = dynamic_cast<TCAnimationKeyframe1D*>(keyframe->keyframe().get());
    ASSERT_NE(model, nullptr);
    // The model holds single precision. The expected value must be 0.1f, because the double 0.1 is
    // a different number and an exact comparison would fail.
    EXPECT_EQ(model->value(), 0.1f);
    EXPECT_EQ(model->timeOffset(), 0.5);
    EXPECT_EQ(model->timeOffsetKind(), 3);

    keyframe->setScalar(0.2);
    EXPECT_EQ(model->value(), 0.2f) << "a slide's values reach the model unchanged";
    keyframe->setTime(0.75);
    EXPECT_EQ(model->timeOffset(), 0.75);

    // Removing three posts three notices and registers three steps.
    path->createKeyframeWithScalarAtTime(1, 0.25);
    path->createKeyframeWithScalarAtTime(2, 0.9);
    // The three creations registered steps of their own. Clearing them here makes the count below
    // belong to the removal alone.
    host.undo->removeAllActions();
    notices.seen.clear();
    path->removeAllKeyframes();
    EXPECT_EQ(notices.seen.size(), 3u);
    for (const auto& [name, size] : notices.seen) {
        EXPECT_EQ(name, "TPAnimationPath Keyframe Did Remove Keyframes/keyframesRemoved");
        EXPECT_EQ(size, 1u);
    }
    EXPECT_EQ(path->modelPath()->countOfKeyframes(), 0u);
    // Each undo brings back one keyframe, so three steps are needed, and after them nothing may be
    // left to undo.
    for (int step = 0; step < 3; ++step) {
        ASSERT_TRUE(host.undo->canUndo()) << step;
        host.undo->undo();
    }
    EXPECT_FALSE(host.undo->canUndo());
    EXPECT_EQ(path->keyframes().size(), 3u);
    EXPECT_EQ(path->modelPath()->countOfKeyframes(), 3u);

    // Undoing an add of two removes both in one step.
    host.undo->removeAllActions();
    // Both keyframes go in through one call, which is what makes them a single step: 3 + 2 = 5,
    // and one undo returns to 3 in the path and in the model.
    path->addKeyframes({ TPAnimationKeyframe1D::keyframe1DWithScalar(5, 0.1),
        TPAnimationKeyframe1D::keyframe1DWithScalar(6, 0.2) });
    EXPECT_EQ(path->keyframes().size(), 5u);
    host.undo->undo();
    EXPECT_FALSE(host.undo->canUndo());
    EXPECT_EQ(path->keyframes().size(), 3u);
    EXPECT_EQ(path->modelPath()->countOfKeyframes(), 3u);
}

// Covers the two directions between a path and its model: binding writes the path's keyframes into
// the model, rebuilding reads the model's keyframes into a new path.
TEST_F(SlideLibrary, BindingAndRebuildingPaths)
{
    ProducerTestHost host;
    auto effect = boundShow(host, { "/p/a.jpg" });
    auto slide = effect->slides()[0];
    auto path = TPAnimationPath::animationPath();
    // Gives the points (0, 0), (1, -1), (2, -2) and (3, -3) at 0, 0.25, 0.5 and 0.75, while the
    // path still has no owner or model.
    for (int i = 0; i < 4; ++i)
        path->createKeyframeWithPointAtTime({ double(i), double(-i) }, 0.25 * i);
    host.undo->removeAllActions();
    auto model = slide->modelSlide()->animationPathForKey(String("center"), true);
    slide->setAnimationPathForKey(nullptr, String("center"));
    // Binding alone: four twins, no notice, no undo.
    path->setParent(slide.get());
    // Recording starts after the parent is set, so the silence checked below is that of
    // setAnimationPath.
    PathNotices notices(*path);
    path->setAnimationPath(model);
    EXPECT_EQ(model->countOfKeyframes(), 4u);
    for (const auto& keyframe : path->keyframes())
        EXPECT_NE(dynamic_cast<TCAnimationKeyframe2D*>(keyframe->keyframe().get()), nullptr);
    EXPECT_TRUE(notices.seen.empty());
    EXPECT_FALSE(host.undo->canUndo());
    // The binding was made by hand and is taken apart in reverse order, the model link first and
    // the parent after it.
    path->setAnimationPath(nullptr);
    path->setParent(nullptr);

    // Rebuilding keeps the scalar keyframes and skips the function ones.
    auto mixed = slide->modelSlide()->animationPathForKey(String("angle"), true);
    mixed->createKeyframeWithScalar(1, 0);
    mixed->createKeyframeWithScalar(2, 1);
    mixed->createKeyframeWithFunction(String("t"), 0.5, 0, 1);
    auto rebuilt = TPAnimationPath::animationPath();
    rebuilt->recreateWithAnimationPath(mixed);
    // The model path holds three keyframes, two scalar and one function, so two remain.
    ASSERT_EQ(rebuilt->keyframes().size(), 2u);
    for (const auto& keyframe : rebuilt->keyframes()) {
        EXPECT_EQ(keyframe->parentPath(), rebuilt.get());
        EXPECT_NE(keyframe->keyframe(), nullptr);
    }
}

// A control can be unset, which its getter reports as 0. The test keeps that apart from a control
// really set to 0 through linking, undo, rebuilding and copying, and reads the internal fields
// where the getter cannot tell them apart.
TEST_F(SlideLibrary, KeyframeControls)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    auto path = TPAnimationPath::animationPath();
    layer->setAnimationPathForKey(path, String("opacity"));
    path->setPostsKeyframeChangeNotifications(true);
    PathNotices notices(*path);
    auto keyframe = path->createKeyframeWithScalarAtTime(0.5, 0.5);
    EXPECT_EQ(keyframe->preControl(), 0);
    EXPECT_EQ(keyframe->postControl(), 0);
    EXPECT_EQ(keyframe->keyframe()->preControl(), 0) << "linking writes no unset control";
    host.undo->removeAllActions();
    notices.seen.clear();
    keyframe->setPreControl(0.5);
    keyframe->setPostControl(-0.5);
    EXPECT_EQ(keyframe->keyframe()->preControl(), 0.5);
    EXPECT_EQ(notices.seen,
        (std::vector<std::pair<std::string, size_t>> {
            { "TPAnimationPath Keyframe Did Change/offsetChange", 1 },
            { "TPAnimationPath Keyframe Did Change/offsetChange", 1 } }));
    // The steps run backwards: the first undo takes back the post control, the second the pre
    // control.
    host.undo->undo();
    host.undo->undo();
    EXPECT_EQ(keyframe->preControl(), 0);
    EXPECT_EQ(keyframe->internal().preControl, 0)
        << "undo sets what the getter answered: 0, not unset";

    // A set control is written on linking; a model control of 0 rebuilds as unset.
    auto model = path->modelPath();
    // The control is set before the keyframe joins the path, so no model twin exists yet and the
    // value can only reach the model when the link is made.
    auto linked = TPAnimationKeyframe1D::keyframe1DWithScalar(1, 0.1);
    linked->setPreControl(0.3);
    path->addKeyframe(linked);
    EXPECT_EQ(linked->keyframe()->preControl(), 0.3);
    EXPECT_EQ(linked->keyframe()->postControl(), 0);
    // This keyframe is made directly on the model path. Its pre control is set and its post
    // control left alone, so one rebuild shows both outcomes: 0.4 is taken over, 0 becomes unset.
    auto twin = model->createKeyframeWithScalar(1, 0.2);
    twin->setPreControl(0.4);
    auto rebuilt = TPAnimationKeyframe1D::keyframe1DWithScalar(1, 0.2);
    rebuilt->recreateWithKeyframe(twin);
    EXPECT_EQ(rebuilt->preControl(), 0.4);
    EXPECT_EQ(rebuilt->internal().postControl, kTPKeyframeUnsetControl);

    // A copy keeps the stored fields and none of the links.
    auto source = TPAnimationKeyframe1D::keyframe1DWithScalar(2, 0.25, 3);
    source->setPreControl(0.5);
    auto copy = fnd::dynamicRefCast<TPAnimationKeyframe1D>(source->copy());
    EXPECT_EQ(copy->time(), 0.25);
    EXPECT_EQ(copy->offset(), 3u);
    EXPECT_EQ(copy->preControl(), 0.5);
    // The copy takes the stored field and not the getter's answer, otherwise the unset control
    // would have turned into 0.
    EXPECT_EQ(copy->internal().postControl, kTPKeyframeUnsetControl);
    EXPECT_EQ(copy->parentPath(), nullptr);
    EXPECT_EQ(copy->keyframe(), nullptr);
}

// One keyframe of each kind goes through the archive, from a path without owner or model. The
// non-default offset kinds, the changed flag and the single set control would show a field that
// was dropped.
TEST(AnimationPath, ArchivesKeyframesOfEveryKind)
{
    auto path = TPAnimationPath::animationPath();
    path->setPostsKeyframeChangeNotifications(true);
    auto scalar = path->createKeyframeWithScalarAtTime(0.5, 0.1, 2);
    scalar->setPostControl(0.25);
    path->createKeyframeWithPointAtTime({ -3.5, 120.25 }, 0.5);
    path->createKeyframeWithVectorAtTime(TPVector::vectorFromString(String("[1 2 3]")), 0.9, 7);
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(Value(path));
    auto read
        = fnd::KeyedUnarchiver::unarchive(*data, TPProducerArchiveClasses()).as<TPAnimationPath>();
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->postsKeyframeChangeNotifications());
    // The checks below pick keyframes by index and rely on the order scalar, point, vector.
    const auto keyframes = read->orderedKeyframes();
    ASSERT_EQ(keyframes.size(), 3u);
    for (const auto& keyframe : keyframes) {
        EXPECT_EQ(keyframe->parentPath(), read.get());
        // The parent link is restored on reading, but there is no model twin, since the path read
        // back is bound to nothing.
        EXPECT_EQ(keyframe->keyframe(), nullptr);
    }
    auto s = fnd::dynamicRefCast<TPAnimationKeyframe1D>(keyframes[0]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->scalar(), 0.5);
    EXPECT_EQ(s->offset(), 2u);
    EXPECT_EQ(s->postControl(), 0.25);
    // The control never set must come back as unset, not as the 0 its getter answers.
    EXPECT_EQ(s->internal().preControl, kTPKeyframeUnsetControl);
    EXPECT_EQ(fnd::dynamicRefCast<TPAnimationKeyframe2D>(keyframes[1])->point(),
        (fnd::Point { -3.5, 120.25 }));
    EXPECT_EQ(
        fnd::dynamicRefCast<TPAnimationKeyframeVector>(keyframes[2])->vector()->string().str(),
        "[1.000000 2.000000 3.000000]");
}
