// cblas_sgemv: a 67 × 512 column-major product against a double reference,
// the same bits on every run, beta, increments, and what it refuses.

#include "vdsp/vDSP.hpp"

#include "fnd/Log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace vdsp;

// Exercises cblas_sgemv through its results alone: accuracy and repeatability on a large random
// product, then a small product worked by hand, then calls it must refuse. The refusal test swaps
// the log sink for one that collects lines and has to put the old one back.
TEST(Sgemv, ColumnMajorProductMatchesADoubleReference)
{
    const int M = 67, N = 512;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<float> A(size_t(M) * N), x(N);
    for (float& v : A)
        v = uniform(random);
    for (float& v : x)
        v = uniform(random) * 10.0f;
    std::vector<float> y(M, 0.0f);
    cblas_sgemv(CblasColMajor, CblasNoTrans, M, N, 1.0f, A.data(), M, x.data(), 1, 0.0f, y.data(), 1);
    for (int i = 0; i < M; ++i) {
        double reference = 0;
        // Column-major storage puts row i of column j at i + j * M.
        for (int j = 0; j < N; ++j)
            reference += double(A[size_t(i) + size_t(j) * M]) * double(x[size_t(j)]);
        // The terms are not negative, so nothing cancels and the sum is a sound divisor for a
        // relative error.
        EXPECT_LE(std::fabs(double(y[size_t(i)]) - reference) / reference, 1e-6) << i;
    }
    for (int run = 0; run < 5; ++run) {
        // Starts from 1 where y started from 0, so equal bits also show that beta 0 ignores the
        // old contents.
        std::vector<float> again(M, 1.0f);
        cblas_sgemv(CblasColMajor, CblasNoTrans, M, N, 1.0f, A.data(), M, x.data(), 1, 0.0f, again.data(), 1);
        EXPECT_EQ(std::memcmp(again.data(), y.data(), y.size() * sizeof(float)), 0);
    }
}

TEST(Sgemv, AlphaBetaIncrementsAndLeadingDimension)
{
    // A 2 × 3 matrix in a 4-row column-major block: [[1 2 3] [4 5 6]].
    const float A[12] = { 1, 4, 99, 99, 2, 5, 99, 99, 3, 6, 99, 99 };
    const float x[6] = { 1, -1, 1, -1, 1, -1 }; // incX 2: (1, 1, 1)
    float y[4] = { 10, -5, 20, -5 }; // incY 2
    cblas_sgemv(CblasColMajor, CblasNoTrans, 2, 3, 2.0f, A, 4, x, 2, 0.5f, y, 2);
    // The first row sums to 1 + 2 + 3 = 6, so the result is 2 * 6 + 0.5 * 10 = 17. The second
    // gives 2 * 15 + 0.5 * 20 = 40. Reading a 99 row would change both.
    EXPECT_EQ(y[0], 2.0f * 6 + 5);
    EXPECT_EQ(y[2], 2.0f * 15 + 10);
    // The element between two results belongs to the caller and must survive an increment of 2.
    EXPECT_EQ(y[1], -5.0f);
    // beta 0 does not read Y (a NaN there does not come through).
    float z[2] = { NAN, NAN };
    cblas_sgemv(CblasColMajor, CblasNoTrans, 2, 3, 1.0f, A, 4, x, 2, 0.0f, z, 1);
    EXPECT_EQ(z[0], 6.0f);
}

TEST(Sgemv, OtherOrdersAreRefusedWithALogLine)
{
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    const float A[4] = { 1, 2, 3, 4 }, x[2] = { 1, 1 };
    float y[2] = { 7, 7 };
    cblas_sgemv(CblasRowMajor, CblasNoTrans, 2, 2, 1.0f, A, 2, x, 1, 0.0f, y, 1);
    cblas_sgemv(CblasColMajor, CblasTrans, 2, 2, 1.0f, A, 2, x, 1, 0.0f, y, 1);
    cblas_sgemv(CblasColMajor, CblasNoTrans, 2, 2, 1.0f, A, 1, x, 1, 0.0f, y, 1); // lda < M
    // The sink refers to the local lines vector, so it must be replaced before that vector goes
    // away.
    fnd::setLogSinkForTesting(previous);
    // Beta is 0 in the refused calls, so even clearing the output would change this 7.
    EXPECT_EQ(y[0], 7.0f);
    EXPECT_EQ(lines.size(), 3u);
}

} // namespace
