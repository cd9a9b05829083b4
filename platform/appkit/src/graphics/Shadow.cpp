// Shadows: values and setting them into the current context.

#include "appkit/Shadow.hpp"

#include "appkit/GraphicsContext.hpp"
#include "cg/ColorSpace.hpp"
#include "fnd/ClassInfo.hpp"

// Holds a shadow's offset, blur and colour, and hands them to the current context's port when
// set() is called. Changing a shadow afterwards does not alter what was already set.
FND_DEFINE_CLASS_NAMED(appkit::Shadow, "NSShadow", nullptr)

namespace appkit {

// Black at one third alpha is the default, so colour_ is not null and set() and isEqual can use it
// unchecked.
Shadow::Shadow() : colour_(Color::colorWithCalibratedWhite(0, 1.0 / 3)) { }

fnd::Ref<Shadow> Shadow::create() { return fnd::Ref<Shadow>::adopt(new Shadow()); }

void Shadow::setShadowColor(fnd::Ref<Color> colour)
{
    // Null brings back the default colour, which keeps colour_ non-null.
    colour_ = colour ? std::move(colour) : Color::colorWithCalibratedWhite(0, 1.0 / 3);
}

void Shadow::set() const
{
    GraphicsContext* context = GraphicsContext::currentContext();
    if (!context)
        return;
    double r, g, b, a;
    colour_->getRed(&r, &g, &b, &a);
    const double components[] = { r, g, b, a };
    auto colour = cg::Color::create(cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), components);
    // The port's shadow is given in device units, so offset and blur are scaled here: offset
    // (0,-3) and blur 5 at a backing scale of 2 become (0,-6) and 10.
    const double scale = context->backingScale();
    context->graphicsPort().setShadowWithColor({ offset_.width * scale, offset_.height * scale }, blur_ * scale,
        colour.get());
}

bool Shadow::isEqual(const fnd::Object& other) const
{
    const auto* shadow = dynamic_cast<const Shadow*>(&other);
    return shadow && shadow->offset_.width == offset_.width && shadow->offset_.height == offset_.height
        && shadow->blur_ == blur_ && shadow->colour_->isEqual(*colour_);
}

fnd::Ref<fnd::Object> Shadow::copy() const
{
    auto shadow = create();
    shadow->offset_ = offset_;
    shadow->blur_ = blur_;
    // The colour object is shared between the two shadows, not duplicated.
    shadow->colour_ = colour_;
    return shadow;
}

} // namespace appkit
