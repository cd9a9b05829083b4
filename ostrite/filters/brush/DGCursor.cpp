// Cursor values.

#include "ostrite/filters/brush/DGCursor.hpp"

#include "fnd/ClassInfo.hpp"

// Pairs an image with its hot spot in a new cursor; without an image it gives null instead.
fnd::Ref<DGCursor> DGCursor::initWithImage(fnd::Ref<cg::Image> image, fnd::Point hotSpot)
{
    if (!image)
        return nullptr;
    auto cursor = fnd::make<DGCursor>();
    cursor->image_ = std::move(image);
    cursor->hotSpot_ = hotSpot;
    return cursor;
}

FND_DEFINE_CLASS(DGCursor)
