// The filter registry: names and hidden aliases, unknown names, category
// lists, listings with display names, registration and kernel set-up from
// several threads.

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "platform/coreimage/tests/filters/FilterTestSupport.hpp"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace flttest {

/// A filter of the engine's shape: one image input, registered by the tests.
class RegistryProbeFilter final : public ci::Filter {
    FND_CLASS(RegistryProbeFilter, ci::Filter)
    fnd::Value inputImage;
    // Passes the input through without any kernel, so the registry tests depend only on
    // registration and construction.
    fnd::Ref<ci::Image> outputImage() const override { return inputImage.as<ci::Image>(); }
};

/// Compiles its kernels through a slot on every construction; counts compilations.
std::atomic<int> slotCompilations { 0 };
// Shared by all SlotProbeFilter objects and alive for the whole process, which is what lets one
// compilation serve every instance and thread.
ci::KernelSlot probeSlot;

// The C++ form of the kernel whose source the constructor compiles. It returns the first sample
// unchanged, as that source does, and carries the same two names used there.
CI_POINT_KERNEL("SlotProbeFilter", "slotProbe", (Sampler),
    [](const ci::px4* s, const ci::KernelArguments&) { return s[0]; })

class SlotProbeFilter final : public ci::Filter {
    FND_CLASS(SlotProbeFilter, ci::Filter)
    SlotProbeFilter()
    {
        // The lambda runs only when the slot is still empty. Counting inside it, rather than in
        // the constructor, lets the thread test tell compilations apart from constructions.
        kernel_ = probeSlot.at(0, [] {
            ++slotCompilations;
            return ci::kernelsWithString(
                "kernel vec4 slotProbe(sampler src) { return sample(src, samplerCoord(src)); }",
                "SlotProbeFilter");
        });
    }
    // No test renders this filter; only kernel_ is looked at.
    fnd::Ref<ci::Image> outputImage() const override { return nullptr; }
    // Read directly by the thread test to check that each instance received the shared kernel.
    fnd::Ref<ci::Kernel> kernel_;
};

} // namespace flttest

// Gives the class its runtime name and exposes inputImage as a keyed member. This does not make it
// a filter name: the unknown-names test expects "RegistryProbeFilter" to give nothing.
FND_DEFINE_CLASS_NAMED(flttest::RegistryProbeFilter, "RegistryProbeFilter",
    [](fnd::ClassBuilder<flttest::RegistryProbeFilter>& b) {
        b.member("inputImage", &flttest::RegistryProbeFilter::inputImage);
    })
FND_DEFINE_CLASS_NAMED(flttest::SlotProbeFilter, "SlotProbeFilter", nullptr)

using namespace flttest;

namespace {

bool contains(const std::vector<fnd::String>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), fnd::String(name)) != names.end();
}

// Registers one constructor and one attribute set under a listed name and a hidden alias. The
// alias text is also the display name. Two tests call this, so either can run alone or first; the
// repeat is harmless because the first registration holds.
void registerVignettePair()
{
    auto attrs = ci::makeClassAttributes("DGProbeVignetteFilter",
        { ci::kCICategoryColorAdjustment, ci::kCICategoryVideo, ci::kCICategoryStillImage });
    ci::registerFilterName("ProbeVignette", ci::filterConstructor<RegistryProbeFilter>(), attrs);
    ci::registerHiddenFilterName(
        "DGProbeVignetteFilter", ci::filterConstructor<RegistryProbeFilter>(), attrs);
}

} // namespace

TEST(FilterRegistry, NameAndHiddenClassNameBothAnswer)
{
    registerVignettePair();
    auto a = ci::filterWithName("ProbeVignette");
    auto b = ci::filterWithName("DGProbeVignetteFilter");
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // Both references are still held here, so different addresses really mean different objects.
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->isKindOfClass(RegistryProbeFilter::staticClass()));
    EXPECT_TRUE(b->isKindOfClass(RegistryProbeFilter::staticClass()));
    // The first instance is still alive in a, so the new one cannot have been given its address by
    // reuse.
    EXPECT_NE(ci::filterWithName("ProbeVignette").get(), a.get())
        << "every request makes a new instance";
    EXPECT_TRUE(ci::filterWithName("ProbeVignette", 1));
    // The name attribute carries the registered name, while the localized name below comes from
    // the text given to makeClassAttributes.
    EXPECT_EQ(a->attributes()->objectForKey(fnd::Value(ci::kCIAttributeFilterName)).asString(),
        "ProbeVignette");
    EXPECT_EQ(ci::localizedNameForFilterName("ProbeVignette"), "DGProbeVignetteFilter");
}

TEST(FilterRegistry, UnknownNamesGiveNothing)
{
    EXPECT_FALSE(ci::filterWithName("TRCIFilterShadow"));
    EXPECT_FALSE(ci::filterWithName(""));
    // The runtime knows a class by this name, but only registered filter names are looked up.
    EXPECT_FALSE(ci::filterWithName("RegistryProbeFilter")) << "no fallback to class names";
    EXPECT_FALSE(ci::classAttributesForFilterName("TRCIFilterShadow"));
}

TEST(FilterRegistry, CategoryListsLeaveOutHiddenAndUncategorised)
{
    registerVignettePair();
    // These attributes hold a display name and no categories, which keeps the entry out of every
    // list, even the one for an empty category, while lookup by name still works.
    ci::registerFilterName("ProbeSimilarity", ci::filterConstructor<RegistryProbeFilter>(),
        fnd::Dictionary::create(
            { { fnd::Value(ci::kCIAttributeFilterDisplayName), fnd::Value("Similarity") } }));
    ci::registerFilterName("ProbeSharpen", ci::filterConstructor<RegistryProbeFilter>(),
        ci::makeClassAttributes("Sharpen",
            { ci::kCICategorySharpen, ci::kCICategoryVideo, ci::kCICategoryStillImage }));
    // The registry is shared by the whole process and holds built-ins and other tests' entries, so
    // the checks ask for membership instead of comparing whole lists.
    auto colour = ci::filterNamesInCategory(ci::kCICategoryColorAdjustment);
    EXPECT_TRUE(contains(colour, "ProbeVignette"));
    EXPECT_TRUE(contains(colour, "CIColorControls"));
    EXPECT_FALSE(contains(colour, "DGProbeVignetteFilter"));
    EXPECT_FALSE(contains(colour, "ProbeSimilarity"));
    EXPECT_FALSE(contains(colour, "ProbeSharpen"));
    // The order is that of the UTF-8 text, not a locale's, so capitals sort before small letters.
    EXPECT_TRUE(std::is_sorted(colour.begin(), colour.end(),
        [](const fnd::String& x, const fnd::String& y) { return x.utf8() < y.utf8(); }));

    // An empty category means no category filter, yet hidden and uncategorised entries are still
    // left out.
    auto all = ci::filterNamesInCategory({});
    EXPECT_TRUE(contains(all, "ProbeSharpen"));
    EXPECT_TRUE(contains(all, "CIGaussianBlur"));
    EXPECT_FALSE(contains(all, "DGProbeVignetteFilter"));
    EXPECT_FALSE(contains(all, "ProbeSimilarity"));
    EXPECT_TRUE(ci::filterWithName("ProbeSimilarity"))
        << "uncategorised entries still answer by name";

    // Several categories narrow the result: an entry must be in all of them. ProbeSharpen has
    // both; ProbeVignette has video but not sharpen, so it drops out.
    auto both = ci::filterNamesInCategories(
        { fnd::String(ci::kCICategorySharpen), fnd::String(ci::kCICategoryVideo) });
    EXPECT_TRUE(contains(both, "ProbeSharpen"));
    EXPECT_FALSE(contains(both, "ProbeVignette"));
}

TEST(FilterRegistry, RegistrationIsIdempotentAndTheFirstHolds)
{
    ci::registerFilterName("ProbeOnce", ci::filterConstructor<RegistryProbeFilter>(),
        ci::makeClassAttributes("First", { ci::kCICategoryVideo }));
    // The second constructor returns null on purpose. Had it replaced the first, the request for a
    // filter below would fail, so both the attributes and the constructor are shown to be kept.
    ci::registerFilterName(
        "ProbeOnce", [](std::string_view) { return fnd::Ref<ci::Filter>(); },
        ci::makeClassAttributes("Second", { ci::kCICategoryVideo }));
    EXPECT_EQ(ci::localizedNameForFilterName("ProbeOnce"), "First");
    EXPECT_TRUE(ci::filterWithName("ProbeOnce"));
    auto all = ci::filterNamesInCategory(ci::kCICategoryVideo);
    // Registering twice must not list the name twice.
    EXPECT_EQ(std::count(all.begin(), all.end(), fnd::String("ProbeOnce")), 1);
}

TEST(FilterRegistry, ConstructorMayRegisterAnotherFilter)
{
    // The constructor calls back into the registry while filterWithName is still running. A
    // registry that held a non-recursive lock during construction would hang here.
    ci::registerFilterName(
        "ProbeOuter",
        [](std::string_view) {
            ci::registerFilterName(
                "ProbeInner", ci::filterConstructor<RegistryProbeFilter>(), nullptr);
            return fnd::Ref<ci::Filter>(fnd::make<RegistryProbeFilter>());
        },
        nullptr);
    EXPECT_TRUE(ci::filterWithName("ProbeOuter"));
    // ProbeInner is registered only by constructing ProbeOuter, so this check has to follow the
    // one above. Null attributes do not stop either from answering by name.
    EXPECT_TRUE(ci::filterWithName("ProbeInner"));
}

TEST(FilterRegistry, ManyThreadsRegisterAndMakeWhileKernelsAreSetUpOnce)
{
    // Registered before the threads start, so each request in the loop must succeed.
    ci::registerFilterName("SlotProbe", ci::filterConstructor<SlotProbeFilter>(), nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> made { 0 }, withKernel { 0 };
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &made, &withKernel] {
            for (int i = 0; i < 50; ++i) {
                // Eight threads share three names, for instance threads 0, 3 and 6 all use
                // ProbeThread0. The same entry is therefore registered concurrently as well as
                // repeatedly, while other calls read the registry.
                ci::registerFilterName("ProbeThread" + std::to_string(t % 3),
                    ci::filterConstructor<RegistryProbeFilter>(),
                    ci::makeClassAttributes("Thread", { ci::kCICategoryStillImage }));
                auto f = ci::filterWithName("SlotProbe");
                // Results are only counted here and asserted after the join: 8 threads times 50
                // rounds gives the 400 expected of each counter.
                made += f ? 1 : 0;
                auto* probe = dynamic_cast<SlotProbeFilter*>(f.get());
                withKernel += probe && probe->kernel_ ? 1 : 0;
                (void)ci::filterNamesInCategory(ci::kCICategoryStillImage);
            }
        });
    // The threads hold references to the local counters, so they must finish before the counters
    // are read or go out of scope.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(made.load(), 400);
    EXPECT_EQ(withKernel.load(), 400);
    // One compilation for 400 constructions: threads that meet at the empty slot must share a
    // single set-up.
    EXPECT_EQ(slotCompilations.load(), 1);
}

TEST(FilterRegistry, EveryBuiltInIsListedWithItsDisplayName)
{
    const char* builtIns[] = { "CIAffineClamp", "CICrop", "CIConstantColorGenerator",
        "CIBlendWithMask", "CISourceOverCompositing", "CIMultiplyCompositing",
        "CIMultiplyBlendMode", "CIOverlayBlendMode", "CIColorMatrix", "CIColorMonochrome",
        "CISepiaTone", "CIColorControls", "CIHueAdjust", "CIGammaAdjust", "CIGaussianBlur",
        "CIUnsharpMask", "CISharpenLuminance", "CILanczosScaleTransform", "CIColorCube",
        "CITagWithColorSpace", "CIDissolveTransition" };
    auto all = ci::filterNamesInCategory({});
    auto builtIn = ci::filterNamesInCategory(ci::kCICategoryBuiltIn);
    for (const char* name : builtIns) {
        EXPECT_TRUE(contains(all, name)) << name;
        EXPECT_TRUE(contains(builtIn, name)) << name;
        // A built-in needs a display name of its own, different from its registered name.
        EXPECT_NE(ci::localizedNameForFilterName(name), name) << name;
        auto f = ci::filterWithName(name);
        // Stops the test at the first missing filter, since the lines below use the pointer.
        ASSERT_TRUE(f) << name;
        auto attrs = f->attributes();
        EXPECT_EQ(attrs->objectForKey(fnd::Value(ci::kCIAttributeFilterName)).asString(), name);
        EXPECT_TRUE(attrs->objectForKey(fnd::Value(ci::kCIAttributeFilterCategories)).asArray())
            << name;
    }
}
