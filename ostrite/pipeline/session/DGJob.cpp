/*
 * Holds the parameters of one drawing and sorts its target into a texture or a bitmap by its
 * runtime type. At most one of the two is set, and the generic reference is dropped after the
 * casts.
 */
#include "ostrite/pipeline/session/DGJob.hpp"

#include "ostrite/pipeline/session/detail/DGSessionSupport.hpp"

namespace {

// The result is the smallest rectangle around both, gaps included: (0, 0, 10, 10) and (20, 5, 10,
// 10) give (0, 0, 30, 15).
cg::Rect unionOf(const cg::Rect& a, const cg::Rect& b)
{
    const double x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
    const double x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
}

} // namespace

fnd::Ref<DGJob> DGJob::create(DGJobParameters parameters)
{
    if (parameters.jobType < 0 || parameters.jobType > 2)
        return nullptr;
    auto job = fnd::Ref<DGJob>::adopt(new DGJob());
    job->texture_ = fnd::dynamicRefCast<DGOpenGLTexture>(parameters.target);
    job->bitmap_ = fnd::dynamicRefCast<DGBitmap>(parameters.target);
    parameters.target = nullptr;
    job->p_ = std::move(parameters);
    return job;
}

DGJob::~DGJob() = default;

void DGJob::merge(const DGJob& older)
{
    // Rectangles of different masters, displays or scales do not share coordinates, so their union
    // would mean nothing.
    if (p_.downsample || older.p_.downsample || p_.masterId != older.p_.masterId
        || !(p_.displayFromRect == older.p_.displayFromRect)
        || !(p_.displayImageSize == older.p_.displayImageSize))
        return;
    p_.fromRect = unionOf(p_.fromRect, older.p_.fromRect);
    p_.inRect = unionOf(p_.inRect, older.p_.inRect);
}
