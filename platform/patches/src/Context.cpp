// The headless execution context.

#include "qc/Context.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Dictionary.hpp"
#include "qc/ImageManager.hpp"
#include "qc/Scheduler.hpp"

namespace qc {

fnd::Ref<Context> Context::create()
{
    return fnd::Ref<Context>::adopt(new Context());
}

Context::Context()
    : colorSpace_(cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB))
    , userInfo_(fnd::Dictionary::createMutable())
    , imageManager_(ImageManager::create())
{
}

Context::~Context() = default;

void Context::setColorSpace(fnd::Ref<cg::ColorSpace> space)
{
    // A null space brings back sRGB, the constructor's default, rather than clearing the colour
    // space.
    colorSpace_ = space ? std::move(space) : cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
}

ImageManager& Context::imageManager() const
{
    // The manager is lent, not handed over: callers must not keep the reference beyond the
    // context's life.
    return *imageManager_;
}

fnd::Value Context::imageManagerDefaultOptions() const
{
    return ImageManager::defaultOptions();
}

uint64_t Context::passNumber() const noexcept
{
    // With no pass set, pass_ is null and the number reads 0.
    return pass_ ? pass_->number : 0;
}

} // namespace qc
