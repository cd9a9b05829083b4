// Contexts, the per-thread stack of locked contexts and make-current.

#include "gl/Context.hpp"

#include "fnd/Log.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/opengl/GL.h"
#include "platform/opengl/src/Egl.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <vector>

namespace gl {

namespace {

// The contexts this thread has locked, in lock order (one entry per lock);
// the last one is current.
std::vector<Context*>& lockedContexts()
{
    // Being thread-local, the stack needs no mutex. Its raw pointers hold no reference, so the
    // locker must keep the context alive until its unlock.
    thread_local std::vector<Context*> stack;
    return stack;
}

const EGLint kContextCreateAttributes[] = {
    EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1,
    EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE,
};

bool releaseCurrentHere()
{
    EGLDisplay display = detail::eglDisplay();
    // With no display there is nothing to release, so this gives false without a log line.
    if (display == EGL_NO_DISPLAY)
        return false;
    detail::bindOpenGLApi();
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) {
        detail::logEglFailure("releasing the current context");
        return false;
    }
    return true;
}

// Skips to the first digit, then reads major and minor as plain integers. "4.5 (Compatibility
// Profile) Mesa 22.3.6" gives 4 and 5, and "4.50" gives 4 and 50, the hundredths that glslAtLeast
// compares. Text without digits leaves both at 0.
void parseContextVersion(const std::string& text, int& major, int& minor)
{
    major = minor = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] < '0' || text[i] > '9'))
        ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        major = major * 10 + (text[i++] - '0');
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            minor = minor * 10 + (text[i] - '0');
}

std::string contextGlText(GLenum name)
{
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    // glGetString gives null on an error, and std::string must not be built from null.
    return text ? std::string(text) : std::string();
}

} // namespace

fnd::Ref<Context> Context::create(const PixelFormat& format, Context* share)
{
    const Display& display = Display::shared();
    if (!display.available()) {
        fnd::log("OpenGL: no context: OpenGL is not available");
        return nullptr;
    }
    // A handle from an earlier display means nothing to the present one, so the generations are
    // compared before EGL sees it.
    if (share && share->generation_ != display.generation()) {
        fnd::log("OpenGL: no context: the share context belongs to a terminated display");
        return nullptr;
    }
    // EGL keeps the bound API per thread and starts with OpenGL ES, so it is bound on the calling
    // thread before a context is made.
    detail::bindOpenGLApi();
    auto eglDisplay = static_cast<EGLDisplay>(display.handle());
    EGLContext handle = eglCreateContext(eglDisplay, EGL_NO_CONFIG_KHR,
        share ? static_cast<EGLContext>(share->handle_) : EGL_NO_CONTEXT, kContextCreateAttributes);
    if (handle == EGL_NO_CONTEXT) {
        detail::logEglFailure("creating an OpenGL context");
        return nullptr;
    }
    auto context = fnd::Ref<Context>::adopt(new Context());
    context->handle_ = handle;
    context->generation_ = display.generation();
    context->format_ = fnd::Ref<const PixelFormat>::retain(&format);
    context->group_ = share ? share->group_ : fnd::make<ShareGroup>();
    // Counted only once EGL has given a context, so that each count is matched by the
    // contextGone() in the destructor.
    context->group_->contextMade();
    context->own_ = fnd::make<detail::ObjectQueue>();
    return context;
}

Context::~Context()
{
    if (depth_ > 0)
        fnd::log("OpenGL: a context was destroyed while locked");
    // Closing the queue first makes framebuffers that outlive the context drop their names instead
    // of queuing them for a drain that never comes.
    own_->close();
    group_->contextGone();
    const Display& display = Display::shared();
    // After a display reset the handle belongs to the old display, so it is dropped without an EGL
    // call.
    if (handle_ && display.available() && display.generation() == generation_) {
        if (!eglDestroyContext(static_cast<EGLDisplay>(display.handle()), static_cast<EGLContext>(handle_)))
            detail::logEglFailure("destroying an OpenGL context");
    }
}

Context* Context::current() noexcept
{
    auto& stack = lockedContexts();
    return stack.empty() ? nullptr : stack.back();
}

// Reads pbuffer_, so the caller must hold mutex_. It leaves the stack alone: lock() and unlock()
// keep that in step.
bool Context::makeCurrentHere()
{
    const Display& display = Display::shared();
    if (!display.available() || display.generation() != generation_) {
        fnd::log("OpenGL: cannot make a context current: its display is gone");
        return false;
    }
    detail::bindOpenGLApi();
    EGLSurface surface = pbuffer_ ? static_cast<EGLSurface>(pbuffer_->surface()) : EGL_NO_SURFACE;
    if (!eglMakeCurrent(static_cast<EGLDisplay>(display.handle()), surface, surface,
            static_cast<EGLContext>(handle_))) {
        detail::logEglFailure("making an OpenGL context current");
        return false;
    }
    return true;
}

void Context::becameCurrent()
{
    if (!infoReady_.load(std::memory_order_acquire)) {
        // Starts from the display's facts, so fields not read again below, such as maxSamples and
        // rendererID, keep their values.
        RendererInfo info = Display::shared().renderer();
        info.vendor = contextGlText(GL_VENDOR);
        info.name = contextGlText(GL_RENDERER);
        info.version = contextGlText(GL_VERSION);
        info.glslVersion = contextGlText(GL_SHADING_LANGUAGE_VERSION);
        info.extensionString = contextGlText(GL_EXTENSIONS);
        info.extensions.clear();
        std::istringstream words(info.extensionString);
        for (std::string word; words >> word;)
            info.extensions.insert(word);
        parseContextVersion(info.version, info.versionMajor, info.versionMinor);
        parseContextVersion(info.glslVersion, info.glslMajor, info.glslMinor);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &info.maxTextureSize);
        glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &info.maxRectangleTextureSize);
        // Clears errors these queries may raise, so that the caller's first glGetError does not
        // report them. A refused limit query leaves the display's value in place.
        while (glGetError() != GL_NO_ERROR) { }
        info_ = std::move(info);
        // The release store pairs with the acquire load in info(): a thread that sees true also
        // sees the whole of info_, which is not written again.
        infoReady_.store(true, std::memory_order_release);
    }
    group_->drain();
    own_->drain();
}

bool Context::lock()
{
    mutex_.lock();
    ++depth_;
    auto& stack = lockedContexts();
    const bool wasCurrent = !stack.empty() && stack.back() == this;
    // Pushed before EGL is asked, so the entry exists even on failure and the matching unlock()
    // finds it.
    stack.push_back(this);
    if (wasCurrent)
        return true;
    if (!makeCurrentHere())
        return false;
    becameCurrent();
    return true;
}

void Context::unlock()
{
    auto& stack = lockedContexts();
    // Searches from the top, so the latest lock of this context is undone first. Contexts may be
    // unlocked out of order: with A, B on the stack, unlocking A leaves B current.
    auto found = std::find(stack.rbegin(), stack.rend(), this);
    if (found == stack.rend()) {
        fnd::log("OpenGL: unlock of a context this thread has not locked; ignored");
        return;
    }
    const bool wasTop = found == stack.rbegin();
    // A reverse iterator's base() is one past its element, hence the next(). With A, B, A and A
    // unlocked, this erases index 2, and B becomes current again.
    stack.erase(std::next(found).base());
    if (wasTop) {
        // Leave this context before its lock opens, so that no other thread
        // can make it current while it still is here.
        Context* below = stack.empty() ? nullptr : stack.back();
        // When the same context is below, this was a nested lock and it simply stays current.
        if (below != this) {
            if (below) {
                // This thread still holds the lock of the context below, so its pbuffer_ may be
                // read. Deletions queued for it meanwhile run now.
                if (below->makeCurrentHere())
                    below->becameCurrent();
            } else {
                releaseCurrentHere();
            }
        }
    }
    --depth_;
    mutex_.unlock();
}

bool Context::attach(fnd::Ref<PBuffer> pbuffer, int face, int level)
{
    if (face != 0 || level != 0) {
        fnd::log("OpenGL: a pixel buffer attaches at face 0 and level 0 only (asked: face %d, level %d)", face,
            level);
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    pbuffer_ = std::move(pbuffer);
    // If this thread holds the context beneath another, the new drawable takes effect when
    // unlock() brings it back to the top. When EGL refuses here, the result is false but the
    // buffer stays attached.
    if (current() == this)
        return makeCurrentHere();
    return true;
}

fnd::Ref<PBuffer> Context::pbuffer() const
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return pbuffer_;
}

void Context::flushDrawable()
{
    ScopedCurrent scope(*this);
    glFlush();
    std::function<void(Context&)> hook;
    {
        std::lock_guard<std::mutex> guard(hookMutex_);
        // The hook is copied and then called outside hookMutex_, which is not recursive, so a hook
        // may itself call setPresentHook().
        hook = hook_;
    }
    if (hook)
        hook(*this);
}

void Context::setPresentHook(std::function<void(Context&)> hook)
{
    std::lock_guard<std::mutex> guard(hookMutex_);
    hook_ = std::move(hook);
}

const RendererInfo& Context::info() const noexcept
{
    if (infoReady_.load(std::memory_order_acquire))
        return info_;
    // A reference taken before the first lock keeps pointing at the display's facts, so call
    // info() again after locking.
    return Display::shared().renderer();
}

int Context::parameter(Param parameter) const
{
    switch (parameter) {
    case Param::SwapInterval:
        return swapInterval_.load(std::memory_order_relaxed);
    case Param::FragmentProcessing: {
        // The variable is read at each call, and only the exact text "1" forces 0. Otherwise both
        // conditions must hold: GLSL 1.10 gives 0 even with the extension.
        const char* forced = std::getenv("TAVOLO_GL_NO_FRAGMENT_SHADERS");
        if (forced && std::strcmp(forced, "1") == 0)
            return 0;
        const RendererInfo& facts = info();
        return facts.hasExtension("GL_ARB_fragment_shader") && facts.glslAtLeast(1, 20) ? 1 : 0;
    }
    }
    return 0;
}

bool Context::setParameter(Param parameter, int value)
{
    if (parameter != Param::SwapInterval) {
        fnd::log("OpenGL: context parameter %d cannot be set", static_cast<int>(parameter));
        return false;
    }
    swapInterval_.store(value, std::memory_order_relaxed);
    return true;
}

} // namespace gl
