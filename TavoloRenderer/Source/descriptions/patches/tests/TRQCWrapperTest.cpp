// The transition and filter wrappers: what each kind of identifier builds,
// published ports, the crop to the texture size, precomputing, layer
// images, attribute forwarding and the composition caches.

#include "TavoloRenderer/Source/descriptions/patches/TRGraphicsLimits.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCCIFilter.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"
#include "TavoloRenderer/Source/descriptions/patches/tests/TRWrapperLibrary.hpp"

#include "ci/Image.hpp"
#include "ci/Vector.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Scheduler.hpp"
#include "qc/Structure.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using fnd::String;
using fnd::Value;

namespace {

// Runs the wrappers against a small effect library on disk. Before each test SetUp writes the
// library and creates a manager over its folder; the tests then build wrappers by identifier, push
// sizes, images and attributes through the setters, and read the results from ports, inner
// patches, counters and captured log lines. One test goes further and runs wrappers in a root
// patch under a scheduler. Since the folder path is the same for each test and loaded compositions
// stay cached by path, a test that counts loads needs a name of its own.
class Wrappers : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::path(std::getenv("HOME")) / "wrappers" / "WendlowSlideshow";
        // Comes before the manager, so the folder is complete whenever the manager reads it. It
        // also registers the patch classes and filters that the library's compositions and
        // descriptions name.
        trpatchtest::writeWrapperLibrary(folder_);
        manager_ = TRFilterAndTransitionManager::createWithLibraryFolders({ String(folder_.string()) });
    }
    fnd::Ref<TRQCTransitionWrapper> transition(const char* id)
    {
        return TRQCTransitionWrapper::createForTavoloWithTransitionID(id, *manager_);
    }
    fnd::Ref<TRQCFilterWrapper> filter(const char* id) { return TRQCFilterWrapper::createForTavoloWithFilterID(id, *manager_); }
    fs::path folder_;
    fnd::Ref<TRFilterAndTransitionManager> manager_;
};

// A plain colour image has no bounds, so the crop gives it a finite extent of 2 by 2. The stamp
// goes into the metadata under "timeStamp", where the wrapper's layer image setters pick it up.
fnd::Ref<qc::Image> trStampedImage(double stamp)
{
    auto image = qc::Image::withCIImage(ci::Image::imageWithColor(1, 1, 1, 1))->createCroppedImage({ { 0, 0 }, { 2, 2 } });
    image->setMetadata(Value(stamp), "timeStamp", false);
    return image;
}

TEST_F(Wrappers, TransitionKindsAndTheirPorts)
{
    // Neither identifier has a bundle in the library, and both still get a filter transition as
    // inner patch. Only the second is a registered filter name, so only there does hasFilter()
    // hold; the image ports are published either way.
    for (const char* id : { "CINoSuchTransition", "TRCIFilterTransitionTestCut" }) {
        auto wrapper = transition(id);
        auto* inner = dynamic_cast<TRQCCIFilterTransition*>(wrapper->innerPatch());
        ASSERT_TRUE(inner) << id;
        EXPECT_EQ(inner->hasFilter(), std::string(id) == "TRCIFilterTransitionTestCut");
        EXPECT_TRUE(wrapper->portForKey("inputImage") && wrapper->portForKey("inputTargetImage") && wrapper->portForKey("outputImage"));
        EXPECT_TRUE(wrapper->portForKey("_time")); // driven by the serial timer
    }

    auto wipe = transition("Wipe");
    ASSERT_TRUE(wipe->innerPatch() && wipe->imageCrop());
    EXPECT_TRUE(wipe->portForKey("outputImage"));
    // Follows the bundle's description: Wipe sets "needsSourceLayerImage" to true and says nothing
    // of the target, which therefore counts as not needed.
    EXPECT_TRUE(wipe->needsSourceLayerImageForPrecomputing());
    EXPECT_FALSE(wipe->needsTargetLayerImageForPrecomputing());

    auto blind = transition("Blind");
    ASSERT_TRUE(blind->innerPatch());
    // Blind's composition is written without "outputImage". With no output to crop, the wrapper
    // has an inner patch but neither a crop nor an output port.
    EXPECT_FALSE(blind->imageCrop());
    EXPECT_FALSE(blind->portForKey("outputImage"));

    // Has to exist before the wrapper is made, because the line it counts is written during
    // creation.
    trpatchtest::LogLines log;
    auto missing = transition("Missing");
    // A transition whose composition file does not exist still yields a wrapper, only an empty
    // one. Filters differ: their factory returns null when the patch can't be built.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->innerPatch());
    EXPECT_FALSE(missing->portForKey("inputImage"));
    EXPECT_EQ(log.count("Couldn't create patch for transition id 'Missing'"), 1u);
    missing->setAttributes(fnd::Dictionary::create({ { String("a"), 1 } })); // kept only
    EXPECT_EQ(missing->attributes()->count(), 1u);
}

TEST_F(Wrappers, SizeCropsToTheTextureSizeAndResetsPrecomputing)
{
    auto wrapper = transition("Precomputed");
    // The precomputing patch sits two levels down, in "inner" inside "outer". That the wrapper's
    // calls reach it shows that they descend through nested subpatches and don't stop at the inner
    // patch.
    auto* precomputer = dynamic_cast<trpatchtest::PrecomputingPatch*>(
        wrapper->innerPatch()->nodeForKey("outer")->nodeForKey("inner")->nodeForKey("precomputer"));
    ASSERT_TRUE(precomputer);
    // The crop's Z and W hold its width and height. The expected values come from the clipping
    // functions themselves, so the test stays right if the limit changes. The first size already
    // counts as a change and releases once.
    wrapper->setSize({ 3000, 1000 });
    EXPECT_EQ(wrapper->imageCrop()->portForKey("inputRectangle_Z")->doubleValue(), ClippedWidthForSize(3000, 1000));
    EXPECT_EQ(wrapper->imageCrop()->portForKey("inputRectangle_W")->doubleValue(), ClippedHeightForSize(3000, 1000));
    EXPECT_EQ(precomputer->releases, 1);

    // The renderer's cycle: YES while passes remain, then precomputed.
    EXPECT_TRUE(TRPatchNeedsPrecomputing(*wrapper, nullptr, Value(1), Value(2)));
    // The wrapper hands the flag on to the composition's published "isPrecomputing" input, which
    // the next line reads.
    wrapper->setIsPrecomputing(true);
    EXPECT_TRUE(wrapper->innerPatch()->portForKey("isPrecomputing")->booleanValue());
    EXPECT_TRUE(TRPatchNeedsPrecomputing(*wrapper, nullptr, Value(1), Value(2)));
    // The patch starts with passesLeft at 2 and answers passesLeft-- > 0. The three calls see 2, 1
    // and 0, so they give true, true, false, and the order and number of these calls matter.
    EXPECT_FALSE(TRPatchNeedsPrecomputing(*wrapper, nullptr, Value(1), Value(2)));
    wrapper->setIsPrecomputing(false);
    wrapper->setIsPrecomputed(true);

    wrapper->setSize({ 3000, 1000 }); // the same size keeps the results
    EXPECT_TRUE(wrapper->isPrecomputed());
    EXPECT_EQ(precomputer->releases, 1);
    // Precomputed is still set from above, so now both flags are up and the resize has to clear
    // both, along with the inner input, and release a second time.
    wrapper->setIsPrecomputing(true);
    wrapper->setSize({ 640, 480 });
    EXPECT_FALSE(wrapper->isPrecomputed() || wrapper->isPrecomputing());
    EXPECT_FALSE(wrapper->innerPatch()->portForKey("isPrecomputing")->booleanValue());
    EXPECT_EQ(precomputer->releases, 2);

    // Nothing in the Wipe composition precomputes.
    EXPECT_FALSE(TRPatchNeedsPrecomputing(*transition("Wipe"), nullptr, Value(1), Value(2)));
}

TEST_F(Wrappers, LayerImagesRecordTheirStamps)
{
    auto wrapper = transition("Wipe");
    // The waiting flags are raised first, so that the check below can see the setters clear them.
    wrapper->setWaitingForSourceLayerImage(true);
    wrapper->setWaitingForTargetLayerImage(true);
    auto source = trStampedImage(4.5), target = trStampedImage(7);
    wrapper->setSourceLayerImage(source);
    wrapper->setTargetLayerImage(target);
    EXPECT_EQ(wrapper->sourceLayerImageTimeStamp(), 4.5);
    EXPECT_EQ(wrapper->targetLayerImageTimeStamp(), 7);
    EXPECT_FALSE(wrapper->waitingForSourceLayerImage() || wrapper->waitingForTargetLayerImage());
    // Compares addresses: the very image that was set must stand on the port, not an equal copy.
    EXPECT_EQ(wrapper->portForKey("inputImage")->imageValue().get(), source.get());

    wrapper->setWaitingForSourceLayerImage(true);
    // A null image also ends the wait. It empties the port and puts the stamp back to 0, so no
    // stamp of the earlier image (4.5) is left behind.
    wrapper->setSourceLayerImage(nullptr);
    EXPECT_FALSE(wrapper->portForKey("inputImage")->imageValue());
    EXPECT_EQ(wrapper->sourceLayerImageTimeStamp(), 0);
    EXPECT_FALSE(wrapper->waitingForSourceLayerImage());
}

TEST_F(Wrappers, AttributesReachTheInnerPatchOnlyWhenTheyChange)
{
    auto wipe = transition("Wipe");
    qc::Port* structure = wipe->innerPatch()->portForKey("attributes");
    wipe->setAttributes(fnd::Dictionary::create({ { String("sourceImageIsOpaque"), true } }));
    ASSERT_TRUE(structure->structureValue());
    EXPECT_TRUE(structure->structureValue()->memberForKey("sourceImageIsOpaque").boolValue());
    // The second dictionary is a new object with equal contents. An unmoved change count shows
    // that the wrapper compares by value, not by address, before it writes the port.
    uint64_t changes = structure->changeCount();
    wipe->setAttributes(fnd::Dictionary::create({ { String("sourceImageIsOpaque"), true } })); // equal
    EXPECT_EQ(structure->changeCount(), changes);
    // Null clears the entries but leaves a structure on the port, an empty one, so count() can be
    // called on it.
    wipe->setAttributes(nullptr);
    EXPECT_EQ(structure->structureValue()->count(), 0u);

    auto cut = transition("TRCIFilterTransitionTestCut");
    // Relies on the filter's own patch being the first subpatch of the inner patch. A new subpatch
    // placed ahead of it would make this pick the wrong one.
    qc::Patch* inner = cut->innerPatch()->nodeForKey(cut->innerPatch()->subpatches().front()->key());
    auto extent = fnd::Dictionary::create({ { String("inputExtent"), Value(ci::Vector::vectorWithXYZW(0, 0, 600, 300)) } });
    cut->setAttributes(extent);
    // The centre follows the extent: the middle of a width of 600 is 300, where the filter's own
    // default is 150.
    EXPECT_FLOAT_EQ(float(inner->portForKey("inputCenter_X")->doubleValue()), 300);
    // Plants a value that the wrapper would not produce. If the equal attributes below were
    // applied again, 300 would return and the check for 1 would fail.
    inner->portForKey("inputCenter_X")->setDoubleValue(1);
    cut->setAttributes(fnd::dynamicRefCast<fnd::Dictionary>(extent->copy())); // equal: untouched
    EXPECT_EQ(inner->portForKey("inputCenter_X")->doubleValue(), 1);
    cut->setAttributes(nullptr); // as an empty set: defaults for a zero size
    EXPECT_EQ(inner->portForKey("inputCenter_X")->doubleValue(), 0);
}

// The built-in 3D transition is a composition without an "attributes"
// input: the entries reach its published inputs by name.
TEST_F(Wrappers, AttributesSetTheBuiltIn3DTransitionsPublishedInputs)
{
    // Must run before the transition is created, since loading the composition looks its classes
    // up by name.
    RegisterTRQCPatches(qc::PatchManager::shared()); // the composition's classes
    auto wrapper = transition("Simple3DTransition");
    qc::Patch* inner = wrapper->innerPatch();
    ASSERT_TRUE(inner);
    ASSERT_TRUE(inner->portForKey("inputSubtype") && inner->portForKey("inputSourceImageIsOpaque"));
    trpatchtest::LogLines log;
    // Keys come in two forms. "subtype" arrives at "inputSubtype", with the prefix added and the
    // first letter raised, while "inputColor" already names its input and is used as it stands.
    wrapper->setAttributes(fnd::Dictionary::create({ { String("subtype"), 6 }, { String("direction"), 3 },
        { String("sourceImageIsOpaque"), true }, { String("targetImageIsOpaque"), true },
        { String("inputExtent"), Value(ci::Vector::vectorWithXYZW(0, 0, 600, 300)) },
        { String("inputColor"), String("not a colour") }, { String("inputImage"), String("never an attribute") } }));
    EXPECT_EQ(inner->portForKey("inputSubtype")->indexValue(), 6u);
    EXPECT_EQ(inner->portForKey("inputDirection")->indexValue(), 3u);
    EXPECT_TRUE(inner->portForKey("inputSourceImageIsOpaque")->booleanValue());
    EXPECT_TRUE(inner->portForKey("inputTargetImageIsOpaque")->booleanValue());
    // An entry of the wrong kind is refused with a line and changes nothing.
    EXPECT_EQ(log.count("Transition attribute 'inputColor' does not fit the input 'inputColor'"), 1u);
    EXPECT_EQ(inner->portForKey("inputColor")->colorValue(), qc::Color {});
    // Only the entries given change inputs.
    wrapper->setAttributes(fnd::Dictionary::create({ { String("targetImageIsOpaque"), false } }));
    // "subtype" is missing from the second dictionary, yet the input keeps the 6 from the first
    // call: a left-out entry does not fall back to a default here.
    EXPECT_EQ(inner->portForKey("inputSubtype")->indexValue(), 6u);
    EXPECT_FALSE(inner->portForKey("inputTargetImageIsOpaque")->booleanValue());
}

TEST_F(Wrappers, FilterKinds)
{
    // Sepia is described by a filter name and gets a filter patch, which can tell the type of each
    // input. Glow below is a composition, so its ports are those it publishes and the type of an
    // input comes back empty.
    auto sepia = filter("Sepia");
    ASSERT_TRUE(sepia && dynamic_cast<TRQCCIFilter*>(sepia->innerPatch()));
    EXPECT_TRUE(sepia->inputImagePort() && sepia->outputImagePort() && sepia->portForKey("inputIntensity"));
    EXPECT_EQ(sepia->typeForInputKey("inputIntensity").str(), "CIAttributeTypeScalar");

    auto glow = filter("Glow");
    ASSERT_TRUE(glow);
    EXPECT_TRUE(glow->inputImagePort() && glow->outputImagePort() && glow->portForKey("attributes"));
    // Passes in two cases: there is no "_enable" port, or there is one that stands for no port of
    // the inner patch.
    EXPECT_FALSE(glow->portForKey("_enable") && glow->portForKey("_enable")->proxyPort());
    EXPECT_TRUE(glow->typeForInputKey("inputImage").isEmpty());

    trpatchtest::LogLines log;
    // Without a description there is no filter name either, hence the empty name in the first
    // line. The factory then adds a second line with the identifier and returns null.
    EXPECT_FALSE(filter("Undescribed"));
    EXPECT_EQ(log.count("Couldn't create patch for CIFilter name ''"), 1u);
    EXPECT_EQ(log.count("Couldn't create CIFilter for filter id 'Undescribed'"), 1u);
    size_t before = log.count();
    // An empty identifier is refused as well, but silently, so the total number of lines must not
    // move.
    EXPECT_FALSE(filter(""));
    EXPECT_EQ(log.count(), before);
    // Unlike Undescribed, this one has a description and an existing file; it is the file's
    // contents that fail to load as a composition.
    EXPECT_FALSE(filter("Broken"));
    EXPECT_EQ(log.count("Couldn't create CIFilter for filter id 'Broken'"), 1u);
}

TEST_F(Wrappers, FilterIdentifierAndSizeChanges)
{
    auto wrapper = filter("Shift");
    ASSERT_TRUE(wrapper);
    qc::Patch* inner = wrapper->innerPatch();
    wrapper->setFilterID("Shift", *manager_);
    EXPECT_EQ(wrapper->innerPatch(), inner); // unchanged

    // Set before the size on purpose of the check: the later setSize has to apply the kept
    // attributes again. The position scales with the size, so 1, 1 becomes 1 * 200 = 200 and 1 *
    // 100 = 100.
    wrapper->setAttributes(fnd::Dictionary::create({ { String("inputCenter"), Value(ci::Vector::vectorWithXY(1, 1)) } }));
    wrapper->setSize({ 200, 100 });
    EXPECT_FLOAT_EQ(float(wrapper->portForKey("inputCenter_X")->doubleValue()), 200);
    EXPECT_FLOAT_EQ(float(wrapper->portForKey("inputCenter_Y")->doubleValue()), 100);

    // A new identifier replaces the inner patch and the ports published from it: Shift's centre
    // goes and Sepia's intensity appears. `inner` must not be used from here on, as the wrapper
    // need not keep the old patch alive.
    wrapper->setFilterID("Sepia", *manager_);
    EXPECT_NE(wrapper->innerPatch(), nullptr);
    EXPECT_FALSE(wrapper->portForKey("inputCenter_X"));
    EXPECT_TRUE(wrapper->portForKey("inputIntensity"));
    // On an existing wrapper an empty identifier is allowed: it takes the inner patch and its
    // ports away and leaves the wrapper empty.
    wrapper->setFilterID(String(), *manager_);
    EXPECT_FALSE(wrapper->innerPatch());
    EXPECT_FALSE(wrapper->portForKey("inputImage"));
}

// A consumer that takes an image and ignores the time: it makes the
// scheduler run what feeds it, and counts its executions.
class ImageTaker final : public qc::Patch {
public:
    // timeIndependent matters to the hold test: a taker that depended on the time would itself
    // decide whether the frame holds and hide the wrapper's answer.
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .allowsSubpatches = false, .timeIndependent = true };
    // The class record is a local static, built on the first call and kept until the process ends,
    // and each call makes a fresh patch from it. adopt takes over the reference the new object
    // starts with.
    static fnd::Ref<qc::Patch> make()
    {
        static const qc::PatchClass record(
            "ImageTaker", [] { return fnd::Ref<qc::Patch>(fnd::Ref<ImageTaker>::adopt(new ImageTaker())); }, kDescription);
        return record.instantiate({});
    }
    bool execute(qc::Context&, double, const fnd::Value&) override
    {
        ++executions;
        return true;
    }
    int executions = 0;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        // The port is created only after the base class has initialised; if either step fails, the
        // whole initialisation fails.
        return qc::Patch::initWithIdentifier(identifier) && createInput(qc::PortType::Image, "inputImage");
    }
};

// A frame run through a wrapper holds at a new time exactly where what the
// wrapper runs stands: the wrappers and a filtered transition only hand the
// time on; the time patch inside the filtered transition follows it; a hard
// cut follows the time itself and tells nothing of it.
TEST_F(Wrappers, AFrameHoldsThroughAWrapperWhileWhatItRunsStands)
{
    struct Case {
        const char* label;
        std::function<fnd::Ref<qc::Patch>()> make;
        bool timedByTheRoot; // its "_time" fed by a time patch of the root
        bool holds; // at 0.3 s after a pass at 0.2 s
    };
    const auto filtered = [&] { return fnd::Ref<qc::Patch>(transition("TRCIFilterTransitionTestCut")); };
    // Each case holds a function, not a wrapper, so the wrapper is built inside the loop, under
    // its own trace label and for its own root.
    const Case cases[] = {
        { "a filtered transition whose progress stands", filtered, false, true },
        { "a filtered transition whose progress moves", filtered, true, false },
        { "a hard cut whose progress stands", [&] { return fnd::Ref<qc::Patch>(transition("CINoSuchTransition")); }, false,
            false },
        { "a filter", [&] { return fnd::Ref<qc::Patch>(filter("Sepia")); }, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
        fnd::Ref<qc::Patch> wrapper = c.make();
        ASSERT_TRUE(root && wrapper && wrapper->portForKey("outputImage"));
        // Both patches join the root before they are connected, since the connection is made by
        // the root between its own subpatches.
        root->addSubpatch(wrapper, "wrapper");
        auto taker = ImageTaker::make();
        root->addSubpatch(taker, "taker");
        ASSERT_TRUE(root->createConnection(wrapper->portForKey("outputImage"), taker->portForKey("inputImage")));
        if (qc::Port* time = wrapper->portForKey("_time")) {
            // A standing progress of 0.4, below the 0.5 where the test transition switches to its
            // target. In the timed case the clock connected below feeds the port instead.
            time->setDoubleValue(0.4);
            if (c.timedByTheRoot) {
                auto clock = qc::PatchManager::shared().createPatchWithName("QCTime");
                root->addSubpatch(clock, "clock");
                ASSERT_TRUE(root->createConnection(clock->portForKey("outputTime"), time));
            }
        }
        if (auto* transitionWrapper = dynamic_cast<TRQCTransitionWrapper*>(wrapper.get()))
            transitionWrapper->setSize({ 2, 2 });
        // A key the wrapper doesn't publish is skipped, which lets one loop serve both the
        // transitions and the filter.
        for (const char* key : { "inputImage", "inputTargetImage" })
            if (qc::Port* image = wrapper->portForKey(key))
                image->setImageValue(trStampedImage(1));
        auto context = qc::Context::create();
        qc::Scheduler scheduler(context, root);
        // The pass has to come first: whether a frame holds at 0.3 is asked of what was run at
        // 0.2.
        scheduler.runPass(0.2);
        // Guards the next check, which would say nothing about the wrapper if the taker had never
        // run.
        EXPECT_EQ(dynamic_cast<ImageTaker&>(*taker).executions, 1) << "it pulled the wrapper";
        EXPECT_EQ(qc::detail::frameHoldsAtTime(*context, *root, 0.3), c.holds);
        scheduler.stop();
    }
}

TEST_F(Wrappers, TwoThreadsLoadOneCompositionOnce)
{
    // Loaded compositions are cached by path for the process, so each run
    // writes a transition of its own name to see the one load again.
    static int run = 0;
    // The first run uses "Twin1"; a repeat in the same process uses "Twin2", whose path is not yet
    // in the cache.
    const std::string id = "Twin" + std::to_string(++run);
    const std::string patchName = id + ".qtz";
    trpatchtest::writeTransitionBundle(folder_, id,
        trpatchtest::trLibDict({ { String("type"), 2 }, { String("patchName"), String(patchName.c_str()) } }));
    trpatchtest::writePassThrough(folder_ / "Transitions" / (id + ".tvlTransition") / "Contents" / "Resources" / patchName, true, true, false);
    // A manager of its own, because the fixture's was created before this bundle was written.
    auto manager = TRFilterAndTransitionManager::createWithLibraryFolders({ String(folder_.string()) });
    // The counter covers the whole process, so only the difference across the two threads is
    // checked.
    uint64_t before = TRQCTransitionWrapper::compositionLoads();
    fnd::Ref<TRQCTransitionWrapper> a, b;
    // Each thread writes its own variable, and both are read only after the joins, so they need no
    // lock.
    std::thread first([&] { a = TRQCTransitionWrapper::createForTavoloWithTransitionID(id.c_str(), *manager); });
    std::thread second([&] { b = TRQCTransitionWrapper::createForTavoloWithTransitionID(id.c_str(), *manager); });
    first.join();
    second.join();
    EXPECT_EQ(TRQCTransitionWrapper::compositionLoads() - before, 1u);
    ASSERT_TRUE(a->innerPatch() && b->innerPatch());
    // The load is shared but the patch is not: each wrapper gets its own instance, so setting
    // ports on one leaves the other alone.
    EXPECT_NE(a->innerPatch(), b->innerPatch());
}

} // namespace
