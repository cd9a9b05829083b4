#pragma once
// TRQCCroppingSprite: draws one image as a textured quad, sized, anchored,
// turned in 3D about its centre and placed, with the image fitted into the
// quad by a reference aspect ratio and a justification (the part that does
// not fit is cropped, the part of the quad the image does not cover shows
// the border colour: the enclosing layer's background colour for images
// with pan-and-zoom data). An optional mask multiplies on texture unit 1;
// colour, blending, depth and culling come from the OpenGL-state ports.
// A sprite with an element identifier records, each time it draws, the
// matrices and size that a later hit test or corner query needs. The hit
// test only considers records written in the sprite's latest frame, so an
// element no longer drawn cannot be hit; of elements hit the latest drawn
// wins.
// Ports (in order): "inputElementID", "inputX", "inputY", "inputZ", "inputRX",
// "inputRY", "inputRZ", "inputWidth" and "inputHeight" (1, min 0),
// "inputAnchorPointX" and "inputAnchorPointY" (0.5),
// "inputReferenceAspectRatio" (0, min 0; 0: the quad's), "inputXJustification"
// (0 none, 1 left, 2 centre, 3 right), "inputYJustification" (2; 0 none,
// 1 top, 2 centre, 3 bottom), "inputColor", "inputImage", "inputMask",
// "inputBlending", "inputZBuffer", "inputCulling".
// State: the base state plus every input value but the images and "_" ports
// under its key (colours in the composition colour form).
// Class answers: safe, consumer, no subpatches, time mode 1.
// Errors: a sprite without an image or outside an OpenGL context draws nothing
// and answers NO; hit tests answer none.
// Ownership: the patch owns its ports and records; the enclosing layer macro
// is a plain back link found in enable and cleared in disable.
// Threads: drawing on the render thread; hit tests and corner queries from
// any thread: the records sit behind the sprite's own mutex.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"
#include "fnd/String.hpp"
#include "qc/Patch.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class TRQCLayer;

class TR_EXPORT TRQCCroppingSprite final : public qc::Patch {
public:
    /// For the patch registry.
    TRQCCroppingSprite() = default;
    ~TRQCCroppingSprite() override;
    // It draws from its inputs alone (the time is not read), so a render of
    // it into an image may be reused.
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Consumer,
        .timeMode = qc::TimeMode::EveryPass, .allowsSubpatches = false, .isSafe = true, .timeIndependent = true };
    static fnd::Ref<TRQCCroppingSprite> createWithIdentifier(const fnd::Value& identifier = {});

    /// NO outside an OpenGL context; clears the records.
    bool setup(qc::Context& context) override;
    /// Drops every record.
    void cleanup(qc::Context& context) override;
    void enable(qc::Context& context) override;
    void disable(qc::Context& context) override;
    /// Places, records and draws; YES unless OpenGL reported an error.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

    /// The identifier of the element under `point` (pixels from the
    /// viewport's centre), or none; the local position (0 to 1 across the
    /// element) and window depth go to the pointers given.
    std::optional<fnd::String> tavoloHitTestAt(
        TRFloatPoint point, TRFloatPoint* localPositionAtHitPoint, float* zAtHitPoint) const;
    /// The element's corners in window pixels, (x, y) for (-, -), (+, -),
    /// (+, +), (-, +), rounded away from the centre; NO without a record.
    bool getVerticesCoordinates(float vertices[8], const fnd::String& elementID) const;

    /// The texture rectangle (left, right, top, bottom in the image port's
    /// reference units) for the given half sizes, ratio and justifications.
    static void textureRectangle(float halfWidth, float halfHeight, float referenceAspectRatio,
        uint32_t xJustification, uint32_t yJustification, float* left, float* right, float* top, float* bottom);

    /// Whether the sprite has a record of the element in its latest frame.
    bool hasCurrentRecord(const fnd::String& elementID) const;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    struct HitTestRecord {
        double timestamp = 0;
        uint64_t sequence = 0; // draw order within the sprite
        uint64_t frame = 0; // the runtime's pass number when written
        double modelView[16] = {};
        double projection[16] = {};
        int32_t viewport[4] = {};
        float halfWidth = 0;
        float halfHeight = 0;
    };

    qc::Port* mInputElementID = nullptr; // ports: owned by the patch
    qc::Port* mInputX = nullptr;
    qc::Port* mInputY = nullptr;
    qc::Port* mInputZ = nullptr;
    qc::Port* mInputRX = nullptr;
    qc::Port* mInputRY = nullptr;
    qc::Port* mInputRZ = nullptr;
    qc::Port* mInputWidth = nullptr;
    qc::Port* mInputHeight = nullptr;
    qc::Port* mInputAnchorPointX = nullptr;
    qc::Port* mInputAnchorPointY = nullptr;
    qc::Port* mInputReferenceAspectRatio = nullptr;
    qc::Port* mInputXJustification = nullptr;
    qc::Port* mInputYJustification = nullptr;
    qc::Port* mInputColor = nullptr;
    qc::Port* mInputImage = nullptr;
    qc::Port* mInputMask = nullptr;
    qc::Port* mInputBlending = nullptr;
    qc::Port* mInputZBuffer = nullptr;
    qc::Port* mInputCulling = nullptr;
    TRQCLayer* mParentLayer = nullptr; // not owned; set by enable

    mutable std::mutex mHitTestLock; // guards what follows
    std::map<std::string, HitTestRecord, std::less<>> mHitTestData;
    uint64_t mLatestFrame = 0;
    uint64_t mNextSequence = 1;
    bool mEnabledForHitTest = true; // "_enable" as last executed
    float mColorAlpha = 1; // "inputColor" alpha as last set
};
