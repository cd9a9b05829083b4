#pragma once
// The steps of a render into a page (DGRenderFactory::renderIntoPage), each
// on its own: the plan (the master and its size, the region of the master
// the page needs, the sizes the pipeline works at), the pipeline's image
// (input at the pipeline's size, arguments, adjustments, quality scaling and
// the mirror into page row order), the context format, the colour
// conversion into the page and the row reversal. The factory draws between
// them with the page's focus held.
// Ownership: the plan keeps the master image; pointer parameters are
// borrowed for the call.
// Threads: any thread; the plan and the conversion read the page and the
// description as the render factory holds them.

#include "fnd/Ref.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstdint>

class DGColorSpace;
class DGDescription;
class DGEngineServices;
class DGImage;
class DGImageCachePage;
class DGImageRenderRequest;
class DGTileRequest;
namespace ci {
class Image;
}

namespace dgrender {

/// What a render draws from, found before the page's focus is taken.
struct RenderPlan {
    fnd::Ref<DGImage> masterImage; ///< the master's image, from the engine
    DGSize_st masterSize {}; ///< the master's size as the description sees it
    DGSize_st requested {}; ///< the render's size
    DGSize_st proxySize {}; ///< the size the pipeline takes the master at
    DGSize_st inputSize {}; ///< the size of the pipeline's input image
    bool isRAW = false;
    bool includesGeometry = false; ///< the master (a proxy) already has the geometry applied
};

/// Finds the master and its size, the region of the master the page needs
/// (stored in the render as its master region) and the pipeline's sizes;
/// the master request is made synchronous with the render's background and
/// purgable flags. False without a master image or with an empty master.
bool planRender(DGImageRenderRequest& render, DGTileRequest* tile, DGDescription& description,
    DGEngineServices& engine, RenderPlan* plan);

/// The image the pipeline makes of the plan's master: the input at the
/// pipeline's size, adjusted by the description, scaled to the render's
/// size at quality 1. Null when any step gives none.
fnd::Ref<ci::Image> pipelineImage(const RenderPlan& plan, DGImageRenderRequest& render, DGDescription& description,
    DGColorSpace* working, DGColorSpace* output);

/// Page rows go down, Core Image rows up. How a page's rows are drawn from an
/// image: `mirrored`, where the image's extent is not whole pixels, is the
/// image mirrored into page row order (y' = h - y, h its extent's height; the
/// drawn rows are reversed after drawing). On whole pixels the mirror is left
/// out (a resampling that only moves pixels): the page's rectangles, given in
/// the mirror's coordinates, are mirrored onto the image instead (`imageRect`),
/// whose rows a context draws top row first, as the page keeps them.
struct PageRows {
    fnd::Ref<ci::Image> image; ///< the image drawn
    bool mirrored = false;     ///< drawn through the mirror: reverse the rows after drawing
    double height = 0;         ///< h
    /// The image's extent in page coordinates.
    DGRect_st pageExtent(const DGRect_st& extent) const noexcept;
    /// A rectangle in page coordinates on the image drawn.
    DGRect_st imageRect(const DGRect_st& page) const noexcept;
};
PageRows pageRows(fnd::Ref<ci::Image> image);

/// The context format of a page format: CMYK and grey pages render through
/// RGBA16 (16 bits a component) or ARGB8, `converted` set for them.
int contextFormat(int format, bool* converted);

/// The render converts colour after drawing: a rendering intent, black-point
/// compensation or a converted context format.
bool needsConversion(const DGDescription& description, bool converted);

/// Converts drawn pixels (`ctxFormat`, rows `ctxRowBytes` apart, in
/// `drawnSpace`) into the page's bytes, format and colour space with the
/// description's intent and black-point compensation. False when it fails.
bool convertIntoPage(DGImageCachePage& page, uint8_t* drawn, uint64_t ctxRowBytes, int ctxFormat,
    DGColorSpace* drawnSpace, const DGDescription& description);

/// Row i exchanged with row height - 1 - i.
void reverseRows(uint8_t* bytes, uint64_t rowBytes, uint64_t height);

} // namespace dgrender
