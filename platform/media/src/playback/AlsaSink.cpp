// The sound device through ALSA: "default", 48 kHz, stereo float, 10-ms
// periods. Built when the ALSA headers are there; else no sink.

#include "media/AudioOutput.hpp"

#include "platform/media/src/container/FileMedia.hpp"

#if MEDIA_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace media {

#if MEDIA_HAVE_ALSA
namespace {

// Plays stereo float blocks on the default ALSA device, opened non-blocking. The caller opens the
// sink first, then asks framesWanted for room, waits in waitForDemand when there is too little,
// and passes separate channels to write, which interleaves them.
class AlsaSink final : public AudioSink {
public:
    ~AlsaSink() override
    {
        if (pcm_)
            snd_pcm_close(pcm_);
    }
    bool open(fnd::Ref<fnd::Error>* outError) override
    {
        int status = snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        // The last two arguments allow ALSA to resample and ask for a latency of 10000
        // microseconds, 480 frames at 48 kHz.
        if (status >= 0)
            status = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 1, 10000);
        if (status < 0) {
            // Set when the device opened but refused the format. Clearing the pointer keeps the
            // destructor from closing it twice.
            if (pcm_)
                snd_pcm_close(pcm_);
            pcm_ = nullptr;
            return fnd::Error::fill(outError, detail::movieError(fnd::String("default"),
                std::string("is a sound device that does not open: ") + snd_strerror(status), kMovieErrorCannotOpen));
        }
        return true;
    }
    int64_t framesWanted() override
    {
        const snd_pcm_sframes_t available = snd_pcm_avail_update(pcm_);
        if (available < 0) {
            // Restarts the device after an underrun or a suspend; the 0 makes the caller ask
            // again.
            snd_pcm_recover(pcm_, int(available), 1);
            return 0;
        }
        return available;
    }
    // Bounded to 20 ms, so the output thread regularly gets to check whether it should stop.
    void waitForDemand() override { snd_pcm_wait(pcm_, 20); }
    bool isRealTime() const override { return true; }
    void write(const float* left, const float* right, int frames) override
    {
        interleaved_.resize(size_t(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            interleaved_[size_t(i) * 2] = left[i];
            interleaved_[size_t(i) * 2 + 1] = right[i];
        }
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, interleaved_.data(), snd_pcm_uframes_t(frames));
        if (n < 0)
            snd_pcm_recover(pcm_, int(n), 1);
    }

private:
    snd_pcm_t* pcm_ = nullptr;
    std::vector<float> interleaved_;
};

} // namespace

std::unique_ptr<AudioSink> makeAlsaSink() { return std::make_unique<AlsaSink>(); }
#else
// A null sink makes AudioOutput::shared() choose the NullSink.
std::unique_ptr<AudioSink> makeAlsaSink() { return nullptr; }
#endif

} // namespace media
