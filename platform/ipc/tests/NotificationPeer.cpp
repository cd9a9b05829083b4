// Another process of the session for the notification tests.
//   post NAME     posts NAME on the default centre and exits 0
//   observe NAME  observes NAME, writes "ready\n", and on the first
//                 notification writes "got NAME <object or -> <count of
//                 user-information entries>\n" and exits 0
#include "ipc/DistributedNotificationCenter.hpp"

#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    auto& center = ipc::DistributedNotificationCenter::defaultCenter();
    if (!center.isOnSessionBus())
        return 3;
    const std::string_view mode(argv[1]);
    if (mode == "post")
        return center.postNotification(fnd::String(argv[2])) ? 0 : 1;
    if (mode != "observe")
        return 2;
    bool got = false;
    int token = 0;
    center.addObserver(&token, [&](const ipc::DistributedNotification& n) {
        std::printf("got %s %s %zu\n", std::string(n.name.utf8()).c_str(), n.object ? std::string(n.object->utf8()).c_str() : "-",
            n.userInfo ? n.userInfo->count() : size_t(0));
        std::fflush(stdout);
        got = true;
    }, fnd::String(argv[2]));
    std::printf("ready\n");
    std::fflush(stdout);
    while (!got)
        fnd::RunLoop::current().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(60));
    return 0;
}
