#pragma once
// Thread samples: the CPU record of one thread at one moment, and the C
// functions that read it. The record is a buffer of 1024 signed 32-bit words
// holding the basic thread information at its start (user time seconds and
// microseconds, system time seconds and microseconds, CPU usage with 1000 =
// 100 %, policy, run state, flags, suspend count, sleep time in seconds),
// followed by the sample time (seconds since the reference date).
// XTThreadSample is an object wrapping one record (threadStatusInfo).
// The kernel keeps no sleep time and never suspends threads here: both read 0.
// Threads: a record is a plain value; sampleThread may sample any thread of
// the process.

#include "corwick/base/XTObject.hpp"

#include <cstdint>
#include <sys/types.h>

inline constexpr int kXTThreadSampleWords = 1024;

/// Word indexes of the basic thread information.
enum : int {
    kXTSampleUserSeconds = 0,
    kXTSampleUserMicroseconds = 1,
    kXTSampleSystemSeconds = 2,
    kXTSampleSystemMicroseconds = 3,
    kXTSampleCPUUsage = 4,
    kXTSamplePolicy = 5,
    kXTSampleRunState = 6,
    kXTSampleFlags = 7,
    kXTSampleSuspendCount = 8,
    kXTSampleSleepTime = 9,
};

struct XTThreadSample_st {
    int32_t info[kXTThreadSampleWords];
    double sampleTime;
};

/// Zeroes the record, fills the basic information of thread `machThread`
/// (a kernel thread id of this process), then the sample time. Null: nothing.
void sampleThread(XTThreadSample_st* sample, pid_t machThread);
double threadUserTime(const XTThreadSample_st* sample);
double threadSystemTime(const XTThreadSample_st* sample);
/// User plus system time; microseconds above 999999 carry one second.
double threadTotalTime(const XTThreadSample_st* sample);
/// CPU usage / 10.0.
double threadCPUPercent(const XTThreadSample_st* sample);
uint32_t threadSleepTime(const XTThreadSample_st* sample);
/// b's value minus a's.
double threadUserTimeDiff(const XTThreadSample_st* a, const XTThreadSample_st* b);
double threadSystemTimeDiff(const XTThreadSample_st* a, const XTThreadSample_st* b);
double threadTotalTimeDiff(const XTThreadSample_st* a, const XTThreadSample_st* b);
uint32_t threadSleepTimeDiff(const XTThreadSample_st* a, const XTThreadSample_st* b);
uint32_t threadSuspendedCountDiff(const XTThreadSample_st* a, const XTThreadSample_st* b);

class XTThreadSample : public XTObject {
    FND_CLASS(XTThreadSample, XTObject)
    /// A zeroed record.
    static fnd::Ref<XTThreadSample> create();
    XTThreadSample_st* sampleData() noexcept { return &sample_; }
    const XTThreadSample_st* sampleData() const noexcept { return &sample_; }

protected:
    XTThreadSample();
    ~XTThreadSample() override = default;

private:
    XTThreadSample_st sample_;
};
