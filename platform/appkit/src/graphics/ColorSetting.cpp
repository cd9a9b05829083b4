// Setting a colour as the current graphics context's fill and stroke.

#include "appkit/Color.hpp"
#include "appkit/GraphicsContext.hpp"

namespace appkit {

// Passes the colour's RGBA components to the current context's port for fills and strokes, and
// does nothing without a current context.
void Color::set() const
{
    setFill();
    setStroke();
}

void Color::setFill() const
{
    if (GraphicsContext* context = GraphicsContext::currentContext()) {
        double r, g, b, a;
        getRed(&r, &g, &b, &a);
        context->graphicsPort().setRGBFillColor(r, g, b, a);
        // A plain colour stores an empty pattern, which ends an earlier tile; otherwise later
        // fills would go on painting it.
        context->setFillPattern(patternTile_ ? FillPattern { patternTile_, patternTileSize_, alpha_ } : FillPattern {});
    }
}

void Color::setStroke() const
{
    if (GraphicsContext* context = GraphicsContext::currentContext()) {
        double r, g, b, a;
        getRed(&r, &g, &b, &a);
        context->graphicsPort().setRGBStrokeColor(r, g, b, a);
    }
}

} // namespace appkit
