// The service frame with real child processes: the program's start-up
// checks, the launch and its waits, every kind of value across, refusals,
// deadlines, two calling threads, bad frames and the client's death.
#include "ServiceSupport.hpp"
#include "TestProtocol.hpp"

#include "ipc/Proxy.hpp"
#include "ipc/Wire.hpp"

#include "fnd/Array.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "testing/LogCapture.hpp"
#include "testing/OrphanedService.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using ipctest::testProtocol;

const char* kService = IPC_TEST_SERVICE;

// Builds the task without launching it, so that each test can still set descriptors or replace the
// launch path. The environment is set explicitly: logging to stderr is on, and of the test's own
// variables just the listed ones are passed, those that are set.
fnd::Ref<fnd::Task> serviceTask(std::vector<fnd::String> arguments, std::map<std::string, std::string> extra = {})
{
    auto task = fnd::Task::create();
    task->setLaunchPath(kService);
    task->setArguments(std::move(arguments));
    std::map<std::string, std::string> environment { { "FND_LOG_STDERR", "1" } };
    for (const char* name : { "PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS" })
        if (const char* value = std::getenv(name))
            environment[name] = value;
    // merge keeps entries that already exist, so `extra` can add variables but not override one
    // set above, FND_LOG_STDERR included.
    environment.merge(extra);
    task->setEnvironment(environment);
    return task;
}

// Sets the number and the length in seconds of the launch waits for one scope. The destructor
// calls the hook with 0, 0 even when a failing ASSERT returns from the test early, so a shortened
// wait does not leak into the next test.
struct LaunchWaits {
    LaunchWaits(int limit, double seconds) { ipc::testing::setLaunchWaits(limit, seconds); }
    ~LaunchWaits() { ipc::testing::setLaunchWaits(0, 0); }
};

TEST(ServiceFrame, WithoutAnArgumentTheProgramEndsWith255AtOnce)
{
    auto task = serviceTask({});
    int pipeFds[2];
    // O_CLOEXEC keeps the raw pipe ends out of the child, which gets the write end just as its
    // standard error. Our own write end has to be closed after the launch, or reading would find
    // no end of file and last the full 20 seconds.
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    task->setStandardError(pipeFds[1]);
    ASSERT_TRUE(task->launch());
    ::close(pipeFds[1]);
    EXPECT_EQ(ipctest::readUntilEnd(pipeFds[0]), ""); // nothing registered, nothing logged
    ::close(pipeFds[0]);
    EXPECT_EQ(ipctest::exitStatusOf(*task), 255);
}

TEST(ServiceFrame, StartedByHandItLogsTheRegistrationFailureAndEndsWith0)
{
    // Descriptor 3 a pipe, then a socket whose peer is not the parent: the
    // program is started by a shell, the socket pair made by the test.
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    struct Case {
        const char* what;
        fnd::Ref<fnd::Task> task;
    } cases[] = {
        { "descriptor 3 no socket", serviceTask({ fnd::String("NAME") }) },
        { "peer not the parent", serviceTask({ fnd::String("NAME") }) },
    };
    // A pipe is a valid open descriptor but no socket, so this case fails on the kind of
    // descriptor 3, before a peer could matter.
    cases[0].task->setInheritedDescriptor(pipeFds[0], 3);
    cases[1].task->setLaunchPath("/bin/sh");
    // The argument after the command text becomes $0, here the service's path. Running it in the
    // background and waiting keeps the shell alive as its parent; a shell may replace itself with
    // a lone last command, and the program would then be the test's direct child. `wait $!` hands
    // the program's exit status on as the shell's own.
    cases[1].task->setArguments({ fnd::String("-c"), fnd::String("\"$0\" NAME & wait $!"), fnd::String(kService) });
    // The test made this pair, so the test is the peer, while the program's parent is the shell.
    cases[1].task->setInheritedDescriptor(pair[1], 3);
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        int err[2];
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        c.task->setStandardError(err[1]);
        ASSERT_TRUE(c.task->launch());
        ::close(err[1]);
        const std::string logged = ipctest::readUntilEnd(err[0]);
        ::close(err[0]);
        EXPECT_NE(logged.find("Failed registering export settings server\n"), std::string::npos) << logged;
        // A failed registration ends with 0, unlike the missing argument above with 255; the log
        // line is what tells the failure.
        EXPECT_EQ(ipctest::exitStatusOf(*c.task), 0);
    }
    for (int fd : { pipeFds[0], pipeFds[1], pair[0], pair[1] })
        ::close(fd);
}

TEST(ServiceLaunch, ASilentProgramCostsEveryWaitAndOneAnsweringCostsNone)
{
    {
        lumtest::LogCapture log;
        // Five waits of 0.02 s make about 0.1 s in all, so the silent case runs through every wait
        // quickly.
        LaunchWaits hook(5, 0.02);
        ::setenv("IPC_TEST_MODE", "silent", 1);
        // The mode is in the environment just around the launch: the child started here gets it,
        // and later launches do not.
        const ipc::Launched silent = ipc::launchService(kService, testProtocol());
        ::unsetenv("IPC_TEST_MODE");
        // Running out of waits still hands back the task, so the caller can follow the program to
        // its end; just the proxy is absent.
        ASSERT_TRUE(silent.task);
        EXPECT_FALSE(silent.proxy);
        EXPECT_EQ(silent.waits, 5);
        // Our end was closed, so the silent program ends.
        EXPECT_EQ(ipctest::exitStatusOf(*silent.task), 3);
    }
    {
        // One wait as long as the test's bound: the hello ends it early.
        LaunchWaits hook(1, 60);
        // A wait that the hello cuts short is not counted, hence 0 although one was allowed. If
        // the launch slept its wait out, this line would take a minute.
        const ipc::Launched quick = ipc::launchService(kService, testProtocol());
        ASSERT_TRUE(quick.proxy);
        EXPECT_EQ(quick.waits, 0);
    }
    // A program that cannot start gives neither task nor proxy.
    lumtest::LogCapture log;
    const ipc::Launched missing = ipc::launchService("/nonexistent/TRMovieServer", testProtocol());
    EXPECT_FALSE(missing.task);
    EXPECT_FALSE(missing.proxy);
}

TEST(ServiceCalls, ValuesOfEveryKindCrossIntactAndOutValuesComeBack)
{
    const ipc::Launched launched = ipc::launchService(kService, testProtocol());
    ASSERT_TRUE(launched.proxy);
    ipc::Proxy& proxy = *launched.proxy;
    const std::string name(proxy.serviceName().utf8());
    EXPECT_EQ(name.size(), 36u);
    // Upper-casing must change nothing, which shows that the name has no lower-case letters.
    EXPECT_EQ(name, fnd::String(name).uppercaseString().utf8());

    // Property-list values, a dictionary holding "$", NSNull inside, nil, a float.
    auto nested = fnd::Dictionary::create({ { fnd::Value("$"), fnd::Value("dollar") },
        { fnd::Value("list"), fnd::Value(fnd::Array::create({ fnd::Value(1), fnd::Value(2.5f), fnd::Value::null(), fnd::Value("x") })) },
        { fnd::Value("data"), fnd::Value(fnd::Data::create("\0\1\2", 3)) }, { fnd::Value("yes"), fnd::Value(true) } });
    // 1 << 40 does not fit in 32 bits, and "été" takes more bytes in UTF-8 than it has characters,
    // so a narrowed integer or a length counted in characters would show.
    for (const fnd::Value& value : { fnd::Value(nested), fnd::Value(), fnd::Value(0.25f), fnd::Value(int64_t(1) << 40), fnd::Value("été") }) {
        const ipc::Reply reply = proxy.call("echo:", { value });
        ASSERT_TRUE(reply.delivered);
        EXPECT_TRUE(reply.result.isEqual(value)) << value.stringValue().utf8();
        // Checked apart from equality, because a float that came back as a double could still
        // compare equal.
        EXPECT_EQ(reply.result.isSingle(), value.isSingle());
    }
    // The signed 16-bit result keeps its sign.
    EXPECT_EQ(proxy.call("status", {}).result.integerValue(), -128);

    // A size, BOOL result, out data; then a float and the 10-byte record.
    const auto size = fnd::BoxedValue::valueWithSize(fnd::makeSize(1920, 1080));
    // The selector has six colons: three for the arguments passed here and three for out values,
    // which the caller does not pass and finds in reply.out.
    ipc::Reply color = proxy.call("colorSpaceAndColorInfoForSize:movieOptions:andTrackOptions::::",
        { fnd::Value(size), fnd::Value(fnd::Dictionary::create()), fnd::Value() });
    ASSERT_TRUE(color.delivered);
    EXPECT_TRUE(color.result.boolValue());
    ASSERT_EQ(color.out.size(), 3u);
    EXPECT_TRUE(color.out[0].isNil());
    ASSERT_TRUE(color.out[1].asData());
    EXPECT_EQ(color.out[1].asData()->length(), 10u);
    // Asks the program what it received in the call before, which checks the arguments on the far
    // side. No other call may come between the two.
    auto last = proxy.call("lastArguments", {}).result.asArray();
    ASSERT_TRUE(last && last->count() == 3);
    EXPECT_EQ(last->values()[0].as<fnd::BoxedValue>()->sizeValue(), fnd::makeSize(1920, 1080));
    EXPECT_TRUE(last->values()[2].isNull()); // nil arrived as nil

    const uint8_t nclc[10] = { 'n', 'c', 'l', 'c', 0, 1, 0, 1, 0, 1 };
    // The type string adds up to 4 + 3 * 2 = 10 bytes. A C struct with these fields would usually
    // be padded to 12, so the length is given explicitly and the record must cross without
    // padding.
    const auto record = fnd::BoxedValue::create("{NCLCColorInfoImageDescriptionExtension=ISSS}", nclc, sizeof nclc);
    ASSERT_TRUE(proxy.call("setColorInfo:andGamma:ofMovieAtPath:", { fnd::Value(record), fnd::Value(2.2f), fnd::Value("/tmp/m.mov") }).delivered);
    last = proxy.call("lastArguments", {}).result.asArray();
    ASSERT_TRUE(last && last->count() == 3);
    EXPECT_TRUE(last->values()[0].isEqual(fnd::Value(record)));
    EXPECT_TRUE(last->values()[1].isSingle());
    // An exact comparison is right here: 2.2f has no exact binary form, but the value stays a
    // single all the way, so the same bits come back.
    EXPECT_EQ(last->values()[1].floatValue(), 2.2f);

    // One argument in and three out values, for the four colons of the selector.
    const ipc::Reply settings = proxy.call("analyzeExportSettings:andExtractFrameRate:movieOptions:andTrackOptions:",
        { fnd::Value(fnd::Data::create("x", 1)) });
    ASSERT_TRUE(settings.delivered);
    ASSERT_EQ(settings.out.size(), 3u);
    EXPECT_EQ(settings.out[0].doubleValue(), 29.97);
    // Out values need the same care as results: a dictionary with a "$" key comes back as a plain
    // dictionary.
    EXPECT_EQ(settings.out[1].asDictionary()->objectForKey(fnd::Value("$")).stringValue(), "kept");
    EXPECT_TRUE(settings.out[2].isNil());
    EXPECT_TRUE(proxy.call("exportSettingsForPath:size:fps:writeToFileOptions:andTrackOptions:",
                         { fnd::Value(), fnd::Value(size), fnd::Value(30.0f), fnd::Value(), fnd::Value() })
                    .result.isNil());

    // The client refuses a wrong-kind argument and a request above 4 MiB
    // itself, without a death; the next call goes through.
    lumtest::LogCapture log;
    // The data alone is as large as a whole frame may be, so with the rest of the request around
    // it the frame is over the limit.
    EXPECT_FALSE(proxy.call("echo:", { fnd::Value(fnd::Data::dataWithLength(ipc::kMaxFrameBytes)) }).delivered);
    EXPECT_EQ(proxy.call("echo:", { fnd::Value("after") }).result.stringValue(), "after");
    // A result above 4 MiB comes back as a refusal, not as a silence.
    const ipc::Reply big = proxy.call("bigResult", {});
    EXPECT_TRUE(big.delivered);
    EXPECT_TRUE(big.error);
    EXPECT_TRUE(proxy.isValid());
    // Both calls fail against the client's own protocol: a dictionary where pathLength: takes
    // another kind, and the number 1 in place of a size.
    EXPECT_FALSE(proxy.call("pathLength:", { fnd::Value(fnd::Dictionary::create()) }).delivered);
    EXPECT_FALSE(proxy.call("colorSpaceAndColorInfoForSize:movieOptions:andTrackOptions::::", { fnd::Value(1), fnd::Value(), fnd::Value() }).delivered);
    EXPECT_TRUE(proxy.isValid());
}

TEST(ServiceCalls, TheProgramRefusesAWrongKindArgumentAndGoesOnServing)
{
    const ipc::Launched launched = ipc::launchService(kService, testProtocol());
    ASSERT_TRUE(launched.proxy);
    // A client whose protocol is laxer than the program's.
    launched.proxy->setProtocol(ipc::Protocol("IPCTestService", { { "pathLength:", "@12@0:4O@8", 10s }, { "echo:", "@12@0:4O@8", 10s }, { "unknown", "v8@0:4", 10s } }));
    // The replaced protocol declares the argument as a plain object, so the client's check lets
    // the dictionary through and the refusal has to come from the program.
    const ipc::Reply refused = launched.proxy->call("pathLength:", { fnd::Value(fnd::Dictionary::create()) });
    ASSERT_TRUE(refused.delivered);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->name, "NSInvalidArgumentException");
    EXPECT_TRUE(refused.result.isNil());
    // The client declares this selector and the program has none of that name. The answer is again
    // an error on a connection that stays open.
    EXPECT_TRUE(launched.proxy->call("unknown", {}).error);
    // The length of "abc" is 3: the right answer to a good call shows that the two refusals left
    // requests and replies in step.
    EXPECT_EQ(launched.proxy->call("pathLength:", { fnd::Value("abc") }).result.integerValue(), 3);
    EXPECT_EQ(launched.proxy->call("echo:", { fnd::Value("on") }).result.stringValue(), "on");
}

TEST(ServiceCalls, TwoClientThreadsAreServedInTurn)
{
    const ipc::Launched launched = ipc::launchService(kService, testProtocol());
    ASSERT_TRUE(launched.proxy);
    std::atomic<int> wrong { 0 };
    // The threads send 1000 to 1049 and 2000 to 2049. The ranges do not overlap, so an answer
    // handed to the wrong thread is counted, as is one out of order within a thread. Failures go
    // into an atomic counter that is checked after both joins.
    auto caller = [&](int base) {
        for (int i = 0; i < 50; ++i) {
            const ipc::Reply reply = launched.proxy->call("echo:", { fnd::Value(base + i) });
            if (!reply.delivered || reply.result.integerValue() != base + i)
                ++wrong;
        }
    };
    std::thread a(caller, 1000), b(caller, 2000);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(launched.proxy->isValid());
}

TEST(ServiceCalls, ACallPastItsDeadlineInvalidatesTheProxyAndEndsTheChild)
{
    // Captured from before the launch, since the lines are counted at the end of the test.
    lumtest::LogCapture log;
    const ipc::Launched launched = ipc::launchService(kService, testProtocol());
    ASSERT_TRUE(launched.proxy);
    // The 600 seconds only have to exceed the call's deadline; the test does not wait for them.
    const ipc::Reply late = launched.proxy->call("sleepFor:", { fnd::Value(600.0) });
    EXPECT_FALSE(late.delivered);
    EXPECT_FALSE(launched.proxy->isValid());
    ASSERT_TRUE(launched.task->waitUntilExit(fnd::Date::dateWithTimeIntervalSinceNow(20)));
    // The child is still asleep in the call and is ended by a signal, not by an exit of its own.
    EXPECT_EQ(launched.task->terminationReason(), fnd::Task::TerminationReason::UncaughtSignal);
    // For good: later calls are not delivered and say so with the empty values.
    const ipc::Reply after = launched.proxy->call("status", {});
    EXPECT_FALSE(after.delivered);
    // The empty values keep the declared kind: an integer 0 for status, a false BOOL and three out
    // values for the colour call. A caller that reads the result without looking at delivered
    // still finds the type it expects.
    EXPECT_TRUE(after.result.isInteger());
    EXPECT_EQ(after.result.integerValue(), 0);
    const ipc::Reply outs = launched.proxy->call("colorSpaceAndColorInfoForSize:movieOptions:andTrackOptions::::",
        { fnd::Value(fnd::BoxedValue::valueWithSize(fnd::makeSize(1, 1))), fnd::Value(), fnd::Value() });
    EXPECT_FALSE(outs.delivered);
    EXPECT_TRUE(outs.result.isBool());
    EXPECT_FALSE(outs.result.boolValue());
    EXPECT_EQ(outs.out.size(), 3u);
    size_t gone = 0;
    // Each matching line adds 1. Three calls went undelivered, the late one and two after it, yet
    // the loss is reported once.
    for (const std::string& line : log.lines())
        gone += line.find("is gone") != std::string::npos;
    EXPECT_EQ(gone, 1u); // logged once

    // After a death the next launch gets a new name.
    const ipc::Launched next = ipc::launchService(kService, testProtocol());
    ASSERT_TRUE(next.proxy);
    EXPECT_NE(next.proxy->serviceName(), launched.proxy->serviceName());
    EXPECT_EQ(next.proxy->serviceName().length(), 36u);
}

// A reply of the wrong id or above 4 MiB: the client ends the connection
// and the program, and says "not delivered".
TEST(ServiceCalls, ABadReplyEndsTheConnection)
{
    lumtest::LogCapture log;
    // Each mode gets its own launch, because one bad reply is enough to use up a connection.
    for (const char* mode : { "wrongid", "huge" }) {
        SCOPED_TRACE(mode);
        ::setenv("IPC_TEST_MODE", mode, 1);
        const ipc::Launched launched = ipc::launchService(kService, testProtocol());
        ::unsetenv("IPC_TEST_MODE");
        ASSERT_TRUE(launched.proxy);
        const ipc::Reply reply = launched.proxy->call("echo:", { fnd::Value("x") });
        EXPECT_FALSE(reply.delivered);
        EXPECT_FALSE(launched.proxy->isValid());
        ASSERT_TRUE(launched.task->waitUntilExit(fnd::Date::dateWithTimeIntervalSinceNow(20)));
    }
}

// Frames of the wrong kind end the connection: the program ends with 255.
TEST(ServiceWire, BadFramesCloseTheConnection)
{
    auto frameOf = [](const fnd::Ref<fnd::Dictionary>& message) {
        std::string error;
        return ipc::encodeFrame(*message, &error);
    };
    // One empty array wrapped 40 times gives 41 arrays inside each other, well past the limit of
    // 32 even before the arguments array and the message are counted.
    fnd::Value deep = fnd::Value(fnd::Array::create());
    for (int i = 0; i < 40; ++i)
        deep = fnd::Value(fnd::Array::create({ deep }));
    // The bytes go out raw, so a case can break the framing itself. The first four bytes are the
    // length, high byte first: 0x00400001 is 4 MiB plus 1, refused on the length alone as no body
    // follows, while 5 matches the five letters that come after it. In the last case the frame is
    // well formed, but its id is 7 where a connection starts with 1.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "above 4 MiB", { 0x00, 0x40, 0x00, 0x01 } },
        { "not a property list", { 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o' } },
        { "nesting beyond 32", frameOf(fnd::Dictionary::create({ { fnd::Value("i"), fnd::Value(1) }, { fnd::Value("s"), fnd::Value("echo:") },
                                   { fnd::Value("a"), fnd::Value(fnd::Array::create({ deep })) } })) },
        { "a wrong id", frameOf(fnd::Dictionary::create({ { fnd::Value("i"), fnd::Value(7) }, { fnd::Value("s"), fnd::Value("status") },
                            { fnd::Value("a"), fnd::Value(fnd::Array::create()) } })) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // frameOf drops the encoder's error and an unencodable message gives no bytes. Without
        // this check such a case would send nothing and test nothing.
        ASSERT_FALSE(c.bytes.empty());
        ipctest::RawService raw = ipctest::startRaw(kService, "RAW");
        ASSERT_TRUE(raw.task);
        ASSERT_EQ(::send(raw.fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
        const std::string rest = ipctest::readUntilEnd(raw.fd); // the hello, then end of file
        // More than the four length bytes means that the hello had a body before the connection
        // ended.
        EXPECT_GT(rest.size(), 4u);
        EXPECT_EQ(ipctest::exitStatusOf(*raw.task), 255);
    }
}

// A malformed argument (a tagged nil inside an array or a dictionary, an
// unknown tag) is refused and the connection stays in step: requests sent
// behind it in the same write are read and answered in order.
TEST(ServiceWire, MalformedArgumentsAreRefusedAndTheRequestsBehindThemAnswered)
{
    const fnd::Value nil = ipctest::taggedNil();
    const fnd::Value unknown(fnd::Dictionary::create({ { fnd::Value("$"), fnd::Value("pointer") } }));
    // Four bad requests, then a good one. The nil sits in an array, in a plain dictionary and in a
    // dictionary wrapped by the "dict" tag; the fourth has a tag the program does not know. All of
    // them are well-formed frames, so the fault lies in the argument and not in the connection.
    const std::vector<ipctest::RawRequest> requests = {
        { "echo:", fnd::Array::create({ fnd::Value(fnd::Array::create({ nil })) }) },
        { "echo:", fnd::Array::create({ fnd::Value(fnd::Dictionary::create({ { fnd::Value("k"), nil } })) }) },
        { "echo:", fnd::Array::create({ fnd::Value(fnd::Dictionary::create({ { fnd::Value("$"), fnd::Value("dict") },
                       { fnd::Value("d"), fnd::Value(fnd::Dictionary::create({ { fnd::Value("k"), nil } })) } })) }) },
        { "echo:", fnd::Array::create({ unknown }) },
        { "echo:", fnd::Array::create({ fnd::Value("on") }) },
    };
    ipctest::RawService raw = ipctest::startRaw(kService, "RAW");
    ASSERT_TRUE(raw.task);
    const auto frames = ipctest::sendInOneWrite(raw, requests);
    const int64_t id = int64_t(requests.size());
    // Five requests make six frames, the hello being frames[0]. Index and id therefore agree:
    // frames[1] to frames[4] are the refusals and frames.back() answers id 5.
    ASSERT_EQ(frames.size(), 1 + requests.size());
    for (int64_t i = 1; i < id; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[size_t(i)]->objectForKey(fnd::Value("i")).integerValue(), i);
        const auto e = frames[size_t(i)]->objectForKey(fnd::Value("e")).asDictionary();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->objectForKey(fnd::Value("name")).stringValue(), "NSInvalidArgumentException");
        EXPECT_NE(e->objectForKey(fnd::Value("reason")).stringValue().str().find("malformed"), std::string::npos);
    }
    EXPECT_EQ(frames.back()->objectForKey(fnd::Value("i")).integerValue(), id);
    EXPECT_EQ(frames.back()->objectForKey(fnd::Value("r")).stringValue(), "on");
    // Still running after four refusals, in contrast to the bad frames above, which end the
    // program.
    EXPECT_TRUE(raw.task->isRunning());
}

// A client killed with SIGKILL: its program ends with 255. The test adopts
// the orphaned program (a subreaper) to read its exit status.
TEST(ServiceDeath, AClientKilledOutrightEndsItsProgramWith255)
{
    lumtest::OrphanedService run;
    ASSERT_TRUE(run.start(IPC_TEST_CLIENT, { fnd::String(kService) }));
    // The client's first line carries the program's process id, or "none" when it has no program.
    // Both checks must come before std::stoi, which throws on text that is not a number.
    ASSERT_FALSE(run.firstLine().empty());
    ASSERT_NE(run.firstLine(), "none");
    // Only the client is killed. The program has to notice the loss itself, and its own exit
    // status is what comes back.
    EXPECT_EQ(run.killClientAndWaitFor(pid_t(std::stoi(run.firstLine()))), 255);
}

} // namespace
