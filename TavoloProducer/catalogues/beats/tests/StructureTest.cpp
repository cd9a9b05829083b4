// Structure analysis: self-similarity, novelty, distance and smoothing
// against naive loops; the smoothing kernels; the three peak pickers; the
// parameters; refusals of records too small or with several values a frame.

#include "TavoloProducer/catalogues/beats/ZBAnalysisProcessor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace tavolo::beats;

// An overview record in its own byte buffer, header first and then the floats, as the processor
// expects it. The pointer from get() is valid only while the Record lives and `bytes` is not
// resized.
struct Record {
    // The buffer holds whichever is larger, the values given or frames × valuesPerFrame, and
    // whatever is not given stays zero. Outputs are therefore made by giving counts alone.
    Record(uint32_t frames, uint32_t valuesPerFrame, std::vector<float> values = {})
        : bytes(kGenericOverviewHeaderSize + 4 * std::max<size_t>(values.size(), size_t(frames) * valuesPerFrame), 0)
    {
        get()->frameCount = frames;
        get()->valuesPerFrame = valuesPerFrame;
        for (size_t i = 0; i < values.size(); ++i)
            get()->values[i] = values[i];
    }
    GenericOverview* get() { return reinterpret_cast<GenericOverview*>(bytes.data()); }
    float value(size_t i) { return get()->values[i]; }
    std::vector<unsigned char> bytes;
};

// A peak list with space for `room` entries of 16 bytes. The room is told to the processor only
// through bytes.size() in the picking record, while `count` starts at 0 and says how many entries
// locations() reads.
struct Peaks {
    explicit Peaks(size_t room) : bytes(kPeakListHeaderSize + 16 * room, 0) { }
    PeakList* get() { return reinterpret_cast<PeakList*>(bytes.data()); }
    std::vector<double> locations()
    {
        std::vector<double> l;
        for (uint32_t i = 0; i < get()->count; ++i)
            l.push_back(get()->peaks[i].location);
        return l;
    }
    std::vector<unsigned char> bytes;
};

// Borrows both buffers and states their real sizes, which the refusal tests rely on; both records
// must outlive the pair.
AnalysisRecordPair pairOf(Record& in, Record& out)
{
    return AnalysisRecordPair { in.get(), out.get(), in.bytes.size(), out.bytes.size() };
}

// Repeatable values of both signs, frame after frame with d values each, so that a mixed-up index
// or a lost sign changes the expected sums.
std::vector<float> features(uint32_t n, uint32_t d)
{
    std::vector<float> v(size_t(n) * d);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = float(std::sin(0.7 * double(i)) + 0.2 * std::cos(1.3 * double(i * i % 17)));
    return v;
}

TEST(Structure, SelfSimilarityAndDistanceMatchNaiveLoops)
{
    const uint32_t n = 9, d = 3;
    const std::vector<float> v = features(n, d);
    ZBAnalysisProcessor p(44100, 1024, 512);
    // The similarity output is declared as 81 frames of one value just to get the room; the call
    // itself must set valuesPerFrame to n, as checked below.
    Record in(n, d, v), similarity(n * n, 1), distance(n, 1);
    AnalysisRecordPair pair = pairOf(in, similarity);
    ASSERT_EQ(p.GetProperty(kSelfSimilarityProperty, &pair, sizeof pair), 0);
    float largest = 0;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) {
            double dot = 0;
            for (uint32_t k = 0; k < d; ++k)
                dot += double(v[i * d + k]) * v[j * d + k];
            // Entry i + n·j is the plain dot product of frames i and j, not divided by their
            // lengths.
            EXPECT_NEAR(similarity.value(i + n * j), dot, 1e-5);
            // The record's maximum is the largest magnitude, so a strongly negative product counts
            // too.
            largest = std::max(largest, std::fabs(float(dot)));
        }
    EXPECT_EQ(similarity.get()->valuesPerFrame, n);
    EXPECT_NEAR(similarity.get()->maximumValue, largest, 1e-5);

    pair = pairOf(in, distance);
    ASSERT_EQ(p.GetProperty(kDistanceProperty, &pair, sizeof pair), 0);
    for (uint32_t i = 0; i + 1 < n; ++i) {
        double sum = 0;
        for (uint32_t k = 0; k < d; ++k)
            sum += std::pow(double(v[(i + 1) * d + k]) - v[i * d + k], 2);
        // The Euclidean distance to the next frame is divided by d itself, not by its root. The
        // last frame has no next one and must read 0.
        EXPECT_NEAR(distance.value(i), std::sqrt(sum) / d, 1e-6) << i;
    }
    EXPECT_EQ(distance.value(n - 1), 0.0f);
    EXPECT_EQ(distance.get()->valuesPerFrame, 1u);
}

TEST(Structure, NoveltyMatchesTheCheckerboardSum)
{
    const uint32_t size = 8;
    std::vector<float> m(size * size);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = float((i * 7) % 5) - 1.5f;
    // The odd width 5 gives h = 2, so the quadrants are uneven: two rows before the centre and
    // three from it on.
    for (int width : { 2, 4, 5 }) {
        ZBAnalysisProcessor p(44100, 1024, 512);
        // Parameter 4 is the width of the checkerboard.
        p.SetParameter(4, float(width));
        Record in(size, size, m), out(size, 1);
        AnalysisRecordPair pair = pairOf(in, out);
        ASSERT_EQ(p.GetProperty(kNoveltyProperty, &pair, sizeof pair), 0);
        const int h = width / 2;
        for (int i = 0; i < int(size); ++i) {
            double sum = 0;
            for (int r = 0; r < width; ++r)
                for (int c = 0; c < width; ++c) {
                    const int row = i - h + r, column = i - h + c;
                    // Cells outside the matrix add nothing. With width 2 at frame 0 only cell (0,
                    // 0) is inside, in the lower right quadrant, so the sum is +m[0] = -1.5.
                    if (row < 0 || column < 0 || row >= int(size) || column >= int(size))
                        continue;
                    // Cells count positive when row and column lie on the same side of the centre,
                    // negative otherwise.
                    sum += ((r < h) == (c < h) ? 1 : -1) * double(m[size_t(row + int(size) * column)]);
                }
            EXPECT_NEAR(out.value(size_t(i)), sum, 1e-5) << width << " " << i;
        }
    }
}

TEST(Structure, SmoothingKernelsAndSmoothingAgainstTheNaiveFilter)
{
    std::vector<float> g(11);
    int32_t half;
    ZBAnalysisProcessor::SmoothingKernel(11, g.data(), half);
    EXPECT_EQ(half, 5);
    EXPECT_EQ(g[5], 1.0f);
    EXPECT_EQ(std::max_element(g.begin(), g.end()) - g.begin(), 5);
    EXPECT_GT(g[10], 0.0f);
    // An even width gives a kernel one shorter: for 10 the peak is at 4, the ninth value is the
    // last above zero, and the tenth is 0.
    ZBAnalysisProcessor::SmoothingKernel(10, g.data(), half);
    EXPECT_EQ(half, 4);
    EXPECT_EQ(g[4], 1.0f);
    EXPECT_GT(g[8], 0.0f);
    EXPECT_EQ(g[9], 0.0f);

    // w equals the default of parameter 3, which this test leaves unset.
    const uint32_t n = 12, d = 2, w = 11;
    const std::vector<float> v = features(n, d);
    ZBAnalysisProcessor p(44100, 1024, 512);
    Record in(n, d, v), out(n, d);
    AnalysisRecordPair pair = pairOf(in, out);
    ASSERT_EQ(p.GetProperty(kSmoothingProperty, &pair, sizeof pair), 0);
    ZBAnalysisProcessor::SmoothingKernel(int32_t(w), g.data(), half);
    for (uint32_t k = 0; k < d; ++k) {
        std::vector<float> column;
        for (uint32_t t = 0; t < n; ++t)
            column.push_back(v[t * d + k]);
        std::vector<float> sorted = column;
        std::sort(sorted.begin(), sorted.end());
        // n is even, so the median is the mean of the two middle values; it is taken per column.
        const float median = (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        // The window for frame t runs from t to t + 10, so the last frames need values past the
        // end, and the median stands in for them.
        column.resize(n + w, median);
        for (uint32_t t = 0; t < n; ++t) {
            double sum = 0;
            for (uint32_t q = 0; q < w; ++q)
                sum += double(column[t + q]) * g[w - 1 - q];
            // The sum is not divided by the kernel's total, so the output is scaled up as well as
            // smoothed. The kernel's peak falls on frame t + 5.
            EXPECT_NEAR(out.value(t * d + k), sum, 1e-5) << k << " " << t;
        }
    }
    EXPECT_EQ(out.get()->valuesPerFrame, d);
}

TEST(Structure, PeakPickingModes)
{
    ZBAnalysisProcessor p(44100, 1024, 512);
    // Mode 0: the 0.05 bump lies below the height 0.1.
    {
        // Dividing by the largest value, 2, turns 2 into 1 and 0.1 into 0.05. The input is changed
        // by the call, so each case builds its own record.
        Record in(5, 1, { 0, 2, 0, 0.1f, 0 });
        Peaks out(8);
        PeakPickingStruct record { in.get(), out.get(), 0, 0, in.bytes.size(), out.bytes.size() };
        ASSERT_EQ(p.GetProperty(kPeakPickingProperty, &record, sizeof record), 0);
        EXPECT_EQ(out.locations(), std::vector<double> { 1 });
        EXPECT_EQ(out.get()->peaks[0].value, 1.0f);
        EXPECT_EQ(in.value(3), 0.05f); // normalised in place
    }
    // Mode 1: the window is clipped at frame 0, so frame 3 can be a peak.
    {
        std::vector<float> v(60, 0.0f);
        v[3] = 1.0f;
        v[30] = 0.8f;
        v[45] = 0.9f;
        Record in(60, 1, v);
        Peaks out(8);
        PeakPickingStruct record { in.get(), out.get(), 1, 0, in.bytes.size(), out.bytes.size() };
        ASSERT_EQ(p.GetProperty(kPeakPickingProperty, &record, sizeof record), 0);
        // 30 is within 20 frames of nothing accepted but loses to 45 in its window.
        EXPECT_EQ(out.locations(), (std::vector<double> { 3, 45 }));
    }
    // Mode 2: largest first, so not sorted by location.
    {
        std::vector<float> v(80, 0.0f);
        v[10] = 0.5f;
        v[40] = 1.0f;
        v[70] = 0.7f;
        v[45] = 0.9f; // within 20 frames of 40
        Record in(80, 1, v);
        Peaks out(8);
        PeakPickingStruct record { in.get(), out.get(), 2, 0, in.bytes.size(), out.bytes.size() };
        ASSERT_EQ(p.GetProperty(kPeakPickingProperty, &record, sizeof record), 0);
        // 45 is second largest but only 5 frames from the accepted 40, so it falls out; 70 and 10
        // are each 30 frames away and follow by height.
        EXPECT_EQ(out.locations(), (std::vector<double> { 40, 70, 10 }));
    }
    // Another mode: none; the height parameter changes mode 0.
    {
        Record in(5, 1, { 0, 2, 0, 0.1f, 0 });
        Peaks out(8);
        PeakPickingStruct record { in.get(), out.get(), 9, 0, in.bytes.size(), out.bytes.size() };
        ASSERT_EQ(p.GetProperty(kPeakPickingProperty, &record, sizeof record), 0);
        EXPECT_EQ(out.get()->count, 0u);
        // With the height at 0.01 the 0.05 bump counts as well. Using the same input again does no
        // harm, since scaling to a largest value of 1 gives the same result a second time.
        p.SetParameter(2, 0.01f);
        record.mode = 0;
        ASSERT_EQ(p.GetProperty(kPeakPickingProperty, &record, sizeof record), 0);
        EXPECT_EQ(out.locations(), (std::vector<double> { 1, 3 }));
    }
}

TEST(Structure, RefusalsWriteNothing)
{
    ZBAnalysisProcessor p(44100, 1024, 512);
    // More than one value a frame: -10879.
    Record two(4, 2, features(4, 2));
    Peaks out(8);
    PeakPickingStruct record { two.get(), out.get(), 0, 0, two.bytes.size(), out.bytes.size() };
    // Whole buffers are compared, headers included, so normalising the input before the check
    // would be noticed.
    const std::vector<unsigned char> before = two.bytes, outBefore = out.bytes;
    EXPECT_EQ(p.GetProperty(kPeakPickingProperty, &record, sizeof record), -10879);
    EXPECT_EQ(two.bytes, before);
    EXPECT_EQ(out.bytes, outBefore);
    // Peaks beyond the list's room: -10851.
    std::vector<float> many(40, 0.0f);
    // Peaks at 1, 5, up to 37 make ten for a list with room for two. The count must stay 0 rather
    // than report the two that would fit.
    for (size_t i = 1; i < 40; i += 4)
        many[i] = 1.0f;
    Record in(40, 1, many);
    Peaks small(2);
    PeakPickingStruct tight { in.get(), small.get(), 0, 0, in.bytes.size(), small.bytes.size() };
    EXPECT_EQ(p.GetProperty(kPeakPickingProperty, &tight, sizeof tight), -10851);
    EXPECT_EQ(small.get()->count, 0u);
    // Outputs too small for n², D, n and n × d values; inputs shorter than their counts.
    Record features9(9, 3, features(9, 3));
    // Each output is one value short for 9 frames of 3 values: 81 are needed for similarity, 9 for
    // distance and 27 for smoothing.
    const struct {
        uint32_t id;
        size_t outputValues;
    } cases[] = { { kSelfSimilarityProperty, 80 }, { kDistanceProperty, 8 }, { kSmoothingProperty, 26 } };
    for (const auto& c : cases) {
        Record output(uint32_t(c.outputValues), 1);
        const std::vector<unsigned char> untouched = output.bytes;
        AnalysisRecordPair pair = pairOf(features9, output);
        EXPECT_EQ(p.GetProperty(c.id, &pair, sizeof pair), -10851) << c.id;
        EXPECT_EQ(output.bytes, untouched) << c.id;
        Record enough(9 * 9 * 3, 1);
        // The input's stated size is one float less than its counts call for, while the output has
        // ample room, so only the input can cause the refusal.
        AnalysisRecordPair lying { features9.get(), enough.get(), features9.bytes.size() - 4, enough.bytes.size() };
        EXPECT_EQ(p.GetProperty(c.id, &lying, sizeof lying), -10851) << c.id;
    }
    // Novelty is tried apart from the table because its input must be square: 8 frames need 8
    // outputs and 7 are given.
    Record square(8, 8, std::vector<float>(64, 1.0f)), shortOut(7, 1);
    AnalysisRecordPair novelty = pairOf(square, shortOut);
    EXPECT_EQ(p.GetProperty(kNoveltyProperty, &novelty, sizeof novelty), -10851);
    AnalysisRecordPair pair = pairOf(features9, shortOut);
    EXPECT_EQ(p.GetProperty(kSelfSimilarityProperty, &pair, sizeof pair - 1), -10851);
    EXPECT_EQ(p.GetProperty(60010, &pair, sizeof pair), 0); // another id: nothing
}

TEST(Structure, ParametersAndTimes)
{
    ZBAnalysisProcessor p(44100, 1024, 512);
    // Indexed by parameter id; the processor's starting values and the parameter table must both
    // agree with it.
    const float defaults[] = { 20, 0, 0.1f, 11, 2 };
    for (uint32_t id = 0; id < 5; ++id) {
        float v = -1;
        ASSERT_EQ(p.GetParameter(id, v), 0);
        EXPECT_EQ(v, defaults[id]) << id;
        EXPECT_EQ(analysisParameter(id).defaultValue, defaults[id]);
    }
    EXPECT_EQ(p.SetParameter(0, 33.9f), 0);
    float v;
    p.GetParameter(0, v);
    EXPECT_EQ(v, 33.0f); // truncated
    p.SetParameter(3, -5.0f);
    p.GetParameter(3, v);
    EXPECT_EQ(v, 2.0f); // the range's minimum
    // An unknown id is accepted without an error.
    EXPECT_EQ(p.SetParameter(9, 1.0f), 0);
    p.SetDefaultParameters();
    p.GetParameter(0, v);
    EXPECT_EQ(v, 20.0f);

    Record in(10, 1);
    // firstFrame is added in samples, not hops: location 4 at hop 512 is 2048, plus 100 is 2148
    // samples, about 0.0487 s.
    in.get()->firstFrame = 100;
    Peaks out(2);
    out.get()->count = 1;
    // The list is filled by hand, so the conversion is tested without picking; it overwrites the
    // location in place.
    out.get()->peaks[0].location = 4;
    PeakPickingStruct record { in.get(), out.get(), 0, 0, in.bytes.size(), out.bytes.size() };
    ASSERT_EQ(p.ConvertLocationsToTimes(record, true), 0);
    EXPECT_DOUBLE_EQ(out.get()->peaks[0].location, (512.0 * 4 + 100) / 44100);
}

} // namespace
