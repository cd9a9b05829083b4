#pragma once
// Glprobe's two questions and how its command line picks one: the exact
// first argument "QuartzExtreme" (compared with its terminating zero, so no
// other case and no further character) asks whether an active display is
// drawn with OpenGL acceleration; anything else, or no argument, whether an
// accelerated OpenGL context offers "GL_ARB_fragment_program".
// Threads: the probe is single-threaded.

#include <cstdint>
#include <functional>
#include <vector>

namespace glprobe {

enum class ProbeTest { DisplayAcceleration, FragmentProgram };

ProbeTest testForArguments(int argc, const char* const* argv);

/// Of the first 18 display masks, whether one `accelerated` answers true.
bool anyAcceleratedDisplay(const std::vector<uint32_t>& masks, const std::function<bool(uint32_t mask)>& accelerated);

/// The display test against the process's EGL display.
bool displayTest();
/// The fragment-program test: pixel format {no recovery, accelerated,
/// window, colour 32}, a context, its extension string.
bool fragmentProgramTest();

} // namespace glprobe
