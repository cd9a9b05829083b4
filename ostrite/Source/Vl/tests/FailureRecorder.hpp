#pragma once
// Test helper: while alive, records every failed assertion or range check
// instead of reporting it, and restores the previous handler afterwards.

#include "ostrite/Source/Vl/VlAssert.hpp"

#include <string>
#include <vector>

struct FailureRecord {
    VlFailure kind;
    std::string message;
    std::string file;
    int line;
};

class FailureRecorder {
public:
    FailureRecorder()
    {
        records().clear();
        previous_ = VlSetFailureHandler(&FailureRecorder::record);
    }
    ~FailureRecorder() { VlSetFailureHandler(previous_); }

    static std::vector<FailureRecord>& records()
    {
        static std::vector<FailureRecord> list;
        return list;
    }

private:
    static void record(VlFailure kind, const char* message, const char* file, int line)
    {
        records().push_back({ kind, message, file, line });
    }

    VlFailureHandler previous_;
};
