#pragma once
// The engine-wide answers the context implementations read when they make
// their Core Image contexts: the facade's OpenCL and full-float settings
// (off while no facade exists) and the graphics card's straighten
// work-around flag; and the options dictionary both implementations build
// from them.
// Threads: pure reads; any thread.

#include "ci/Types.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"

#include <optional>
#include <string_view>

class DGColorSpace;

namespace dgcontexts {

/// The facade's "__useOpenCL" setting.
bool engineUsesOpenCL() noexcept;
/// The facade's "__useFullFloat" setting.
bool engineUsesFullFloat() noexcept;
/// Whether a display is driven by a card that needs the straighten
/// work-around (the shared DGOpenGL's card test).
bool jaggyStraightenFix() noexcept;

/// Sets `key` to the Core Graphics space of `space`, when it has one.
void setColorSpaceOption(fnd::Dictionary& options, std::string_view key, const DGColorSpace* space);
/// The options of an implementation's Core Image context: the working and
/// output spaces when given; accelerated, `acceleratedWorkingFormat` as the
/// working format when given; not accelerated, the software renderer and,
/// when the engine asks for full float, the working format RGBAf; always
/// "use_cl_context" from the engine's OpenCL setting.
fnd::Ref<fnd::Dictionary> coreImageContextOptions(bool accelerated,
    std::optional<ci::Format> acceleratedWorkingFormat, const DGColorSpace* workingColorSpace,
    const DGColorSpace* outputColorSpace);

} // namespace dgcontexts
