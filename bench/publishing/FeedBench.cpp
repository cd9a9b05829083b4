// Every album read parses a listing feed: a 20 MB feed of 10,000 entries
// (generated once at set-up into a temporary file) read into resource
// records, beside `xmllint --noout --stream` on the same file in the same run.
// The figure to read is the ratio of the two times (goal: at most 3).
// Without xmllint its benchmark skips.

#include "publishing/gallery/truth/KVWNBTruthFeed.hpp"

#include "fnd/Data.hpp"
#include "xml/Document.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this for the program to declare. posix_spawnp gets it below so that xmllint runs
// with this process's environment.
extern char** environ;

namespace {

constexpr int kEntries = 10000;

// The one input shared by the three benchmarks: the same text as a file for xmllint and as bytes
// in memory for the in-process parses. The in-process figures therefore hold no file reading,
// while xmllint's include starting a process and reading the file.
struct Feed {
    std::string path;
    fnd::Ref<fnd::Data> bytes;
    Feed()
    {
        path = (std::filesystem::temp_directory_path() / ("feed-bench-" + std::to_string(::getpid()) + ".xml")).string();
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\" "
                           "xmlns:nimbrel=\"urn:nimbrel:property\" xmlns:pixora=\"urn:pixora:property\">\n<title>listing</title>\n";
        // This filler makes up most of an entry, bringing it to about 2 KB, so 10,000 entries come
        // to about 20 MB.
        const std::string caption(1500, 'c');
        for (int i = 0; i < kEntries; ++i) {
            // Counting from 100000 keeps the number at six digits (100000 to 109999), so every
            // entry has the same length and its own ids.
            std::string n = std::to_string(100000 + i);
            text += "<entry>\n<id>urn:uuid:0000-" + n + "</id>\n<link rel=\"self\" href=\"https://pub.example/alice/Web/Sites/_gallery/100001/IMG_"
                + n + ".jpg\"/>\n<updated>2008-07-01T10:00:00Z</updated>\n<nimbrel:version content=\"0x10\" props=\"017\"/>\n"
                + "<nimbrel:iscollection>0</nimbrel:iscollection>\n<nimbrel:clientid>client-" + n + "</nimbrel:clientid>\n"
                + "<nimbrel:viewIdentifier>v" + n + "</nimbrel:viewIdentifier>\n<pixora:viewIdentifier>p" + n
                + "</pixora:viewIdentifier>\n<nimbrel:title>Photo &amp; caption " + n + "</nimbrel:title>\n<pixora:caption>"
                + caption + "</pixora:caption>\n</entry>\n";
        }
        text += "</feed>\n";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before its path can reach xmllint.
        std::ofstream(path, std::ios::binary) << text;
        bytes = fnd::Data::create(text.data(), text.size());
    }
    ~Feed() { std::filesystem::remove(path); }
};

// Built on the first call and removed at exit. Each benchmark calls it before its loop, so making
// the feed is not timed.
Feed& feed()
{
    static Feed instance;
    return instance;
}

void BM_FeedIntoRecords(benchmark::State& state)
{
    Feed& f = feed();
    for (auto _ : state) {
        auto parsed = KVWNBTruthFeed::initWithData(*f.bytes);
        auto records = parsed->resources();
        // A parse that stops early could still hand back some records and look fast, so a wrong
        // count ends the run. The message gives the count reached and, if there is one, the
        // parser's error.
        if (records->count() != size_t(kEntries)) {
            std::string why = "read " + std::to_string(records->count()) + " records";
            if (parsed->parseError())
                why += ": " + std::string(parsed->parseError()->localizedDescription().utf8());
            state.SkipWithError(why.c_str());
            break;
        }
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes->length()));
}
BENCHMARK(BM_FeedIntoRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// The document alone, for reading how the time divides between the parse
// and the records.
void BM_FeedDocumentOnly(benchmark::State& state)
{
    Feed& f = feed();
    for (auto _ : state) {
        auto document = xml::Document::create(*f.bytes, xml::kParseDefault, nullptr, xml::kFeedLimit);
        if (!document) {
            state.SkipWithError("the feed did not parse");
            break;
        }
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes->length()));
}
BENCHMARK(BM_FeedDocumentOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XmllintStream(benchmark::State& state)
{
    Feed& f = feed();
    // The shell's `command -v` exits non-zero when the program is not on the PATH. Asking once,
    // before the loop, keeps this shell out of the timing.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
        state.SkipWithError("xmllint missing");
        return;
    }
    for (auto _ : state) {
        std::vector<std::string> argv = { "xmllint", "--noout", "--stream", f.path };
        // These pointers lead into the strings of argv, which must stay alive and unchanged until
        // the spawn. The null added after them ends the list, as the exec family requires.
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output and error go to /dev/null, so its messages do not mix with
        // the benchmark's report.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // Returns an error number instead of setting errno, and leaves no child to wait for when
        // it is not zero.
        int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // The tests run in order: waitpid is reached only if the spawn worked, and the status is
        // read only if the wait did. Waiting inside the loop makes the time cover the child's
        // whole life. A child killed by a signal fails WIFEXITED and counts as a failure.
        if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("xmllint failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes->length()));
}
// Wall-clock time is needed here, since the parsing happens in a child whose processor time is not
// charged to the benchmark's thread.
BENCHMARK(BM_XmllintStream)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
