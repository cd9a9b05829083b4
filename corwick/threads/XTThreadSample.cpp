/*
 * Takes a CPU reading of one thread into a plain record and turns the raw words into seconds,
 * percentages and differences. sampleThread writes the record; the reading functions only look at
 * it and treat a null record as all zeros. To measure an interval, fill two records and pass the
 * earlier one first to a Diff function. No state is shared between calls, so a record used by
 * several threads needs locking by its owner, as XTThread does with its own.
 */
#include "corwick/threads/XTThreadSample.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/ThreadInfo.hpp"

#include <cstring>

FND_DEFINE_CLASS(XTThreadSample)

XTThreadSample::XTThreadSample() { std::memset(&sample_, 0, sizeof(sample_)); }

fnd::Ref<XTThreadSample> XTThreadSample::create() { return fnd::Ref<XTThreadSample>::adopt(new XTThreadSample()); }

void sampleThread(XTThreadSample_st* sample, pid_t machThread)
{
    if (!sample)
        return;
    // Clearing first means that a thread with no available information reads as zeros and not as
    // the previous sample.
    std::memset(sample, 0, sizeof(*sample));
    if (auto info = fnd::sys::threadInfo(machThread)) {
        sample->info[kXTSampleUserSeconds] = info->userSeconds;
        sample->info[kXTSampleUserMicroseconds] = info->userMicroseconds;
        sample->info[kXTSampleSystemSeconds] = info->systemSeconds;
        sample->info[kXTSampleSystemMicroseconds] = info->systemMicroseconds;
        sample->info[kXTSampleCPUUsage] = info->cpuUsage;
        sample->info[kXTSampleSuspendCount] = info->suspendCount;
        sample->info[kXTSampleSleepTime] = info->sleepTime;
    }
    // Stamped even when the lookup gave nothing, so a set time does not prove that the thread was
    // found.
    sample->sampleTime = fnd::Date::now().timeIntervalSinceReferenceDate();
}

namespace {

// Dividing by a double keeps the fraction: 3 and 250000 give 3.25.
double seconds(int32_t whole, int32_t micro) { return whole + micro / 1e6; }

} // namespace

double threadUserTime(const XTThreadSample_st* sample)
{
    return sample ? seconds(sample->info[kXTSampleUserSeconds], sample->info[kXTSampleUserMicroseconds]) : 0;
}

double threadSystemTime(const XTThreadSample_st* sample)
{
    return sample ? seconds(sample->info[kXTSampleSystemSeconds], sample->info[kXTSampleSystemMicroseconds]) : 0;
}

double threadTotalTime(const XTThreadSample_st* sample)
{
    if (!sample)
        return 0;
    // Widened to 64 bits before adding, as the sum of two 32-bit second counts could overflow.
    int64_t whole = int64_t(sample->info[kXTSampleUserSeconds]) + sample->info[kXTSampleSystemSeconds];
    int64_t micro = int64_t(sample->info[kXTSampleUserMicroseconds]) + sample->info[kXTSampleSystemMicroseconds];
    // One carry is enough while each part is below a million. 2 s 700000 plus 1 s 600000 gives 3 s
    // 1300000, which becomes 4 s 300000, or 4.3.
    if (micro > 999999) {
        whole += 1;
        micro -= 1000000;
    }
    return double(whole) + double(micro) / 1e6;
}

double threadCPUPercent(const XTThreadSample_st* sample)
{
    // The word counts tenths of a percent: 255 gives 25.5.
    return sample ? sample->info[kXTSampleCPUUsage] / 10.0 : 0;
}

uint32_t threadSleepTime(const XTThreadSample_st* sample)
{
    return sample ? static_cast<uint32_t>(sample->info[kXTSampleSleepTime]) : 0;
}

double threadUserTimeDiff(const XTThreadSample_st* a, const XTThreadSample_st* b)
{
    return threadUserTime(b) - threadUserTime(a);
}

double threadSystemTimeDiff(const XTThreadSample_st* a, const XTThreadSample_st* b)
{
    return threadSystemTime(b) - threadSystemTime(a);
}

double threadTotalTimeDiff(const XTThreadSample_st* a, const XTThreadSample_st* b)
{
    return threadTotalTime(b) - threadTotalTime(a);
}

uint32_t threadSleepTimeDiff(const XTThreadSample_st* a, const XTThreadSample_st* b)
{
    // Unsigned subtraction: if a's value is the larger one the result wraps, so 3 - 5 gives
    // 4294967294.
    return threadSleepTime(b) - threadSleepTime(a);
}

uint32_t threadSuspendedCountDiff(const XTThreadSample_st* a, const XTThreadSample_st* b)
{
    auto count = [](const XTThreadSample_st* s) {
        return s ? static_cast<uint32_t>(s->info[kXTSampleSuspendCount]) : 0u;
    };
    return count(b) - count(a);
}
