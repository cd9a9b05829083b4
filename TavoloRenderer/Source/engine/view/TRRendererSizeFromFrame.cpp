// The pixel size a frame rectangle covers.

#include "TavoloRenderer/Source/engine/view/TRRendererSizeFromFrame.hpp"

#include <cmath>

extern "C" TRFrameSize32 RendererSizeFromFrame(TRFrameRect32 frame)
{
    return { std::ceil(frame.x + frame.width) - std::floor(frame.x), std::ceil(frame.y + frame.height) - std::floor(frame.y) };
}
