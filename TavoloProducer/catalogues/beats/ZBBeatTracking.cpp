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

int32_t ZBBeatFunctionGenerator::ComputeScores(float* x, UInt32 n, double* times, float* strengths, UInt32& count,
    UInt32 c, UInt32 s)
{
    if (n == 0)
        return 0;
    const double a = frameRate();
    const float tempo = confidence_ < 0.5f ? tempo2_ : tempo1_;
    if (!(tempo > 0))
        return -1;
    const float tau = float(a * 60.0 / double(tempo));
    // Local score: the function smoothed by a Gaussian at the period.
    const UInt32 kernel = UInt32(std::roundf(2.1f * tau) + 1);
    std::vector<float> g(kernel);
    for (UInt32 k = 0; k < kernel; ++k) {
        const float v = (tau - float(k)) / (tau / 32.0f);
        g[k] = std::exp(-0.5f * v * v);
    }
    std::vector<float> full(size_t(kernel) + n - 1);
    Convolve(g.data(), kernel, x, n, full.data(), c, s);
    const UInt32 o = UInt32(std::roundf(0.5f * float(kernel)));
    std::vector<float> local(n);
    for (UInt32 j = 0; j < n; ++j)
        local[j] = full[size_t(o) + j];
    // Transition weights over previous-beat distances 2τ … τ / 2.
    const UInt32 m = UInt32(std::roundf(1.5f * tau));
    std::vector<float> t(m);
    for (UInt32 k = 0; k < m; ++k) {
        const float v = 6.0f * std::log((-2.0f * tau + float(k)) / -tau);
        t[k] = std::exp(-0.5f * v * v);
    }
    const float threshold = 0.01f * *std::max_element(local.begin(), local.end());
    if (!Report(c, s, 0.4f))
        return kBeatsStopped;
    std::vector<float> score(n);
    std::vector<int64_t>& back = backLinks_;
    back.assign(n, 0);
    bool reached = false;
    for (UInt32 i = 0; i < n; ++i) {
        const int64_t first = int64_t(-2.0f * tau + float(i));
        const int64_t skip = std::clamp<int64_t>(1 - first, 0, m);
        float best = 0.0f;
        UInt32 bestK = 0;
        for (UInt32 k = 0; k < m; ++k) {
            const float v = int64_t(k) < skip ? 0.0f : score[size_t(first + k)];
            const float p = std::fabs(t[k] * v);
            if (p > best || k == 0) {
                if (k == 0 || p > best) {
                    best = p;
                    bestK = k;
                }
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
    int64_t q = 0;
    for (UInt32 j = 0; j < n; ++j)
        if (peakScore[j] > 0.5f * median)
            q = j;
    const float largest = *std::max_element(x, x + n);
    if (largest > 0)
        for (UInt32 j = 0; j < n; ++j)
            x[j] /= largest;
    if (!Report(c, s, 0.9f))
        return kBeatsStopped;
    const double offset = double(chunkStartFrame_ >= 0 ? chunkStartFrame_ : double(c) * 200000.0) / a;
    for (;;) {
        times[count] = double(q) / a + offset;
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
    const UInt32 n = o.frameCount;
    if (n > analysisFrames_)
        return -10874;
    // Shorter than one analysis frame: no chunk to search.
    if (n == 0)
        return -1;
    const UInt32 lags = UInt32(std::roundf(float(frameRate()) * 2.1f));
    const UInt32 chunks = ChunkCount(n, lags);
    const double a = frameRate();
    // Each window holds at most its own frames plus twice the lags.
    std::vector<double> times(size_t(n) + 2 * size_t(lags));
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
        attempts_ = 0;
        const int32_t tempoStatus = FindTempoEstimates(record->values, to - from, k, 0, false);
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
        if (ComputeScores(record->values, to - from, times.data(), strengths.data(), count, k, 1) == kBeatsStopped)
            return kBeatsStopped;
        if (chunks > 1) {
            UInt32 kept = before;
            for (UInt32 i = before; i < count; ++i) {
                const double frame = times[i] * a;
                if (frame >= double(first) - 0.5 && frame < double(first + length) - 0.5) {
                    times[kept] = times[i];
                    strengths[kept] = strengths[i];
                    ++kept;
                }
            }
            count = kept;
        }
    }
    std::vector<UInt32> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](UInt32 l, UInt32 r) { return times[l] < times[r]; });
    const double start = o.startOffset / frameRate();
    for (UInt32 i : order) {
        BeatEntry& beat = o.beats[o.beatCount];
        beat.time = start + times[i];
        beat.strength = strengths[i];
        beat.unused = 0;
        ++o.beatCount;
    }
    return skipped ? -2 : 0;
}

} // namespace tavolo::beats
