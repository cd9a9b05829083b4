// Diagnostics: failures go to the replaceable handler; the default one
// reports on standard error and returns, never reading input or aborting.

#include "ostrite/Source/Vl/VlAssert.hpp"

#include "ostrite/Source/Vl/Vec4f.hpp"
#include "ostrite/Source/Vl/tests/FailureRecorder.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

// Checks where each kind of diagnostic ends up. Failed assertions and range checks go to the
// installed handler, whose default prints to standard error, while a failed expectation prints a
// warning and bypasses the handler. Most tests install a recorder and capture standard error, so a
// report that takes the wrong path is noticed.
TEST(VlAssert, TrueConditionsReportNothing)
{
    FailureRecorder recorder;
    testing::internal::CaptureStderr();
    _Assert(1, "m", "f", 1);
    _CheckRange(0, 0, 1, "m", "f", 2);
    // The lower bound may be negative, and 4 is the last value allowed below the upper bound of 5.
    _CheckRange(4, -3, 5, "m", "f", 3);
    _Expect(1, "m", "f", 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(FailureRecorder::records().empty());
}

TEST(VlAssert, FailuresReachTheInstalledHandler)
{
    FailureRecorder recorder;
    _Assert(0, "bad", "Source/Vl/Mat", 184);
    // The upper bound is exclusive, so 5 is out of range for 0 to 5.
    _CheckRange(5, 0, 5, "out", "Source/Vl/Array", 7);
    _CheckRange(-1, 0, 5, "low", "Source/Vl/Array", 8);
    auto& r = FailureRecorder::records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].kind, VlFailure::Assert);
    EXPECT_EQ(r[0].message, "bad");
    EXPECT_EQ(r[0].file, "Source/Vl/Mat");
    EXPECT_EQ(r[0].line, 184);
    EXPECT_EQ(r[1].kind, VlFailure::Range);
    EXPECT_EQ(r[2].message, "low");
}

TEST(VlAssert, DefaultHandlerReportsAndReturns)
{
    // Passing null brings back the default handler. The second failing call below is reached only
    // because that handler returns.
    VlSetFailureHandler(nullptr);
    testing::internal::CaptureStderr();
    _Assert(0, "(Vec4::MakeUnit) illegal unit vector", "Source/Vl/Vec4", 32);
    _CheckRange(9, 0, 3, "index", "Source/Vl/Array", 12);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "\n*** Assert failed (line 32 in Source/Vl/Vec4): (Vec4::MakeUnit) illegal unit vector\n"
        "\n*** Range Error (line 12 in Source/Vl/Array): index\n");
}

TEST(VlAssert, ExpectWarnsAndGoesOn)
{
    FailureRecorder recorder;
    testing::internal::CaptureStderr();
    _Expect(0, "Couldn't read array component", "Source/Vl/Array", 129);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "\n*** Warning (line 129 in Source/Vl/Array): Couldn't read array component\n");
    EXPECT_TRUE(FailureRecorder::records().empty());
}

namespace {

// Leaves by exception, so the code after the failed check in the caller does not run.
void throwingHandler(VlFailure, const char* message, const char*, int)
{
    throw std::runtime_error(message);
}

} // namespace

TEST(VlAssert, ThrowingHandlerAbandonsTheOperationUnchanged)
{
    // The handler is process-wide, so the previous one is kept and put back at the end.
    VlFailureHandler previous = VlSetFailureHandler(throwingHandler);
    Vec4f v(1, 2, 3, 4);
    EXPECT_THROW(v.MakeUnit(4, 1.0f), std::runtime_error);
    EXPECT_EQ(v, Vec4f(1, 2, 3, 4));
    VlSetFailureHandler(previous);
}
