#pragma once
// TPQT32Server: the root object of the audio analysis service. One call
// analyses one file (audio, or a movie's sound through MovieSoundSource)
// with the song analyzer and answers its status, song description and
// beat array, tracing its steps in the log.
// Errors: a failed analysis is its answered status; the handler throws
// nothing of its own (the services' shape, services/ARCHITECTURE.md).
#include "ipc/Service.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"

namespace services {

class TPQT32Server final : public ipc::Handler {
public:
    /// analyzeAudioAtPath:songDescription:beatArray:
    int16_t analyzeAudio(const fnd::String* path, fnd::Ref<fnd::Dictionary>* outDescription, fnd::Ref<fnd::Array>* outBeats);

    fnd::Value invoke(std::string_view selector, std::span<const fnd::Value> in, std::vector<fnd::Value>& out) override;
};

} // namespace services
