// The document's timing and looping: the show length in the root plug's main
// duration, the padding, the document loop count and the looping modes.

#include "TavoloProducer/document/document/TPDocument.hpp"

#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"

#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include <algorithm>
#include <cmath>

namespace {

// The loop count that stands for endless repetition.
constexpr double kEndless = 25000.0;

} // namespace

// Gives the latest end among the layers that are not audio: one starting at 3 and lasting 7 ends
// at 10. Layer loop counts are ignored here, unlike in resetDuration, and no layers gives 0.
double TPDocument::videoDuration() const
{
    double longest = 0;
    for (const auto& layer : mLayers.items())
        if (!layer->isAudioLayer())
            longest = std::max(longest, layer->timeIn() + layer->duration());
    return longest;
}

// Derived from the playlist and the layers on each call, so neither the padding nor the root
// plug's stored length enters into it.
double TPDocument::duration() const
{
    return std::max(mAudioPlaylist ? mAudioPlaylist->duration() : 0.0, videoDuration());
}

// Writes the looped content length plus the padding to the root plug's main duration. The setters
// for padding and loop count end with this call; without a montage or root plug it does nothing.
void TPDocument::resetDuration()
{
    double end = 0;
    // Audio layers count here too, and the start time is multiplied along with the length: start
    // 2, length 3 and 4 loops end at 20.
    for (const auto& layer : mLayers.items())
        end = std::max(end, (layer->timeIn() + layer->duration()) * layer->numberOfLoops());
    fnd::Ref<TCPlug> root;
    {
        // Read under the lock; observers hear of the change outside it.
        TPMontageLock lock(mMontage.get());
        root = mMontage ? mMontage->rootPlug() : nullptr;
        if (!root)
            return;
        const double loops = root->numberOfLoops();
        const int32_t mode = loopingMode();
        auto background = backgroundPlug();
        // Modes 0 and 4 leave the background out of the length. Otherwise the longer side wins:
        // with 2 loops, a background of 30 and layers ending at 20, the result is 60, not 40.
        const double audio = (mode == 0 || mode == 4 || !background) ? 0.0 : background->mainDuration() * loops;
        end = audio > loops * end ? audio : loops * end;
        // An unchanged length sends no notices. With padding the write always happens, because the
        // stored value includes the padding and end does not.
        if (root->mainDuration() == end && !(mDurationPadding > 0.00001))
            return;
    }
    willChangeValueForKey("duration");
    {
        TPMontageLock lock(mMontage.get());
        root->setMainDuration(mDurationPadding + end);
    }
    didChangeValueForKey("duration");
}

double TPDocument::durationPadding() const
{
    return mDurationPadding;
}

void TPDocument::setDurationPadding(double seconds)
{
    // NaN, infinities and negative values all become 0.
    mDurationPadding = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    resetDuration();
}

double TPDocument::numberOfLoops() const
{
    auto root = mMontage ? mMontage->rootPlug() : nullptr;
    return root ? root->numberOfLoops() : 1.0;
}

void TPDocument::setNumberOfLoops(double loops)
{
    auto root = mMontage ? mMontage->rootPlug() : nullptr;
    if (!root)
        return;
    // The old count is captured before the write. Undoing goes through this same setter, which
    // registers the opposite step in turn.
    TPRegisterUndo(undoManager(), *this, [old = root->numberOfLoops()](TPDocument& doc) { doc.setNumberOfLoops(old); });
    {
        TPMontageLock lock(mMontage.get());
        root->setNumberOfLoops(loops);
    }
    // Called after the lock's scope has ended, since resetDuration takes the lock itself and sends
    // notices outside it.
    resetDuration();
}

int32_t TPDocument::loopingMode() const
{
    return mAttributes->objectForKey(fnd::Value(kTPDocumentLoopingModeKey)).intValue();
}

void TPDocument::setLoopingMode(int32_t mode)
{
    // The mode must be stored first, because reconfigureLoopingMode reads it back through
    // loopingMode.
    mAttributes->setObject(fnd::Value(mode), fnd::Value(kTPDocumentLoopingModeKey));
    reconfigureLoopingMode();
}

// Each loop count and the background plug are written under the montage lock
// one at a time: the counts' notices and the show length's recomputation
// come between them, outside the lock.
void TPDocument::reconfigureLoopingMode()
{
    auto background = backgroundPlug();
    const double playlist = mAudioPlaylist ? mAudioPlaylist->duration() : 0.0;
    auto setLayers = [this](double loops) {
        for (const auto& layer : mLayers.items())
            layer->setNumberOfLoops(loops);
    };
    auto setBackground = [&](double loops, double main) {
        if (!background)
            return;
        TPMontageLock lock(mMontage.get());
        background->setNumberOfLoops(loops);
        background->setMainDuration(main);
    };
    switch (loopingMode()) {
    // The show and its layers play once while the background repeats; a playlist of 10 gives it a
    // main duration of 250000. resetDuration ignores that length in this mode.
    case 4:
        setNumberOfLoops(1);
        setLayers(1);
        setBackground(kEndless, kEndless * playlist);
        break;
    // The repetition sits on the root alone, with the background and layers running once inside
    // each pass.
    case 1:
        setBackground(1, playlist);
        setNumberOfLoops(kEndless);
        setLayers(1);
        break;
    // Here the root runs once, and the layers and background each repeat on their own.
    case 2:
        setNumberOfLoops(1);
        setLayers(kEndless);
        setBackground(kEndless, kEndless * playlist);
        break;
    // Everything repeats, and the background's length comes from the video layers instead of the
    // playlist.
    case 5:
        setBackground(kEndless, kEndless * videoDuration());
        setNumberOfLoops(kEndless);
        setLayers(kEndless);
        break;
    // Mode 0 and unlisted values play everything once.
    default:
        setBackground(1, playlist);
        setNumberOfLoops(1);
        setLayers(1);
        break;
    }
}

double TPDocument::fadeOutAudioDuration() const
{
    return mMontage ? mMontage->audioFadeOutDuration() : 0.0;
}

void TPDocument::setAudioFadeOutDuration(double seconds)
{
    if (mMontage) {
        TPMontageLock lock(mMontage.get());
        mMontage->setAudioFadeOutDuration(seconds);
    }
}
