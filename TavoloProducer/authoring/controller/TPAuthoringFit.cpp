// Whether an authored show would last as long as its soundtrack: the
// document's media are authored afresh in a scratch document fitted to the
// audio, and its length compared with the soundtrack's.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/controller/TPAuthoringRunSupport.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"

#include <mutex>

bool TPAuthoringController::canDocumentFitToAudio(
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options, double* requiredAudioDuration)
{
    std::lock_guard serialised(TPAuthoringLock());
    const auto given = tpcontroller::resolvedOptions(options, document);
    // Works on a copy, so the scaling mode forced below changes neither the caller's dictionary
    // nor the one stored in the document.
    auto work = tpcontroller::mutableOptions(given.get());
    work->setObject(fnd::Value(int64_t { 1 }), fnd::Value(kTPAuthoringAudioScalingMode));

    auto scratch = TPDocument::document();
    scratch->setVideoPaths(document.videoPaths());
    scratch->setAudioPaths(document.audioPaths());
    scratch->setMediaProperties(document.mediaProperties());
    scratch->setAssetKeyDelegate(document.assetKeyDelegate());
    // Stored before the style is applied, because resolvedOptions falls back to this attribute
    // when an operation is given no options.
    scratch->setDocumentAttribute(fnd::Value(work), kTPDocumentAuthoringOptions);
    scratch->applyStyle(scratch->styleID().value_or(fnd::String("Classic")));

    // Taken from the options as given. A number there wins over the playlist's duration, and with
    // neither one the audio counts as 0 seconds.
    const fnd::Value storedDuration
        = given ? given->objectForKey(fnd::Value(kTPAuthoringAudioDuration)) : fnd::Value();
    const auto playlist = scratch->audioPlaylist();
    const double audio = storedDuration.isNumber() ? storedDuration.doubleValue()
        : playlist                                 ? playlist->duration()
                                                   : 0.0;
    // Read before the scratch document is closed.
    const double video = scratch->videoDuration();
    scratch->close();
    // Filled in whether or not the show fits, with the length the soundtrack would need to have.
    if (requiredAudioDuration)
        *requiredAudioDuration = video;
    // With 60 seconds of audio, a show of 60.9 fits and one of 61 does not.
    return tpcontroller::showFitsAudio(video, audio);
}

bool TPAuthoringController::canScaleToAudioInDocument(
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    return canDocumentFitToAudio(document, options, nullptr);
}
