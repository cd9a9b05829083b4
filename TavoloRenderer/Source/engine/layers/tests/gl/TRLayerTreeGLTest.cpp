// The real layer tree on llvmpipe, driven as the exporter drives a renderer:
// a serial container of three slides (a dissolve between the first two, the
// built-in 3D transition asked for subtype 6 between the last two) under a
// placed child at z 1 covering the upper right quarter.

#include "TavoloRenderer/Source/engine/layers/TRLayerSerializer.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "pixfmt/PixelFormat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

using namespace trenginetest;
using trlayertest::TRTestLeafLayer;
using namespace trgltest::colours;

namespace {

bool writePNG(const std::filesystem::path& path, const std::vector<uint8_t>& bottomFirst, int w, int h)
{
    std::vector<uint8_t> topFirst(bottomFirst.size());
    for (int y = 0; y < h; ++y)
        std::copy_n(&bottomFirst[size_t(h - 1 - y) * w * 4], size_t(w) * 4, &topFirst[size_t(y) * w * 4]);
    auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(topFirst)));
    auto image = cg::Image::create(w, h, 8, 32, size_t(w) * 4, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        pixfmt::kAlphaPremultipliedLast, provider, nullptr, false, cg::kCGRenderingIntentDefault);
    auto destination = iio::ImageDestination::createWithURL(path.string(), iio::kUTTypePNG, 1);
    if (!image || !destination)
        return false;
    destination->addImage(image);
    return destination->finalize();
}

// The frame value of `a` mixed into `b` by t: the mix is in linear light, the
// frame sRGB encoded.
gltest::Rgba8 mixed(gltest::Rgba8 a, gltest::Rgba8 b, double t)
{
    auto decode = [](uint8_t v) {
        double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    auto mix = [&](uint8_t x, uint8_t y) {
        double c = decode(x) * (1 - t) + decode(y) * t;
        c = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
        return uint8_t(std::lround(c * 255));
    };
    return { mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a) };
}

struct TreeShow {
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    std::map<const TCPlug*, fnd::Ref<qc::Image>> pictures;

    /// `subtype3D`: what the built-in 3D transition between the last two
    /// slides is asked for; `opaqueSlides`: whether the slides say they are opaque.
    explicit TreeShow(int subtype3D = 6, bool opaqueSlides = false)
    {
        RegisterAllWeNeed();
        montage->rootPlug()->setMainDuration(10);
        auto& root = trlayertest::rootContainer(*montage);
        auto serial = montage->createSerializerContainer();
        auto serialPlug = root.setPlugForContainer(serial, fnd::String("slides"));
        serialPlug->setMainDuration(10);
        serialPlug->setSize({ 2, 2 });
        struct Slide {
            gltest::Rgba8 colour;
            double transition;
            const char* id;
            int subtype;
        } slides[] = { { kRed, 1, "CIDissolveTransition", -1 }, { kGreen, 1, "Simple3DTransition", subtype3D },
            { kBlue, 0, nullptr, -1 } };
        for (const Slide& s : slides) {
            auto plug = serial->addPlugForContainer(montage->createEffectContainer());
            plug->setMainDuration(s.transition + 10.0 / 3);
            plug->setTransitionDuration(s.transition);
            if (s.id)
                plug->setTransitionID(fnd::String(s.id));
            if (s.subtype >= 0) {
                auto attributes = fnd::Dictionary::createMutable();
                attributes->setObject(fnd::Value(int64_t(s.subtype)), fnd::Value(fnd::String("subtype")));
                plug->setTransitionAttribute(fnd::Value(attributes), fnd::String("CIFilterAttributes"));
            }
            pictures[plug.get()] = solidPicture(s.colour);
        }
        auto child = trlayertest::addEffectChild(*montage, root, "child", 10, { 0.5, 0.5 }, { 1, 1 });
        child->setZIndex(1);
        pictures[child.get()] = solidPicture(kWhite);
        TRSetEffectLayerMaker([this, opaqueSlides, childPlug = child.get()](TCPlug& plug,
                                  const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer) {
            auto leaf = TRTestLeafLayer::create(plug, parameters, superlayer);
            auto found = pictures.find(&plug);
            if (leaf && found != pictures.end())
                leaf->setPicture(found->second);
            if (leaf)
                leaf->setOpaque(opaqueSlides && &plug != childPlug);
            return fnd::Ref<TRLayer>(leaf);
        });
    }
    ~TreeShow() { TRSetEffectLayerMaker({}); }
};

} // namespace

TEST(LayerTreeGL, SlidesTransitionsAndAPlacedChildInFront)
{
    GL_REQUIRE_CONTEXT();
    TreeShow show;
    // The renderer fixture removes the top-layer factory when it goes, so
    // install the layer tree's parallel layer that this test draws through.
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    RendererGLFixture f(64, 48);
    f.renderer->setMode(1);
    f.renderer->setMontage(show.montage);
    ASSERT_TRUE(dynamic_cast<TRLayerParallelizer*>(f.renderer->topLayer().get()));
    auto frameAt = [&](double t) {
        f.renderer->setTime(t);
        f.renderer->requestRendering(true);
        f.renderer->requestRendering(true); // graph work queued by the first pass is in place
        return f.frame();
    };
    auto at = [](const std::vector<uint8_t>& frame, int x, int y) { return frame.data() + (size_t(y) * 64 + x) * 4; };
    struct Case {
        double time;
        gltest::Rgba8 lowerLeft;
    } cases[] = { { 1, kRed }, { 5, kGreen }, { 9, kBlue } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        auto frame = frameAt(c.time);
        EXPECT_TRUE(gltest::pixelNear(at(frame, 12, 10), c.lowerLeft));
        EXPECT_TRUE(gltest::pixelNear(at(frame, 52, 40), kWhite)); // the child is in front
    }
    // During the dissolve the picture comes through the dissolve filter, timed
    // by the serial timer: the slides mixed by the transition's progress, the
    // same frame whenever the time is the same.
    const double start = 10.0 / 3;
    for (double u : { 0.25, 0.5, 0.75 }) {
        SCOPED_TRACE(u);
        auto frame = frameAt(start + u);
        EXPECT_TRUE(gltest::pixelNear(at(frame, 12, 10), mixed(kRed, kGreen, u)));
        EXPECT_TRUE(gltest::pixelNear(at(frame, 52, 40), kWhite));
    }
    const auto midDissolve = frameAt(start + 0.5);
    frameAt(start + 0.2);
    EXPECT_EQ(frameAt(start + 0.5), midDissolve);
    // Midway through the 3D transition the frame is neither slide alone, and
    // the same whenever the time is the same.
    const double second = start + 10.0 / 3; // the second slide hands over to the third
    const auto green = frameAt(5), blue = frameAt(9), mid3D = frameAt(second + 0.5);
    EXPECT_NE(mid3D, green);
    EXPECT_NE(mid3D, blue);
    EXPECT_TRUE(gltest::pixelNear(at(mid3D, 52, 40), kWhite));
    frameAt(second + 0.7);
    EXPECT_EQ(frameAt(second + 0.5), mid3D);
    // Every quarter second as a PNG: the right slide outside the transitions,
    // the child always in front.
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder = std::filesystem::path(tmp ? tmp : "/tmp") / "layer-tree-frames";
    std::filesystem::create_directories(folder);
    for (int step = 0; step < 40; ++step) {
        const double t = step * 0.25;
        SCOPED_TRACE(t);
        auto frame = frameAt(t);
        EXPECT_TRUE(writePNG(folder / ("frame-" + std::to_string(step) + ".png"), frame, 64, 48));
        EXPECT_TRUE(gltest::pixelNear(at(frame, 52, 40), kWhite));
        if (t < start - 0.05)
            EXPECT_TRUE(gltest::pixelNear(at(frame, 12, 10), kRed));
        else if (t > start + 0.05 && t < start + 1 - 0.05)
            EXPECT_TRUE(gltest::pixelNear(at(frame, 12, 10), mixed(kRed, kGreen, t - start)));
        else if (t > start + 1 + 0.05 && t < second - 0.05)
            EXPECT_TRUE(gltest::pixelNear(at(frame, 12, 10), kGreen));
        else if (t > second + 1 + 0.05)
            EXPECT_TRUE(gltest::pixelNear(at(frame, 12, 10), kBlue));
    }
    // Hit tests after a drawn frame: the child in front wins where both are.
    frameAt(1);
    auto* top = dynamic_cast<TRLayerParallelizer*>(f.renderer->topLayer().get());
    TRFloatPoint local { 9, 9 };
    double localTime = -1;
    fnd::Ref<TRLayer> hit = top->sublayerHitAtPoint({ 0.5f, 0.5f }, 1, false, &local, &localTime);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->plugAsParallel() ? hit->plugAsParallel()->zIndex() : -1, 1);
    EXPECT_NEAR(local.x, 0, 0.1);
    EXPECT_NEAR(local.y, 0, 0.1);
    EXPECT_NEAR(localTime, 1, 1e-9);
    // Where only the slides are, the serial layer's playing slide is hit.
    hit = top->sublayerHitAtPoint({ -0.5f, -0.5f }, 1, false, &local, &localTime);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(dynamic_cast<TRLayerSerializer*>(hit->superlayer()));
    EXPECT_NEAR(localTime, 1, 1e-9);
    // Equal times give equal frames.
    EXPECT_EQ(frameAt(2.5), frameAt(2.5));
    f.renderer->cleanup();
}

// The built-in 3D transition takes its subtype from the transition's
// attributes: uncover (6) slides the outgoing slide up off the incoming one,
// whether the outgoing slide reaches the transition as a picture (it may be
// translucent, so it is drawn in 2D) or is moved in 3D (both opaque).
TEST(LayerTreeGL, TheBuiltIn3DTransitionDrawsTheSubtypeAskedFor)
{
    GL_REQUIRE_CONTEXT();
    const double midway = 2 * 10.0 / 3 + 0.5;
    for (bool opaque : { false, true }) {
        SCOPED_TRACE(opaque ? "opaque slides" : "translucent slides");
        TreeShow show(6, opaque);
        TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
        RendererGLFixture f(64, 48);
        f.renderer->setMode(1);
        f.renderer->setMontage(show.montage);
        f.renderer->setTime(midway);
        f.renderer->requestRendering(true);
        f.renderer->requestRendering(true);
        const auto frame = f.frame();
        // Halfway up: the incoming slide is uncovered below, the outgoing above.
        EXPECT_TRUE(gltest::pixelNear(frame.data() + (size_t(10) * 64 + 12) * 4, kBlue));
        EXPECT_TRUE(gltest::pixelNear(frame.data() + (size_t(40) * 64 + 12) * 4, kGreen));
        f.renderer->cleanup();
    }
}
