// The console log's writer.
#include "facerecognition/FRMConsoleLog.hpp"

#include <cstdio>

namespace frm::detail {

void writeConsoleLog(std::string_view category, std::string_view action, const fnd::String& message)
{
    fnd::String line = fnd::format("%@\t\t%@\t%lu\t%@\n", fnd::String(category), fnd::String(action), uint64_t(3), message);
    std::string text = line.str() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace frm::detail
