/*
 * Builds the engine's shared OpenGL state in one constructor: the card verdict first, then a pixel
 * format, then a context made from it. A failed step leaves the later pointers null instead of
 * failing construction, so users of the shared objects must expect null.
 */
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"

#include "gl/Context.hpp"
#include "gl/PixelFormat.hpp"
#include "ostrite/pipeline/contexts/DGGraphicsCardTest.hpp"
#include "ostrite/pipeline/contexts/detail/DGContextEngineSettings.hpp"

#include <array>

DGOpenGL& DGOpenGL::sharedInstance()
{
    // The display list can be a local because the constructor uses it only while it runs.
    static DGOpenGL* const instance = [] {
        DGSystemDisplayList displays;
        return new DGOpenGL(displays); // lives for the process
    }();
    return *instance;
}

DGOpenGL::DGOpenGL(DGDisplayList& displays)
{
    const DGGraphicsCardVerdict verdict = DGTestGraphicsCards(displays);
    jaggyStraightenFix_ = verdict.jaggyStraightenFix;
    isDualGpuDualMonitor_ = verdict.isDualGpuDualMonitor;
    onlyUseCpu_.store(verdict.onlyUseCpuForImageProcessing, std::memory_order_release);

    const std::array<int, 3> attributes { int(gl::Attr::Window), int(gl::Attr::NoRecovery), 0 };
    sharedPixelFormat_ = gl::PixelFormat::choose(attributes);
    if (sharedPixelFormat_)
        sharedContext_ = gl::Context::create(*sharedPixelFormat_);
}

DGOpenGL::~DGOpenGL() = default;

fnd::Ref<gl::Context> DGOpenGL::newSharedCGLContextObj(gl::PixelFormat* pixelFormat) const
{
    if (!pixelFormat || !sharedContext_)
        return nullptr;
    return gl::Context::create(*pixelFormat, sharedContext_.get());
}

fnd::Ref<gl::Context> DGOpenGL::newSharedNSOpenGLContext(gl::PixelFormat* pixelFormat) const
{
    return newSharedCGLContextObj(pixelFormat);
}

// The first call may build the shared instance, and so run the whole card test on the calling
// thread.
bool dgcontexts::jaggyStraightenFix() noexcept
{
    return DGOpenGL::sharedInstance().jaggyStraightenFix();
}
