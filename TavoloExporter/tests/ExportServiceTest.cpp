// The service road of an export: the service started once and reused,
// started again under a new process after it was killed, a program that
// never says hello leaving the run to the in-process road with one warning,
// and both roads writing the same settings, tag and gamma.

#include "ExportFixture.hpp"
#include "ToolReader.hpp"

#include "TavoloExporter/Source/Exporter/service/TEExportService.hpp"
#include "TavoloExporter/Source/Exporter/steps/TEExportSettings.hpp"

#include "ipc/Proxy.hpp"
#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "testing/Eventually.hpp"
#include "testing/LogCapture.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// Each test starts with TE_EXPORT_SERVICE cleared, so a value left in the environment, or by a
// test that stopped early, cannot choose the road. The other overrides are undone in TearDown,
// which GoogleTest runs even after a failed ASSERT.
class ExportService : public extest::ExportFixture {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        ::unsetenv("TE_EXPORT_SERVICE");
        ExportFixture::SetUp();
    }
    void TearDown() override
    {
        TEExportService::setProgramPathForTesting(fnd::String());
        ipc::testing::setLaunchWaits(0, 0);
        ExportFixture::TearDown();
    }
    // The export type sits one level down, under "writeToFileOptions". The tests that read the tag
    // or the gamma pass this dictionary and write a .mov.
    fnd::Ref<fnd::Dictionary> movieFile() const
    {
        return fnd::Dictionary::create({ { fnd::Value("writeToFileOptions"),
            fnd::Value(fnd::Dictionary::create({ { fnd::Value(media::QTMovieExportType), fnd::Value(int64_t(media::kExportTypeMovie)) } })) } });
    }
};

// True for exactly one matching line, so a warning repeated in the same run fails the no-hello
// test just as a missing one does.
bool warnedInProcess(const lumtest::LogCapture& log)
{
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("run in process") != std::string::npos; }) == 1;
}

} // namespace

TEST_F(ExportService, StartedOnceReusedAndStartedAgainAfterAKill)
{
    ASSERT_TRUE(exportTo(path("first.mp4"), { 32, 24 }, 0, 0.2));
    // Held across the kill, so that the wait below asks the old service object and not a newly
    // started one.
    auto service = TEExportService::shared();
    ASSERT_TRUE(service);
    const pid_t first = service->processIdentifier();
    ASSERT_TRUE(exportTo(path("second.mp4"), { 32, 24 }, 0, 0.2));
    EXPECT_EQ(TEExportService::shared()->processIdentifier(), first);

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // kill() returns before the process is gone. Without this wait the third export could still
    // find the dying service marked as running.
    ASSERT_TRUE(lumtest::eventually([&] { return !service->isRunning(); }));
    ASSERT_TRUE(exportTo(path("third.mov"), { 32, 24 }, 0, 0.2, movieFile().get()));
    auto again = TEExportService::shared();
    ASSERT_TRUE(again);
    EXPECT_NE(again->processIdentifier(), first);
    EXPECT_EQ(extest::probe(path("third.mov"), "")[std::string("TAG:") + std::string(kTEAuthoringSoftwareMetadataKey)],
        "com.corvane.WendlowSlideshowExporter.version_159");
}

TEST_F(ExportService, NoHelloLeavesTheRunInProcessWithOneWarning)
{
    const std::string silent = path("silent-service");
    // `exec` puts the sleep in the shell's own process, so ending that process leaves no sleeping
    // child behind. The temporary stream closes at the end of the statement, so the script is
    // complete before it is launched.
    std::ofstream(silent) << "#!/bin/sh\nexec sleep 600\n";
    // A file made by ofstream has no execute permission, and without one the launch itself would
    // fail instead of the wait for a hello.
    fs::permissions(silent, fs::perms::owner_all);
    TEExportService::setProgramPathForTesting(fnd::String(silent));
    ipc::testing::setLaunchWaits(5, 0.01);
    lumtest::LogCapture log;
    const std::string out = path("alone.mov");
    ASSERT_TRUE(exportTo(out, { 32, 24 }, 0, 0.2, movieFile().get()));
    EXPECT_FALSE(TEExportService::shared());
    // Counted after shared() was asked once more, so a second warning from that call would fail
    // here too.
    EXPECT_TRUE(warnedInProcess(log));
    EXPECT_EQ(extest::probe(out, "")[std::string("TAG:") + std::string(kTEAuthoringSoftwareMetadataKey)],
        "com.corvane.WendlowSlideshowExporter.version_159");
    EXPECT_NEAR(extest::gammaAtom(extest::fileBytes(out)), 2.2, 1e-4);
}

TEST_F(ExportService, BothRoadsWriteTheSameMovie)
{
    auto options = fnd::Dictionary::createMutable();
    options->addEntriesFromDictionary(*movieFile());
    options->setObject(fnd::Value(25), fnd::Value("outputFrameRate"));
    const std::string served = path("served.mov"), local = path("local.mov");
    {
        // The capture is limited to this block, so it covers the served export alone and ends
        // before the deliberate in-process run.
        lumtest::LogCapture log;
        ASSERT_TRUE(exportTo(served, { 64, 48 }, 0, 1, options.get()));
        EXPECT_FALSE(warnedInProcess(log));
    }
    ::setenv("TE_EXPORT_SERVICE", "off", 1);
    ASSERT_TRUE(exportTo(local, { 64, 48 }, 0, 1, options.get()));
    ::unsetenv("TE_EXPORT_SERVICE");
    for (const char* stream : { "v:0", "" }) {
        auto a = extest::probe(served, stream);
        auto b = extest::probe(local, stream);
        for (const char* key : { "codec_name", "r_frame_rate", "nb_read_frames", "width", "color_primaries", "duration",
                 "TAG:com.corvane.WendlowSlideshow.software" })
            EXPECT_EQ(a[key], b[key]) << key;
    }
    EXPECT_NEAR(extest::gammaAtom(extest::fileBytes(served)), 2.2, 1e-4);
    EXPECT_NEAR(extest::gammaAtom(extest::fileBytes(local)), 2.2, 1e-4);
    const auto x = extest::rgbFrames(served), y = extest::rgbFrames(local);
    // Must stop the test on a mismatch: psnr gets one length for both buffers and would read past
    // the end of a shorter second one.
    ASSERT_EQ(x.size(), y.size());
    // The pictures are compared by closeness, not byte by byte. With a peak of 255, 45 dB is a
    // root mean square error of about 1.4 levels.
    EXPECT_GE(extest::psnr(x.data(), y.data(), x.size()), 45.0);
}
