#pragma once
// The effect library of the slide, filter, frame and text tests: the
// effects library fixture, plus, in the machine-wide root:
//   effects  "Show" (3 image slots whose show-time scripts answer (2, 10),
//            (2, -1) and (2, 3), the third with display time 1 and sizing
//            mode "Crop to Fit"; 1 + 6 + 1 s; text slot 0 limited to 36 pt);
//   filters  "ProbeGeometry" (an image filter of that name with one input
//            of each geometry type, a colour and an untyped amount, and
//            defaults of a 300 x 300 source), presets "Default" (amount 0.75,
//            a radius animation, box 0.2 to 0.6), "Boxed" (only "boxMax" 2),
//            "Corners" (point box {0, 0.5} to {1, 1}), "Kinds" (key times with
//            offset kinds for a point, a vector and a scalar by animation ID,
//            and a "keyTimes" list shorter than its "values");
//   frames   "Thin" (presets "Default" width 4, "Wide" width 9);
//   animations "pulse" (0 to 1 over the phase in).
// A document host as the effects fixture's; catalogues released around each test.

#include "TavoloProducer/catalogues/animations/TPAnimationManager.hpp"
#include "TavoloProducer/catalogues/filters/TPFilterManager.hpp"
#include "TavoloProducer/catalogues/frames/TPFrameManager.hpp"
#include "TavoloProducer/model/effects/tests/EffectLibraryFixture.hpp"

namespace slidetest {

using namespace efftest;

/// Registers "ProbeGeometry" once.
void registerProbeGeometryFilter();

class SlideLibrary : public EffectLibrary {
protected:
    void SetUp() override;
    void TearDown() override;
    static void releaseSlideCatalogues();

    /// An effect "Show" in a bound serial layer of `host`, with three slides.
    static fnd::Ref<TPEffect> boundShow(
        ProducerTestHost& host, const std::vector<const char*>& paths = {});
};

} // namespace slidetest
