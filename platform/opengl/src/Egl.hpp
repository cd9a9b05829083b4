#pragma once
// Private helpers of the gl library: the EGL headers, EGL error texts and the
// per-thread API binding every make-current needs.
// Threads: pure functions, or per-thread state.

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <string_view>

namespace gl::detail {

/// "EGL_BAD_ACCESS" and the like.
const char* eglErrorName(EGLint error) noexcept;

/// Logs one line "OpenGL: <what> failed (<EGL error>)" and clears the EGL error.
void logEglFailure(std::string_view what);

/// Binds the desktop OpenGL API on this thread (EGL keeps the bound API per
/// thread, and a release with EGL_NO_CONTEXT only touches the bound API).
void bindOpenGLApi();

/// The display handle, or EGL_NO_DISPLAY when it is not available.
EGLDisplay eglDisplay();

} // namespace gl::detail
