// The session-bus link of the distributed notification centre, over sd-bus.
#include "NotificationBus.hpp"

#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"

#include <systemd/sd-bus.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/epoll.h>
#include <thread>

namespace ipc {
namespace {

// Both post and matchFor build on these three strings, so sender and receiver agree. Processes
// that use different values do not hear each other.
constexpr const char* kPath = "/org/lumetra/DistributedNotifications";
constexpr const char* kInterface = "org.lumetra.DistributedNotifications1";
constexpr const char* kMember = "Posted";

// Follows the places sd_bus_open_user looks in: an address in the environment is taken without a
// check, otherwise a socket named "bus" must exist in the runtime directory. The error_code
// overload makes a missing path answer false instead of throwing.
bool sessionBusAvailable()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    return runtime && *runtime && std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

// A match rule text for one name (quotes and backslashes cannot occur: names are checked).
std::string matchFor(const std::optional<fnd::String>& name)
{
    std::string rule = std::string("type='signal',path='") + kPath + "',interface='" + kInterface + "',member='" + kMember + "'";
    // The arg0 key compares the signal's first string argument, which is where post puts the name.
    // Without a name the key is left out and every posting matches.
    if (name)
        rule += ",arg0='" + std::string(name->utf8()) + "'";
    return rule;
}

} // namespace

// State shared by the public methods and the reader thread. The reader opens the connection, is
// the one that touches `bus` and `watches`, and closes both before it ends; other threads reach
// them through onReader. The two atomics can be read from any thread.
struct NotificationBus::Impl {
    Delivery delivery;
    std::thread thread;
    fnd::Ref<fnd::RunLoop> loop; // the reader's, set once it runs
    std::atomic<bool> stopping { false };
    std::atomic<bool> broken { false };

    // Reader-thread state.
    sd_bus* bus = nullptr;
    // One match on the bus serves every watch of the same rule; count says how many are
    // outstanding.
    struct Watch {
        sd_bus_slot* slot = nullptr;
        int count = 0;
    };
    std::map<std::string, Watch> watches; // by match rule
    uint64_t lastCookie = 0;
    std::string lastSender;

    std::mutex mutex_; // guards the hand-off below and `loop` before it is set
    std::condition_variable changed_;
    bool started = false;

    // Runs `work` on the reader thread and waits for it (bounded).
    bool onReader(std::function<void()> work)
    {
        // Already on the reader, the work runs at once. Queuing it and waiting would block the
        // very thread that has to run it.
        if (std::this_thread::get_id() == thread.get_id()) {
            work();
            return true;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto wrapped = [this, work = std::move(work), done] {
            work();
            {
                // The flag is set under the mutex so that the waiter cannot test it, find it false
                // and then miss the notification before it sleeps.
                std::lock_guard guard(mutex_);
                *done = true;
            }
            changed_.notify_all();
        };
        if (!loop->perform(std::move(wrapped), { fnd::RunLoopMode::defaultMode() }))
            return false;
        // The work is bounded by sd-bus's own method time-out.
        std::unique_lock lock(mutex_);
        // Callers capture their locals by reference, so this must not return before the work has
        // run.
        changed_.wait(lock, [&] { return done->load(); });
        return true;
    }

    // Returning 0 lets sd-bus go on to other matches for the same message, which is why receive
    // has to recognise a repeat.
    static int received(sd_bus_message* message, void* data, sd_bus_error*)
    {
        static_cast<Impl*>(data)->receive(message);
        return 0;
    }

    void receive(sd_bus_message* message)
    {
        // A message that matches two rules arrives twice: hand it on once.
        uint64_t cookie = 0;
        sd_bus_message_get_cookie(message, &cookie);
        const char* sender = sd_bus_message_get_sender(message);
        // Cookies are numbered per sender, so both must agree. With a watch for one name and
        // another for every name, a posting with cookie 7 comes in twice in a row and the second
        // is dropped. Remembering one message is enough because the copies follow each other; a
        // cookie of 0 is never treated as a repeat.
        if (cookie != 0 && cookie == lastCookie && lastSender == (sender ? sender : ""))
            return;
        lastCookie = cookie;
        lastSender = sender ? sender : "";
        const char* name = nullptr;
        const char* object = nullptr;
        const void* bytes = nullptr;
        size_t length = 0;
        // The read order has to mirror post: two strings, then the byte array. The pointers refer
        // to memory owned by the message.
        if (sd_bus_message_read(message, "ss", &name, &object) < 0 || sd_bus_message_read_array(message, 'y', &bytes, &length) < 0) {
            fnd::log("ipc: a distributed notification that is not well formed was dropped");
            return;
        }
        if (std::strlen(name) == 0 || std::strlen(name) > kMaxNotificationKey || std::strlen(object) > kMaxNotificationKey) {
            fnd::log("ipc: a distributed notification with a name or object above 64 characters was dropped");
            return;
        }
        // Only the user information is lost here; the notification itself still goes on. 65536
        // bytes pass, 65537 are replaced by none.
        if (length > kMaxNotificationPayload) {
            fnd::log("ipc: the user information of %@ (%d bytes, above 64 KiB) was dropped", fnd::String(name), int(length));
            length = 0;
        }
        const auto payload = length ? fnd::Data::create(bytes, length) : nullptr;
        // Undoes what post does on the way out: an empty object string stands for no object, and
        // an empty array for no payload.
        delivery(fnd::String(name), *object ? std::optional<fnd::String>(fnd::String(object)) : std::nullopt, payload);
    }

    // Each sd_bus_process call does one piece of work, so it is repeated until it answers 0.
    // Stopping earlier could leave messages that sd-bus has already read into its queue, for which
    // the descriptor would not wake the loop.
    void pump()
    {
        for (;;) {
            const int r = sd_bus_process(bus, nullptr);
            if (r < 0) {
                if (!broken.exchange(true))
                    fnd::log("ipc: the session bus connection ended (%d); distributed notifications stay in this process", r);
                // An ended connection would keep reporting its descriptor as ready, so it is no
                // longer watched.
                loop->removeDescriptor(sd_bus_get_fd(bus));
                return;
            }
            if (r == 0)
                break;
        }
        // The events wanted change as output is queued or drained, so the watch is set again after
        // each round. The poll flags sd-bus returns have the same input and output bits as epoll
        // on Linux.
        const int events = sd_bus_get_events(bus);
        loop->addDescriptor(sd_bus_get_fd(bus), uint32_t(events > 0 ? events : EPOLLIN), [this](uint32_t) { pump(); },
            fnd::RunLoopMode::defaultMode());
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "ipc.notifications");
        fnd::RunLoop& current = fnd::RunLoop::current();
        const int opened = sd_bus_open_user(&bus);
        {
            // The loop is published together with `started`, so a thread that has seen `started`
            // under the mutex can use `loop` afterwards without it.
            std::lock_guard guard(mutex_);
            loop = fnd::Ref<fnd::RunLoop>::retain(&current);
            started = true;
            if (opened < 0) {
                broken = true;
                bus = nullptr;
            }
        }
        changed_.notify_all();
        if (!bus)
            return;
        pump();
        // The loop keeps running after the connection has ended, so work handed over by other
        // threads is still answered. The 60 seconds only bound one round; the destructor stops the
        // loop sooner.
        while (!stopping)
            current.runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(60));
        current.removeDescriptor(sd_bus_get_fd(bus));
        // The slots go before the connection they belong to, and all of it happens here because an
        // sd-bus connection must not be used from several threads at once.
        for (auto& [rule, watch] : watches)
            sd_bus_slot_unref(watch.slot);
        watches.clear();
        sd_bus_flush_close_unref(bus);
        bus = nullptr;
    }
};

NotificationBus::NotificationBus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { }

std::unique_ptr<NotificationBus> NotificationBus::connect(Delivery delivery)
{
    if (!sessionBusAvailable()) {
        fnd::log("ipc: no session bus; distributed notifications reach this process only");
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->delivery = std::move(delivery);
    // The thread keeps a plain pointer. It stays good when the unique_ptr is moved into the
    // NotificationBus, since the Impl itself does not move.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    {
        std::unique_lock lock(raw->mutex_);
        raw->changed_.wait(lock, [&] { return raw->started; });
    }
    if (raw->broken) {
        raw->thread.join();
        fnd::log("ipc: the session bus does not answer; distributed notifications reach this process only");
        return nullptr;
    }
    return std::unique_ptr<NotificationBus>(new NotificationBus(std::move(impl)));
}

// `stopping` is set before the loop is told to stop, so the reader finds it true when its round
// ends. The join must come before impl_ is destroyed, because run uses it to the last line.
NotificationBus::~NotificationBus()
{
    impl_->stopping = true;
    fnd::Ref<fnd::RunLoop> loop = impl_->loop;
    loop->perform([loop] { loop->stop(); }, { fnd::RunLoopMode::defaultMode() });
    impl_->thread.join();
}

bool NotificationBus::post(const fnd::String& name, const std::optional<fnd::String>& object, const fnd::Ref<fnd::Data>& payload)
{
    if (impl_->broken)
        return false;
    bool sent = false;
    Impl* m = impl_.get();
    const std::string n(name.utf8()), o(object ? std::string(object->utf8()) : std::string());
    const bool ran = m->onReader([&] {
        // The connection may have ended between the check above and this point, so it is tested
        // again on the reader.
        if (m->broken || !m->bus)
            return;
        sd_bus_message* message = nullptr;
        // Each step runs only if the one before it worked, so r ends up as the first error. The
        // flush writes the signal out before post answers, and the unref is reached on every path,
        // with a null message if none was made.
        int r = sd_bus_message_new_signal(m->bus, &message, kPath, kInterface, kMember);
        if (r >= 0)
            r = sd_bus_message_append(message, "ss", n.c_str(), o.c_str());
        if (r >= 0)
            r = sd_bus_message_append_array(message, 'y', payload ? payload->bytes() : nullptr, payload ? payload->length() : 0);
        if (r >= 0)
            r = sd_bus_send(m->bus, message, nullptr);
        if (r >= 0)
            r = sd_bus_flush(m->bus);
        sd_bus_message_unref(message);
        sent = r >= 0;
        if (!sent)
            fnd::log("ipc: the notification %@ was not sent on the session bus (%d)", name, r);
    });
    return ran && sent;
}

void NotificationBus::watch(const std::optional<fnd::String>& name)
{
    Impl* m = impl_.get();
    const std::string rule = matchFor(name);
    m->onReader([&] {
        if (!m->bus)
            return;
        // A new rule starts with a count of zero, so the first watch adds the match and later ones
        // only raise the count.
        auto& w = m->watches[rule];
        if (w.count++ > 0)
            return;
        if (const int r = sd_bus_add_match(m->bus, &w.slot, rule.c_str(), &Impl::received, m); r < 0)
            fnd::log("ipc: the session bus refused a match (%d)", r);
    });
}

void NotificationBus::unwatch(const std::optional<fnd::String>& name)
{
    Impl* m = impl_.get();
    const std::string rule = matchFor(name);
    m->onReader([&] {
        auto it = m->watches.find(rule);
        // After two watches of one name, the first unwatch takes the count from 2 to 1 and keeps
        // the match; the second reaches 0, and releasing the slot removes it. A name that is not
        // watched is ignored.
        if (it == m->watches.end() || --it->second.count > 0)
            return;
        sd_bus_slot_unref(it->second.slot);
        m->watches.erase(it);
    });
}

} // namespace ipc
