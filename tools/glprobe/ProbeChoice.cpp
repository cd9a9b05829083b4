// Glprobe's argument choice and its two tests.

#include "tools/glprobe/ProbeChoice.hpp"

#include "gl/Context.hpp"
#include "gl/Display.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/opengl/GL.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace glprobe {

namespace {

// The first argument picks one of two yes/no tests: one asks the shared display object about
// acceleration, the other creates a context and reads its extension string. Failures the code
// checks for come back as false, which main turns into exit status 1.
constexpr char kDisplayTestWord[] = "QuartzExtreme"; // 14 bytes with its zero
constexpr size_t kMaximumDisplays = 18;

} // namespace

ProbeTest testForArguments(int argc, const char* const* argv)
{
    // The match is exact and case-sensitive, and later arguments are ignored.
    if (argc >= 2 && argv[1] && std::strcmp(argv[1], kDisplayTestWord) == 0)
        return ProbeTest::DisplayAcceleration;
    return ProbeTest::FragmentProgram;
}

bool anyAcceleratedDisplay(const std::vector<uint32_t>& masks, const std::function<bool(uint32_t mask)>& accelerated)
{
    // Given 20 masks, only the first 18 are asked about; given 2, the minimum keeps the end
    // iterator inside the vector. An empty list gives false.
    const size_t count = std::min(masks.size(), kMaximumDisplays);
    return std::any_of(masks.begin(), masks.begin() + ptrdiff_t(count), accelerated);
}

bool displayTest()
{
    const gl::Display& display = gl::Display::shared();
    return anyAcceleratedDisplay(
        display.activeDisplayMasks(), [&display](uint32_t mask) { return display.displayUsesOpenGLAcceleration(mask); });
}

bool fragmentProgramTest()
{
    const int attributes[] = { int(gl::Attr::NoRecovery), int(gl::Attr::Accelerated), int(gl::Attr::Window),
        int(gl::Attr::ColorSize), 32, 0 };
    fnd::Ref<gl::PixelFormat> format = gl::PixelFormat::choose(attributes);
    if (!format)
        return false;
    fnd::Ref<gl::Context> context = gl::Context::create(*format);
    format = nullptr;
    if (!context)
        return false;
    // glGetString needs a current context, so this guard must outlive the query below.
    gl::ScopedCurrent current(*context);
    if (!current.ok())
        return false;
    // This can be null, so it is tested before the string_view is built.
    const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // A plain substring search: a longer name that begins with it counts too.
    return extensions && std::string_view(extensions).find("GL_ARB_fragment_program") != std::string_view::npos;
}

} // namespace glprobe
