// The playback layer with sound on llvmpipe: the real layer tree asks for
// the soundtrack on the render thread while the display clock draws the
// layer, the main thread lays the audio movies, and gotoEnd goes to the end
// of the longest sound when it outlasts the show, never to the endless
// spacer that keeps a non-looping plug's movie open.

#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRPlaybackSoundtrack.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/tests/TRSoundtrackTestSupport.hpp"
#include "TavoloRenderer/Source/engine/view/TRTavoloLayer.hpp"

#include "appkit/OpenGLLayer.hpp"
#include "media/AudioOutput.hpp"
#include "testing/RunLoopWait.hpp"

#include "platform/opengl/tests/GLTestSupport.hpp"

#include <gtest/gtest.h>

namespace {

/// The montage of the fixture and its asset answers, as the producer's document gives them.
class SoundDocument final : public TRPlaybackDocument {
public:
    SoundDocument(fnd::Ref<TCMontage> montage, trsoundtracktest::TestAssets& assets)
        : mMontage(std::move(montage)), mAssets(assets)
    {
    }
    fnd::Ref<TCMontage> montage() const override { return mMontage; }
    double duration() const override { return mMontage->rootPlug()->fullDuration(); }
    bool isSupportedMovie(fnd::Object* asset) override { return mAssets.isSupportedMovie(asset); }
    fnd::Size resolutionForAsset(fnd::Object* asset) override { return mAssets.resolutionForAsset(asset); }
    double startTimeForAsset(fnd::Object* asset) override { return mAssets.startTimeForAsset(asset); }
    double stopTimeForAsset(fnd::Object* asset) override { return mAssets.stopTimeForAsset(asset); }
    fnd::Value attributeForAssetForKey(fnd::Object* asset, const fnd::String& key) override
    {
        return mAssets.attributeForAssetForKey(asset, key);
    }
    fnd::Value descriptionForRandomTransitionPresetID(const fnd::String&) override { return {}; }

private:
    fnd::Ref<TCMontage> mMontage;
    trsoundtracktest::TestAssets& mAssets;
};

class LayerSound : public trsoundtracktest::SoundtrackBuilder {
protected:
    void SetUp() override
    {
        if (!gltest::unavailableReason().empty())
            GTEST_SKIP() << gltest::unavailableReason();
        SoundtrackBuilder::SetUp();
        TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    }
    void TearDown() override
    {
        if (!gltest::unavailableReason().empty())
            return;
        TRSetTopLayerFactory({});
        SoundtrackBuilder::TearDown();
    }
};

} // namespace

TEST_F(LayerSound, GotoEndGoesToTheEndOfASoundtrackLongerThanTheShowNotToItsSpacer)
{
    // A 95 s song in the playlist of a 95 s plug that plays once, under a
    // root plug whose main duration is 90 s.
    const auto song = tone("long.wav", 95);
    assets.stops[song] = 95;
    plugWithSongs({ song }, 95, 1, "main");
    montage->lock();
    montage->rootPlug()->setMainDuration(90);
    montage->unlock();

    trlayertest::LeafLayers leaves;
    media::AudioOutput output { std::make_unique<media::NullSink>() };
    fnd::Ref<TRTavoloLayer> layer = TRTavoloLayer::layerWithDocument(std::make_shared<SoundDocument>(montage, assets));
    ASSERT_TRUE(layer);
    layer->renderer()->setAudioOutput(&output);
    layer->setBounds(fnd::makeRect(0, 0, 32, 24));
    appkit::DisplayClock clock;
    clock.addLayer(layer);
    double hostTime = 10;
    clock.tick(hostTime);
    // The render thread asks for the plug's sound; the main thread lays it.
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] {
        auto soundtrack = layer->renderer()->playbackSoundtrack();
        return soundtrack && soundtrack->movieForPlug("main");
    }));
    // The movie stays open for ever (the spacer); its sound ends at 95 s.
    EXPECT_NEAR(layer->renderer()->audioDuration(), 1e9, 1e-3);
    layer->gotoEnd();
    EXPECT_NEAR(layer->time(), 95, 1e-3);
    // A show that outlasts its sound ends with the show.
    layer->gotoBeginning();
    montage->lock(); // the render thread reads the plugs
    montage->rootPlug()->setMainDuration(120);
    montage->unlock();
    layer->gotoEnd();
    EXPECT_NEAR(layer->time(), 120, 1e-9);
    clock.tick(hostTime += 1.0 / 60);
    clock.removeLayer(*layer);
    layer->cleanup();
}
