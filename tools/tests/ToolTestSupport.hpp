#pragma once
// Runs a tool as the user's host would: given argument bytes (any bytes, not
// only UTF-8) and extra environment, it answers the exit status and what the
// tool wrote to its standard error.
// Threads: the test's thread.

#include <map>
#include <string>
#include <vector>

namespace tooltest {

struct Run {
    int status = -1; ///< the exit status; -1 when the tool did not exit normally
    std::string errors; ///< standard error
};

Run runTool(const std::string& program, const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& extraEnvironment = {});

} // namespace tooltest
