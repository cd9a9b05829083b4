// The shatter mega sprite: all pieces, one matrix chain each.

#include "TavoloRenderer/Source/effects/shatter/TRQCShatterMegaSprite.hpp"

#include "TavoloRenderer/Source/descriptions/TRMatrix.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/shaders/TRShaderManager.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRSpriteSupport.hpp"
#include "platform/opengl/GL.h"
#include "qc/GLPorts.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/Structure.hpp"

#include <algorithm>
#include <limits>

namespace {

// Draws a set of textured rectangles in one pass, taking their placement, image choice and level
// range from parallel structures that share one index. The key tables here drive both port
// creation and later lookups, so ports are found by name and no pointers to them are kept. In
// execute, the global matrix is applied first, then a matrix per piece inside it, and the image
// and map are rebound when a piece's choice differs from the one before. Texture bindings carry
// over from piece to piece, so piece order decides how many rebinds there are. Saving and
// restoring share one port filter.
constexpr const char* kGlobalInputs[] = { "globalRotationOriginX", "globalRotationOriginY", "globalRotationOriginZ",
    "globalRotationX", "globalRotationY", "globalRotationZ", "globalTranslationX", "globalTranslationY", "globalTranslationZ" };
// Both the port creation and the count limit in drawablePieceCount walk this table. A per-piece
// structure that execute reads but that is not listed here would have no port and would not limit
// the count.
constexpr const char* kPieceInputs[] = { "images", "indices", "3DRotationOriginsXs", "3DRotationOriginsYs",
    "3DRotationOriginsZs", "3DRotationXs", "3DRotationYs", "3DRotationZs", "3DTranslationXs", "3DTranslationYs",
    "3DTranslationZs", "positionXs", "positionYs", "positionZs", "rotationXs", "rotationYs", "rotationZs" };
// Keys listed here become image ports and are also kept out of the saved state through
// isImagePort.
constexpr const char* kImageInputs[] = { "inputImage", "inputTargetImage", "inputMap", "inputTargetMap" };

// Translation by (translation + origin) · rotation (X, Y, Z) · translation by −origin;
// the translation alone when all three angles are 0.
void rotationAbout(const double angle[3], const double origin[3], const double translation[3], double out[16])
{
    TRMatrix_Clear(out);
    if (angle[0] != 0 || angle[1] != 0 || angle[2] != 0) {
        double rotation[16], back[16];
        TRMatrix_SetRotationFromAnglesXYZDeg(rotation, float(angle[0]), float(angle[1]), float(angle[2]));
        TRMatrix_Clear(back);
        // Elements 12 to 14 hold the translation. With origin (1, 0, 0), a turn of 180° about Z
        // and no translation, back moves x by -1, the rotation turns that into +1, and adding the
        // origin gives 2. The point x = 1 then goes to -1 + 2 = 1, so the origin stays where it
        // is.
        back[12] = -origin[0], back[13] = -origin[1], back[14] = -origin[2];
        TRMatrix_ConcatenateWithMatrix(back, rotation, out); // rotation · back
        for (int k = 0; k < 3; ++k)
            out[12 + k] += translation[k] + origin[k];
    } else {
        // Without a rotation the origin would be subtracted and added again, so it drops out and
        // the matrix products are saved.
        out[12] = translation[0], out[13] = translation[1], out[14] = translation[2];
    }
}

// Ports whose key begins with an underscore are filtered out along with the image ports. state()
// and setState() must use the same filter so that they agree on which keys are saved.
bool isImagePort(const qc::Port& port)
{
    for (const char* key : kImageInputs)
        if (port.key() == key)
            return true;
    return port.key().starts_with("_");
}

} // namespace

TRQCShatterMegaSprite::~TRQCShatterMegaSprite() = default;

fnd::Ref<TRQCShatterMegaSprite> TRQCShatterMegaSprite::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCShatterMegaSprite>("TRQCShatterMegaSprite", identifier);
}

bool TRQCShatterMegaSprite::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    using qc::PortType;
    bool made = true;
    // The call stands before "&& made" so that the remaining ports are still created after one has
    // failed; the other order would short-circuit and skip them.
    for (const char* key : kGlobalInputs)
        made = createInput(PortType::Number, key) && made;
    made = createInput(PortType::Index, "iterationCount") && made;
    for (const char* key : kPieceInputs)
        made = createInput(PortType::Structure, key) && made;
    made = createInput(PortType::Index, "inputCount") && made;
    for (const char* key : kImageInputs)
        made = createInput(PortType::GLImage, key) && made;
    made = treffects::numberInput(*this, "width", 1.0, 0.0) && made;
    made = treffects::numberInput(*this, "height", 1.0, 0.0) && made;
    made = createInput(PortType::GLDepth, "inputZBuffer") && made;
    return made;
}

// Takes the smallest of "iterationCount" and the member counts. With 40 iterations and one
// structure of 32 members the answer is 32; a structure that is missing counts as 0, so nothing is
// drawn.
uint32_t TRQCShatterMegaSprite::drawablePieceCount() const
{
    size_t limit = portForKey("iterationCount")->indexValue();
    for (const char* key : kPieceInputs) {
        auto structure = portForKey(key)->structureValue();
        limit = std::min(limit, structure ? structure->count() : size_t(0));
    }
    return uint32_t(limit);
}

// Looks the port up by key on each call and answers 0 without a structure. It does not check the
// index itself: execute stays within drawablePieceCount.
double TRQCShatterMegaSprite::member(const char* key, uint32_t index) const
{
    auto structure = portForKey(key)->structureValue();
    return structure ? structure->memberAtIndex(index).doubleValue() : 0;
}

std::pair<float, float> TRQCShatterMegaSprite::levelRange(uint32_t piece) const
{
    // The range test comes before the cast because converting a negative or too large double to an
    // unsigned integer is undefined. Such values, and NaN, which fails both comparisons, give
    // layer 0; a fraction is cut off, so 3.7 becomes 3.
    const double raw = member("indices", piece);
    const uint32_t layer = raw > 0 && raw < 4294967295.0 ? uint32_t(raw) : 0;
    const float count = float(portForKey("inputCount")->indexValue());
    // Layer 3 of 8 gives 0.375 to 0.5. The upper end equals the lower end of layer 4, so
    // neighbouring layers meet without a gap.
    return { float(layer) / count, float(layer + 1) / count };
}

bool TRQCShatterMegaSprite::execute(qc::Context& context, double, const fnd::Value&)
{
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    if (!gl)
        return false;
    const float hw = float(portForKey("width")->doubleValue() * 0.5), hh = float(portForKey("height")->doubleValue() * 0.5);
    const unsigned program = TRShaderManager::shared().programForShaderID("ShatterShader2", *gl);
    if (program)
        glUseProgram(program);
    // Corners in strip order: upper left, lower left, upper right, lower right. OpenGL keeps just
    // the pointer and reads the array at draw time, so it has to live until the last glDrawArrays.
    const float positions[8] = { -hw, hh, -hw, -hh, hw, hh, hw, -hh };
    static constexpr float kTexCoords[8] = { 0, 1, 0, 0, 1, 1, 1, 0 };
    glVertexPointer(2, GL_FLOAT, 0, positions);
    glEnableClientState(GL_VERTEX_ARRAY);
    // Unit 0 carries the image and unit 1 its map. Both use the same coordinates, so a pixel and
    // its level are read from the same spot.
    for (GLenum unit : { GL_TEXTURE0, GL_TEXTURE1 }) {
        glClientActiveTexture(unit);
        glTexCoordPointer(2, GL_FLOAT, 0, kTexCoords);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    // Pixels with alpha 0 fail the test and so write neither colour nor depth; pieces behind them
    // can still show through.
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_NOTEQUAL, 0);
    qc::Port* depth = portForKey("inputZBuffer");
    {
        treffects::SpriteStateScope state(*gl, { depth });
        auto number = [&](const char* key) { return portForKey(key)->doubleValue(); };
        const double gAngle[3] = { number("globalRotationX"), number("globalRotationY"), number("globalRotationZ") };
        const double gOrigin[3] = { number("globalRotationOriginX"), number("globalRotationOriginY"), number("globalRotationOriginZ") };
        const double gMove[3] = { number("globalTranslationX"), number("globalTranslationY"), number("globalTranslationZ") };
        double global[16];
        rotationAbout(gAngle, gOrigin, gMove, global);
        // Encloses the whole loop, so the matrix of a piece acts inside the global one.
        treffects::SpriteTransformScope globalScope(global);

        // -1 equals neither choice, so the first piece binds its pair whatever it asks for.
        int bound = -1; // the image choice bound on units 0 and 1; none yet
        qc::Port* boundImage = nullptr;
        qc::Port* boundMap = nullptr;
        bool imageSet = false, mapSet = false;
        const uint32_t pieces = drawablePieceCount();
        auto at = [program](const char* name) { return program ? glGetUniformLocation(program, name) : -1; };
        for (uint32_t i = 0; i < pieces; ++i) {
            const double angle[3] = { member("3DRotationXs", i), member("3DRotationYs", i), member("3DRotationZs", i) };
            const double origin[3] = { member("3DRotationOriginsXs", i), member("3DRotationOriginsYs", i), member("3DRotationOriginsZs", i) };
            const double move[3] = { member("3DTranslationXs", i), member("3DTranslationYs", i), member("3DTranslationZs", i) };
            double piece3D[16], own[16], both[16];
            rotationAbout(angle, origin, move, piece3D);
            treffects::spriteModelMatrix(member("rotationXs", i), member("rotationYs", i), member("rotationZs", i),
                member("positionXs", i), member("positionYs", i), member("positionZs", i), own);
            // The piece's own placement acts on the corners first and the 3D movement afterwards,
            // so the 3D origin is given in the space in which the piece has already been placed.
            TRMatrix_ConcatenateWithMatrix(own, piece3D, both); // piece3D · own
            // Ends with the iteration, so the next piece starts from the global matrix again and
            // not from this piece's.
            treffects::SpriteTransformScope pieceScope(both);
            if (program) {
                auto [inMin, inMax] = levelRange(i);
                // A location of -1 means that the program has no active uniform of that name, and
                // the value is skipped.
                if (GLint l = at("image"); l >= 0)
                    glUniform1i(l, 0);
                if (GLint l = at("inMin"); l >= 0)
                    glUniform1f(l, inMin);
                if (GLint l = at("inMax"); l >= 0)
                    glUniform1f(l, inMax);
                if (GLint l = at("posterized"); l >= 0)
                    glUniform1i(l, 1);
            }
            // The member is cut to a whole number: 0.9 selects the source pair, 1 the target pair.
            const int choice = int(char(member("images", i))) != 0 ? 1 : 0;
            if (choice != bound) {
                // The old pair has to be released before boundImage and boundMap are overwritten,
                // since they are the sole record of which ports were bound. The flags limit this
                // to bindings that succeeded.
                if (imageSet)
                    qc::unsetOnOpenGLContext(*boundImage, *gl, 0);
                if (mapSet)
                    qc::unsetOnOpenGLContext(*boundMap, *gl, 1);
                boundImage = portForKey(choice ? "inputTargetImage" : "inputImage");
                boundMap = portForKey(choice ? "inputTargetMap" : "inputMap");
                imageSet = qc::setOnOpenGLContext(*boundImage, *gl, 0);
                mapSet = qc::setOnOpenGLContext(*boundMap, *gl, 1);
                bound = choice;
                if (onBind)
                    onBind(i, choice != 0);
            }
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        // The last pair is still bound after the loop. With no pieces both flags are false and
        // nothing is released.
        if (imageSet)
            qc::unsetOnOpenGLContext(*boundImage, *gl, 0);
        if (mapSet)
            qc::unsetOnOpenGLContext(*boundMap, *gl, 1);
    }
    // Unit 1 is switched off first so that unit 0 is left as the active client unit. The arrays
    // must be off on return, because the vertex pointer refers to a local array.
    glClientActiveTexture(GL_TEXTURE1);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glClientActiveTexture(GL_TEXTURE0);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (program)
        glUseProgram(0);
    glDisable(GL_ALPHA_TEST);
    return gl->checkForGLError();
}

fnd::Ref<fnd::Dictionary> TRQCShatterMegaSprite::state() const
{
    auto state = qc::Patch::state();
    treffects::addInputSnapshot(*this, *state, isImagePort);
    return state;
}

bool TRQCShatterMegaSprite::setState(const fnd::Value& state)
{
    // The base class decides the answer. A state that is not a dictionary leaves the input values
    // untouched here.
    const bool ok = qc::Patch::setState(state);
    if (const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer()))
        treffects::applyInputSnapshot(*this, *dictionary, isImagePort);
    return ok;
}
