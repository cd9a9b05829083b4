// The authoring controller's region-of-interest records: per image its
// shape, the shape of the union of its regions (face rectangles in
// fractions of the image) and whether they fill it, lie together or let the
// image count as either landscape or portrait.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "appkit/Geometry.hpp"

#include <cmath>

namespace {

using appkit::NSEqualRects;
using appkit::NSInsetRect;
using appkit::NSIntersectionRect;
using appkit::NSIsEmptyRect;
using appkit::NSUnionRect;

bool isFinite(const fnd::Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height);
}

bool intersects(const fnd::Rect& a, const fnd::Rect& b)
{
    return !NSIsEmptyRect(a) && !NSIsEmptyRect(b) && !NSIsEmptyRect(NSIntersectionRect(a, b));
}

struct Resolution {
    double width;
    double height;
    /// Known, finite and positive, with a shape a single can hold.
    bool known;
};

Resolution resolutionOf(TPDocument* document, const fnd::String& path)
{
    const fnd::Size size = document ? document->resolutionForPath(path) : fnd::Size {};
    const float shape = static_cast<float>(size.width / size.height);
    const bool known = std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0
        && size.height > 0 && std::isfinite(shape) && shape > 0;
    return known ? Resolution { size.width, size.height, true } : Resolution { 1, 1, false };
}

} // namespace

void TPAuthoringController::cacheROIInformationForImages(
    const std::vector<fnd::String>& paths, const fnd::Dictionary* options)
{
    mCachedROIInformation = fnd::Dictionary::createMutable(paths.size());
    if (paths.empty())
        return;
    const bool useROI = TPAuthoringUtilities::useROIAspectRatioFromOptions(options);
    // The record's keys, made once for all records.
    const struct {
        fnd::Value roiCount { "roiCount" }, intersects { "intersects" },
            aspectRatio { "aspectRatio" }, imageAspectRatio { "imageAspectRatio" },
            fullOfFaces { "fullOfFaces" }, fitsInExtraWide { "fitsInExtraWide" },
            canSwitch { "canSwitch" }, isMovie { "isMovie" };
    } keys;

    for (const fnd::String& path : paths) {
        const Resolution resolution = resolutionOf(mAuthoredDocument.get(), path);
        // An image of unknown shape is a square without regions.
        const fnd::Ref<fnd::Array> strings = resolution.known && mAuthoredDocument
            ? mAuthoredDocument->regionsOfInterestForPath(path)
            : nullptr;
        const int64_t n = strings ? static_cast<int64_t>(strings->count()) : 0;

        bool lieTogether = true;
        fnd::Rect u {};
        if (n > 1) {
            for (const fnd::Value& text : *strings) {
                // A region that is not text or not finite is no region.
                if (!text.isString())
                    continue;
                const fnd::Rect r = fnd::rectFromString(text.stringValue().str());
                if (!isFinite(r))
                    continue;
                if (!NSEqualRects(u, fnd::Rect {}) && lieTogether)
                    lieTogether = intersects(NSInsetRect(r, -0.05, -0.05), u);
                if (r.size.width != 0 && r.size.height != 0)
                    u = NSUnionRect(u, r);
            }
        }
        const bool noUnion = NSEqualRects(u, fnd::Rect {});
        const double w = resolution.width, h = resolution.height;
        const double imageAspect = w / h;
        double roiAspect = noUnion ? imageAspect : (u.size.width * w) / (h * u.size.height);
        // A union so large or thin that its shape overflows keeps the image's.
        if (!std::isfinite(static_cast<float>(roiAspect)))
            roiAspect = imageAspect;

        const bool fullOfFaces = n > 1 && h * (u.size.width * u.size.height / w) > 0.9;
        const fnd::Rect band = TPAuthoringUtilities::rectToFitIn(fnd::makeRect(0, 0, w, h), 3.0);
        const bool fitsInExtraWide = !(n > 1 && band.size.height / u.size.height < 0.95);
        bool canSwitch = false;
        if (useROI)
            canSwitch = n == 1
                || (n <= 3 && roiAspect != 0
                    && ((imageAspect > 1 && roiAspect <= 1) || (imageAspect <= 1 && roiAspect > 1)));
        const double aspect = useROI ? roiAspect : imageAspect;

        auto record = fnd::Dictionary::createMutable({
            { keys.roiCount, fnd::Value(n) },
            { keys.intersects, fnd::Value(lieTogether) },
            { keys.aspectRatio, fnd::Value(static_cast<float>(aspect)) },
            { keys.imageAspectRatio, fnd::Value(static_cast<float>(imageAspect)) },
            { keys.fullOfFaces, fnd::Value(fullOfFaces) },
            { keys.fitsInExtraWide, fnd::Value(fitsInExtraWide) },
            { keys.canSwitch, fnd::Value(canSwitch) },
            { keys.isMovie, fnd::Value(mAuthoredDocument && mAuthoredDocument->isMovieAtPath(path)) },
        });
        mCachedROIInformation->setObject(fnd::Value(record), fnd::Value(path));
    }
}

fnd::Ref<fnd::Dictionary> TPAuthoringController::roiInformationForPath(const fnd::String& path) const
{
    if (!mCachedROIInformation)
        return nullptr;
    return mCachedROIInformation->objectForKey(fnd::Value(path)).asDictionary();
}
