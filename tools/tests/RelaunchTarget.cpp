// The program the launcher tests relaunch: it writes, to the file named by
// RELAUNCH_REPORT, its first argument as /proc shows it and whether the
// process RELAUNCH_OLD_PID had ended when it started.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool ended(const std::string& pid)
{
    std::ifstream stat("/proc/" + pid + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

} // namespace

int main()
{
    const char* report = std::getenv("RELAUNCH_REPORT");
    const char* old = std::getenv("RELAUNCH_OLD_PID");
    if (!report || !old)
        return 2;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::ofstream out(report);
    out << "argv0=" << arguments.substr(0, arguments.find('\0')) << "\n";
    out << "arguments=" << std::count(arguments.begin(), arguments.end(), '\0') << "\n";
    out << "old_ended=" << (ended(old) ? 1 : 0) << "\n";
    return 0;
}
