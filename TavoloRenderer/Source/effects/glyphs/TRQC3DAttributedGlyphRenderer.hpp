#pragma once
// TRQC3DAttributedGlyphRenderer: draws one character of an attributed text
// as a solid: a face at -depth/2, one at +depth/2 and side walls along every
// contour, with normals pointing away from the filled side, into the
// composition's OpenGL context (depth test on, GL_LEQUAL; every other state
// is the composition's). The glyph box spans positionX ± width and
// positionY ± height; the colour is the character's foreground colour (black
// without one) times "color" (its alpha unused).
// Inputs: "inputSpecial" (its "attributedText" member), "index", "positionX",
// "positionY", "width", "height", "depth", "color". The geometry is rebuilt
// only when the text (by equality) or the index changes.
// Saved state: "index", "positionX", "positionY", "width", "height",
// "depth", "colorRed", "colorGreen", "colorBlue", "colorAlpha" (a missing
// component reads as 0); "inputSpecial" is not saved.
// Class answers: safe, consumer (mode 1), no subpatches, time mode 2.
// Errors: none raised: a character that cannot be laid out or tessellated draws
// nothing.
// Threads: the render thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "TavoloRenderer/Source/effects/glyphs/TRExtrudedGlyphGeometry.hpp"
#include "fnd/AttributedString.hpp"
#include "qc/Patch.hpp"
#include "qc/Structure.hpp"

#include <memory>

class TRTextLayout;

class TR_EXPORT TRQC3DAttributedGlyphRenderer final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription = treffects::kEffectShapeDescription;
    /// The text system's container, in points, on each side.
    static constexpr double kContainerSide = 10000;
    static fnd::Ref<TRQC3DAttributedGlyphRenderer> createWithIdentifier(const fnd::Value& identifier = {});
    TRQC3DAttributedGlyphRenderer();
    ~TRQC3DAttributedGlyphRenderer() override;
    bool setup(qc::Context& context) override;
    void cleanup(qc::Context& context) override;
    /// Takes the text, rebuilds when needed and draws (in an OpenGL context).
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

    const TRExtrudedGlyphGeometry& geometry() const noexcept { return mGeometry; }

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    void draw(double depth);
    fnd::Ref<qc::Structure> mAttributedText;
    fnd::Ref<fnd::AttributedString> mCachedAttributedString;
    qc::Port* mInputSpecialPort = nullptr; // ports: owned by the patch
    qc::Port* mInputIndexPort = nullptr;
    qc::Port* mInputPositionXPort = nullptr;
    qc::Port* mInputPositionYPort = nullptr;
    qc::Port* mInputWidthPort = nullptr;
    qc::Port* mInputHeightPort = nullptr;
    qc::Port* mInputDepthPort = nullptr;
    qc::Port* mInputColorPort = nullptr;
    std::unique_ptr<TRTextLayout> mLayout; // from setup to cleanup
    TRExtrudedGlyphGeometry mGeometry;
};
