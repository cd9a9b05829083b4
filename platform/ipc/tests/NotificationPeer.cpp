// Another process of the session for the notification tests.
//   post NAME     posts NAME on the default centre and exits 0
//   forge NAME    sends NAME three times straight on the bus, with user
//                 information above 64 KiB, bytes that are no property list
//                 and a key above 64 characters, and exits 0
//   observe NAME  observes NAME, writes "ready\n", and on the first
//                 notification writes "got NAME <object or -> <count of
//                 user-information entries>\n" and exits 0
#include "ipc/DistributedNotificationCenter.hpp"

#include "fnd/PropertyList.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <string>
#include <vector>
#include <string_view>

namespace {

int forge(const char* name)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return 3;
    std::string longKey(65, 'k');
    const auto keyed = fnd::plist::write(fnd::Value(fnd::Dictionary::create({ { fnd::Value(longKey), fnd::Value(1) } })), fnd::plist::Format::Binary);
    const std::vector<std::vector<uint8_t>> payloads {
        std::vector<uint8_t>(70000, 0),
        { 'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 's', 't' },
        std::vector<uint8_t>(keyed->bytes(), keyed->bytes() + keyed->length()),
    };
    for (const auto& payload : payloads) {
        sd_bus_message* message = nullptr;
        int r = sd_bus_message_new_signal(bus, &message, "/org/lumetra/DistributedNotifications", "org.lumetra.DistributedNotifications1", "Posted");
        if (r >= 0)
            r = sd_bus_message_append(message, "ss", name, "");
        if (r >= 0)
            r = sd_bus_message_append_array(message, 'y', payload.data(), payload.size());
        if (r >= 0)
            r = sd_bus_send(bus, message, nullptr);
        sd_bus_message_unref(message);
        if (r < 0)
            return 1;
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    if (std::string_view(argv[1]) == "forge")
        return forge(argv[2]);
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
