// The effect layer on llvmpipe in a real renderer: a slide picture written
// at test time reaches the frame through the bypassed form ("JustASlide",
// the wrapper's image straight into the layer) and through an effect
// composition drawn in a render-in-image patch ("Clear", from the effect
// library written at test time).

#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TREffectLibraryFixture.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/tests/gl/TRRendererGLSupport.hpp"

#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace trenginetest;

namespace {

struct EffectShow {
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    std::shared_ptr<trimagetest::TableAssetManager> assets = std::make_shared<trimagetest::TableAssetManager>();
    fnd::Ref<TCPlugParallel> plug;

    explicit EffectShow(const char* effectID)
    {
        treffecttest::writeEffectLibrary();
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/effect-layer-slide.png";
        EXPECT_TRUE(trimagetest::writePicture(path, 64, 48, false));
        assets->set(path, { fnd::Size { 64, 48 } });
        montage->rootPlug()->setMainDuration(10);
        plug = trlayertest::addEffectChild(*montage, trlayertest::rootContainer(*montage), "slide", 10);
        auto& effect = static_cast<TCContainerEffect&>(*plug->container());
        effect.setEffectID(fnd::String(effectID));
        effect.addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String(path)));
    }
};

// The centre of the frame after passes at `time`, once the slide's picture
// has arrived (at most `passes` passes: pictures load on the image manager's
// queue).
std::array<uint8_t, 4> centreOnceDrawn(RendererGLFixture& f, double time, int passes = 200)
{
    std::array<uint8_t, 4> p {};
    f.renderer->setTime(time);
    for (int i = 0; i < passes; ++i) {
        f.renderer->requestRendering(true);
        p = f.pixel(f.width / 2, f.height / 2);
        if (p[3] != 0 && (p[0] | p[1] | p[2]) != 0)
            break;
    }
    return p;
}

} // namespace

TEST(EffectLayerGL, TheSlidePictureReachesTheFrameBypassedAndThroughAComposition)
{
    GL_REQUIRE_CONTEXT();
    for (const char* id : { "JustASlide", "Clear" }) {
        SCOPED_TRACE(id);
        EffectShow show(id);
        TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
        RendererGLFixture f(64, 48);
        f.renderer->setAssetManagementDelegate(show.assets);
        f.renderer->setMode(1);
        f.renderer->setMontage(show.montage);
        auto* top = dynamic_cast<TRLayerParallelizer*>(f.renderer->topLayer().get());
        ASSERT_TRUE(top);
        const auto p = centreOnceDrawn(f, 1);
        // The written ramp at the centre: red and green near half, blue a quarter.
        EXPECT_NEAR(p[0], 128, 24);
        EXPECT_NEAR(p[1], 128, 24);
        EXPECT_NEAR(p[2], 64, 24);
        EXPECT_EQ(p[3], 255);
        auto sub = fnd::dynamicRefCast<TRLayerEffect>(top->sublayerForPlug(show.plug.get()));
        ASSERT_TRUE(sub);
        EXPECT_EQ(sub->effectPatch() != nullptr, std::string(id) == "Clear");
    }
}
