#pragma once
// The effect-choice part of the beats and fitting fuzzer: a fixture effect
// and style catalogue with descriptions of the wrong shape, written once per
// process, and effect lists and options decoded from each input.

#include <fuzzer/FuzzedDataProvider.h>

class TPAuthoringController;

namespace effectfuzz {

/// Writes the fixture catalogue into the user's library folder; call once,
/// after the process's home is set and before the catalogues are first read.
void writeCatalogue();

/// Decodes photographs, an effect list and options from `in`, chooses the
/// effects twice with one seed and traps when the list is not sound: an
/// element that is neither a string nor an array of strings, more images
/// taken than the layer has, or a second list unlike the first.
void chooseEffects(FuzzedDataProvider& in, TPAuthoringController& authoring);

} // namespace effectfuzz
