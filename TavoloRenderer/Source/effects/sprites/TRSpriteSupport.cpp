// The sprite conventions.

#include "TavoloRenderer/Source/effects/sprites/TRSpriteSupport.hpp"

#include "TavoloRenderer/Source/descriptions/TRMatrix.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "platform/opengl/GL.h"
#include "qc/GLPorts.hpp"
#include "qc/OpenGLContext.hpp"

#include <cmath>

namespace treffects {

// Turns port values into the geometry and GL state a sprite is drawn with. A sprite first checks
// its half extents and stops if they are refused, then builds its matrix from the placement ports
// and holds a transform scope and a state scope while it draws. Both scopes rely on strict
// nesting, since each destructor undoes what its constructor did to the context. The half extents
// are written even when the answer is false.
bool spriteHalfExtents(double width, double height, float* hw, float* hh)
{
    const double w = width * 0.5, h = height * 0.5;
    *hw = float(w);
    *hh = float(h);
    return w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h);
}

void spriteModelMatrix(double rx, double ry, double rz, double x, double y, double z, double matrix[16])
{
    if (rx == 0 && ry == 0 && rz == 0)
        TRMatrix_Clear(matrix);
    else
        TRMatrix_SetRotationFromAnglesYXZDeg(matrix, float(ry), float(rx), float(rz));
    // Written last because both branches above fill the matrix; in column-major order these
    // elements are the translation.
    matrix[12] = x;
    matrix[13] = y;
    matrix[14] = z;
}

bool SpritePlacementPorts::create(qc::Patch& patch)
{
    x = numberInput(patch, "inputX");
    y = numberInput(patch, "inputY");
    z = numberInput(patch, "inputZ");
    rx = numberInput(patch, "inputRX");
    ry = numberInput(patch, "inputRY");
    rz = numberInput(patch, "inputRZ");
    return allMade({ x, y, z, rx, ry, rz });
}

void SpritePlacementPorts::matrix(double out[16]) const
{
    spriteModelMatrix(rx->doubleValue(), ry->doubleValue(), rz->doubleValue(), x->doubleValue(), y->doubleValue(),
        z->doubleValue(), out);
}

bool createSizePorts(qc::Patch& patch, qc::Port** width, qc::Port** height)
{
    *width = numberInput(patch, "inputWidth", 1.0, 0.0);
    *height = numberInput(patch, "inputHeight", 1.0, 0.0);
    return *width && *height;
}

SpriteTransformScope::SpriteTransformScope(const double matrix[16])
{
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glMultMatrixd(matrix);
}

SpriteTransformScope::~SpriteTransformScope()
{
    // glPopMatrix acts on the current mode's stack, and drawing may have switched the mode since
    // the push.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

SpriteStateScope::SpriteStateScope(qc::OpenGLContext& context, std::initializer_list<qc::Port*> ports)
    : mContext(context)
{
    // Only ports that were really set are remembered, so the destructor never unsets one that was
    // missing or refused.
    for (qc::Port* port : ports)
        if (port && qc::setOnOpenGLContext(*port, context))
            mSet.push_back(port);
    glNormal3f(0, 0, 1);
}

SpriteStateScope::~SpriteStateScope()
{
    for (auto it = mSet.rbegin(); it != mSet.rend(); ++it)
        qc::unsetOnOpenGLContext(**it, mContext);
}

std::optional<qc::Color> spriteBackgroundColor(const TRQCLayer* layer)
{
    return layer ? layer->backgroundColor() : std::nullopt;
}

} // namespace treffects
