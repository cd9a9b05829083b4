/*
 * Turns records of analysis values into derived ones: frame similarity, novelty, frame-to-frame
 * distance, smoothed curves and picked peaks. GetProperty is the way in: its data argument carries
 * both the input and the output record, and each computation checks their sizes before it writes.
 * The tuning values set through SetParameter are read when a computation runs, so they must be set
 * first. The four record-to-record computations fill in the output's values, extremes and
 * valuesPerFrame but leave its frameCount alone. Peak positions come out as indices until
 * ConvertLocationsToTimes turns them into seconds.
 */
#include "TavoloProducer/catalogues/beats/ZBAnalysisProcessor.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace tavolo::beats {

namespace {

constexpr int32_t kInvalidProperty = -10879;
constexpr int32_t kInvalidPropertyValue = -10851;

// The index in this table is the parameter id, so the order must match the switches in
// SetParameter and GetParameter.
const AnalysisParameter kParameters[kAnalysisParameterCount] = {
    { "Min Distance", kParameterUnitSampleFrames, 1, 1024, 20 },
    { "Min Difference", kParameterUnitLinearGain, 0, 1, 0 },
    { "Min Height", kParameterUnitLinearGain, 0, 1, 0.1f },
    { "Smoothing Kernel Width", kParameterUnitSampleFrames, 2, 1024, 11 },
    { "Novelty Kernel Width", kParameterUnitSampleFrames, 2, 1024, 2 },
};

// Takes its argument by value because sorting would otherwise reorder the caller's data. An even
// count averages the middle two: 1, 2, 3, 10 gives 2.5.
float medianOf(std::vector<float> values)
{
    if (values.empty())
        return 0.0f;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0f;
}

// The values a record of `bytes` bytes has room for (0 below the header).
uint64_t roomFor(uint64_t bytes) { return bytes < kGenericOverviewHeaderSize ? 0 : (bytes - kGenericOverviewHeaderSize) / 4; }

// An input record whose header and values lie within its size; n × d values.
bool readableInput(const GenericOverview* in, uint64_t bytes, uint64_t& values)
{
    if (!in || bytes < kGenericOverviewHeaderSize)
        return false;
    // Widened before multiplying, so a large header cannot wrap to a small count and pass the size
    // check.
    values = uint64_t(in->frameCount) * in->valuesPerFrame;
    return values <= roomFor(bytes);
}

// Seeds both ends from the first value, so all-positive data does not report a minimum of 0; an
// empty run reports 0 for both. With magnitude set, the range is that of the absolute values.
void extremes(const float* v, uint64_t count, bool magnitude, GenericOverview& out)
{
    float lo = 0, hi = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const float x = magnitude ? std::fabs(v[i]) : v[i];
        if (i == 0 || x < lo)
            lo = x;
        if (i == 0 || x > hi)
            hi = x;
    }
    out.minimumValue = lo;
    out.maximumValue = hi;
}

} // namespace

// An unknown id yields entry 0, so the returned reference is valid for every id.
const AnalysisParameter& analysisParameter(uint32_t id) { return kParameters[id < kAnalysisParameterCount ? id : 0]; }

ZBAnalysisProcessor::ZBAnalysisProcessor(double sampleRate, uint32_t frameSize, uint32_t hopSize)
    : sampleRate_(sampleRate), frameSize_(frameSize), hopSize_(hopSize)
{
    SetDefaultParameters();
}

void ZBAnalysisProcessor::SetDefaultParameters()
{
    // These repeat the last column of kParameters; a default changed in one place must be changed
    // in the other.
    minimumDistance_ = 20;
    minimumHeight_ = 0.1f;
    minimumDifference_ = 0.0f;
    smoothingWidth_ = 11;
    noveltyWidth_ = 2;
}

int32_t ZBAnalysisProcessor::SetParameter(uint32_t id, float value)
{
    // NaN has to be stopped here: clamp would let it through, and converting it to an integer is
    // undefined. Unknown ids and NaN are ignored and still return 0.
    if (id >= kAnalysisParameterCount || std::isnan(value))
        return 0;
    const AnalysisParameter& p = kParameters[id];
    // Out-of-range values are pulled to the nearest bound, and the integer parameters then drop
    // their fraction: a distance of 0.5 becomes 1, and 30.9 becomes 30.
    value = std::clamp(value, p.minimum, p.maximum);
    switch (id) {
    case 0:
        minimumDistance_ = int32_t(value);
        break;
    case 1:
        minimumDifference_ = value;
        break;
    case 2:
        minimumHeight_ = value;
        break;
    case 3:
        smoothingWidth_ = int32_t(value);
        break;
    case 4:
        noveltyWidth_ = int32_t(value);
        break;
    }
    return 0;
}

int32_t ZBAnalysisProcessor::GetParameter(uint32_t id, float& value) const
{
    switch (id) {
    case 0:
        value = float(minimumDistance_);
        return 0;
    case 1:
        value = minimumDifference_;
        return 0;
    case 2:
        value = minimumHeight_;
        return 0;
    case 3:
        value = float(smoothingWidth_);
        return 0;
    case 4:
        value = float(noveltyWidth_);
        return 0;
    default:
        return -10878;
    }
}

int32_t ZBAnalysisProcessor::GetProperty(uint32_t id, void* data, uint64_t size)
{
    // Ids outside the range return 0 with data untouched, so a 0 result alone does not prove that
    // something was computed.
    if (id < kSelfSimilarityProperty || id > kSmoothingProperty)
        return 0;
    if (!data)
        return kInvalidPropertyValue;
    // Peak picking uses its own struct, so it is split off before data is read as a record pair.
    if (id == kPeakPickingProperty) {
        if (size < sizeof(PeakPickingStruct))
            return kInvalidPropertyValue;
        return ComputePeaks(*static_cast<PeakPickingStruct*>(data));
    }
    if (size < sizeof(AnalysisRecordPair))
        return kInvalidPropertyValue;
    const auto& pair = *static_cast<const AnalysisRecordPair*>(data);
    switch (id) {
    case kSelfSimilarityProperty:
        return ComputeSelfSimilarity(pair);
    case kNoveltyProperty:
        return ComputeNovelty(pair);
    case kDistanceProperty:
        return ComputeDistance(pair);
    default:
        return ComputeSmoothing(pair);
    }
}

int32_t ZBAnalysisProcessor::ComputeSelfSimilarity(const AnalysisRecordPair& pair)
{
    uint64_t values;
    if (!readableInput(pair.input, pair.inputBytes, values) || !pair.output)
        return kInvalidPropertyValue;
    const uint64_t n = pair.input->frameCount, d = pair.input->valuesPerFrame;
    // The cap on n keeps n * n within 64 bits, so the room check compares a true product.
    if (n > (uint64_t(1) << 30) || n * n > roomFor(pair.outputBytes))
        return kInvalidPropertyValue;
    const float* v = pair.input->values;
    float* out = pair.output->values;
    for (uint64_t j = 0; j < n; ++j)
        for (uint64_t i = 0; i < n; ++i) {
            // Each cell is the dot product of two frames, without normalising. Frames (1, 0) and
            // (1, 2) give 1, 1, 1, 5. Output is written while input is still being read, so the
            // two records must not overlap.
            float dot = 0.0f;
            for (uint64_t k = 0; k < d; ++k)
                dot += v[i * d + k] * v[j * d + k];
            out[i + n * j] = dot;
        }
    extremes(out, n * n, true, *pair.output);
    pair.output->valuesPerFrame = uint32_t(n);
    return 0;
}

int32_t ZBAnalysisProcessor::ComputeNovelty(const AnalysisRecordPair& pair)
{
    uint64_t values;
    if (!readableInput(pair.input, pair.inputBytes, values) || !pair.output)
        return kInvalidPropertyValue;
    const int64_t size = pair.input->valuesPerFrame;
    // The input is taken as a square matrix whose side is valuesPerFrame, the layout
    // ComputeSelfSimilarity writes; it must hold at least that many rows.
    if (uint64_t(size) * uint64_t(size) > values || uint64_t(size) > roomFor(pair.outputBytes))
        return kInvalidPropertyValue;
    const int64_t w = noveltyWidth_, h = w / 2;
    const float* m = pair.input->values;
    float* out = pair.output->values;
    for (int64_t i = 0; i < size; ++i) {
        float sum = 0.0f;
        for (int64_t r = 0; r < w; ++r)
            for (int64_t c = 0; c < w; ++c) {
                const int64_t row = i - h + r, column = i - h + c;
                if (row < 0 || column < 0 || row >= size || column >= size)
                    continue;
                // Slides a checkerboard along the diagonal: cells on the same side of the centre
                // in both directions add, the others subtract. With width 2 and the matrix 1, 1,
                // 1, 5, position 1 gives 1 + 5 - 1 - 1 = 4. Cells beyond the matrix are skipped,
                // so position 0 gives just 1.
                const float sign = (r < h) == (c < h) ? 1.0f : -1.0f;
                sum += sign * m[row + size * column];
            }
        out[i] = sum;
    }
    extremes(out, uint64_t(size), true, *pair.output);
    pair.output->valuesPerFrame = 1;
    return 0;
}

int32_t ZBAnalysisProcessor::ComputePeaks(PeakPickingStruct& record)
{
    GenericOverview* in = record.input;
    if (!in || record.inputBytes < kGenericOverviewHeaderSize)
        return kInvalidPropertyValue;
    // Peaks are sought in a single curve, such as ComputeNovelty and ComputeDistance produce.
    if (in->valuesPerFrame != 1)
        return kInvalidProperty;
    uint64_t values;
    if (!readableInput(in, record.inputBytes, values) || !record.output || record.outputBytes < kPeakListHeaderSize)
        return kInvalidPropertyValue;
    const int64_t n = in->frameCount;
    std::vector<float> v(in->values, in->values + n);
    const float largest = n ? *std::max_element(v.begin(), v.end()) : 0.0f;
    // Scales the curve so its maximum is 1, which makes the height and difference limits relative:
    // with a maximum of 4, a value of 0.5 becomes 0.125 and clears a height of 0.1. A curve with
    // no positive value stays unscaled.
    if (largest > 0 && std::isfinite(largest))
        for (float& x : v)
            x /= largest;
    std::vector<int64_t> found;
    const int64_t distance = minimumDistance_;
    switch (record.mode) {
    // Plain local maxima, ignoring the distance. Strict on the left and loose on the right, so a
    // flat top counts once, at its first sample. The loop bounds keep both neighbours inside the
    // curve.
    case 0:
        for (int64_t j = 1; j + 2 <= n; ++j)
            if (v[j] > v[j - 1] && v[j] >= v[j + 1] && v[j] > minimumHeight_)
                found.push_back(j);
        break;
    // A peak must beat every other value in its window by more than the minimum difference, so
    // equal tops cancel each other.
    case 1: {
        int64_t last = -1;
        for (int64_t j = 1; j + 2 <= n; ++j) {
            if (!(v[j] >= minimumHeight_))
                continue;
            const int64_t from = std::max<int64_t>(0, j - distance), to = std::min<int64_t>(n, j + distance);
            bool candidate = true;
            for (int64_t k = from; k < to && candidate; ++k)
                if (k != j && !(v[j] > minimumDifference_ + v[k]))
                    candidate = false;
            // The window leaves out j + distance, so two candidates exactly that far apart can
            // both pass; this spacing test then keeps the earlier one.
            if (!candidate || (last >= 0 && j - last <= distance))
                continue;
            found.push_back(j);
            last = j;
        }
        break;
    }
    // Takes the highest values first and keeps those above their local median that lie at least
    // the distance from each peak already kept. The height limit plays no part, and peaks are
    // listed by falling height, not by time.
    case 2: {
        std::vector<int64_t> order(n);
        std::iota(order.begin(), order.end(), int64_t(0));
        std::stable_sort(order.begin(), order.end(), [&](int64_t l, int64_t r) { return v[l] > v[r]; });
        for (int64_t j : order) {
            const int64_t from = std::max<int64_t>(0, j - distance), to = std::min<int64_t>(n - 1, j + distance);
            const float median = medianOf(std::vector<float>(v.begin() + from, v.begin() + to + 1));
            if (!(v[j] > median))
                continue;
            bool near = false;
            for (int64_t p : found)
                if (std::llabs(p - j) < distance)
                    near = true;
            if (!near)
                found.push_back(j);
        }
        break;
    }
    default:
        break;
    }
    PeakList* out = record.output;
    const uint64_t room = (record.outputBytes - kPeakListHeaderSize) / sizeof(PeakEntry);
    // New peaks are appended to those already in the list, so the caller sets count to 0 for a
    // fresh one. Checking room before any write leaves both records unchanged on failure.
    if (uint64_t(out->count) + found.size() > room)
        return kInvalidPropertyValue;
    // The scaled curve replaces the caller's input, so the stored peak values match it.
    std::copy(v.begin(), v.end(), in->values);
    for (int64_t j : found) {
        PeakEntry& e = out->peaks[out->count++];
        e.location = double(j);
        e.value = v[j];
        e.unused = 0;
    }
    return 0;
}

int32_t ZBAnalysisProcessor::ComputeDistance(const AnalysisRecordPair& pair)
{
    uint64_t values;
    if (!readableInput(pair.input, pair.inputBytes, values) || !pair.output)
        return kInvalidPropertyValue;
    const uint64_t n = pair.input->frameCount, d = pair.input->valuesPerFrame;
    if (n > roomFor(pair.outputBytes))
        return kInvalidPropertyValue;
    const float* v = pair.input->values;
    float* out = pair.output->values;
    // The last frame has no successor, so its distance stays 0.
    std::fill(out, out + n, 0.0f);
    for (uint64_t i = 0; i + 1 < n; ++i) {
        float sum = 0.0f;
        for (uint64_t k = 0; k < d; ++k) {
            const float diff = v[(i + 1) * d + k] - v[i * d + k];
            sum += diff * diff;
        }
        // Euclidean distance divided by the number of values: differences of 3 and 4 give 5 / 2 =
        // 2.5.
        out[i] = d ? std::sqrt(sum) / float(d) : 0.0f;
    }
    extremes(out, n, true, *pair.output);
    pair.output->valuesPerFrame = 1;
    return 0;
}

// Fills width taps of a Gaussian centred on half, whose spread does not depend on width. An even
// width has no middle tap, so its last one is set to 0: width 4 gives half 1 and three live taps.
void ZBAnalysisProcessor::SmoothingKernel(int32_t width, float* kernel, int32_t& half)
{
    half = (width - 1) / 2;
    for (int32_t k = 0; k < width; ++k) {
        const float x = float(k - half);
        kernel[k] = k <= 2 * half ? std::exp(-(x * x) / 128.0f) : 0.0f;
    }
}

int32_t ZBAnalysisProcessor::ComputeSmoothing(const AnalysisRecordPair& pair)
{
    uint64_t values;
    if (!readableInput(pair.input, pair.inputBytes, values) || !pair.output)
        return kInvalidPropertyValue;
    const uint64_t n = pair.input->frameCount, d = pair.input->valuesPerFrame;
    if (values > roomFor(pair.outputBytes))
        return kInvalidPropertyValue;
    const int32_t w = std::max(smoothingWidth_, 1);
    std::vector<float> g(static_cast<size_t>(w));
    int32_t half;
    SmoothingKernel(w, g.data(), half);
    const float* v = pair.input->values;
    float* out = pair.output->values;
    std::vector<float> column(n + size_t(w));
    std::vector<float> result(n);
    for (uint64_t k = 0; k < d; ++k) {
        for (uint64_t t = 0; t < n; ++t)
            column[t] = v[t * d + k];
        // The padding past the end is the median of the real values, so the last windows do not
        // drop towards zero. It must be computed before the fill.
        const float median = medianOf(std::vector<float>(column.begin(), column.begin() + long(n)));
        std::fill(column.begin() + long(n), column.end(), median);
        for (uint64_t t = 0; t < n; ++t) {
            float sum = 0.0f;
            // The window runs forward from t, so with the default width of 11 result[t] is centred
            // on input t + 5. The taps are not normalised, so the level rises with the width.
            for (int32_t p = 0; p < w; ++p)
                sum += column[t + size_t(p)] * g[size_t(w - 1 - p)];
            result[t] = sum;
        }
        // Each column is copied out before it is written back, so input and output may be the same
        // record.
        for (uint64_t t = 0; t < n; ++t)
            out[t * d + k] = result[t];
    }
    extremes(out, n * d, false, *pair.output);
    pair.output->valuesPerFrame = uint32_t(d);
    return 0;
}

int32_t ZBAnalysisProcessor::ConvertLocationsToTimes(PeakPickingStruct& record, bool useHop)
{
    if (!record.input || !record.output || record.inputBytes < kGenericOverviewHeaderSize
        || record.outputBytes < kPeakListHeaderSize)
        return kInvalidPropertyValue;
    const uint64_t room = (record.outputBytes - kPeakListHeaderSize) / sizeof(PeakEntry);
    if (record.output->count > room)
        return kInvalidPropertyValue;
    const double f = useHop ? double(hopSize_) : 1.0;
    for (uint32_t i = 0; i < record.output->count; ++i) {
        PeakEntry& e = record.output->peaks[i];
        // Overwrites indices with seconds, so a second call on the same list would convert them
        // again. With hop 512, first frame 0 and rate 44100, index 10 becomes 5120 / 44100, about
        // 0.116 s.
        e.location = (f * e.location + record.input->firstFrame) / sampleRate_;
    }
    return 0;
}

} // namespace tavolo::beats
