// A playing movie's reader thread and the blocks the output pulls.

#include "platform/media/src/playback/Player.hpp"

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <vector>

namespace media::detail {

// Plays a movie by mixing it in blocks ahead of the output. The reader thread, or preroll on the
// caller's thread before it, runs renderStep, which mixes at readPos_ without holding the lock and
// appends to the two queues. The output's pull takes frames from their front and moves playPos_.
// An edit, seen as a changed generation, or a seek empties the queues and bumps epoch_, so a block
// still being mixed is thrown away when it finishes. changed_ is signalled both when frames arrive
// and when room appears.
Player::Player(fnd::Ref<Movie> movie, std::atomic<uint64_t>& generation, int64_t startFrame)
    : movie_(movie), generation_(generation), mixer_(movie)
{
    length_ = mixer_.lengthInFrames();
    loops_ = movie_->loops();
    playPos_ = readPos_ = std::max<int64_t>(0, startFrame);
    // A looping movie may be started past its end: with a length of 100 frames, start 250 becomes
    // 50.
    if (loops_ && length_ > 0)
        playPos_ = readPos_ = playPos_ % length_;
    // Recorded before anything is mixed, so the first pull drops the prerolled blocks only if the
    // movie was edited since.
    seenGeneration_ = generation_.load(std::memory_order_acquire);
}

Player::~Player()
{
    {
        // The flag is set under the lock so that the reader can't miss it between testing its
        // condition and going to sleep.
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The thread uses the members, so it must have finished before they are destroyed; a player
    // never started has nothing to join.
    if (reader_.joinable())
        reader_.join();
}

// One step of the reader: a block mixed at the read position, kept unless
// the read-ahead was dropped meanwhile. Returns false when stopping.
struct GainTrail {
    std::deque<std::pair<uint64_t, TimelineMixer::GainState>>& ahead;
    uint64_t& mixedCount;
    std::optional<TimelineMixer::GainState>& restore;
};

static bool renderStep(TimelineMixer& mixer, std::mutex& lock, std::condition_variable& changed, std::deque<float>& left,
    std::deque<float>& right, int64_t& readPos, bool& reposition, bool& keepGains, uint64_t& epoch, int64_t length,
    bool loops, bool stopping, GainTrail trail)
{
    int64_t from, frames;
    bool seek, keep;
    uint64_t at;
    std::optional<TimelineMixer::GainState> restore;
    {
        std::lock_guard guard(lock);
        if (stopping)
            return false;
        from = readPos;
        frames = AudioOutput::kBlockFrames;
        // A block never crosses the loop point: at position 99900 of 100000 it is cut to 100
        // frames, and the next one starts at 0.
        if (loops && length > 0)
            frames = std::min<int64_t>(frames, length - from);
        seek = reposition;
        keep = keepGains;
        // Cleared together with taking the position, so a seek that comes during the mix sets it
        // again for the next step.
        reposition = false;
        at = epoch;
        if (seek)
            restore = std::exchange(trail.restore, std::nullopt);
    }
    if (seek)
        mixer.seek(from, keep);
    // Follows the seek, so that the gains heard last are the ones the render below starts from.
    if (restore)
        mixer.restoreGainState(*restore);
    std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
    mixer.render(l.data(), r.data(), frames);
    TimelineMixer::GainState gains = mixer.gainState();
    std::lock_guard guard(lock);
    // A different epoch means a seek or an edit has already set readPos and reposition anew;
    // storing this block would put old sound into the emptied queues.
    if (at == epoch) {
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
        trail.mixedCount += uint64_t(frames);
        trail.ahead.emplace_back(trail.mixedCount, std::move(gains));
        readPos += frames;
        if (loops && length > 0 && readPos >= length) {
            readPos = 0;
            reposition = true;
            keepGains = true; // the wrap is seamless
        }
    }
    changed.notify_all();
    return true;
}

// Returns at once when the reader runs, since the mixer is then the reader's. Whole blocks are
// added, so the queue may end slightly above the target.
void Player::preroll()
{
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (int64_t(left_.size()) >= kPrerollFrames || reader_.joinable())
                return;
        }
        if (!renderStep(mixer_, lock_, changed_, left_, right_, readPos_, reposition_, keepGains_, epoch_, length_, loops_, false,
                { gainsAhead_, mixedCount_, restoreGains_ }))
            return;
    }
}

void Player::start()
{
    reader_ = std::thread([this] { readLoop(); });
}

void Player::readLoop()
{
    pthread_setname_np(pthread_self(), "Media Reader");
    for (;;) {
        bool stopping;
        {
            std::unique_lock guard(lock_);
            // Room is tested before a block and not after, so the queue can pass kReadAhead by
            // less than one block.
            changed_.wait(guard, [&] { return stopping_ || int64_t(left_.size()) < kReadAhead; });
            stopping = stopping_;
        }
        if (!renderStep(mixer_, lock_, changed_, left_, right_, readPos_, reposition_, keepGains_, epoch_, length_, loops_,
                stopping, { gainsAhead_, mixedCount_, restoreGains_ }))
            return;
    }
}

void Player::pull(float* left, float* right, int frames, bool realTime)
{
    std::unique_lock guard(lock_);
    // An edit since the last block: what was read ahead is mixed again from here.
    const uint64_t generation = generation_.load(std::memory_order_acquire);
    if (generation != seenGeneration_) {
        seenGeneration_ = generation;
        left_.clear();
        right_.clear();
        // Goes back to what the output reached: with 1000 played and 5000 read, mixing resumes at
        // 1000.
        readPos_ = playPos_;
        reposition_ = true;
        // The gains go on from those heard, not from the dropped read-ahead's.
        // Nothing heard since the start or the last seek: they jump to their
        // values there, as the seek asked (it may not have been mixed yet).
        keepGains_ = heardSinceSeek_;
        restoreGains_ = heardGains_;
        gainsAhead_.clear();
        mixedCount_ = heardCount_ = 0;
        ++epoch_;
        changed_.notify_all();
    }
    if (ended_) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    // A bounded wait for the reader (none for a device that plays on); what
    // it has not mixed by then is silence.
    changed_.wait_for(guard, realTime ? std::chrono::milliseconds(0) : std::chrono::milliseconds(30000),
        [&] { return stopping_ || int64_t(left_.size()) >= frames; });
    // If 300 of 512 frames are ready, 300 are copied and the last 212 are zeros.
    const int n = int(std::min<int64_t>(frames, int64_t(left_.size())));
    std::copy(left_.begin(), left_.begin() + n, left);
    std::copy(right_.begin(), right_.begin() + n, right);
    std::fill(left + n, left + frames, 0.0f);
    std::fill(right + n, right + frames, 0.0f);
    left_.erase(left_.begin(), left_.begin() + n);
    right_.erase(right_.begin(), right_.begin() + n);
    // Counts only frames taken from the queue, not the silence, to stay comparable with
    // mixedCount_.
    heardCount_ += uint64_t(n);
    heardSinceSeek_ = heardSinceSeek_ || n > 0;
    // Takes the gains of the last block heard to its end. With entries at 512 and 1024 and 700
    // frames heard, only the first is removed.
    while (!gainsAhead_.empty() && gainsAhead_.front().first <= heardCount_) {
        heardGains_ = std::move(gainsAhead_.front().second);
        gainsAhead_.pop_front();
    }
    playPos_ += frames;
    // In a loop of 100000 frames, 99900 plus 512 gives 412. Without a loop the position stays at
    // the length, and a length of 0 never ends.
    if (length_ > 0 && playPos_ >= length_) {
        if (loops_)
            playPos_ -= length_;
        else {
            ended_ = true;
            playPos_ = length_;
        }
    }
    changed_.notify_all();
}

void Player::seek(int64_t frame)
{
    std::lock_guard guard(lock_);
    left_.clear();
    right_.clear();
    gainsAhead_.clear();
    mixedCount_ = heardCount_ = 0;
    // With no gains to restore and keepGains_ false, nothing from before the seek carries over
    // into the new position.
    heardGains_.reset();
    restoreGains_.reset();
    frame = std::max<int64_t>(0, frame);
    if (loops_ && length_ > 0)
        frame %= length_;
    playPos_ = readPos_ = frame;
    reposition_ = true;
    keepGains_ = false;
    heardSinceSeek_ = false;
    ended_ = false;
    ++epoch_;
    changed_.notify_all();
}

int64_t Player::position() const
{
    std::lock_guard guard(lock_);
    return playPos_;
}

bool Player::ended() const
{
    std::lock_guard guard(lock_);
    return ended_;
}

} // namespace media::detail
