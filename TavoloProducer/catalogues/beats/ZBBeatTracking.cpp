// The beat search of ZBBeatFunctionGenerator: the function is read back in
// chunks of 200000 frames; per chunk the tempo comes from the weighted
// autocorrelation and the beats from dynamic programming over the function
// smoothed at the beat period.

#include "TavoloProducer/catalogues/beats/ZBBeatFunctionGenerator.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavolo::beats {

namespace {

constexpr UInt32 kChunkFrames = 200000;
// Below this the beat function holds no energy: a silent song's function is
// exactly 0, and samples below the bands' floor give 0 as well.
constexpr float kSilentFunction = 1e-12f;
// Adjacent sections whose tempi lie within this ratio are one section.
constexpr float kSameTempo = 1.04f;

} // namespace

float ZBBeatFunctionGenerator::Median(std::vector<float> values)
{
    if (values.empty())
        return 0.0f;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0f;
}

void ZBBeatFunctionGenerator::StoreFrame(const float* values)
{
    store_.store(values, int64_t(timeStamp_));
    timeStamp_ += 1;
}

void ZBBeatFunctionGenerator::SetTempoEstimates(float tempo1, float tempo2, float confidence)
{
    tempo1_ = tempo1;
    tempo2_ = tempo2;
    confidence_ = confidence;
}

UInt32 ZBBeatFunctionGenerator::ChunkCount(UInt32 n, UInt32 lags)
{
    if (n == 0)
        return 0;
    UInt32 chunks = UInt32((uint64_t(n) + kChunkFrames - 1) / kChunkFrames);
    // A tail shorter than the lags searched joins the chunk before.
    if (chunks > 1 && n - (chunks - 1) * kChunkFrames < lags)
        --chunks;
    return chunks;
}

void ZBBeatFunctionGenerator::ChunkBounds(UInt32 n, UInt32 lags, UInt32 k, UInt32& first, UInt32& length)
{
    const UInt32 chunks = ChunkCount(n, lags);
    first = k * kChunkFrames;
    length = k + 1 == chunks ? n - first : std::min(kChunkFrames, n - first);
}

bool ZBBeatFunctionGenerator::Report(UInt32 c, UInt32 s, float f)
{
    if (!progress_)
        return true;
    return progress_(progressContext_, float(c) * progressBase_ + float(s) * progressScale_ + f * progressScale_);
}

int32_t ZBBeatFunctionGenerator::FindTempoEstimates(float* x, UInt32 n, UInt32 c, UInt32 s, bool quiet)
{
    const auto report = [&](float f) { return quiet || Report(c, s, f); };
    tempo1_ = tempo2_ = 0;
    const float minimum = tempoMinimum_, maximum = tempoMaximum_;
    const float a = float(frameRate());
    const UInt32 lags = UInt32(std::roundf(a * 2.1f));
    if (lags > n || n == 0)
        return -10874;
    // No energy, no tempo: a silent function (silence, or samples too small
    // to reach the bands' floor) or one that is not finite has no period.
    float loudest = 0.0f;
    bool finite = true;
    for (UInt32 i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]))
            finite = false;
        else
            loudest = std::max(loudest, std::fabs(x[i]));
    }
    if (!finite || !(loudest > kSilentFunction)) {
        noTempoReason_ = finite ? NoTempoReason::NoEnergy : NoTempoReason::NotFinite;
        return -1;
    }
    // Autocorrelation through the power spectrum.
    const UInt32 size = UInt32(1) << log2Ceiling(std::max<UInt32>(n, 2));
    if (acfFrame_.size() != size && !acfFrame_.Initialize(size))
        return -10874;
    std::vector<float> padded(size, 0.0f);
    std::copy(x, x + n, padded.begin());
    acfFrame_.FFT(padded.data());
    acfFrame_.GetMagnitudeInPlace();
    acfFrame_.InverseFFT(padded.data());
    std::vector<float>& acf = padded; // its first n values
    if (!report(0.1f))
        return kBeatsStopped;
    std::vector<float> w(lags);
    MakeCenteredWindow1(w.data(), a, tempoCentre_, lags);
    for (UInt32 i = 0; i < lags; ++i)
        acf[i] *= w[i];
    if (!report(0.2f))
        return kBeatsStopped;
    std::vector<float> peakOnly(lags, 0.0f);
    for (UInt32 i = 1; i + 2 <= lags; ++i)
        if (acf[i] > acf[i - 1] && acf[i] >= acf[i + 1] && acf[i] > 0)
            peakOnly[i] = acf[i];
    if (!report(0.3f) || !report(0.4f) || !report(0.5f))
        return kBeatsStopped;
    const UInt32 shortest = UInt32(double(a) * 60.0 / double(maximum));
    float s1 = 0.0f;
    UInt32 lag = 0;
    for (UInt32 i = shortest; i < lags; ++i)
        if (i == shortest || peakOnly[i] > s1) {
            s1 = peakOnly[i];
            lag = i;
        }
    // No peak at all is no tempo (not the shortest lag searched).
    if (!(s1 > 0))
        lag = 0;
    float t1 = lag > 0 ? std::roundf(60.0f / (float(lag) / a)) : 0.0f;
    float s2 = 0.0f, b2 = 0.0f;
    const float alternatives[4] = { float(lag) * 0.3333333f, float(lag) * 0.5f, float(lag) * 2.0f, float(lag) * 3.0f };
    for (int k = 0; k < 4; ++k) {
        const float v = alternatives[k];
        const float r = std::roundf(v);
        if (v > 0 && r < float(lags)) {
            const float tempo = 60.0f / (v / a);
            if (acf[UInt32(r)] > s2 && tempo >= minimum && tempo <= maximum) {
                s2 = acf[UInt32(r)];
                b2 = tempo;
            }
        }
        if (!report(0.6f + 0.1f * float(k)))
            return kBeatsStopped;
    }
    float t2 = std::roundf(b2);
    ++attempts_;
    tempo1_ = t1;
    tempo2_ = t2;
    const auto rules = [&] {
        if (t1 != 0) {
            if (t2 == 0 || t2 <= minimum || t2 >= maximum) {
                t2 = t1;
                s2 = s1;
            }
        } else if (t2 != 0) {
            if (t2 <= minimum || t2 >= maximum) {
                t2 = 0;
                s2 = s1;
            }
        }
    };
    if (t1 == 0 && t2 == 0) {
        noTempoReason_ = NoTempoReason::NoPulse;
        if (attempts_ != 1)
            return -1;
        SetGenreHint(genreHint_ == 1 ? 0 : 1);
        const int32_t again = FindTempoEstimates(x, n, c, s, true);
        if (again == kBeatsStopped)
            return again;
        t1 = tempo1_;
        t2 = tempo2_;
        rules();
        if (t1 == 0 && t2 == 0)
            return -1;
    } else {
        rules();
    }
    if (t1 == 0 || t1 <= minimum || t1 >= maximum) {
        t1 = t2;
        s1 = s2;
    }
    tempo1_ = t1;
    tempo2_ = t2;
    confidence_ = s1 + s2 != 0 ? s1 / (s1 + s2) : 0.0f;
    if (progress_ && !Report(c, s, 0.99f))
        return kBeatsStopped;
    return 0;
}

int32_t ZBBeatFunctionGenerator::Convolve(const float* h, UInt32 k, const float* x, UInt32 n, float* y, UInt32 c, UInt32 s)
{
    if (k == 0)
        return 0;
    std::vector<float> state(k, 0.0f);
    for (UInt32 i = 0; i < n; ++i) {
        if (i % 2000 == 0 && !Report(c, s, 0.3f * float(i) / float(n)))
            return kBeatsStopped;
        const float in = x[i];
        y[i] = h[0] * in + state[0];
        for (UInt32 j = 0; j + 1 < k; ++j)
            state[j] = h[j + 1] * in + state[j + 1];
    }
    for (UInt32 j = 0; j + 1 < k; ++j)
        y[n + j] = state[j];
    return 0;
}

void ZBBeatFunctionGenerator::ConvolveRange(const float* h, UInt32 k, const float* x, UInt32 n, float* y)
{
    if (k == 0)
        return;
    std::vector<float> state(k, 0.0f);
    for (UInt32 i = 0; i < n; ++i) {
        const float in = x[i];
        y[i] = h[0] * in + state[0];
        for (UInt32 j = 0; j + 1 < k; ++j)
            state[j] = h[j + 1] * in + state[j + 1];
    }
    for (UInt32 j = 0; j + 1 < k; ++j)
        y[n + j] = state[j];
}

int32_t ZBBeatFunctionGenerator::ComputeScores(float* x, UInt32 n, double* times, float* strengths, UInt32& count,
    UInt32 c, UInt32 s)
{
    const float tempo = confidence_ < 0.5f ? tempo2_ : tempo1_;
    return TrackBeats(x, n, { BeatSection { 0, n, tempo, confidence_ } }, times, strengths, nullptr, count, c, s);
}

namespace {

// What the tracker needs of a section's tempo: the period τ in frames, the
// local-score kernel and its read-back offset, the transition weights.
struct SectionTracking {
    UInt32 first = 0, end = 0;
    float tau = 0;
    std::vector<float> kernel;
    UInt32 readBack = 0;
    std::vector<float> transition;
};

SectionTracking trackingFor(const BeatSection& section, double a)
{
    SectionTracking t;
    t.first = section.first;
    t.end = section.end;
    t.tau = float(a * 60.0 / double(section.tempo));
    const float tau = t.tau;
    const UInt32 kernel = UInt32(std::roundf(2.1f * tau) + 1);
    t.kernel.resize(kernel);
    for (UInt32 k = 0; k < kernel; ++k) {
        const float v = (tau - float(k)) / (tau / 32.0f);
        t.kernel[k] = std::exp(-0.5f * v * v);
    }
    t.readBack = UInt32(std::roundf(0.5f * float(kernel)));
    // Transition weights over previous-beat distances 2τ … τ / 2.
    const UInt32 m = UInt32(std::roundf(1.5f * tau));
    t.transition.resize(m);
    for (UInt32 k = 0; k < m; ++k) {
        const float v = 6.0f * std::log((-2.0f * tau + float(k)) / -tau);
        t.transition[k] = std::exp(-0.5f * v * v);
    }
    return t;
}

} // namespace

int32_t ZBBeatFunctionGenerator::TrackBeats(float* x, UInt32 n, const std::vector<BeatSection>& sections, double* times,
    float* strengths, double* sounding, UInt32& count, UInt32 c, UInt32 s)
{
    if (n == 0 || sections.empty())
        return 0;
    const double a = frameRate();
    std::vector<SectionTracking> tracking;
    for (const BeatSection& section : sections) {
        if (!(section.tempo > 0))
            return -1;
        tracking.push_back(trackingFor(section, a));
    }
    // Local score: the function smoothed by a Gaussian at each section's
    // period, read back `readBack` frames ahead. A section is convolved
    // with a kernel's length of its neighbours on both sides, so that its
    // values are those of the whole function's convolution.
    std::vector<float> local(n);
    for (size_t k = 0; k < tracking.size(); ++k) {
        const SectionTracking& t = tracking[k];
        const UInt32 kernel = UInt32(t.kernel.size());
        const UInt32 from = tracking.size() == 1 ? 0 : t.first - std::min(t.first, kernel);
        const UInt32 to = tracking.size() == 1 ? n : UInt32(std::min<uint64_t>(n, uint64_t(t.end) + kernel));
        std::vector<float> full(size_t(kernel) + (to - from) - 1);
        if (tracking.size() == 1) {
            Convolve(t.kernel.data(), kernel, x, n, full.data(), c, s);
        } else {
            ConvolveRange(t.kernel.data(), kernel, x + from, to - from, full.data());
            if (!Report(c, s, 0.3f * float(t.end) / float(n)))
                return kBeatsStopped;
        }
        for (UInt32 j = t.first; j < t.end; ++j) {
            const size_t at = size_t(t.readBack) + (j - from);
            local[j] = at < full.size() ? full[at] : 0.0f;
        }
    }
    const float threshold = 0.01f * *std::max_element(local.begin(), local.end());
    if (!Report(c, s, 0.4f))
        return kBeatsStopped;
    std::vector<float> score(n);
    std::vector<int64_t>& back = backLinks_;
    back.assign(n, 0);
    std::vector<UInt32> sectionOf(n, 0);
    bool reached = false;
    size_t k = 0;
    for (UInt32 i = 0; i < n; ++i) {
        while (k + 1 < tracking.size() && i >= tracking[k].end)
            ++k;
        sectionOf[i] = UInt32(k);
        const float tau = tracking[k].tau;
        const float* t = tracking[k].transition.data();
        const UInt32 m = UInt32(tracking[k].transition.size());
        const int64_t first = int64_t(-2.0f * tau + float(i));
        const int64_t skip = std::clamp<int64_t>(1 - first, 0, m);
        float best = 0.0f;
        UInt32 bestK = 0;
        for (UInt32 j = 0; j < m; ++j) {
            const float v = int64_t(j) < skip ? 0.0f : score[size_t(first + j)];
            const float p = std::fabs(t[j] * v);
            if (j == 0 || p > best) {
                best = p;
                bestK = j;
            }
        }
        score[i] = float(0.8 * double(best) + 0.19999999999999996 * double(local[i]));
        if (!reached && local[i] < threshold) {
            back[i] = -1;
        } else {
            reached = true;
            back[i] = first + bestK;
        }
        if (i % 6000 == 0 && !Report(c, s, 0.4f + 0.2f * float(i) / float(n)))
            return kBeatsStopped;
    }
    std::vector<float> peaks;
    std::vector<float> peakScore(n, 0.0f);
    for (UInt32 j = 1; j + 2 <= n; ++j)
        if (score[j] > score[j - 1] && score[j] >= score[j + 1] && score[j] > 0) {
            peaks.push_back(score[j]);
            peakScore[j] = score[j];
        }
    if (!Report(c, s, 0.7f) || !Report(c, s, 0.8f))
        return kBeatsStopped;
    // A score without a peak gives no beats.
    if (peaks.empty())
        return Report(c, s, 1.0f) ? 0 : kBeatsStopped;
    const float median = Median(peaks);
    // The last strong peak where something sounds: past the last sound the
    // score still carries a peak a period on, a beat of nothing.
    int64_t last = -1, lastSounding = -1;
    for (UInt32 j = 0; j < n; ++j)
        if (peakScore[j] > 0.5f * median) {
            last = j;
            if (local[j] >= threshold)
                lastSounding = j;
        }
    last = lastSounding >= 0 ? lastSounding : std::max<int64_t>(last, 0);
    // The trace starts at the strongest peak within the last three quarters
    // of a period: a weak off-beat at the very end (a hi-hat after the last
    // beat) would otherwise put every beat of the tail on the off-beat.
    int64_t q = last;
    {
        const float tau = tracking[sectionOf[size_t(last)]].tau;
        const int64_t from = std::max<int64_t>(0, last - int64_t(std::floor(0.75f * tau)));
        for (int64_t j = last - 1; j > from; --j)
            if (peakScore[size_t(j)] > peakScore[size_t(q)])
                q = j;
    }
    const float largest = *std::max_element(x, x + n);
    if (largest > 0)
        for (UInt32 j = 0; j < n; ++j)
            x[j] /= largest;
    if (!Report(c, s, 0.9f))
        return kBeatsStopped;
    const double offset = double(chunkStartFrame_ >= 0 ? chunkStartFrame_ : double(c) * 200000.0) / a;
    // Where a beat sounds: its local score peaks readBack − τ frames before
    // the function does, and the function peaks kOnsetLagSamples before the
    // sound (frames are stamped at their first sample).
    const double lag = kOnsetLagSamples / sampleRate_;
    for (;;) {
        const SectionTracking& t = tracking[sectionOf[size_t(q)]];
        times[count] = double(q) / a + offset;
        if (sounding)
            sounding[count] = (double(q) + double(t.readBack) - double(t.tau)) / a + offset + lag;
        strengths[count] = std::fabs(x[q]);
        ++count;
        if (back[size_t(q)] <= -1)
            break;
        q = back[size_t(q)];
    }
    if (!Report(c, s, 1.0f))
        return kBeatsStopped;
    return 0;
}

int32_t ZBBeatFunctionGenerator::TempoOfSections(float* x, UInt32 n, std::vector<BeatSection>& sections, UInt32 c)
{
    // After the sections' estimates the whole one reports no more (progress only rises).
    const auto whole = [&](bool quiet) -> int32_t {
        sections.assign(1, BeatSection { 0, n, 0, 0 });
        attempts_ = 0;
        const int32_t status = FindTempoEstimates(x, n, c, 0, quiet);
        if (status != 0)
            return status;
        sections[0].tempo = confidence_ < 0.5f ? tempo2_ : tempo1_;
        sections[0].confidence = confidence_;
        return 0;
    };
    if (sections.size() <= 1)
        return whole(false);
    // Each section's own estimate; of its two tempi the one nearer the
    // windows' estimate (an octave apart at times).
    std::vector<BeatSection> estimated;
    for (BeatSection section : sections) {
        attempts_ = 0;
        const UInt32 hint = genreHint_;
        const int32_t status = FindTempoEstimates(x + section.first, section.end - section.first, c, 0, true);
        SetGenreHint(hint);
        if (status == kBeatsStopped)
            return status;
        if (status == 0) {
            const float windows = section.tempo;
            const auto distance = [&](float t) { return t > 0 ? std::fabs(std::log(t / windows)) : INFINITY; };
            section.tempo = distance(tempo1_) <= distance(tempo2_) ? tempo1_ : tempo2_;
            section.confidence = confidence_;
        } else {
            section.tempo = 0;
        }
        // A section without a tempo, or with its neighbour's, joins the one before.
        if (!estimated.empty()
            && (!(section.tempo > 0) || std::max(section.tempo, estimated.back().tempo)
                        <= kSameTempo * std::min(section.tempo, estimated.back().tempo))) {
            estimated.back().end = section.end;
            continue;
        }
        if (!estimated.empty() && !(estimated.back().tempo > 0)) {
            section.first = estimated.back().first;
            estimated.back() = section;
            continue;
        }
        estimated.push_back(section);
    }
    if (estimated.size() <= 1 || !(estimated.front().tempo > 0))
        return whole(true);
    sections = std::move(estimated);
    return 0;
}

int32_t ZBBeatFunctionGenerator::FindBeatLocations(BeatsOverview& o)
{
    progress_ = o.progressCallback;
    progressContext_ = o.progressContext;
    struct Clear {
        ZBBeatFunctionGenerator* g;
        ~Clear()
        {
            g->progress_ = nullptr;
            g->progressContext_ = nullptr;
        }
    } clear { this };
    soundingTimes_.clear();
    soundingStrengths_.clear();
    sections_.clear();
    noTempoReason_ = NoTempoReason::NotSearched;
    const UInt32 n = o.frameCount;
    if (n > analysisFrames_)
        return -10874;
    // Shorter than one analysis frame: no chunk to search.
    if (n == 0) {
        noTempoReason_ = NoTempoReason::NoEnergy;
        return -1;
    }
    const UInt32 lags = UInt32(std::roundf(float(frameRate()) * 2.1f));
    const UInt32 chunks = ChunkCount(n, lags);
    const double a = frameRate();
    // Each window holds at most its own frames plus twice the lags.
    std::vector<double> times(size_t(n) + 2 * size_t(lags));
    std::vector<double> sounding(times.size());
    std::vector<float> strengths(size_t(n) + 2 * size_t(lags));
    UInt32 count = 0;
    UInt32 longest = 0;
    for (UInt32 k = 0; k < chunks; ++k) {
        UInt32 first, length;
        ChunkBounds(n, lags, k, first, length);
        longest = std::max(longest, length + 2 * lags);
    }
    std::vector<unsigned char> recordBytes(kGenericOverviewHeaderSize + size_t(longest) * sizeof(float) + 4, 0);
    auto* record = reinterpret_cast<GenericOverview*>(recordBytes.data());
    record->channel = o.channel;
    progressBase_ = 100.0f / float(chunks);
    progressScale_ = progressBase_ * 0.5f;
    bool skipped = false;
    struct ResetStart {
        int64_t& start;
        ~ResetStart() { start = -1; }
    } resetStart { chunkStartFrame_ };
    const double start = o.startOffset / a;
    // Sections in absolute frames, as found chunk by chunk.
    std::vector<BeatSection> found;
    for (UInt32 k = 0; k < chunks; ++k) {
        UInt32 first, length;
        ChunkBounds(n, lags, k, first, length);
        // Several chunks: each is read with up to the lags' length of its
        // neighbours on both sides and keeps the beats of its own frames, so
        // that the ends of a back-trace (a beat at the window's first frame,
        // a click whose score lies past the window) fall outside what it keeps.
        const UInt32 from = chunks > 1 ? first - std::min(first, lags) : first;
        const UInt32 to = chunks > 1 ? UInt32(std::min<uint64_t>(n, uint64_t(first) + length + lags)) : first + length;
        record->frameCount = to - from;
        record->firstFrame = double(from);
        if (const int32_t status = GetFunctionOverview(*record))
            return status;
        std::vector<BeatSection> sections = FindTempoSections(record->values, to - from);
        const int32_t tempoStatus = TempoOfSections(record->values, to - from, sections, k);
        if (tempoStatus == kBeatsStopped)
            return kBeatsStopped;
        if (tempoStatus != 0) {
            if (chunks == 1)
                return -1;
            skipped = true;
            continue;
        }
        const UInt32 before = count;
        chunkStartFrame_ = from;
        if (TrackBeats(record->values, to - from, sections, times.data(), strengths.data(), sounding.data(), count, k, 1)
            == kBeatsStopped)
            return kBeatsStopped;
        if (chunks > 1) {
            UInt32 kept = before;
            for (UInt32 i = before; i < count; ++i) {
                const double frame = times[i] * a;
                if (frame >= double(first) - 0.5 && frame < double(first + length) - 0.5) {
                    times[kept] = times[i];
                    sounding[kept] = sounding[i];
                    strengths[kept] = strengths[i];
                    ++kept;
                }
            }
            count = kept;
        }
        for (BeatSection section : sections) {
            section.first = std::max(first, from + section.first);
            section.end = std::min(first + length, from + section.end);
            if (section.first >= section.end)
                continue;
            if (!found.empty() && found.back().end == section.first
                && std::max(section.tempo, found.back().tempo) <= kSameTempo * std::min(section.tempo, found.back().tempo))
                found.back().end = section.end;
            else
                found.push_back(section);
        }
    }
    std::vector<UInt32> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](UInt32 l, UInt32 r) { return times[l] < times[r]; });
    soundingTimes_.reserve(count);
    for (UInt32 i : order) {
        BeatEntry& beat = o.beats[o.beatCount];
        beat.time = start + times[i];
        beat.strength = strengths[i];
        beat.unused = 0;
        ++o.beatCount;
        soundingTimes_.push_back(start + sounding[i]);
        soundingStrengths_.push_back(strengths[i]);
    }
    for (const BeatSection& section : found) {
        TempoSectionEntry entry {};
        entry.start = start + double(section.first) / a;
        entry.end = start + double(section.end) / a;
        entry.tempo = section.tempo;
        entry.confidence = section.confidence;
        for (UInt32 i = 0; i < count; ++i) {
            const double frame = times[i] * a;
            entry.beats += frame >= double(section.first) - 0.5 && frame < double(section.end) - 0.5;
        }
        sections_.push_back(entry);
    }
    noTempoReason_ = sections_.empty() ? NoTempoReason::NoPulse : NoTempoReason::None;
    return skipped ? -2 : 0;
}

int32_t ZBBeatFunctionGenerator::GetSoundingBeats(BeatsOverview& o, uint64_t bytes) const
{
    if (beatsOverviewSize(uint64_t(o.beatCount) + soundingTimes_.size()) > bytes)
        return -10851;
    for (size_t i = 0; i < soundingTimes_.size(); ++i) {
        BeatEntry& beat = o.beats[o.beatCount];
        beat.time = soundingTimes_[i];
        beat.strength = soundingStrengths_[i];
        beat.unused = 0;
        ++o.beatCount;
    }
    return 0;
}

int32_t ZBBeatFunctionGenerator::GetTempoSections(TempoSections& t) const
{
    t.count = UInt32(sections_.size());
    t.reason = uint32_t(noTempoReason_);
    for (UInt32 i = 0; i < t.count && i < t.capacity; ++i)
        t.sections[i] = sections_[i];
    return 0;
}

} // namespace tavolo::beats
