#pragma once
// What the renderer's effect patches share: their class answers, port
// creation with defaults and bounds, the three saved-state forms, the walk
// up to the enclosing layer macro and the test for an OpenGL context.
// State forms:
// - base only: the runtime's dictionary, nothing added;
// - named keys: listed state keys mirroring listed ports;
// - input snapshot: every input's value under its key (images, structures
//   given as objects and keys beginning with "_" skipped), colours as keyed
//   archives of a calibrated RGB colour. Reading sets each entry on the port
//   of its key; a colour is read from an archive that may hold the colour
//   class alone; an unknown key is ignored; an entry that does not fit its
//   port is skipped with a log line. Saved states are outside data.
// Errors: saved-state entries that do not fit are skipped with one log line;
// the helpers answer null or NO where nothing fits.
// Threads: the render thread (or the thread loading a composition); nothing
// here keeps state.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "qc/Patch.hpp"
#include "qc/Port.hpp"

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

class TRQCLayer;

namespace treffects {

/// The effect classes' descriptions: safe, no subpatches; a sprite draws in
/// every pass (or, for the polygon, when its inputs change); an image patch
/// computes when its inputs change.
inline constexpr qc::PatchDescription kEffectSpriteDescription { .executionMode = qc::ExecutionMode::Consumer,
    .timeMode = qc::TimeMode::EveryPass, .allowsSubpatches = false, .isSafe = true };
inline constexpr qc::PatchDescription kEffectShapeDescription { .executionMode = qc::ExecutionMode::Consumer,
    .timeMode = qc::TimeMode::WhenChanged, .allowsSubpatches = false, .isSafe = true };
inline constexpr qc::PatchDescription kEffectProcessorDescription { .executionMode = qc::ExecutionMode::Processor,
    .timeMode = qc::TimeMode::WhenChanged, .allowsSubpatches = false, .isSafe = true };

/// A number input with its default and optional bounds.
TR_EXPORT qc::Port* numberInput(qc::Patch& patch, const char* key, double value = 0,
    std::optional<double> minimum = std::nullopt, std::optional<double> maximum = std::nullopt);
/// An index input with its default and optional maximum.
TR_EXPORT qc::Port* indexInput(qc::Patch& patch, const char* key, uint32_t value = 0,
    std::optional<uint32_t> maximum = std::nullopt);
TR_EXPORT qc::Port* booleanInput(qc::Patch& patch, const char* key, bool value = false);
/// Whether every port was made.
TR_EXPORT bool allMade(std::initializer_list<const qc::Port*> ports);

/// The keyed archive of a colour (a calibrated RGB colour object).
TR_EXPORT fnd::Ref<fnd::Data> archivedColor(const qc::Color& color);
/// The colour of such an archive; none when the archive holds anything but
/// the colour class or does not read.
TR_EXPORT std::optional<qc::Color> unarchivedColor(const fnd::Data& data);

/// Whether an input is left out of the input snapshot; the default skips
/// image ports and keys beginning with "_".
using SnapshotSkip = std::function<bool(const qc::Port&)>;
TR_EXPORT bool skipsByDefault(const qc::Port& port);
/// Adds every input's value (unless skipped) to `state`.
TR_EXPORT void addInputSnapshot(const qc::Patch& patch, fnd::Dictionary& state, const SnapshotSkip& skip = skipsByDefault);
/// Sets the entries of a saved input snapshot on the patch's inputs.
TR_EXPORT void applyInputSnapshot(qc::Patch& patch, const fnd::Dictionary& state, const SnapshotSkip& skip = skipsByDefault);

/// Named keys: state key → input key.
using NamedKeys = std::initializer_list<std::pair<const char*, const char*>>;
TR_EXPORT void addNamedKeys(const qc::Patch& patch, fnd::Dictionary& state, NamedKeys keys);
TR_EXPORT void applyNamedKeys(qc::Patch& patch, const fnd::Dictionary& state, NamedKeys keys);

/// The first TRQCLayer among the patch's ancestors, or null.
TR_EXPORT TRQCLayer* enclosingLayer(const qc::Patch& patch);
/// Whether the context is the runtime's OpenGL context.
TR_EXPORT bool isOpenGLContext(qc::Context& context);

} // namespace treffects
