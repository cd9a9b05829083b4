// The authoring library and the patchgraph program, run as a real process on
// files the tests write.

#include "platform/patches/tests/core/TestPatches.hpp"

#include "fnd/Error.hpp"
#include "qc/Authoring.hpp"
#include "qc/Composition.hpp"
#include "qc/PatchManager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Builds patch graphs through qc::Author, writes them as .qtz files and checks what patchgraph
// prints, reports and returns for them. The flow is author, write, spawn, wait, then compare the
// captured text. The authoring tests share one small graph, so a refused step can be tried against
// a known good base. File names are fixed and reused, so results are read back into memory before
// a later run overwrites them.
extern char** environ;

namespace {

// Creates the directory on demand, so callers can open the returned path for writing at once. With
// HOME unset the files go under /tmp/tools.
std::string toolsPath(const std::string& name)
{
    const char* home = std::getenv("HOME");
    auto dir = std::filesystem::path(home ? home : "/tmp") / "tools";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

std::string readWhole(const std::string& path)
{
    // Binary mode keeps the bytes exact. A file that can't be opened yields an empty string, not
    // an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct ToolRun {
    // Stays -1 when the process could not be spawned or did not exit normally, which no expected
    // exit status equals.
    int status = -1;
    std::string out, err;
};

// Runs patchgraph with `args` (no shell), its output captured in files.
ToolRun runPatchGraph(std::vector<std::string> args)
{
    std::string outPath = toolsPath("stdout.txt"), errPath = toolsPath("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are redirected in the child only, so the test's own output is untouched.
    // O_TRUNC drops the text of the previous run.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The program path must go in before the pointers are taken below, since inserting moves the
    // strings. From then on args has to stay unchanged until the spawn.
    args.insert(args.begin(), QC_PATCHGRAPH_PATH);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // The argument array must end in a null pointer.
    argv.push_back(nullptr);
    ToolRun run;
    pid_t pid = 0;
    int rc = posix_spawn(&pid, QC_PATCHGRAPH_PATH, &actions, nullptr, argv.data(), environ);
    // Released before rc is checked, so both the failed and the successful path free it.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child has been reaped. The
    // output files are complete only after that.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readWhole(outPath);
    run.err = readWhole(errPath);
    return run;
}

// A layer macro of built-in patches, written through the authoring API.
fnd::Ref<qc::Patch> authorBuiltInGraph(qc::Author& author)
{
    auto root = author.make("QCPatch");
    qc::Patch* layer = author.add(*root, "QCPatch", "layer");
    author.add(*layer, "QCTime", "time");
    author.add(*layer, "QCImageCrop", "crop");
    author.add(*layer, "QCClear", "clear");
    // This gives crop a connected input, while inputRectangle_Z below gets a plain value, so the
    // printout can be checked for both kinds.
    author.connect(*layer, "time", "outputTime", "crop", "inputRectangle_X", "timeToCrop");
    author.publish(*layer, "clear", "inputColor", "color");
    author.publish(*layer, "crop", "outputImage", "image");
    author.set(*layer->nodeForKey("crop"), "inputRectangle_Z", fnd::Value(30.0));
    // Shows up in the printout as "timebase 2" on the layer. The root's time base is not set, and
    // its expected line has none.
    layer->setTimebase(qc::Timebase::TimeInput);
    return root;
}

TEST(Authoring, WritesAFileThatPatchGraphAcceptsAndPrints)
{
    qc::Author author;
    auto root = authorBuiltInGraph(author);
    ASSERT_TRUE(author.ok()) << author.faults().front();
    std::string path = toolsPath("layer.qtz");
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(author.write(*root, path, &error)) << (error ? error->localizedDescription().str() : "");

    ToolRun run = runPatchGraph({ path });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Each entry ends in a newline, so extra text at the end of a printed line fails the match.
    // The order of the lines is not checked.
    for (const char* line : { "(root): QCPatch consumer\n",
             "  layer: QCPatch consumer timebase 2\n",
             "    published input color <- clear.inputColor\n",
             "    published output image <- crop.outputImage\n",
             "    time: QCTime processor\n",
             "    crop: QCImageCrop processor\n",
             "      input inputRectangle_Z = 30\n",
             "    clear: QCClear consumer\n",
             "    connection timeToCrop: time.outputTime -> crop.inputRectangle_X\n" }) {
        SCOPED_TRACE(line);
        EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    }
    // The connected input is shown by its connection, not as a value.
    EXPECT_EQ(run.out.find("input inputRectangle_X"), std::string::npos);
}

TEST(Authoring, RefusedStepsAreFaultsAndBlockWriting)
{
    struct Case {
        const char* label;
        void (*step)(qc::Author&, qc::Patch& layer);
        // Part of the expected message, looked for both in the author's fault and in the error
        // from write.
        const char* fault;
    };
    const Case cases[] = {
        { "unknown class", [](qc::Author& a, qc::Patch& l) { a.add(l, "QCNoSuchPatch", "x"); },
            "unknown patch class \"QCNoSuchPatch\"" },
        { "taken key", [](qc::Author& a, qc::Patch& l) { a.add(l, "QCTime", "time"); }, "refused a \"QCTime\"" },
        { "missing node", [](qc::Author& a, qc::Patch& l) { a.connect(l, "nobody", "outputTime", "crop", "inputImage"); },
            "no node \"nobody\"" },
        { "missing port", [](qc::Author& a, qc::Patch& l) { a.connect(l, "time", "outputTim", "crop", "inputImage"); },
            "no port \"outputTim\"" },
        { "kinds that do not convert",
            [](qc::Author& a, qc::Patch& l) { a.connect(l, "time", "outputTime", "crop", "inputImage"); }, "refused" },
        { "publication of a missing port", [](qc::Author& a, qc::Patch& l) { a.publish(l, "clear", "nothing", "n"); },
            "no port" },
        { "value of the wrong kind",
            [](qc::Author& a, qc::Patch& l) { a.set(*l.nodeForKey("crop"), "inputRectangle_Z", fnd::Value("wide")); },
            "does not fit its QCNumberPort" },
    };
    std::string path = toolsPath("kept.qtz");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The temporary stream closes at the end of this statement, so the old contents are on
        // disk before write is tried.
        std::ofstream(path, std::ios::trunc) << "previous contents";
        qc::Author author;
        auto root = authorBuiltInGraph(author);
        ASSERT_TRUE(author.ok());
        c.step(author, *root->nodeForKey("layer"));
        // Exactly one fault: the base graph adds none, and a refused step must not set off further
        // ones.
        ASSERT_EQ(author.faults().size(), 1u);
        EXPECT_NE(author.faults().front().find(c.fault), std::string::npos) << author.faults().front();
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(author.write(*root, path, &error));
        ASSERT_TRUE(error);
        EXPECT_NE(error->localizedDescription().str().find(c.fault), std::string::npos);
        // A refused write must leave an existing file as it was, neither truncated nor partly
        // replaced.
        EXPECT_EQ(readWhole(path), "previous contents");
    }
}

TEST(PatchGraph, ExitStatusTellsRefusedFromIncomplete)
{
    // A class registered only in this process is unknown to the tool: it loads
    // as a missing patch, printed and reported.
    qctest::registerTestPatches();
    qc::Author author;
    auto root = author.make("QCPatch");
    author.add(*root, "TestPass", "pass");
    author.add(*root, "QCTime", "time");
    author.connect(*root, "time", "outputTime", "pass", "in", "drive");
    std::string unknownPath = toolsPath("unknown.qtz");
    ASSERT_TRUE(author.write(*root, unknownPath));

    std::string malformedPath = toolsPath("malformed.qtz");
    // Cut off inside the dictionary, so it fails as a property list before any patch is read.
    std::ofstream(malformedPath) << "<?xml version=\"1.0\"?><plist><dict><key>format</key>";
    std::string wrongTypePath = toolsPath("wrongtype.qtz");
    auto wrong = qc::Composition::fromPatch(*root)->data();
    // Built with an explicit length, so the text doesn't depend on a terminating zero.
    std::string text(reinterpret_cast<const char*>(wrong->bytes()), wrong->length());
    // The time base as a string: refused by the reader's schema check.
    auto at = text.find("<key>class</key>");
    ASSERT_NE(at, std::string::npos);
    // The line break and two tabs must match the writer's layout exactly. If that layout changes,
    // the assertion below stops the test instead of letting an unmodified file through.
    std::string state = "<key>state</key>\n\t\t<dict>";
    auto stateAt = text.find(state);
    ASSERT_NE(stateAt, std::string::npos);
    // Inserted right after the opening dict tag, so the rest of the file stays well formed and
    // only the value's type is wrong.
    text.insert(stateAt + state.size(), "<key>timebase</key><string>two</string>");
    std::ofstream(wrongTypePath) << text;

    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
        const char* err;
        const char* out;
    };
    // Status 2 means the file loaded with an unknown class and was still printed, 1 that it was
    // refused, and 64 that the call had no file argument.
    const Case cases[] = {
        { "unknown class", { unknownPath }, 2, "unknown class \"TestPass\" at \"/pass\"", "  pass: TestPass [unknown class]" },
        { "missing file", { toolsPath("absent.qtz") }, 1, "absent.qtz", "" },
        { "malformed file", { malformedPath }, 1, "not a property list", "" },
        { "wrong type", { wrongTypePath }, 1, "time base is not a number", "" },
        { "no argument", {}, 64, "usage: patchgraph FILE", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ToolRun run = runPatchGraph(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // An empty expectation means nothing may be printed. It needs its own comparison, because
        // searching for an empty string succeeds in any output.
        if (*c.out) {
            EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out, "");
        }
    }
}

} // namespace
