// Slices of a layered image, cut once and drawn as pieces, rows and borders.

#include "helvick/views/ThreePartPSD.hpp"

#include "helvick/views/NSImageDrawInRect.hpp"

#include "fnd/ClassInfo.hpp"

namespace helvick {

FND_DEFINE_CLASS(ThreePartPSD)

namespace {

using NSImageDrawInRect::NSCompositeSourceOver;

} // namespace

fnd::Ref<ThreePartPSD> ThreePartPSD::create(fnd::Ref<bantek::ProPSDImageRef> layers)
{
    // Refusing null here keeps layers_ set for the object's life, which layers() and the cutting
    // code rely on when they dereference it.
    if (!layers)
        return nullptr;
    auto object = fnd::Ref<ThreePartPSD>::adopt(new ThreePartPSD());
    object->layers_ = std::move(layers);
    return object;
}

appkit::Image* ThreePartPSD::imageForLayer(long layer, long slice)
{
    // Layer 0, slice 5 becomes "0,5"; the comma keeps layer 1, slice 12 apart from layer 11, slice
    // 2. Only successful cuts are stored, so looking up before the range check cannot return an
    // image for a bad slice.
    const fnd::String key = fnd::String::format("%ld,%ld", layer, slice);
    if (m_cache)
        if (auto cached = m_cache->objectForKey(key).as<appkit::Image>())
            return cached.get();
    // The kit numbers its slices from 0; ours start at 1 (top left).
    if (layer < 0 || slice < 1 || slice > 9)
        return nullptr;
    // Slice 1 is the kit's 0 and slice 9 its 8. The range check above must come first, as it also
    // keeps a negative layer from turning into a huge size_t.
    fnd::Ref<appkit::Image> image = layers_->createImageFromSliceAtLayer(int(slice - 1), size_t(layer));
    if (!image)
        return nullptr;
    // Counted only after a successful cut, so cache hits and failures leave cutCount() unchanged.
    ++cuts_;
    if (!m_cache)
        m_cache = fnd::Dictionary::createMutable();
    m_cache->setObject(image, key);
    return image.get(); // the cache keeps it
}

fnd::Size ThreePartPSD::sliceSize(long layer, long slice)
{
    appkit::Image* image = imageForLayer(layer, slice);
    // A missing slice measures zero by zero, so in drawLayerEdges its row or column takes no
    // space.
    return image ? image->size() : fnd::Size {};
}

void ThreePartPSD::drawLayer(long layer, long slice, const fnd::Rect& frame, const appkit::View& view)
{
    // A slice without an image draws nothing, and the caller is not told.
    if (appkit::Image* image = imageForLayer(layer, slice))
        NSImageDrawInRect::stretchInRect(*image, frame, view, NSCompositeSourceOver);
}

void ThreePartPSD::drawLayer(long layer, long slice, const fnd::Rect& frame, bool flipped, int height)
{
    if (appkit::Image* image = imageForLayer(layer, slice))
        NSImageDrawInRect::stretchInRect(*image, frame, flipped, height, NSCompositeSourceOver, 1.0);
}

void ThreePartPSD::tileLayer(long layer, long slice, const fnd::Rect& frame, const appkit::View& view)
{
    if (appkit::Image* image = imageForLayer(layer, slice))
        NSImageDrawInRect::tileInRect(*image, frame, view, NSCompositeSourceOver);
}

void ThreePartPSD::tileLayer(long layer, long slice, const fnd::Rect& frame, bool flipped, int height)
{
    if (appkit::Image* image = imageForLayer(layer, slice))
        NSImageDrawInRect::tileInRect(*image, frame, flipped, height, NSCompositeSourceOver);
}

void ThreePartPSD::drawLayer(long layer, long leftSlice, long middleSlice, long rightSlice, const fnd::Rect& frame,
    const appkit::View& view, int operation)
{
    // Takes the flip and height from the view, so both overloads share one drawing path.
    drawLayer(layer, leftSlice, middleSlice, rightSlice, frame, view.isFlipped(), NSImageDrawInRect::frameHeight(view),
        operation);
}

void ThreePartPSD::drawLayer(long layer, long leftSlice, long middleSlice, long rightSlice, const fnd::Rect& frame,
    bool flipped, int height, int operation)
{
    // These tests only drop the "leave out" values; imageForLayer itself refuses 0 and anything
    // above 9. The pointers are borrowed from the cache, which keeps earlier images while later
    // ones are cut.
    appkit::Image* left = leftSlice >= 0 ? imageForLayer(layer, leftSlice) : nullptr;
    appkit::Image* middle = middleSlice >= 0 ? imageForLayer(layer, middleSlice) : nullptr;
    appkit::Image* right = rightSlice > 0 ? imageForLayer(layer, rightSlice) : nullptr;
    NSImageDrawInRect::drawLeftMiddleRight(left, middle, right, frame, flipped, height, operation, false);
}

void ThreePartPSD::drawLayerEdges(long layer, const fnd::Rect& frame, const appkit::View& view)
{
    drawLayerEdges(layer, frame, view.isFlipped(), NSImageDrawInRect::frameHeight(view));
}

// Two diagonally opposite corners set the border: one gives the upper row's height and the left
// column's width, the other the lower row's height and the right column's width. The slices of a
// row or column should therefore agree in thickness. Example, not flipped: frame (0, 0, 100, 60),
// slice 1 of 10 by 8, slice 9 of 12 by 6. The upper row is (0, 52, 100, 8), the lower (0, 0, 100,
// 6), the left side (0, 6, 10, 46) and the right (88, 6, 12, 46).
void ThreePartPSD::drawLayerEdges(long layer, const fnd::Rect& frame, bool flipped, int height)
{
    const double x = frame.origin.x, y = frame.origin.y, w = frame.size.width, h = frame.size.height;
    const fnd::Size first = sliceSize(layer, flipped ? 7 : 1);
    const fnd::Size second = sliceSize(layer, flipped ? 3 : 9);
    const double upperY = y + h - first.height;
    const double bandStart = y + second.height;
    const long top[3] = { 1, 2, 3 }, bottom[3] = { 7, 8, 9 };
    // "Upper" means larger y. In a flipped view that edge is at the bottom of the screen, so it
    // takes slices 7 to 9; left and right do not change.
    const long* upperRow = flipped ? bottom : top;
    const long* lowerRow = flipped ? top : bottom;
    drawLayer(layer, upperRow[0], upperRow[1], upperRow[2], fnd::makeRect(x, upperY, w, first.height), flipped,
        height, NSCompositeSourceOver);
    // The sides fill only the band between the two rows, so they do not paint over the corners.
    drawLayer(layer, 4, fnd::makeRect(x, bandStart, first.width, upperY - bandStart), flipped, height);
    drawLayer(layer, 6, fnd::makeRect(x + w - second.width, bandStart, second.width, upperY - bandStart), flipped,
        height);
    drawLayer(layer, lowerRow[0], lowerRow[1], lowerRow[2], fnd::makeRect(x, y, w, second.height), flipped, height,
        NSCompositeSourceOver);
}

} // namespace helvick
