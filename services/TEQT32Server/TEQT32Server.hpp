#pragma once
// TEQT32Server's root object: the movie-export steps the exporter hands to
// its service, run by the exporter's own functions compiled into this
// program (settings, the colour probe with its retry at the reference
// preset, gamma, the authoring-software item, fades and ducking). A file
// that does not open as a movie is logged and answered with an error; so is
// a preset that is not a regular file of at most 1 MiB (PresetFile.hpp).
// Errors: a step that fails throws fnd::Exception NSGenericException with
// the reason (the dispatcher answers it as a refused reply "<selector>
// failed: <reason>"); the colour probe answers NO with the error in its out
// value instead.
// Threads: the service's main run loop, one call at a time.

#include "ipc/Service.hpp"

#include "fnd/String.hpp"

namespace services {

class TEQT32Server final : public ipc::Handler {
public:
    /// `presetPath`: the reference preset "PresetMPEG4_H264" beside the program.
    explicit TEQT32Server(fnd::String presetPath);
    fnd::Value invoke(std::string_view selector, std::span<const fnd::Value> in, std::vector<fnd::Value>& out) override;

    /// The preset beside the running program.
    static fnd::String bundledPresetPath();

private:
    fnd::String presetPath_;
};

} // namespace services
