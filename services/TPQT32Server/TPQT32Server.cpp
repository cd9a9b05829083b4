/*
 * Answers one remote call by running the song analyzer over a file. invoke() unpacks the
 * arguments, passes them to analyzeAudio() and packs the status and two outputs back, with nil for
 * an output that was not made. The numbered log lines mark how far a call came.
 */
#include "TPQT32Server.hpp"

#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"

#include "fnd/Log.hpp"

namespace services {

int16_t TPQT32Server::analyzeAudio(const fnd::String* path, fnd::Ref<fnd::Dictionary>* outDescription, fnd::Ref<fnd::Array>* outBeats)
{
    using tavolo::beats::TPAudioAnalyzer;
    fnd::log("0\n");
    *outDescription = nullptr;
    *outBeats = nullptr;
    auto analyzer = TPAudioAnalyzer::initWithFilePath(path);
    fnd::log("1: %@\n", analyzer ? fnd::String("<TPAudioAnalyzer>") : fnd::String("(null)"));
    // Status 0 with both outputs nil is the answer for a file that does not open, so a caller must
    // look at the outputs too.
    if (!analyzer)
        return 0;
    fnd::log("2\n");
    int16_t status = analyzer->analyzeForSensitivity(50.0f);
    fnd::log("3: %d\n", int(status));
    const fnd::Ref<fnd::Array> onsets = analyzer->onsets();
    fnd::log("4: %@\n", onsets ? onsets->description() : fnd::String("(null)"));
    // A cancel overrides whatever status the analysis gave.
    if (analyzer->wasCanceled())
        status = -128;
    if (!analyzer->wasCanceled() && status == 0 && onsets) {
        fnd::log("5\n");
        *outDescription = analyzer->audioDescription();
        fnd::log("6: %@\n", (*outDescription)->description());
        *outBeats = analyzer->beatArray();
        fnd::log("7: %@\n", (*outBeats)->description());
    }
    return status;
}

fnd::Value TPQT32Server::invoke(std::string_view selector, std::span<const fnd::Value> in, std::vector<fnd::Value>& out)
{
    if (selector != "analyzeAudioAtPath:songDescription:beatArray:")
        return {};
    const fnd::String path = in[0].asString();
    fnd::Ref<fnd::Dictionary> description;
    fnd::Ref<fnd::Array> beats;
    const int16_t status = analyzeAudio(in[0].isNil() ? nullptr : &path, &description, &beats);
    // Outputs are assigned by index, so the caller must have sized the vector to at least two.
    out[0] = description ? fnd::Value(description) : fnd::Value();
    out[1] = beats ? fnd::Value(beats) : fnd::Value();
    return fnd::Value(status);
}

} // namespace services
