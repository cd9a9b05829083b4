// Movie playback: players handed to the audio output.

#include "platform/media/src/movie/MovieState.hpp"
#include "platform/media/src/playback/Player.hpp"

#include "media/AudioOutput.hpp"

namespace media {

// A movie plays through a Player that it adds to the audio output and removes on stop(). playLock
// guards the current player, the prerolled one, the chosen output and playPosition, which holds
// the place while nothing plays. Positions count frames at the mixer's sample rate and become
// movie times only at the interface.
void Movie::setAudioOutput(AudioOutput* output)
{
    std::lock_guard guard(impl_->playLock);
    impl_->output = output;
}

void Movie::play()
{
    std::lock_guard guard(impl_->playLock);
    Impl& m = *impl_;
    if (m.player)
        return;
    // A prerolled player already stands at playPosition, as setCurrentTime discards it when the
    // position changes.
    auto player = std::move(m.prerolled);
    if (!player)
        player = std::make_shared<detail::Player>(fnd::Ref<Movie>::retain(this), m.shared->generation, m.playPosition);
    player->start();
    AudioOutput& output = m.output ? *m.output : AudioOutput::shared();
    output.add(player);
    m.player = std::move(player);
}

void Movie::stop()
{
    std::shared_ptr<detail::Player> player;
    AudioOutput* output;
    {
        std::lock_guard guard(impl_->playLock);
        player = std::move(impl_->player);
        output = impl_->output;
        if (!player)
            return;
        // Saved so that the next play() resumes here.
        impl_->playPosition = player->position();
    }
    (output ? *output : AudioOutput::shared()).remove(player);
    // The player (and its reader thread) ends here, outside every lock.
}

float Movie::rate() const
{
    std::lock_guard guard(impl_->playLock);
    // A player that reached its end stays set until stop(), hence the second test.
    return impl_->player && !impl_->player->ended() ? 1.0f : 0.0f;
}

MovieTime Movie::currentTime() const
{
    int64_t frames;
    {
        std::lock_guard guard(impl_->playLock);
        frames = impl_->player ? impl_->player->position() : impl_->playPosition;
    }
    const int32_t scale = timeScale();
    // At 48000 frames a second, 24000 frames are 300 units at scale 600.
    return makeMovieTime(detail::mulDiv(frames, scale, TimelineMixer::kSampleRate), scale);
}

void Movie::setCurrentTime(const MovieTime& time)
{
    if (time.timeScale <= 0 || time.isIndefinite())
        return;
    const int64_t frames = std::max<int64_t>(0, detail::mulDiv(time.timeValue, TimelineMixer::kSampleRate, time.timeScale));
    std::lock_guard guard(impl_->playLock);
    impl_->prerolled.reset();
    if (impl_->player)
        impl_->player->seek(frames);
    else
        impl_->playPosition = frames;
}

void Movie::preroll(const MovieTime& time, float)
{
    // Takes playLock itself, so it must run before the guard below.
    setCurrentTime(time);
    std::lock_guard guard(impl_->playLock);
    if (impl_->player)
        return;
    impl_->prerolled = std::make_shared<detail::Player>(fnd::Ref<Movie>::retain(this), impl_->shared->generation,
        impl_->playPosition);
    impl_->prerolled->preroll();
}

} // namespace media
