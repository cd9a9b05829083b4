#pragma once
// TRQCShatterMapGenerator: the shatter transition's maps, one grey image of
// eight levels per slide image (source and target) saying to which layer
// each pixel belongs. The level boundaries come from the image's own
// histogram (a 100 × 100 reduction), so each layer holds about an eighth of
// the pixels; the map is drawn with "TRCIFilterLuminosityMap" and
// "TRCIFilterDepixelate" in 480 × 360 tiles into a texture buffer that the
// master (the serial layer playing the transition, a TRTextureBufferProvider)
// keeps for the sublayer, begun in indexed colour space 8 so that a drawn v is
// stored as v^(1/1.8). A finished buffer the master still holds is taken as
// the map without drawing. The master keeps its layers' pictures under the
// sublayers' own ids, so a map is kept under an id of its own made from the
// sublayer's (mapIDForLayerID): a picture is never taken for a map, and a
// map's buffer request preserves both layers' pictures and the other map.
// Stages: 0 nothing, 1 source boundaries, 2 source map, 3 target
// boundaries, 4 both maps. The precomputing query moves the stage back when
// the master has dropped a buffer and answers YES below 4.
// A master that gives no buffer: logged once, no map for that image, the
// stage kept.
// Class answers: safe, processor, no subpatches, executed every pass; no state.
// Errors: a master that gives no buffer is logged once and that map is missing;
// the transition then shows no pieces.
// Threads: the render thread with the composition's OpenGL context current.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRRenderCommand.hpp"
#include "fnd/Geometry.hpp"
#include "qc/Patch.hpp"

#include <array>
#include <vector>

namespace qc {
class Image;
class TextureBuffer;
}
class TRTextureBufferProvider;

class TR_EXPORT TRQCShatterMapGenerator final : public qc::Patch, public TRRenderCommand {
public:
    TRQCShatterMapGenerator() = default;
    ~TRQCShatterMapGenerator() override;
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Processor,
        .timeMode = qc::TimeMode::EveryPass, .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCShatterMapGenerator> createWithIdentifier(const fnd::Value& identifier = {});

    /// Brings both maps up to date and sets the outputs; always YES.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    bool needsPrecomputingWithMaster(fnd::Object* master, const fnd::Value& sourceID, const fnd::Value& targetID) override;
    void releasePrecomputedStuff() override;

    /// The seven level boundaries of a 256-value histogram of 10000 pixels:
    /// boundary k is the value at which the cumulative count first reaches
    /// (k + 1) / 8 of them, over 256, to the power 1.8.
    static std::array<float, 7> boundariesOfHistogram(const std::array<uint32_t, 256>& counts);
    /// The id under which the master keeps the map of the layer `layerID`
    /// (distinct from every layer id; nil for nil).
    static fnd::Value mapIDForLayerID(const fnd::Value& layerID);
    /// The tiles (x, y, 480, 360) covering a map of width × height, row by row.
    static std::vector<fnd::Rect> tilesForSize(uint32_t width, uint32_t height);

    unsigned stage() const noexcept { return mPrecomputingStage; }
    const std::array<float, 7>& buckets() const noexcept { return mBuckets; }
    /// How many maps were drawn (tests and the precompute count).
    unsigned drawnMapCount() const noexcept { return mDrawnMaps; }

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    // Private section: the steps of the map whose turn it is; the finished map or null.
    fnd::Ref<qc::Image> computeMap(const qc::Image& image, float width, float height, qc::Context& context, bool isPrecomputing);
    bool computeBoundaries(const qc::Image& image);
    fnd::Ref<qc::Image> drawMap(const qc::Image& image, float width, float height, qc::Context& context);
    void forgetDrawing();
    TRTextureBufferProvider* provider() const;

    qc::Port* mInputIsPrecomputing = nullptr; // ports: owned by the patch
    qc::Port* mInputSourceImage = nullptr;
    qc::Port* mInputTargetImage = nullptr;
    qc::Port* mInputNumOfLevels = nullptr;
    qc::Port* mInputPixelWidth = nullptr;
    qc::Port* mInputPixelHeight = nullptr;
    qc::Port* mOutputSourceImage = nullptr;
    qc::Port* mOutputTargetImage = nullptr;

    std::array<float, 7> mBuckets {};
    unsigned mPrecomputingStage = 0;
    fnd::Point mCurrentPosition { 0, 0 };
    fnd::Ref<qc::TextureBuffer> mTextureBuffer;
    fnd::Ref<qc::Image> mOutputSourceMap, mOutputTargetMap;
    fnd::Object* mMaster = nullptr; // not owned
    fnd::Value mSourceID, mTargetID; // the maps' ids
    fnd::Value mSourceLayerID, mTargetLayerID; // the layers' own, whose pictures are kept
    bool mLoggedNoBuffer = false;
    unsigned mDrawnMaps = 0;
};
