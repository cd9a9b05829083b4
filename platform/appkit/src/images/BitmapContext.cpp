// A graphics context that draws into a bitmap representation (and keeps it).

#include "appkit/BitmapImageRep.hpp"
#include "appkit/GraphicsContext.hpp"

namespace appkit {

fnd::Ref<GraphicsContext> GraphicsContext::graphicsContextWithBitmapImageRep(BitmapImageRep& rep)
{
    auto context = graphicsContextWithGraphicsPort(rep.cgContext(), false);
    if (context)
        context->keep_ = fnd::Ref<fnd::Object>::retain(&rep);
    return context;
}

} // namespace appkit
