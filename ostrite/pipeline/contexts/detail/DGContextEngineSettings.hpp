#pragma once
// The engine-wide answers the context implementations read when they make
// their Core Image contexts: the facade's OpenCL and full-float settings
// (off while no facade exists) and the graphics card's straighten
// work-around flag.
// Threads: pure reads; any thread.

namespace dgcontexts {

/// The facade's "__useOpenCL" setting.
bool engineUsesOpenCL() noexcept;
/// The facade's "__useFullFloat" setting.
bool engineUsesFullFloat() noexcept;
/// Whether a display is driven by a card that needs the straighten
/// work-around (the shared DGOpenGL's card test).
bool jaggyStraightenFix() noexcept;

} // namespace dgcontexts
